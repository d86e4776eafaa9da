#include "common/Fatal.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {
FatalHandler gFatalHandler = nullptr;
}  // namespace

void setFatalHandler(FatalHandler handler) { gFatalHandler = handler; }

void fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    if (gFatalHandler) gFatalHandler();
    std::exit(1);
}
