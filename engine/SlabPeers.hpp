#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "world/Slab.hpp"

// What a volume world split into slabs of z planes, one per rank, asks of the other ranks. The
// engine and the driver see only this; the MPI build provides it (parallel/), a run alone has none.
class SlabPeers {
public:
    virtual ~SlabPeers() = default;

    // Sends count values at `top` (the slab's top plane) to the rank above and receives the rank
    // below's into `ghostBelow`, for each of the two arrays.
    virtual void sendUp(double* a, double* b, std::size_t top, std::size_t ghostBelow,
                        std::size_t count) = 0;
    // Sends the slab's lowest plane at `low` to the rank below, receives the rank above's into
    // `ghostAbove`.
    virtual void sendDown(double* a, double* b, std::size_t low, std::size_t ghostAbove,
                          std::size_t count) = 0;

    // Every rank's `mine` (counts[r] values from rank r) into `all` on rank 0, in rank order.
    virtual void gatherToFirst(const double* mine, double* all, const std::vector<int>& counts) = 0;
    // The same when each rank's values are at their place in `all` already.
    virtual void gatherInPlace(double* all, const std::vector<int>& counts) = 0;
    // The lowest rank whose `found` is true, or -1 when none is.
    virtual int firstRankWith(bool found) = 0;
    // bytes at `data` from rank `from` to every rank.
    virtual void broadcastFrom(int from, void* data, std::size_t bytes) = 0;
    // The largest of every rank's value, on every rank.
    virtual double largest(double value) = 0;
    // The sum of every rank's value, on every rank.
    virtual double sum(double value) = 0;

    int rank = 0, ranks = 1;
    // Where each rank's slab starts, the world's depth last (ranks + 1 values).
    std::vector<std::int32_t> starts;
    Slab slabOf(int r) const {
        return {starts[static_cast<std::size_t>(r)], starts[static_cast<std::size_t>(r) + 1]};
    }
    // The plane exchanges' wall time and bytes sent by this rank, for the timing line.
    double exchangeSeconds = 0.0;
    double bytesSent = 0.0;
};

// The slabs' starts for ranks ranks of a world whose planes [0, z) cost work[z] (work has one value
// per plane and the world's depth + 1 values, from 0): each slab about the same work, at least 2
// planes. The world needs at least 2 planes per rank.
std::vector<std::int32_t> balancedSlabStarts(const std::vector<double>& work, int ranks);
