/*
 * Converts characters from several encodings to UTF-8 and appends them to the caller's string.
 * Single code points go through appendUtf8, which replaces those that UTF-8 may not hold, while
 * bytes that validSequence accepts are copied unchanged.
 */
#include "input/matreader/Text.hpp"

namespace matreader {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Length of the valid UTF-8 sequence at bytes[0..count), or 0 when it is not valid.
std::size_t validSequence(const unsigned char* bytes, std::size_t count, char32_t& c) {
    // Reads a byte without checking count, so callers must pass at least one; their loop
    // conditions see to that.
    const unsigned char b = bytes[0];
    std::size_t length;
    char32_t min;
    if (b < 0x80) {
        c = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        length = 2, c = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        length = 3, c = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        length = 4, c = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (count < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((bytes[i] & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        c = (c << 6) | (bytes[i] & 0x3F);
    }
    // min rejects overlong forms: C0 80 decodes to 0, which is below the 0x80 that needs two
    // bytes.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

void appendUtf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // U+00E9 becomes C3 A9: the top bits 3 go into the first byte and the low six, 0x29, into
        // the second.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void appendUtf8Checked(std::string& out, const unsigned char* bytes, std::size_t count) {
    std::size_t i = 0;
    while (i < count) {
        char32_t c;
        const std::size_t n = validSequence(bytes + i, count - i, c);
        if (n == 0) {
            appendUtf8(out, kReplacement);
            // Moves on by one byte only, so in C3 42 the 42 is still read as a character of its
            // own.
            ++i;
        } else {
            out.append(reinterpret_cast<const char*>(bytes + i), n);
            i += n;
        }
    }
}

void appendSingleByteText(std::string& out, const unsigned char* bytes, std::size_t count) {
    std::size_t i = 0;
    char32_t c;
    // This pass only checks; nothing is appended until the whole text is known to be valid.
    while (i < count) {
        const std::size_t n = validSequence(bytes + i, count - i, c);
        if (n == 0) break;
        i += n;
    }
    if (i == count) {
        out.append(reinterpret_cast<const char*>(bytes), count);
        return;
    }
    // One invalid byte makes every byte a character, even those that formed valid sequences. The
    // byte value is the code point, so E9 becomes U+00E9.
    for (std::size_t j = 0; j < count; ++j) appendUtf8(out, bytes[j]);
}

void appendUtf16(std::string& out, const char16_t* units, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const char32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else {
            appendUtf8(out, u);  // a lone surrogate becomes U+FFFD there
        }
    }
}

}  // namespace matreader
