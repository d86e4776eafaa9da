#include "driver/Interruption.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "common/ProgramName.hpp"
#include "common/StandardOutput.hpp"
#include "driver/RunWorlds.hpp"
#include "engine/SlabPeers.hpp"
#include "snapshots/SnapshotRequest.hpp"

#ifdef TAVREL_MPI
#include "parallel/RankRun.hpp"
#endif

namespace interruption_detail {
volatile std::sig_atomic_t gStopSignal = 0;
}

namespace {

using interruption_detail::gStopSignal;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Notes the first stop signal; a second one puts back the default action and raises itself
// again, so the process ends as the signal ends it. Only async-signal-safe calls. Two signals
// pending together may be taken by two threads at once: the compare-and-swap (lock-free on an
// int) lets only one of them be the first.
extern "C" void onStopSignal(int signal) {
    if (__sync_bool_compare_and_swap(&gStopSignal, 0, signal)) return;
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(signal, &byDefault, nullptr);
    raise(signal);  // blocked in the handler; delivered, and fatal, when it returns
}

void setAction(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls resume: a write of the log to a pipe must not fail with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

const char* signalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return nullptr;
    }
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text;
}

}  // namespace

void ignoreWriteSignals() {
    setAction(SIGPIPE, SIG_IGN);
    setAction(SIGXFSZ, SIG_IGN);
}

void catchStopSignals() {
    for (const int signal : kStopSignals) setAction(signal, onStopSignal);
}

int agreedStopSignal(SlabPeers* peers) {
    if (!peers) return stopSignal();
    return static_cast<int>(peers->largest(static_cast<double>(stopSignal())));
}

std::string stoppedRunLine(const StoppedRun& run) {
    std::string line = std::string(programName()) + ": stopped by ";
    if (const char* name = signalName(run.signal))
        line += name;
    else
        line += "signal " + std::to_string(run.signal);
    line += " after time step " + std::to_string(run.step) + " of " + std::to_string(run.steps);
    std::vector<std::string> parts;
    if (!run.probeFiles.empty())
        parts.push_back(listed(run.probeFiles) + (run.probeFiles.size() == 1 ? " holds" : " hold") +
                        " the records of steps 1 to " + std::to_string(run.step));
    if (run.snapshots) {
        if (run.snapshotFrames == 0)
            parts.push_back("snapshots.h5 no frame yet");
        else
            parts.push_back("snapshots.h5 its " + std::to_string(run.snapshotFrames) +
                            (run.snapshotFrames == 1 ? " frame" : " frames") + " up to step " +
                            std::to_string(run.lastFrameStep));
    }
    if (run.checkpoint)
        parts.push_back("checkpoint.h5 the state after step " + std::to_string(run.step) +
                        " (tavrel --resume goes on from there)");
    if (!parts.empty()) {
        line += ": ";
        for (std::size_t i = 0; i < parts.size(); ++i) line += (i > 0 ? ", " : "") + parts[i];
    }
    return line + ". Exiting...";
}

StoppedRun describeStop(int signal, const RunWorlds& worlds, const SnapshotRequest& request) {
    StoppedRun run;
    run.signal = signal;
    run.step = worlds.layer->timeStep;
    run.steps = worlds.layer->sourceLength;
    const World3D* const probed[] = {worlds.layer, worlds.wire, worlds.antenna};
    for (const World3D* w : probed)
        if (w->outFile != nullptr && w->numOutputCells > 0)
            run.probeFiles.push_back(w->outFileName);
    run.snapshots = request.present && !request.series.empty();
    for (const SnapshotSeries& s : request.series) {
        if (run.step < s.start) continue;
        const std::int64_t frames = std::min(s.frames(), (run.step - s.start) / s.every + 1);
        run.snapshotFrames += frames;
        run.lastFrameStep = std::max(run.lastFrameStep, s.stepOf(frames - 1));
    }
    return run;
}

void endStoppedRun(const StoppedRun& run) {
    // The log first, so that the two streams keep their order on a terminal; its failure, if any,
    // has its own line, and the status stays the signal's.
    flushStandardOutput();
    std::fprintf(stderr, "%s\n", stoppedRunLine(run).c_str());
    int status = 128 + run.signal;
#ifdef TAVREL_MPI
    status = finishRanks(status);
#endif
    std::exit(status);
}
