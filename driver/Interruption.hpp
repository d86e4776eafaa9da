#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

class SlabPeers;
struct RunWorlds;
struct SnapshotRequest;

// Signals that end a run early. SIGINT, SIGTERM and SIGHUP stop the time loop between two steps,
// so that every file holds whole steps; SIGPIPE and SIGXFSZ, which would kill the process in the
// middle of a write, are ignored, so the write fails and the run reports it as any failed write.

// At the program's start: a closed standard output (EPIPE) then only stops the log, and a
// file-size limit (EFBIG) ends the run with the write error of the file that reached it.
void ignoreWriteSignals();

// Just before the time loop: SIGINT, SIGTERM and SIGHUP from then on only note their number
// (stopSignal), and the loop ends after the step it is in. A second one, of any of the three, ends
// the process at once by its default action. Until this call they keep their default action: while
// the worlds are built nothing has been computed that stopping later would keep.
void catchStopSignals();

namespace interruption_detail {
extern volatile std::sig_atomic_t gStopSignal;
}

// 0 until a stop signal arrives, then its number. One load, for the loop to ask once a step.
inline int stopSignal() { return interruption_detail::gStopSignal; }

// The stop signal on which every rank of a split run stops after this step: the largest any rank
// has seen (0 for none), so all of them end the loop after the same step. Alone, stopSignal().
int agreedStopSignal(SlabPeers* peers);

// What a stopped run leaves behind, for the line that says so.
struct StoppedRun {
    int signal = 0;
    std::int64_t step = 0;                // the last completed time step
    std::int64_t steps = 0;               // the run's length
    std::vector<std::string> probeFiles;  // the probe files that receive records
    bool snapshots = false;               // the run writes a snapshot file
    std::int64_t snapshotFrames = 0;      // its frames written, all series
    std::int64_t lastFrameStep = 0;       // the step of the last of them
    bool checkpoint = false;              // checkpoint.h5 holds the state after step
};

// What the files of a run stopped by signal after its worlds' last step hold: the probe files
// with records, and the snapshot frames that request had written by then.
StoppedRun describeStop(int signal, const RunWorlds& worlds, const SnapshotRequest& request);

// The one line on standard error that says which signal stopped the run, after which step, and
// what the files hold, e.g. "tavrel: stopped by SIGTERM after time step 1234 of 4000: layer.out,
// wire.out and antenna.out hold the records of steps 1 to 1234, snapshots.h5 its 123 frames up to
// step 1230, checkpoint.h5 the state after step 1234 (tavrel --resume goes on from there).
// Exiting..." (no newline at the end).
std::string stoppedRunLine(const StoppedRun& run);

// Prints stoppedRunLine on standard error and ends the process with status 128 + the signal's
// number, as a shell reports a process that the signal killed. The files must be complete and
// closed by then (a checkpoint, when there is one, written too).
[[noreturn]] void endStoppedRun(const StoppedRun& run);
