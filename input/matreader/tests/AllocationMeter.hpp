#pragma once

#include <cstddef>

namespace matreader_test {

// Counts the bytes held through operator new, so that a test can bound what a read allocates.
class AllocationMeter {
public:
    AllocationMeter();  // starts measuring from what is held now
    // The most held at once since construction, above what was held then.
    std::size_t peak() const;

private:
    std::size_t base_;
};

}  // namespace matreader_test
