#include "common/Fatal.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "common/StandardOutput.hpp"

namespace {
FatalHandler gFatalHandler = nullptr;
}  // namespace

void setFatalHandler(FatalHandler handler) { gFatalHandler = handler; }

void fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    // The status is 1 either way; a message that did not reach standard output is said on error.
    flushStandardOutput();
    if (gFatalHandler) gFatalHandler();
    std::exit(1);
}
