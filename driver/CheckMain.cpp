// tavrel-check: the start of a run without its time loop. The same messages as tavrel up to the
// time loop, then what the first step would refuse; no step runs and no file is created.
#include "common/ProgramName.hpp"
#include "common/StandardOutput.hpp"
#include "driver/CommandLine.hpp"
#include "driver/FirstStepCheck.hpp"
#include "driver/Interruption.hpp"
#include "driver/RunMemory.hpp"
#include "driver/RunWorlds.hpp"
#include "driver/StandardStreams.hpp"
#include "snapshots/SnapshotRequest.hpp"
#include "spectra/SpectraRequest.hpp"
#include "spectra/SpectraRun.hpp"

int main(int argc, char** argv) {
    guardStandardDescriptors();
    ignoreWriteSignals();  // a reader that went away gets the lost log's line, as from tavrel
    setProgramName(kCheckText.name);
    if (argc == 2 && answerOption(kCheckText, argv[1])) return finishStandardOutput();
    if (argc != 2) {
        // Nothing was checked, so this is no success.
        printUsage(kCheckText);
        finishStandardOutput();
        return 1;
    }
    const RunWorlds worlds = buildAndAlignWorlds(argv[1], OutputFileMode::testOnly);
    // The snapshot and spectra requests are checked as the run checks them; their files are not
    // created.
    const SnapshotWorlds requestWorlds{{worlds.layer, worlds.wire, worlds.antenna}};
    const SnapshotRequest snapshots = readSnapshotRequest(argv[1], requestWorlds);
    const SpectraRequest spectra = readSpectraRequest(argv[1], requestWorlds);
    // What the run would take (without checkpoints, which the check is not asked for), and its
    // refusal when that cannot fit, as the run says it.
    checkRunMemory(worlds, snapshots, false, SpectraRun::bytes(spectra, requestWorlds));
    SpectraRun::describe(spectra, requestWorlds);
    // As the run chooses them: the array plan is compiled (it may run out of memory) and the
    // stability warnings are printed. The plane worlds' cell objects stay for the check, and the
    // antenna's plan says which class each of its cells has.
    const RunSweeps sweeps = prepareSweeps(worlds);
    checkFirstStep(worlds, nullptr, sweeps.antennaPlan.get());
    printLog("No problems found: the run would start its time loop.\n");
    return finishStandardOutput();
}
