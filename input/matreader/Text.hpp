#pragma once

#include <cstddef>
#include <string>

namespace matreader {

// Appends code point c to out as UTF-8; surrogates and values past U+10FFFF become U+FFFD.
void appendUtf8(std::string& out, char32_t c);
// Appends bytes that should be UTF-8; each invalid sequence becomes U+FFFD.
void appendUtf8Checked(std::string& out, const unsigned char* bytes, std::size_t count);
// Appends bytes in which each byte is one character (ISO 8859-1) unless they form valid UTF-8.
void appendSingleByteText(std::string& out, const unsigned char* bytes, std::size_t count);
// Appends UTF-16 code units; unpaired surrogates become U+FFFD.
void appendUtf16(std::string& out, const char16_t* units, std::size_t count);

}  // namespace matreader
