/*
 * Formats the message through vprintf, then exits, so callers need no return.
 */
#include "cells/Fatal.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::exit(1);
}
