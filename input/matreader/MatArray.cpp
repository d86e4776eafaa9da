/*
 * Looks up struct fields in a MatArray's flat element storage and cuts UTF-8 text at a character
 * boundary.
 */
#include "input/matreader/MatArray.hpp"

namespace matreader {

std::size_t MatArray::numel() const {
    std::size_t n = 1;
    for (std::size_t d : dims) n *= d;
    return n;
}

int MatArray::fieldIndex(std::string_view name) const {
    for (std::size_t f = 0; f < fieldNames.size(); ++f) {
        if (fieldNames[f] == name) return static_cast<int>(f);
    }
    return -1;
}

const MatArray* MatArray::field(std::string_view name, std::size_t element) const {
    if (kind != ArrayKind::structure) return nullptr;
    const int f = fieldIndex(name);
    // With 3 field names, field 1 of element 2 is at 2 * 3 + 1 = 7. An unknown name makes f -1 and
    // this index meaningless, so the next line must reject it before use.
    const std::size_t index = element * fieldNames.size() + static_cast<std::size_t>(f);
    if (f < 0 || element >= numel() || index >= elements.size()) return nullptr;
    return &elements[index];
}

std::string_view cutUtf8(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // text[end] is the first byte left out; the size check above keeps it in range.
    std::size_t end = maxBytes;
    // Step back over continuation bytes so the cut falls before a character's first byte.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace matreader
