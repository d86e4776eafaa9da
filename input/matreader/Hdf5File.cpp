/*
 * Reads variables of an HDF5 file by forking a child for each request, so that a crash, a hang or
 * runaway memory use in the library ends the child and becomes an error in the parent. Child owns
 * the process and its pipe, Decoder turns the bytes into MatArray values, and runVariable frames
 * one answer: a found mark, a payload handled by a callback, an end mark. A broken stream is
 * thrown as ChannelBroken and then explained by how the child died. A large cell array is opened
 * by one child and then shared out among several.
 */
#include "input/matreader/Hdf5File.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "input/matreader/ChildProtocol.hpp"
#include "input/matreader/Hdf5Emitter.hpp"
#include "input/matreader/PipeChannel.hpp"
#include "input/matreader/ReadFailure.hpp"

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__, Clang answers through __has_feature. The second test is nested
// because a preprocessor without __has_feature could not parse the call in a joint condition.
#define MATREADER_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MATREADER_UNDER_ASAN 1
#endif
#endif

namespace matreader {

namespace {

// Read when a child starts, so a change applies to children forked later.
std::size_t gAddressSpaceBytes = std::size_t{4} << 30;
int gSilenceSeconds = 30;
// Cell arrays at least this large are walked by several processes at once: the HDF5 library
// spends tens of microseconds on every object it opens.
std::size_t gParallelFrom = 16384;
constexpr std::size_t kChunk = 2048;
unsigned gWorkers = 0;  // 0: chosen from the processors available

// Leaves one processor for the parent and stays within 1 to 8: 4 processors give 3 workers, 16
// give 8, and a failed sysconf (-1) gives 1. A result of 1 keeps walkCell on its single child. A
// count set through setWalkers is taken unclamped.
unsigned workerCount() {
    if (gWorkers > 0) return gWorkers;
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    return static_cast<unsigned>(std::clamp<long>(processors - 1, 1, 8));
}

// The pipe ended before the answer was complete: the child's fate says why.
struct ChannelBroken {};

// One child process reading one variable, and the parent's end of its pipe.
class Child {
public:
    Child(const std::string& path, const std::string& name)
        : Child(path, name, Hdf5Emitter::Share{0, 1, 1}) {}
    // Forks the child and returns in the parent only. The destructor does not run for a
    // constructor that throws, so the failure paths close the descriptors by hand.
    Child(const std::string& path, const std::string& name, Hdf5Emitter::Share share,
          bool streamed = false) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            damaged("no pipe for the HDF5 reader: " + std::string(std::strerror(errno)));
        // After the fork both processes hold both ends, and each closes the one it does not use.
        // The parent must drop its write end: while it stayed open, the death of the child would
        // not show as end of file, and later children would inherit it too.
        pid_ = fork();
        if (pid_ < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            damaged("no process for the HDF5 reader: " + std::string(std::strerror(errno)));
        }
        if (pid_ == 0) {
            ::close(fds[0]);
            runChild(fds[1], path, name, share, streamed);
        }
        ::close(fds[1]);
        // A larger pipe lets a worker of a parallel walk run further ahead of the reader.
        fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
        fd_ = fds[0];
        reader_ = std::make_unique<PipeReader>(fd_, gSilenceSeconds);
    }
    ~Child() { stop(); }

    PipeReader& in() { return *reader_; }

    // Ends the child (if it still runs) and returns its wait status.
    int stop() {
        // Repeated calls are harmless: fd_ and pid_ are reset once released, and status_ keeps the
        // result of the first wait. The destructor therefore does nothing more after finish() or
        // failureReason().
        if (fd_ >= 0) ::close(fd_), fd_ = -1;
        if (pid_ > 0) {
            // Killing comes before waiting because an unfinished child may hang inside the
            // library, and waitpid would then hang with it. A child that has already died keeps
            // its own status, which failureReason needs.
            if (!finished_) kill(pid_, SIGKILL);
            while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
        return status_;
    }
    // Waits for a child that has sent its whole answer.
    void finish() {
        // Spares the child the SIGKILL in stop(), so call this only once the end mark has been
        // read; the wait has no time limit.
        finished_ = true;
        stop();
    }
    // Why the pipe broke, for the message.
    std::string failureReason() {
        const bool silent = reader_->timedOut();
        const int status = stop();
        if (silent) return "the HDF5 library stopped responding while reading it";
        // SIGKILL is left out because stop() sends it itself, so it does not prove a crash. Any
        // other signal, such as SIGSEGV, came from the child's own run.
        if (WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL) {
            return "the HDF5 library crashed reading it (signal " +
                   std::to_string(WTERMSIG(status)) + ")";
        }
        return "the HDF5 library failed reading it";
    }

private:
    [[noreturn]] static void runChild(int fd, const std::string& path, const std::string& name,
                                      Hdf5Emitter::Share share, bool streamed) {
        // A crash is an expected outcome here and should leave no core file.
        rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
#ifndef MATREADER_UNDER_ASAN
        // The sanitizer's shadow memory needs the address space unbounded.
        rlimit memory{gAddressSpaceBytes, gAddressSpaceBytes};
        // Makes an oversized allocation fail inside the child instead of using up the machine's
        // memory.
        setrlimit(RLIMIT_AS, &memory);
#endif
        {
            // The block ends before _exit so that the destructor of PipeWriter runs; _exit would
            // skip it.
            PipeWriter out(fd);
            Hdf5Emitter(out, share, streamed).run(path, name);
        }

        // Unlike exit, this runs no atexit handlers or static destructors and flushes no stdio
        // buffers, all of which were copied from the parent by fork.
        _exit(0);
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    int status_ = 0;
    bool finished_ = false;
    std::unique_ptr<PipeReader> reader_;
};

// Rebuilds arrays from the child's stream; every count is checked before it is used.
class Decoder {
public:
    explicit Decoder(PipeReader& in) : in_(in) {}

    template <typename T>
    T get() {
        T v;
        if (!in_.value(v)) throw ChannelBroken{};
        return v;
    }

    // Reads an array's mark and header into out. Returns the number of child arrays to follow.
    std::size_t header(MatArray& out) {
        const auto mark = get<std::uint8_t>();
        // A failure can stand in place of an array at any depth, since nested arrays come through
        // here as well. ReadFailure passes the ChannelBroken handlers, so the child's own message
        // reaches the caller unchanged.
        if (mark == protocol::damagedMark || mark == protocol::refusedMark) {
            std::string message;
            if (!in_.text(message, 1 << 16)) throw ChannelBroken{};
            throw ReadFailure{mark == protocol::damagedMark ? ReadFailure::Kind::damaged
                                                            : ReadFailure::Kind::refused,
                              message};
        }
        if (mark != protocol::numeric && mark != protocol::text && mark != protocol::cell &&
            mark != protocol::structure && mark != protocol::kindOnly &&
            mark != protocol::streamed) {
            throw ChannelBroken{};
        }
        std::uint8_t kindOnly = 0;
        if (mark == protocol::kindOnly) {
            kindOnly = get<std::uint8_t>();
            // The cast to ArrayKind below relies on this range check, and on the enumerators from
            // complex to object being contiguous.
            if (kindOnly < static_cast<std::uint8_t>(ArrayKind::complex) ||
                kindOnly > static_cast<std::uint8_t>(ArrayKind::object)) {
                throw ChannelBroken{};
            }
        }
        if (!in_.text(out.className, 64)) throw ChannelBroken{};
        const auto rank = get<std::uint32_t>();
        if (rank > protocol::kMaxRank) throw ChannelBroken{};
        out.dims.resize(rank);
        // The product starts at 1, so dims 3 and 4 give 12 elements and rank 0 gives one. A
        // product that overflows is rejected before it can size anything.
        std::size_t numel = 1;
        for (auto& d : out.dims) {
            d = get<std::uint64_t>();
            if (__builtin_mul_overflow(numel, d, &numel)) throw ChannelBroken{};
        }
        out.values.clear();
        out.text.clear();
        out.fieldNames.clear();
        switch (mark) {
            case protocol::kindOnly:
                out.kind = static_cast<ArrayKind>(kindOnly);
                out.elements.clear();
                return 0;
            case protocol::streamed:
                // The values follow for the caller to read with values().
                out.kind = ArrayKind::numeric;
                out.elements.clear();
                // The count is sent again after the dims and must agree with them, because
                // values() trusts streaming_ as its limit.
                if (get<std::uint64_t>() != numel) throw ChannelBroken{};
                streaming_ = numel;
                return 0;
            case protocol::numeric: {
                out.kind = ArrayKind::numeric;
                out.elements.clear();
                const auto count = get<std::uint64_t>();
                // Zero is accepted even when the dims announce elements; values is then empty, so
                // its size and not the dims tells what was sent.
                if (count != numel && count != 0) throw ChannelBroken{};
                readChunked(out.values, count);
                return 0;
            }
            case protocol::text: {
                out.kind = ArrayKind::text;
                out.elements.clear();
                const auto bytes = get<std::uint64_t>();
                // Grows the text by at most 64 KiB at a time, so a false length costs little
                // memory before the pipe runs dry.
                for (std::uint64_t done = 0; done < bytes;) {
                    const std::size_t n =
                        static_cast<std::size_t>(std::min<std::uint64_t>(bytes - done, 1 << 16));
                    out.text.resize(done + n);
                    if (!in_.bytes(out.text.data() + done, n)) throw ChannelBroken{};
                    done += n;
                }
                return 0;
            }
            case protocol::cell:
                out.kind = ArrayKind::cell;
                return numel;
            default: {
                out.kind = ArrayKind::structure;
                const auto fields = get<std::uint32_t>();
                if (fields > protocol::kMaxFields) throw ChannelBroken{};
                out.fieldNames.resize(fields);
                for (auto& f : out.fieldNames) {
                    if (!in_.text(f, protocol::kMaxNameLength)) throw ChannelBroken{};
                }
                // One child array follows for each field of each element: a 2 by 3 structure with
                // 4 fields gives 24.
                std::size_t total;
                if (__builtin_mul_overflow(numel, std::size_t{fields}, &total))
                    throw ChannelBroken{};
                return total;
            }
        }
    }

    // Reads a whole array, recursing into cells and structures. Elements left from an earlier call
    // are trimmed to the new count and refilled in place, which saves allocations when one
    // MatArray is used for many reads.
    void array(MatArray& out) {
        const std::size_t children = header(out);
        if (out.kind == ArrayKind::cell || out.kind == ArrayKind::structure) {
            if (out.elements.size() > children) out.elements.resize(children);
            for (std::size_t i = 0; i < children; ++i) {
                if (i == out.elements.size()) out.elements.emplace_back();
                array(out.elements[i]);
            }
        }
    }

    // The values of a streamed array still to come.
    std::size_t streaming() const { return streaming_; }
    // The next count values of a streamed array.
    void values(double* out, std::size_t count) {
        // Asking for more than was announced would eat into the end mark, so it counts as a broken
        // stream.
        if (count > streaming_ || !in_.bytes(out, count * sizeof(double))) throw ChannelBroken{};
        streaming_ -= count;
    }

private:
    // The vector grows only as data arrives, so memory follows what was really sent. A count of
    // 150000 is read as 65536, 65536 and 18928 values.
    void readChunked(std::vector<double>& values, std::uint64_t count) {
        constexpr std::size_t kChunk = 1 << 16;
        for (std::uint64_t done = 0; done < count;) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(count - done, kChunk));
            values.resize(done + n);
            if (!in_.bytes(values.data() + done, n * sizeof(double))) throw ChannelBroken{};
            done += n;
        }
    }

    PipeReader& in_;
    std::size_t streaming_ = 0;
};

}  // namespace

void Hdf5File::setWalkers(unsigned workers, std::size_t fromElements) {
    gWorkers = workers;
    gParallelFrom = fromElements;
}

void Hdf5File::setChildLimits(std::size_t addressSpaceBytes, int silenceSeconds) {
    gAddressSpaceBytes = addressSpaceBytes;
    gSilenceSeconds = silenceSeconds;
}

// Returns false only for an absent variable. When consume returns true it must have read the whole
// payload, as the end mark is expected next. When it returns false the rest is abandoned: the
// destructor of Child kills the process, and the variable still counts as found.
template <typename Consume>
static bool runVariable(const std::string& path, std::string_view name, Consume consume,
                        bool streamed = false) {
    Child child(path, std::string(name), Hdf5Emitter::Share{0, 1, 1}, streamed);
    Decoder decoder(child.in());
    try {
        const auto mark = decoder.get<std::uint8_t>();
        if (mark == protocol::absent) {
            child.finish();
            return false;
        }
        if (mark != protocol::found) {
            if (mark == protocol::damagedMark || mark == protocol::refusedMark) {
                std::string message;
                if (!child.in().text(message, 1 << 16)) throw ChannelBroken{};
                throw ReadFailure{mark == protocol::damagedMark ? ReadFailure::Kind::damaged
                                                                : ReadFailure::Kind::refused,
                                  message};
            }
            throw ChannelBroken{};
        }
        if (consume(decoder)) {
            if (decoder.get<std::uint8_t>() != protocol::end) throw ChannelBroken{};
            child.finish();
        }
        return true;
    } catch (const ChannelBroken&) {
        damaged("variable " + std::string(name) + ": " + child.failureReason());
    }
}

void Hdf5File::names(std::vector<std::string>& out) {
    out.clear();
    // An empty name asks for the list of variables, which is why the other readers refuse one
    // before starting a child.
    Child child(path_, "");
    Decoder decoder(child.in());
    try {
        const auto mark = decoder.get<std::uint8_t>();
        if (mark != protocol::list) throw ChannelBroken{};
        const auto count = decoder.get<std::uint32_t>();
        if (count > protocol::kMaxFields) throw ChannelBroken{};
        for (std::uint32_t i = 0; i < count; ++i) {
            out.emplace_back();
            if (!child.in().text(out.back(), protocol::kMaxNameLength)) throw ChannelBroken{};
        }
        if (decoder.get<std::uint8_t>() != protocol::end) throw ChannelBroken{};
        child.finish();
    } catch (const ChannelBroken&) {
        // Names received before the break are still in out when this error is raised.
        damaged("listing its variables: " + child.failureReason());
    }
}

bool Hdf5File::read(std::string_view name, MatArray& out) {
    if (name.empty()) return false;
    return runVariable(path_, name, [&](Decoder& decoder) {
        decoder.array(out);
        return true;
    });
}

bool Hdf5File::walkCell(std::string_view name, const CellWalker& walker) {
    if (name.empty()) return false;
    std::size_t parallelCount = 0;
    const bool found = runVariable(path_, name, [&](Decoder& decoder) {
        MatArray top;
        // Reads the header alone, so the walker can see the dims, and stop, before any element is
        // decoded.
        const std::size_t children = decoder.header(top);
        if (top.kind != ArrayKind::cell) {
            // Not a cell array: the caller gets it whole and decides.
            if (top.elements.size() > children) top.elements.resize(children);
            for (std::size_t i = 0; i < children; ++i) {
                if (i == top.elements.size()) top.elements.emplace_back();
                decoder.array(top.elements[i]);
            }
            walker.begin(top);
            return true;
        }
        if (!walker.begin(top)) return false;
        if (children >= gParallelFrom && workerCount() > 1) {
            parallelCount = children;
            return false;  // this child is stopped; the workers take over
        }
        // One MatArray is refilled for every element, so a walker must copy whatever it needs
        // after its call returns.
        MatArray element;
        for (std::size_t i = 0; i < children; ++i) {
            decoder.array(element);
            if (!walker.element(i, element)) return false;
        }
        return true;
    });
    // Starts after runVariable has returned, when the first child is already gone. The walker has
    // had its begin call by then and gets no second one.
    if (found && parallelCount > 0) walkInParallel(name, parallelCount, walker);
    return found;
}

bool Hdf5File::streamNumbers(std::string_view name, const NumberStream& stream) {
    if (name.empty()) return false;
    return runVariable(
        path_, name,
        [&](Decoder& decoder) {
            MatArray top;
            const std::size_t children = decoder.header(top);
            // Anything but streamed numbers is described, not read: the caller refuses it.
            if (!stream.begin(top) || top.kind != ArrayKind::numeric) return false;
            if (children > 0) return false;
            const std::size_t count = decoder.streaming();
            // The buffer holds at most 32768 values, so 100000 arrive as three full chunks and one
            // of 1696, with done as the index of the first value in each.
            std::vector<double> values(std::min<std::size_t>(count, 1 << 15));
            for (std::size_t done = 0; done < count;) {
                const std::size_t n = std::min(values.size(), count - done);
                decoder.values(values.data(), n);
                if (!stream.chunk(done, values.data(), n)) return false;
                done += n;
            }
            // An empty array came whole, without values.
            return true;
        },
        true);
}

void Hdf5File::walkInParallel(std::string_view name, std::size_t count, const CellWalker& walker) {
    const unsigned workers = workerCount();
    // All workers start before any is read, so they fill their pipes while the parent is busy with
    // another. Decoders are declared last and so destroyed first, as they refer to readers owned
    // by the children.
    std::vector<std::unique_ptr<Child>> children;
    std::vector<std::unique_ptr<Decoder>> decoders;
    for (unsigned w = 0; w < workers; ++w) {
        children.push_back(std::make_unique<Child>(path_, std::string(name),
                                                   Hdf5Emitter::Share{w, workers, kChunk}));
        decoders.push_back(std::make_unique<Decoder>(children.back()->in()));
    }
    // Declared outside the try block so that the handler can ask the worker whose pipe broke for
    // its reason.
    unsigned at = 0;
    try {
        for (at = 0; at < workers; ++at) {
            if (decoders[at]->get<std::uint8_t>() != protocol::found) throw ChannelBroken{};
        }
        MatArray element;
        for (std::size_t i = 0; i < count; ++i) {
            // Must match the split described at Hdf5Emitter::Share, or elements would get wrong
            // indices. With 3 workers, element 5000 is in chunk 2 and comes from worker 2, while
            // element 6144 opens chunk 3 and comes from worker 0. Workers send no array header
            // here: elements directly follow the found mark.
            at = static_cast<unsigned>((i / kChunk) % workers);
            decoders[at]->array(element);
            // Leaving early destroys the children, which kills the workers still running.
            if (!walker.element(i, element)) return;
        }
        for (at = 0; at < workers; ++at) {
            // A missing end mark means a worker's share did not match the count, even though each
            // element decoded well.
            if (decoders[at]->get<std::uint8_t>() != protocol::end) throw ChannelBroken{};
            children[at]->finish();
        }
    } catch (const ChannelBroken&) {
        damaged("variable " + std::string(name) + ": " + children[at]->failureReason());
    }
}

}  // namespace matreader
