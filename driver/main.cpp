#include "common/ProgramName.hpp"
#include "driver/CommandLine.hpp"
#include "driver/Interruption.hpp"
#include "driver/RunLoop.hpp"
#include "driver/StandardStreams.hpp"

#ifdef TAVREL_MPI
#include "parallel/RankRun.hpp"
#endif

// The answer to the command line: the help, the version or the usage line, or the run.
static int answer(int argc, char** argv) {
    if (argc == 2 && answerOption(kTavrelText, argv[1])) return finishStandardOutput();
    RunOptions options;
    if (!readRunOptions(argc, argv, options)) {
        printUsage(kTavrelText);
        return finishStandardOutput();
    }
    runSimulation(options);
    return finishStandardOutput();
}

int main(int argc, char** argv) {
    guardStandardDescriptors();
    ignoreWriteSignals();
    setProgramName(kTavrelText.name);
#ifdef TAVREL_MPI
    // Under mpirun, the help and the usage line come from rank 0 alone too.
    startRanks(argc, argv);
    return finishRanks(answer(argc, argv));
#else
    return answer(argc, argv);
#endif
}
