#include "driver/CommandLine.hpp"

#include <cstring>

#include "common/StandardOutput.hpp"

#ifndef TAVREL_VERSION
#error "TAVREL_VERSION comes from the project's version in CMakeLists.txt"
#endif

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
