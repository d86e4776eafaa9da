#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "checkpoints/Checkpoint.hpp"
#include "checkpoints/CheckpointFile.hpp"
#include "checkpoints/PlaneState.hpp"

namespace matreader {
class PipeReader;
}

// A checkpoint read by a child process, which sends what it reads through a pipe in the order the
// caller asks for it: the header, then, with worlds, every plane of every world in order, then the
// snapshot frames, then the spectra sums. A file that the child cannot use, and a child that
// crashes or falls silent inside the HDF5 library, end the run with one message: "The checkpoint
// file NAME cannot be used: WHY."
class CheckpointSource {
public:
    // worlds null: the header alone.
    CheckpointSource(const std::string& path, const std::vector<CheckpointWorld>* worlds);
    ~CheckpointSource();
    CheckpointSource(const CheckpointSource&) = delete;
    CheckpointSource& operator=(const CheckpointSource&) = delete;

    // How long the child may stay silent before it is taken for hung (60 s); the fuzz target
    // shortens it, since the HDF5 library hangs on some damaged files.
    static void setSilenceLimit(int seconds);

    const CheckpointHeader& header() const { return header_; }
    void nextPlane(PlaneState& plane);
    std::vector<std::int64_t> snapshotFrames();
    // The spectra sums and their steps summed; false (and an empty state) when the file holds
    // none.
    bool spectra(std::int64_t& steps, std::vector<double>& state);
    [[noreturn]] void unusable(const std::string& why);

private:
    std::uint8_t nextTag();
    [[noreturn]] void broken();

    std::string path_;
    int pid_ = -1, fd_ = -1;
    std::unique_ptr<matreader::PipeReader> in_;
    CheckpointHeader header_;
    std::uint64_t fileBytes_ = 0, maxFields_ = 0;
};
