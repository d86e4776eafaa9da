#include "common/ProgramName.hpp"
#include "driver/CommandLine.hpp"
#include "driver/RunLoop.hpp"
#include "driver/StandardStreams.hpp"

#ifdef TAVREL_MPI
#include "parallel/RankRun.hpp"
#endif

int main(int argc, char** argv) {
    guardStandardDescriptors();
    setProgramName(kTavrelText.name);
    if (argc == 2 && answerOption(kTavrelText, argv[1])) return finishStandardOutput();
    if (argc != 2) {
        printUsage(kTavrelText);
        return finishStandardOutput();
    }
#ifdef TAVREL_MPI
    startRanks(argc, argv);
    runSimulation(argv[1]);
    return finishRanks(finishStandardOutput());
#else
    runSimulation(argv[1]);
    return finishStandardOutput();
#endif
}
