// Where the XDMF indexes tell the readers to find a block of values.
#include "snapshots/XdmfValues.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string written(std::uint64_t offset, long long index) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    writeXdmfValues(out, "file.h5", "/s/Ez", 3, 2, 5, 4, index, offset);
    std::fclose(out);
    std::string result(text, size);
    std::free(text);
    return result;
}

}  // namespace

// A block of 30 doubles (240 bytes): its byte offset while the Xdmf3 readers can seek to it, a
// hyperslab of its dataset past that.
TEST(XdmfValues, RawOffsetsUpTo4GiBThenAHyperslab) {
    const std::uint64_t last = 0xffffffffu - 240;  // block 1 ends past 4 GiB but starts below it
    EXPECT_NE(written(1000, 2).find("Seek=\"1480\">file.h5<"), std::string::npos);
    EXPECT_NE(written(last - 240, 1).find("Seek=\"" + std::to_string(last) + "\""),
              std::string::npos);
    const std::string slab = written(last, 2);
    EXPECT_EQ(slab.find("Seek="), std::string::npos);
    EXPECT_NE(slab.find(">2 0 0 0 1 1 1 1 1 5 2 3<"), std::string::npos) << slab;
    EXPECT_NE(slab.find("Dimensions=\"4 5 2 3\""), std::string::npos) << slab;
    EXPECT_NE(slab.find(">file.h5:/s/Ez<"), std::string::npos) << slab;
}
