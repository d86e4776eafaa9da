#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The SHA-256 digest (FIPS 180-4), by which a checkpoint names the case file it belongs to.
class Sha256 {
public:
    Sha256();
    void add(const void* data, std::size_t bytes);
    // The digest of everything added, as 64 lower-case hexadecimal digits. Ends the digest.
    std::string hex();

private:
    void compress(const std::uint8_t* block);
    std::uint32_t h_[8];
    std::uint8_t block_[64];
    std::size_t used_ = 0;
    std::uint64_t bytes_ = 0;
};

// The digest of the file open as fd, read from its start; false when it cannot be read to its
// end.
bool digestOfFile(int fd, std::string& digest);
