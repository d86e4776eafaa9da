/*
 * Saves the state of a run's worlds and brings it back, with rank 0 alone touching the checkpoint
 * file. The constructor digests the case file and, on a resume, compares digest and program with
 * the checkpoint's header. A save packs planes on many threads, writes them in z order, and leaves
 * flushing and renaming to a background thread, whose failure finishPending picks up. A restore
 * runs the other way and hands each plane to all ranks. Both exchange data between ranks plane by
 * plane, so the ranks must make the same calls with the same worlds in the same order.
 */
#include "checkpoints/Checkpoint.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "checkpoints/CheckpointFile.hpp"
#include "checkpoints/CheckpointSource.hpp"
#include "checkpoints/PlaneState.hpp"
#include "checkpoints/Sha256.hpp"
#include "common/Fatal.hpp"
#include "common/StandardOutput.hpp"
#include "input/MatOpening.hpp"
#include "input/matreader/MatFileReader.hpp"
#include "engine/ArrayPlan.hpp"
#include "engine/Ranks.hpp"
#include "engine/SlabPeers.hpp"
#include "world/World3D.hpp"

#ifndef TAVREL_VERSION
#error "TAVREL_VERSION comes from the project's version in CMakeLists.txt"
#endif

namespace {

// Compared for equality with the program text in the header, so a checkpoint resumes only under
// the same version string.
const std::string kProgram = std::string("tavrel ") + TAVREL_VERSION;

// Flushes the file at path, and then its folder's entry, to the disk.
bool syncToDisk(const char* path) {
    // A read-only descriptor is enough for fsync, and it also lets a folder be opened, as save
    // does with ".".
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// The rank whose slab holds plane z of a world stepped by a plan split among the ranks; 0 for a
// world every rank holds.
int ownerOf(std::int32_t z, const CheckpointWorld& w, SlabPeers* peers) {
    if (!peers || !w.plan || !w.plan->peers()) return 0;
    for (int r = 0; r < peers->ranks; ++r) {
        const Slab s = peers->slabOf(r);
        // Slabs are half open: with slabs [0, 10) and [10, 20), plane 10 belongs to rank 1.
        if (z >= s.z0 && z < s.z1) return r;
    }
    return 0;
}

}  // namespace

Checkpoints::Checkpoints(const char* casePath, std::int64_t every, bool resume)
    : casePath_(casePath), every_(every) {
    // With neither periodic saves nor a resume, nothing is digested and digest_ stays empty.
    if (every_ == 0 && !resume) return;
    // The digest is of the very file the worlds are read from: its stamp counts as the case's
    // first opening, which every later opening must match.
    // A case that cannot be opened is left to the first world's reading, which says so.
    const int fd = ::open(casePath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const matreader::FileStamp before = matreader::stampOf(fd);
    const bool read = digestOfFile(fd, digest_);
    const matreader::FileStamp after = matreader::stampOf(fd);
    ::close(fd);
    if (!read) fatal("Error opening file %s\n", casePath);
    // Both stamps are noted, so a case file that changed while it was being digested gives two
    // openings that do not match.
    noteOpening(casePath, before);
    noteOpening(casePath, after);
    // The other ranks leave resumedStep_ at 0 here; restore sends them rank 0's value.
    if (!resume || rankIndex() != 0) return;
    if (::access(kFileName, F_OK) != 0)
        fatal("Cannot resume: there is no checkpoint file %s in the working directory. "
              "Exiting...\n",
              kFileName);
    const CheckpointSource source(kFileName, nullptr);
    const CheckpointHeader& h = source.header();
    if (h.program != kProgram)
        fatal("Cannot resume from %s: it was written by %s, and this is %s. Exiting...\n",
              kFileName, h.program.c_str(), kProgram.c_str());
    // The contents decide, not the path: a renamed case file with the same bytes still resumes.
    if (h.caseDigest != digest_)
        fatal("Cannot resume from %s: it belongs to another case than %s (its case file was %s, "
              "with another SHA-256 digest). Exiting...\n",
              kFileName, casePath, h.caseFile.c_str());
    resumedStep_ = h.step;
}

Checkpoints::~Checkpoints() {
    // Destroying a joinable std::thread would terminate the program, so the background write is
    // waited for. A failure of it is not reported here; finishPending does that.
    if (pending_.joinable()) pending_.join();
}

void Checkpoints::finishPending() {
    // The join comes first: after it the thread has stored any failure. The exchange takes the
    // failure and puts 0 back, so it is reported once.
    if (pending_.joinable()) pending_.join();
    if (const int reason = pendingFailure_.exchange(0))
        fatal("Error writing checkpoint file %s: %s. Exiting...\n", kFileName,
              std::strerror(reason));
}

void Checkpoints::save(std::int64_t step, const std::vector<CheckpointWorld>& worlds,
                       const std::vector<std::int64_t>& snapshotFrames,
                       const std::vector<int>& first, SlabPeers* peers,
                       const CheckpointSpectra& spectra) {
    // One checkpoint is in flight at a time: the last one may still be using the temporary name,
    // and assigning a new thread to a joinable pending_ would terminate the program.
    finishPending();
    const bool writes = !peers || peers->rank == 0;
    std::unique_ptr<CheckpointWriter> writer;
    if (writes) {
        CheckpointHeader header{kProgram, digest_, casePath_, step,
                                worlds.empty() ? 0 : worlds[0].world->sourceLength};
        writer = std::make_unique<CheckpointWriter>(kTemporaryName, kFileName, header);
    }
    // Rank 0's own planes are packed and their chunks made a batch at a time on every thread;
    // the file takes them one by one.
    constexpr std::int32_t kBatch = kPlanesPerBatch;
    // The buffers outlive batches and worlds, so their memory is reused; slot z - z0 belongs to
    // plane z of the current batch.
    std::vector<PlaneState> planes(kBatch);
    std::vector<std::vector<unsigned char>> chunks(kBatch);
    PlaneState gathered;
    for (const CheckpointWorld& w : worlds) {
        if (writer) writer->beginWorld(w.name, *w.world);
        const WorldStateAccess access(*w.world, w.plan);
        const std::size_t planeCells =
            static_cast<std::size_t>(w.world->NX) * static_cast<std::size_t>(w.world->NY);
        for (std::int32_t z0 = 0; z0 < w.world->NZ; z0 += kBatch) {
            // The last batch may be shorter: 70 planes go as [0, 32), [32, 64) and [64, 70).
            const std::int32_t z1 = std::min(w.world->NZ, z0 + kBatch);
#pragma omp parallel for schedule(dynamic, 1)
            for (std::int32_t z = z0; z < z1; ++z) {
                // Only rank 0 packs here, and only its own planes; a plane of another rank is left
                // to the ordered loop below. Each iteration fills its own slots, so the threads
                // need no lock.
                const int owner = ownerOf(z, w, peers);
                if ((!peers || peers->rank == owner) && (owner == 0 || !w.plan)) {
                    access.save(z, planes[static_cast<std::size_t>(z - z0)]);
                    if (writer)
                        CheckpointWriter::fieldChunks(planes[static_cast<std::size_t>(z - z0)],
                                                      planeCells,
                                                      chunks[static_cast<std::size_t>(z - z0)]);
                }
            }
            // In rising z on every rank: the writer appends each plane's cell lists to those
            // before it, and the broadcasts of the ranks must pair up.
            for (std::int32_t z = z0; z < z1; ++z) {
                PlaneState& plane = planes[static_cast<std::size_t>(z - z0)];
                const int owner = ownerOf(z, w, peers);
                if (peers && w.plan && owner != 0) {
                    // The owner's plane to rank 0: its size first, then its values.
                    const bool mine = peers->rank == owner;
                    if (mine) access.save(z, plane);
                    // On ranks that do not own the plane this value is overwritten by the
                    // broadcast, so that all ranks build the same counts: size at the owner, 0
                    // elsewhere.
                    std::uint64_t size = plane.size();
                    peers->broadcastFrom(owner, &size, sizeof size);
                    std::vector<int> counts(static_cast<std::size_t>(peers->ranks), 0);
                    counts[static_cast<std::size_t>(owner)] = static_cast<int>(size);
                    gathered.resize(peers->rank == 0 ? size : 0);
                    peers->gatherToFirst(mine ? plane.data() : nullptr, gathered.data(), counts);
                    if (writer) writer->writePlane(z, gathered);
                } else if (writer) {
                    writer->writePlane(z, plane, chunks[static_cast<std::size_t>(z - z0)]);
                }
            }
        }
        if (writer) writer->endWorld();
    }
    if (writer) {
        writer->writeSnapshotFrames(snapshotFrames);
        if (spectra.held) writer->writeSpectra(spectra.steps, spectra.state);
        writer->close();
        // The flushes wait for the disk; the time loop need not.
        pending_ = std::thread([this, first] {
            // The thread has its own copy of first, but the descriptors in it must stay open until
            // finishPending has joined the thread.
            int reason = 0;
            // fsync gives EINVAL for a descriptor that cannot be synchronized, such as a pipe,
            // which does not count as a failure. The first real failure skips the remaining
            // flushes and the rename.
            for (const int fd : first)
                if (reason == 0 && ::fsync(fd) != 0 && errno != EINVAL) reason = errno;
            // The data must reach the disk before the name changes; the other way round, a crash
            // could leave checkpoint.h5 naming a file whose contents never arrived.
            if (reason == 0 && (!syncToDisk(kTemporaryName) ||
                                std::rename(kTemporaryName, kFileName) != 0))
                reason = errno;
            if (reason != 0) {
                std::remove(kTemporaryName);
                pendingFailure_ = reason;
                return;
            }
            syncToDisk(".");  // the new name; a failure here leaves the old or the new file whole
        });
    }
    if (peers) peers->largest(0.0);  // no rank runs ahead of the file
}

std::vector<std::int64_t> Checkpoints::restore(const std::vector<CheckpointWorld>& worlds,
                                               SlabPeers* peers, CheckpointSpectra* spectra) {
    const bool reads = !peers || peers->rank == 0;
    std::unique_ptr<CheckpointSource> reader;
    if (reads) reader = std::make_unique<CheckpointSource>(kFileName, &worlds);
    PlaneState plane;
    for (const CheckpointWorld& w : worlds) {
        WorldStateAccess access(*w.world, w.plan);
        // The first plane on this rank whose state did not fit, or -1. The loop goes on after it,
        // since leaving early would put this rank out of step with the broadcasts.
        std::int32_t unfit = -1;
        for (std::int32_t z = 0; z < w.world->NZ; ++z) {
            if (reader) reader->nextPlane(plane);
            if (peers) {
                // The size travels first so that the other ranks can make room for the values.
                std::uint64_t size = plane.size();
                peers->broadcastFrom(0, &size, sizeof size);
                plane.resize(size);
                peers->broadcastFrom(0, plane.data(), size * sizeof(double));
            }
            if (access.holds(z) && !access.load(z, plane) && unfit < 0) unfit = z;
        }
        if (peers) {
            // Only rank 0 has a reader to report with, so the first rank that found an unfit plane
            // sends it the number; when that is rank 0 itself, nothing need be sent.
            const int bad = peers->firstRankWith(unfit >= 0);
            if (bad > 0) peers->broadcastFrom(bad, &unfit, sizeof unfit);
        }
        if (unfit >= 0 && reader)
            reader->unusable(std::string("the state of plane ") + std::to_string(unfit) + " of the " +
                            w.name + " world does not fit the case's cells");
    }
    std::vector<std::int64_t> frames;
    CheckpointSpectra held;
    // Without a caller's spectra the sums go to a local, so the broadcasts below are the same
    // either way.
    CheckpointSpectra& sums = spectra ? *spectra : held;
    if (reader) {
        frames = reader->snapshotFrames();
        sums.held = reader->spectra(sums.steps, sums.state);
        resumedStep_ = reader->header().step;
    }
    if (peers) {
        peers->broadcastFrom(0, &resumedStep_, sizeof resumedStep_);
        std::uint64_t n = frames.size();
        peers->broadcastFrom(0, &n, sizeof n);
        frames.resize(n);
        peers->broadcastFrom(0, frames.data(), n * sizeof(std::int64_t));
        std::uint8_t flag = sums.held;
        peers->broadcastFrom(0, &flag, sizeof flag);
        sums.held = flag != 0;
        peers->broadcastFrom(0, &sums.steps, sizeof sums.steps);
    }
    return frames;
}

void Checkpoints::checkSpectra(const CheckpointSpectra& saved, bool accumulates) const {
    if (saved.held && !accumulates)
        fatal(
            "The checkpoint file %s cannot be used: it holds spectrum sums, and the case "
            "accumulates no spectra. Exiting...\n",
            kFileName);
    if (!saved.held && accumulates)
        fatal(
            "The checkpoint file %s cannot be used: it holds no spectrum sums, and the case "
            "accumulates spectra. Exiting...\n",
            kFileName);
    // Needs the resumedStep_ that restore sets: a checkpoint after step 500 is accepted only with
    // sums of 500 steps.
    if (saved.held && saved.steps != resumedStep_)
        fatal(
            "The checkpoint file %s cannot be used: its spectrum sums are of %lld steps, not of "
            "the %lld before it. Exiting...\n",
            kFileName, static_cast<long long>(saved.steps), static_cast<long long>(resumedStep_));
}
