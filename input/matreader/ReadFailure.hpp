#pragma once

#include <string>

namespace matreader {

// Why a read stopped. Thrown inside the reader only; the public calls turn it into a status and a
// message, so nothing escapes to the caller.
struct ReadFailure {
    enum class Kind {
        damaged,  // the file contradicts itself or ends early
        refused,  // a well-formed array of a kind the program does not read
    };
    Kind kind;
    std::string what;
};

[[noreturn]] inline void damaged(std::string what) {
    throw ReadFailure{ReadFailure::Kind::damaged, std::move(what)};
}
[[noreturn]] inline void refused(std::string what) {
    throw ReadFailure{ReadFailure::Kind::refused, std::move(what)};
}

}  // namespace matreader
