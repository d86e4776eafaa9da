#include <cstdio>

#include "driver/RunLoop.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("Usage: tavrel <matfile>");
        std::printf(" where <matfile> is the name of the MAT-file");
        std::printf(" that has the simulation parameters.\n");
        return 0;
    }
    runSimulation(argv[1]);
    return 0;
}
