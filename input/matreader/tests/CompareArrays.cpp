// Where two arrays read from MAT-files first differ: kind, class, dimensions, values, elements.
#include "CompareArrays.hpp"

#include <cmath>
#include <cstring>

namespace matreader_test {

using matreader::ArrayKind;

namespace {

// Dimensions {3, 1, 2} become "3x1x2"; an empty list gives an empty text.
std::string dimsText(const std::vector<std::size_t>& dims) {
    std::string text;
    for (std::size_t d : dims) text += (text.empty() ? "" : "x") + std::to_string(d);
    return text;
}

// Any two NaNs count as equal, whatever their bits, and so do 0.0 and -0.0, through a == b.
bool sameValue(double a, double b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    return std::memcmp(&a, &b, sizeof a) == 0 || a == b;
}

}  // namespace

// Compares from the outside in and stops at the first difference. The path grows with each level:
// "top/2/0" is element 0 of element 2 of the variable.
std::string firstDifference(const matreader::MatArray& expected, const matreader::MatArray& actual,
                            const std::string& where) {
    const std::string at = where.empty() ? "top" : where;
    if (expected.kind != actual.kind) {
        return at + ": kind " + std::to_string(int(expected.kind)) + " vs " +
               std::to_string(int(actual.kind));
    }
    // Relies on the order of ArrayKind: complex and the kinds after it are those whose contents
    // are not read. A new kind that is read must come before complex.
    if (expected.kind >= ArrayKind::complex) return "";
    if (expected.className != actual.className) {
        return at + ": class " + expected.className + " vs " + actual.className;
    }
    if (expected.dims != actual.dims) {
        return at + ": dims " + dimsText(expected.dims) + " vs " + dimsText(actual.dims);
    }
    // The sizes must agree before the loop, which indexes both arrays by the size of expected. The
    // same holds for the elements below.
    if (expected.values.size() != actual.values.size()) {
        return at + ": " + std::to_string(expected.values.size()) + " values vs " +
               std::to_string(actual.values.size());
    }
    for (std::size_t i = 0; i < expected.values.size(); ++i) {
        if (!sameValue(expected.values[i], actual.values[i])) {
            return at + ": value " + std::to_string(i) + " " + std::to_string(expected.values[i]) +
                   " vs " + std::to_string(actual.values[i]);
        }
    }
    if (expected.text != actual.text)
        return at + ": text '" + expected.text + "' vs '" + actual.text + "'";
    if (expected.fieldNames != actual.fieldNames) {
        std::string a, b;
        for (const auto& f : expected.fieldNames) a += " " + f;
        for (const auto& f : actual.fieldNames) b += " " + f;
        return at + ": field names" + a + " vs" + b;
    }
    if (expected.elements.size() != actual.elements.size()) {
        return at + ": " + std::to_string(expected.elements.size()) + " elements vs " +
               std::to_string(actual.elements.size());
    }
    // Field names and counts agree by now, so the same index means the same field or cell in both.
    for (std::size_t i = 0; i < expected.elements.size(); ++i) {
        const std::string d =
            firstDifference(expected.elements[i], actual.elements[i], at + "/" + std::to_string(i));
        if (!d.empty()) return d;
    }
    return "";
}

}  // namespace matreader_test
