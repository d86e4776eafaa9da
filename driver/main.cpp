#include "common/ProgramName.hpp"
#include "driver/CommandLine.hpp"
#include "driver/RunLoop.hpp"
#include "driver/StandardStreams.hpp"

int main(int argc, char** argv) {
    guardStandardDescriptors();
    setProgramName(kTavrelText.name);
    if (argc == 2 && answerOption(kTavrelText, argv[1])) return finishStandardOutput();
    if (argc != 2) {
        printUsage(kTavrelText);
        return finishStandardOutput();
    }
    runSimulation(argv[1]);
    return finishStandardOutput();
}
