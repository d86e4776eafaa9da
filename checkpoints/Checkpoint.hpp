#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

class World3D;
class ArrayPlan;
class SlabPeers;

// One of the run's worlds as a checkpoint sees it: its name in the file, the world, and the array
// plan that steps it, if one does.
struct CheckpointWorld {
    const char* name;
    World3D* world;
    ArrayPlan* plan;
};

// The spectra's running sums in a checkpoint: held when the run accumulates spectra, with the
// steps summed and the state as the spectra gather it, whole on rank 0.
struct CheckpointSpectra {
    bool held = false;
    std::int64_t steps = 0;
    std::vector<double> state;
};

// The checkpoints of one run: checkpoint.h5 in the working directory, the whole state of the three
// worlds after a step, and the run resumed from it. Split among ranks, the file holds whole worlds,
// written and read by rank 0 alone, so a run saved with one rank count resumes with any other.
class Checkpoints {
public:
    static constexpr const char* kFileName = "checkpoint.h5";
    static constexpr const char* kTemporaryName = "checkpoint.h5.partial";

    // The case's digest is taken now, before the worlds are read from it. every is 0 without
    // periodic checkpoints. With resume, the checkpoint's header is checked against the case and
    // the program: another case or version ends the run with one message.
    Checkpoints(const char* casePath, std::int64_t every, bool resume);
    ~Checkpoints();
    Checkpoints(const Checkpoints&) = delete;
    Checkpoints& operator=(const Checkpoints&) = delete;

    // The planes a save packs at once, on every thread.
    static constexpr std::int32_t kPlanesPerBatch = 32;
    // The most a save of a world of planes planes, each packed into at most planeValues values
    // (PlaneState) of planeCells cells, with lists lists of its cells' state in the file, holds at
    // once beyond the world: a batch of packed planes and their fields' chunks, one plane more as
    // it comes from another rank or goes to the file, and the library's cache of each open list
    // (1 MiB by default, which a list's chunks fill as the planes are appended).
    static std::size_t saveBufferBytes(std::size_t planeValues, std::size_t planeCells,
                                       std::int32_t planes, std::size_t lists) {
        const std::size_t plane =
            planeValues * sizeof(double) + 6 * (planeCells * sizeof(double) + 4);
        const auto batch = static_cast<std::size_t>(std::min(planes, kPlanesPerBatch));
        return (batch + 1) * plane + lists * (std::size_t{1} << 20);
    }

    bool periodic() const { return every_ > 0; }
    bool dueAfter(std::int64_t step) const { return every_ > 0 && step % every_ == 0; }
    // Every how many steps a checkpoint is due (0: none).
    std::int64_t every() const { return every_; }
    // The step the run resumes after (0 without resume).
    std::int64_t resumedStep() const { return resumedStep_; }

    // Writes the state after `step` to a temporary file; then, on a thread of its own while the
    // run goes on, has the system write the files of the descriptors in first (the probe and
    // snapshot files, whose records the checkpoint counts on) and the checkpoint to the disk, and
    // renames it over checkpoint.h5, so a crash at any moment leaves the previous checkpoint, or
    // this one, whole and never ahead of the files. Every rank calls it; rank 0's spectra are
    // written, when held.
    void save(std::int64_t step, const std::vector<CheckpointWorld>& worlds,
              const std::vector<std::int64_t>& snapshotFrames, const std::vector<int>& first,
              SlabPeers* peers, const CheckpointSpectra& spectra = {});
    // Waits for the last checkpoint to reach the disk under its name; a failure ends the run with
    // one message. Before the next checkpoint, and before the files are closed.
    void finishPending();
    // Restores every world from checkpoint.h5; returns the snapshot frames it records, and with
    // spectra the sums it holds: whether it holds any, and their steps, on every rank, the state on
    // rank 0 alone. Every rank calls it.
    std::vector<std::int64_t> restore(const std::vector<CheckpointWorld>& worlds, SlabPeers* peers,
                                      CheckpointSpectra* spectra = nullptr);
    // A checkpoint with spectra sums for a case without spectra, without them for a case with
    // spectra, or with sums of other steps than the checkpoint's, ends the run with one message.
    // Every rank calls it, after restore.
    void checkSpectra(const CheckpointSpectra& saved, bool accumulates) const;

private:
    std::thread pending_;
    std::atomic<int> pendingFailure_{0};  // errno of the pending checkpoint's failure
    std::string casePath_;
    std::string digest_;
    std::int64_t every_ = 0;
    std::int64_t resumedStep_ = 0;
};
