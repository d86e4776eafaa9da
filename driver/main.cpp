#include <cstdio>

#include "driver/RunLoop.hpp"
#include "driver/StandardStreams.hpp"

int main(int argc, char** argv) {
    guardStandardDescriptors();
    if (argc != 2) {
        std::printf("Usage: tavrel <matfile>");
        std::printf(" where <matfile> is the name of the MAT-file");
        std::printf(" that has the simulation parameters.\n");
        return finishStandardOutput();
    }
    runSimulation(argv[1]);
    return finishStandardOutput();
}
