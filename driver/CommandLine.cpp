/*
 * Reads the arguments and prints the usage, help and version texts. The last argument is the case
 * path whatever it looks like; a malformed line returns false, while a bad checkpoint interval
 * ends the process.
 */
#include "driver/CommandLine.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/Fatal.hpp"

#include "common/StandardOutput.hpp"

#ifndef TAVREL_VERSION
#error "TAVREL_VERSION comes from the project's version in CMakeLists.txt"
#endif

bool readRunOptions(int argc, char** argv, RunOptions& options) {
    options = RunOptions{};
    bool every = false;
    for (int i = 1; i < argc - 1; ++i) {
        if (std::strcmp(argv[i], "--resume") == 0 && !options.resume) {
            options.resume = true;
        } else if (std::strcmp(argv[i], "--checkpoint-every") == 0 && !every && i + 1 < argc - 1) {
            every = true;
            // The test above leaves the last argument out: "--checkpoint-every 5" alone returns
            // false, since 5 stands in the path's place.
            const char* k = argv[++i];
            char* end = nullptr;
            errno = 0;
            const long long value = std::strtoll(k, &end, 10);
            // strtoll itself accepts a leading space or plus sign, so k[0] is tested; end catches
            // an empty K or "10x", errno a value out of range.
            if (errno != 0 || end == k || *end != '\0' || value < 1 || k[0] == '+' || k[0] == ' ')
                fatal("--checkpoint-every takes a whole number of time steps from 1 up, not "
                      "\"%s\". Exiting...\n",
                      k);
            options.checkpointEvery = value;
        } else {
            return false;
        }
    }
    // With no arguments, argv[argc - 1] would not be a case path.
    if (argc < 2) return false;
    options.casePath = argv[argc - 1];
    return true;
}

void printUsage(const ProgramText& program) {
    printLog("Usage: %s <matfile>", program.name);
    printLog(" where <matfile> is the name of the MAT-file");
    printLog(" that has the simulation parameters.\n");
}

bool answerOption(const ProgramText& program, const char* argument) {
    if (std::strcmp(argument, "--help") == 0) {
        printUsage(program);
        printLog("%s", program.purpose);
        return true;
    }
    if (std::strcmp(argument, "--version") == 0) {
        printLog("%s %s\n", program.name, TAVREL_VERSION);
        return true;
    }
    return false;
}
