#include "common/Fatal.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "common/StandardOutput.hpp"

namespace {
FatalHandler gFatalHandler = nullptr;
FatalRanksEnd gFatalRanksEnd = nullptr;
std::string gPendingHint;

std::string formatted(const char* format, va_list args) {
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    std::string message(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    std::vsnprintf(message.data(), message.size() + 1, format, again);
    va_end(again);
    return message;
}

[[noreturn]] void endWith(std::string hint, const std::string& message) {
    if (hint.empty()) hint = std::move(gPendingHint);
    gPendingHint.clear();  // a handler that returns to its caller starts afresh
    if (gFatalRanksEnd) gFatalRanksEnd(message.c_str(), hint.c_str());
    std::fwrite(message.data(), 1, message.size(), stdout);
    // The status is 1 either way; a message that did not reach standard output is said on error.
    // Flushed first, the message comes before its hint on a terminal that shows both streams.
    flushStandardOutput();
    // A tool with a handler of its own (the fuzz target) reads its own output on standard error.
    if (!hint.empty() && !gFatalHandler) {
        std::fprintf(stderr, "%s\n", hint.c_str());
        std::fflush(stderr);
    }
    if (gFatalHandler) gFatalHandler();
    std::exit(1);
}
}  // namespace

void setFatalHandler(FatalHandler handler) { gFatalHandler = handler; }

void setFatalRanksEnd(FatalRanksEnd end) { gFatalRanksEnd = end; }

void setFatalHint(std::string hint) { gPendingHint = std::move(hint); }

void fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string message = formatted(format, args);
    va_end(args);
    endWith(std::string(), message);
}

void fatalWithHint(const std::string& hint, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string message = formatted(format, args);
    va_end(args);
    endWith(hint, message);
}
