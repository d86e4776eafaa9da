#include "common/Fatal.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "common/StandardOutput.hpp"

#ifdef TAVREL_MPI
#include <string>

#include "parallel/RankRun.hpp"
#include "parallel/Ranks.hpp"
#endif

namespace {
FatalHandler gFatalHandler = nullptr;
}  // namespace

void setFatalHandler(FatalHandler handler) { gFatalHandler = handler; }

void fatal(const char* format, ...) {
#ifdef TAVREL_MPI
    if (rankCount() > 1) {
        va_list args, again;
        va_start(args, format);
        va_copy(again, args);
        const int length = std::vsnprintf(nullptr, 0, format, args);
        std::string message(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
        std::vsnprintf(message.data(), message.size() + 1, format, again);
        va_end(again);
        va_end(args);
        endRanksWithMessage(message.c_str());
    }
#endif
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    // The status is 1 either way; a message that did not reach standard output is said on error.
    flushStandardOutput();
    if (gFatalHandler) gFatalHandler();
    std::exit(1);
}
