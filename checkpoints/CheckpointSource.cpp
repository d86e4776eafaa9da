/*
 * Reads a checkpoint in a forked child and hands it to the parent over a pipe, as records that
 * begin with a one-byte tag. serve runs in the child and writes header, planes, frames and spectra
 * in that fixed order; the constructor, nextPlane, snapshotFrames and spectra take them in the
 * parent, so they must be called in the same order, nextPlane once per plane. Without a list of
 * worlds the child stops after the header. A record that is absent, out of turn or too long leads
 * to broken, which reaps the child and ends the run through unusable.
 */
#include "checkpoints/CheckpointSource.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/Fatal.hpp"
#include "input/matreader/PipeChannel.hpp"
#include "world/World3D.hpp"

namespace {

enum Tag : std::uint8_t {
    kHeader = 1,
    kPlane = 2,
    kFrames = 3,
    kUnusable = 4,
    kSpectra = 5,
    kSpectraValues = 6
};
// The child falls silent this long only when the library hangs: a plane takes milliseconds.
int gSilenceSeconds = 60;
constexpr std::size_t kMaxText = 4096;

// A count, then the raw bytes. Both ends are the same program, split by fork, so byte order and
// type sizes agree.
template <class T>
void sendList(matreader::PipeWriter& out, const std::vector<T>& values) {
    out.value<std::uint64_t>(values.size());
    out.bytes(values.data(), values.size() * sizeof(T));
}

[[noreturn]] void serve(int fd, const std::string& path,
                        const std::vector<CheckpointWorld>* worlds) {
    // A crash inside the library then leaves no core file behind.
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    {
        // The block destroys the writer before _exit, which runs no destructors.
        matreader::PipeWriter out(fd);
        try {
            CheckpointReader reader(path);
            const CheckpointHeader& h = reader.header();
            out.value(kHeader);
            out.text(h.program);
            out.text(h.caseDigest);
            out.text(h.caseFile.substr(0, kMaxText));
            out.value(h.step);
            out.value(h.steps);
            if (worlds) {
                PlaneState plane;
                for (const CheckpointWorld& w : *worlds) {
                    reader.beginWorld(w.name, *w.world);
                    for (std::int32_t z = 0; z < w.world->NZ; ++z) {
                        // Read before the tag goes out: if this throws, kUnusable arrives where
                        // the parent expects a tag, not inside a plane.
                        reader.readPlane(z, plane);
                        out.value(kPlane);
                        sendList(out, plane);
                    }
                    reader.endWorld();
                }
                out.value(kFrames);
                sendList(out, reader.snapshotFrames());
                // The sums a chunk at a time: the child never holds them whole.
                std::int64_t steps = 0;
                std::uint64_t values = 0;
                const bool held = reader.beginSpectra(steps, values);
                out.value(kSpectra);
                out.value(static_cast<std::uint8_t>(held));
                out.value(steps);
                out.value(values);
                // 150000 values go as 65536, 65536 and 18928, and spectra splits them the same
                // way. With no values the chunk is empty, but the loop never runs.
                std::vector<double> chunk(std::min(values, kSpectraChunkValues));
                for (std::uint64_t first = 0; first < values; first += chunk.size()) {
                    const std::uint64_t count =
                        std::min<std::uint64_t>(chunk.size(), values - first);
                    reader.readSpectra(first, count, chunk.data());
                    out.value(kSpectraValues);
                    out.bytes(chunk.data(), count * sizeof(double));
                }
            }
        } catch (const CheckpointUnusable& e) {
            out.value(kUnusable);
            out.text(e.what.substr(0, kMaxText));
        }
    }
    // Not exit, which would flush stdio buffers inherited from the parent and could print their
    // text twice.
    _exit(0);
}

}  // namespace

CheckpointSource::CheckpointSource(const std::string& path,
                                   const std::vector<CheckpointWorld>* worlds)
    : path_(path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) fileBytes_ = static_cast<std::uint64_t>(info.st_size);
    // Six fields of the largest plane, part of nextPlane's limit: NX = 100 and NY = 50 give 30000
    // values.
    if (worlds)
        for (const CheckpointWorld& w : *worlds)
            maxFields_ = std::max<std::uint64_t>(
                maxFields_, 6 * static_cast<std::uint64_t>(w.world->NX) *
                                static_cast<std::uint64_t>(w.world->NY));
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) unusable("no pipe for its reader: " + std::string(std::strerror(errno)));
    pid_ = fork();
    if (pid_ < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        unusable("no process for its reader: " + std::string(std::strerror(errno)));
    }
    // Each process closes the end it does not use. If the parent kept the write end, it would
    // never see the end of the stream when the child dies.
    if (pid_ == 0) {
        ::close(fds[0]);
        serve(fds[1], path, worlds);
    }
    ::close(fds[1]);
    // Only a larger buffer; if the call fails the pipe keeps its size and still works.
    fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
    fd_ = fds[0];
    in_ = std::make_unique<matreader::PipeReader>(fd_, gSilenceSeconds);
    if (nextTag() != kHeader) broken();
    if (!in_->text(header_.program, kMaxText) || !in_->text(header_.caseDigest, kMaxText) ||
        !in_->text(header_.caseFile, kMaxText) || !in_->value(header_.step) ||
        !in_->value(header_.steps))
        broken();
}

void CheckpointSource::setSilenceLimit(int seconds) { gSilenceSeconds = seconds; }

// Closing comes before waiting: a child blocked on a full pipe has its write fail, whereas waiting
// first could leave both processes stuck.
CheckpointSource::~CheckpointSource() {
    if (fd_ >= 0) ::close(fd_);
    if (pid_ > 0) {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

void CheckpointSource::unusable(const std::string& why) {
    fatal("The checkpoint file %s cannot be used: %s. Exiting...\n", path_.c_str(), why.c_str());
}

std::uint8_t CheckpointSource::nextTag() {
    std::uint8_t tag = 0;
    if (!in_->value(tag)) broken();
    if (tag == kUnusable) {
        std::string why;
        if (!in_->text(why, kMaxText)) broken();
        unusable(why);
    }
    return tag;
}

// Killing a child that has already died changes nothing, so waitpid still reports how it ended:
// after a segmentation fault the message names signal 11. SIGKILL is not called a crash, because
// it may be the one sent here.
void CheckpointSource::broken() {
    const bool silent = in_ && in_->timedOut();
    if (fd_ >= 0) ::close(fd_), fd_ = -1;
    int status = 0;
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    if (silent) unusable("the HDF5 library stopped responding while reading it");
    if (WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL)
        unusable("the HDF5 library crashed reading it (signal " +
                 std::to_string(WTERMSIG(status)) + ")");
    unusable("its reader ended early");
}

// The record holds neither world nor z, so the caller must keep count itself. The size is checked
// before resize, so a wrong count cannot demand a huge allocation: a file of 8000000 bytes allows
// 2000000 values plus maxFields_.
void CheckpointSource::nextPlane(PlaneState& plane) {
    std::uint64_t size = 0;
    // The child checks every list against the file's size; its count is checked again here.
    if (nextTag() != kPlane || !in_->value(size) || size > 2 * fileBytes_ / sizeof(double) + maxFields_)
        broken();
    plane.resize(size);
    if (!in_->bytes(plane.data(), size * sizeof(double))) broken();
}

std::vector<std::int64_t> CheckpointSource::snapshotFrames() {
    std::uint64_t size = 0;
    // At most 16777216 frames, which is 128 MiB.
    if (nextTag() != kFrames || !in_->value(size) || size > (std::uint64_t{1} << 24)) broken();
    std::vector<std::int64_t> frames(size);
    if (!in_->bytes(frames.data(), size * sizeof(std::int64_t))) broken();
    return frames;
}

// Returns held rather than whether state is empty, since a run may have spectra with no values
// yet. Without spectra the length must be 0 and state comes back empty.
bool CheckpointSource::spectra(std::int64_t& steps, std::vector<double>& state) {
    std::uint8_t held = 0;
    std::uint64_t values = 0;
    // The child checks the length against the dataset's storage; it is checked again here.
    if (nextTag() != kSpectra || !in_->value(held) || held > 1 || !in_->value(steps) ||
        !in_->value(values) || (!held && values != 0) || values > fileBytes_ / sizeof(double))
        broken();
    state.resize(values);
    for (std::uint64_t first = 0; first < values; first += kSpectraChunkValues) {
        const std::uint64_t count = std::min(kSpectraChunkValues, values - first);
        if (nextTag() != kSpectraValues ||
            !in_->bytes(state.data() + first, count * sizeof(double)))
            broken();
    }
    return held != 0;
}
