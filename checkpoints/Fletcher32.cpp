/*
 * Sums the data as 16-bit words into two running totals and folds their carries back in, giving
 * the second total in the high half of the result and the first in the low half.
 */
#include "checkpoints/Fletcher32.hpp"

std::uint32_t hdf5Fletcher32(const void* data, std::size_t bytes) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::size_t words = bytes / 2;
    std::uint32_t sum1 = 0, sum2 = 0;
    while (words > 0) {
        // Even if every word is 0xffff, sum2 stays below 2^32 for 360 words after a fold; a longer
        // block could overflow and lose carries.
        std::size_t block = words > 360 ? 360 : words;
        words -= block;
        do {
            sum1 += static_cast<std::uint32_t>(p[0]) << 8 | p[1];
            p += 2;
            sum2 += sum1;
        } while (--block);
        sum1 = (sum1 & 0xffff) + (sum1 >> 16);
        sum2 = (sum2 & 0xffff) + (sum2 >> 16);
    }
    // An odd last byte counts as the high byte of a word padded with zero: bytes 01 02 03 add
    // 0x0102 and 0x0300, giving 0x05040402.
    if (bytes % 2) {
        sum1 += static_cast<std::uint32_t>(*p) << 8;
        sum2 += sum1;
        sum1 = (sum1 & 0xffff) + (sum1 >> 16);
        sum2 = (sum2 & 0xffff) + (sum2 >> 16);
    }
    // One fold can leave a carry, as 0x1ffff becomes 0x10000; the second clears it, so that sum1
    // cannot spill into sum2's half.
    sum1 = (sum1 & 0xffff) + (sum1 >> 16);
    sum2 = (sum2 & 0xffff) + (sum2 >> 16);
    return sum2 << 16 | sum1;
}
