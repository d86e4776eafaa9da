#include "parallel/RankRun.hpp"

#include <fcntl.h>
#include <mpi.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/Fatal.hpp"
#include "engine/Ranks.hpp"

namespace {

int gRank = 0, gRanks = 1;
bool gStarted = false;  // MPI initialised: the process was started by an MPI launcher
int gSavedStdout = -1;  // rank > 0: its standard output before it went to /dev/null
int gSavedStderr = -1;  // and its standard error

class MpiSlabPeers final : public SlabPeers {
public:
    MpiSlabPeers() {
        rank = gRank, ranks = gRanks;
        below_ = rank > 0 ? rank - 1 : MPI_PROC_NULL;
        above_ = rank + 1 < ranks ? rank + 1 : MPI_PROC_NULL;
    }

    void sendUp(double* a, double* b, std::size_t top, std::size_t ghostBelow,
                std::size_t count) override {
        exchange(a, b, top, above_, ghostBelow, below_, count);
    }
    void sendDown(double* a, double* b, std::size_t low, std::size_t ghostAbove,
                  std::size_t count) override {
        exchange(a, b, low, below_, ghostAbove, above_, count);
    }

    void gatherToFirst(const double* mine, double* all, const std::vector<int>& counts) override {
        const std::vector<int>& displacements = displacementsOf(counts);
        MPI_Gatherv(mine, counts[static_cast<std::size_t>(rank)], MPI_DOUBLE, all, counts.data(),
                    displacements.data(), MPI_DOUBLE, 0, MPI_COMM_WORLD);
    }

    void gatherInPlace(double* all, const std::vector<int>& counts) override {
        const std::vector<int>& displacements = displacementsOf(counts);
        const auto me = static_cast<std::size_t>(rank);
        if (rank == 0)
            MPI_Gatherv(MPI_IN_PLACE, 0, MPI_DOUBLE, all, counts.data(), displacements.data(),
                        MPI_DOUBLE, 0, MPI_COMM_WORLD);
        else
            MPI_Gatherv(all + displacements[me], counts[me], MPI_DOUBLE, nullptr, nullptr, nullptr,
                        MPI_DOUBLE, 0, MPI_COMM_WORLD);
    }

    int firstRankWith(bool found) override {
        int mine = found ? rank : ranks, first = ranks;
        MPI_Allreduce(&mine, &first, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
        return first == ranks ? -1 : first;
    }

    void broadcastFrom(int from, void* data, std::size_t bytes) override {
        MPI_Bcast(data, static_cast<int>(bytes), MPI_BYTE, from, MPI_COMM_WORLD);
    }

    double largest(double value) override {
        double result = value;
        MPI_Allreduce(&value, &result, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
        return result;
    }

    double sum(double value) override {
        double result = value;
        MPI_Allreduce(&value, &result, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
        return result;
    }

private:
    // Where each rank's values start, in a vector kept from call to call: one value per rank, so
    // the time loop's gathers allocate nothing after the first.
    const std::vector<int>& displacementsOf(const std::vector<int>& counts) {
        displacements_.resize(counts.size());
        int at = 0;
        for (std::size_t r = 0; r < counts.size(); ++r) {
            displacements_[r] = at;
            at += counts[r];
        }
        return displacements_;
    }

    // Both arrays' planes at `from` to rank `to`, and rank `source`'s into `into`, at once.
    void exchange(double* a, double* b, std::size_t from, int to, std::size_t into, int source,
                  std::size_t count) {
        const double start = MPI_Wtime();
        const int n = static_cast<int>(count);
        MPI_Request requests[4];
        MPI_Irecv(a + into, n, MPI_DOUBLE, source, 0, MPI_COMM_WORLD, &requests[0]);
        MPI_Irecv(b + into, n, MPI_DOUBLE, source, 1, MPI_COMM_WORLD, &requests[1]);
        MPI_Isend(a + from, n, MPI_DOUBLE, to, 0, MPI_COMM_WORLD, &requests[2]);
        MPI_Isend(b + from, n, MPI_DOUBLE, to, 1, MPI_COMM_WORLD, &requests[3]);
        MPI_Waitall(4, requests, MPI_STATUSES_IGNORE);
        exchangeSeconds += MPI_Wtime() - start;
        if (to != MPI_PROC_NULL) bytesSent += 2.0 * static_cast<double>(count) * sizeof(double);
    }

    int below_, above_;
    std::vector<int> displacements_;
};

}  // namespace

int rankIndex() { return gRank; }
int rankCount() { return gRanks; }

// Whether a launcher (mpirun, mpiexec, srun through PMIx or PMI) started this process as a rank.
// Started otherwise, the process runs alone without MPI, as the build without it does: MPI's
// start needs room (address space, files in a session folder) that a process under tight limits
// may not have.
bool launchedAsRank() {
    for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK", "PMI_SIZE"})
        if (std::getenv(name) != nullptr) return true;
    return false;
}

void startRanks(int& argc, char**& argv) {
    if (!launchedAsRank()) return;
    gStarted = true;
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
    MPI_Comm_rank(MPI_COMM_WORLD, &gRank);
    MPI_Comm_size(MPI_COMM_WORLD, &gRanks);
    if (gRanks > 1) setFatalRanksEnd(endRanksWithMessage);
    if (gRank == 0) return;
    std::fflush(stdout);
    gSavedStdout = dup(STDOUT_FILENO);
    gSavedStderr = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        close(null);
    }
}

int finishRanks(int status) {
    if (!gStarted) return status;
    // A rank whose log failed ends them all with its status rather than waiting in Finalize.
    int worst = status;
    MPI_Allreduce(&status, &worst, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    MPI_Finalize();
    return worst;
}

void endRanksWithMessage(const char* message, const char* hint) {
    if (gRank != 0) {
        // Long enough for rank 0 to reach the same fault on an oversubscribed machine.
        std::this_thread::sleep_for(std::chrono::seconds(10));
        std::fflush(stdout);
        std::fflush(stderr);
        if (gSavedStdout >= 0) dup2(gSavedStdout, STDOUT_FILENO);
        if (gSavedStderr >= 0) dup2(gSavedStderr, STDERR_FILENO);
    }
    std::fputs(message, stdout);
    std::fflush(stdout);
    if (*hint != '\0') {
        std::fprintf(stderr, "%s\n", hint);
        std::fflush(stderr);
    }
    MPI_Abort(MPI_COMM_WORLD, 1);
    std::_Exit(1);
}

std::unique_ptr<SlabPeers> makeSlabPeers() { return std::make_unique<MpiSlabPeers>(); }
