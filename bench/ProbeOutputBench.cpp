// The probe records of a split run going into one file, and nothing else: each step every rank
// has the 48-byte records (6 doubles) of the probes in its slab, and the file holds each step's
// records of all probes in probe order. Compared, for two layouts of the probes over the ranks
// (contiguous: ordered by z, so each rank's probes are one run; interleaved: probe i on rank
// i % P, the worst case for writes at offsets), four ways of getting them there:
//
//   gather, fwrite a step   MPI_Gatherv to rank 0, which puts them in probe order and writes the
//                           step with one fwrite, flushing only at the end;
//   gather, fwrite a record the same with one fwrite per record, as the program writes now;
//   MPI-IO collective       every rank writes its own records at their offsets through a file
//                           view made once, MPI_File_write_at_all per step;
//   MPI-IO independent      the same with MPI_File_write_at.
//
//     mpirun -np P probe_output_bench [PROBES [STEPS [FOLDER]]]
//
// Writes into a temporary folder made inside FOLDER (default the current one) and removes it.
// Prints, on rank 0, one line per layout and way: microseconds per step of the slowest rank, from
// opening the file to closing it, and whether the file is byte for byte that of the first way
// (whose file is checked against the values it must hold: the double at place k of the file is k).
#include <mpi.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kValues = 6;  // one record: Ex Ey Ez Hx Hy Hz
constexpr long kChunk = 1 << 20;

struct Layout {
    const char* name;
    std::vector<int> mine;        // this rank's probes, in probe order
    std::vector<int> counts;      // values per rank, for the gather
    std::vector<int> starts;      // where each rank's values start in the gathered step
    std::vector<int> gatheredAt;  // where each probe's record starts in the gathered step
};

Layout makeLayout(const char* name, int probes, int ranks, int rank, bool interleaved) {
    Layout l{name, {}, std::vector<int>(ranks, 0), std::vector<int>(ranks, 0), {}};
    std::vector<int> owner(probes);
    for (int i = 0; i < probes; ++i) {
        owner[i] =
            interleaved ? i % ranks : static_cast<int>(static_cast<long>(i) * ranks / probes);
        l.counts[owner[i]] += kValues;
        if (owner[i] == rank) l.mine.push_back(i);
    }
    for (int r = 1; r < ranks; ++r) l.starts[r] = l.starts[r - 1] + l.counts[r - 1];
    std::vector<int> next = l.starts;
    for (int i = 0; i < probes; ++i) {
        l.gatheredAt.push_back(next[owner[i]]);
        next[owner[i]] += kValues;
    }
    return l;
}

// A value that tells probe and step apart: the record's place in the file, times 6, plus the
// component, so the file read as doubles is 0, 1, 2, ... (exact below 2^53).
void fill(std::vector<double>& out, const std::vector<int>& mine, long step, int probes) {
    for (std::size_t j = 0; j < mine.size(); ++j)
        for (int k = 0; k < kValues; ++k)
            out[kValues * j + k] = static_cast<double>((step * probes + mine[j]) * kValues + k);
}

void fail(const char* what, const std::string& path) {
    std::fprintf(stderr, "probe_output_bench: %s %s\n", what, path.c_str());
    MPI_Abort(MPI_COMM_WORLD, 1);
}

void check(int status, const char* what, const std::string& path) {
    if (status != MPI_SUCCESS) fail(what, path);
}

double gather(const Layout& l, int probes, long steps, const std::string& path, bool perRecord) {
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    std::vector<double> mine(kValues * l.mine.size()), all, step;
    FILE* file = nullptr;
    MPI_Barrier(MPI_COMM_WORLD);
    const double start = MPI_Wtime();
    if (rank == 0) {
        all.resize(kValues * static_cast<std::size_t>(probes));
        step.resize(all.size());
        file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) fail("cannot create", path);
    }
    for (long s = 0; s < steps; ++s) {
        fill(mine, l.mine, s, probes);
        MPI_Gatherv(mine.data(), l.counts[rank], MPI_DOUBLE, all.data(), l.counts.data(),
                    l.starts.data(), MPI_DOUBLE, 0, MPI_COMM_WORLD);
        if (rank != 0) continue;
        bool written = true;
        if (perRecord) {
            for (const int at : l.gatheredAt)
                written &= std::fwrite(all.data() + at, sizeof(double), kValues, file) == kValues;
        } else {
            double* out = step.data();
            for (const int at : l.gatheredAt)
                out = std::copy(all.data() + at, all.data() + at + kValues, out);
            written = std::fwrite(step.data(), sizeof(double), step.size(), file) == step.size();
        }
        if (!written) fail("cannot write", path);
    }
    if (rank == 0 && (std::fflush(file) != 0 || std::fclose(file) != 0)) fail("cannot write", path);
    return MPI_Wtime() - start;
}

double mpiIo(const Layout& l, int probes, long steps, const std::string& path, bool collective) {
    const int count = static_cast<int>(l.mine.size());
    std::vector<double> mine(kValues * l.mine.size());
    MPI_Datatype record, mineInStep, stepType;
    MPI_Type_contiguous(kValues, MPI_DOUBLE, &record);
    MPI_Type_commit(&record);
    // The view: this rank's records within one step, repeated every step's 48 * probes bytes, so
    // step s's records start at offset s * count records of the view.
    MPI_Type_create_indexed_block(count, 1, l.mine.data(), record, &mineInStep);
    MPI_Type_create_resized(mineInStep, 0, static_cast<MPI_Aint>(probes) * kValues * 8, &stepType);
    MPI_Type_commit(&stepType);
    MPI_File file;
    MPI_Barrier(MPI_COMM_WORLD);
    const double start = MPI_Wtime();
    check(MPI_File_open(MPI_COMM_WORLD, path.c_str(), MPI_MODE_CREATE | MPI_MODE_WRONLY,
                        MPI_INFO_NULL, &file),
          "cannot create", path);
    check(MPI_File_set_view(file, 0, record, stepType, "native", MPI_INFO_NULL), "cannot view",
          path);
    for (long s = 0; s < steps; ++s) {
        fill(mine, l.mine, s, probes);
        const MPI_Offset at = s * count;
        const int status =
            collective
                ? MPI_File_write_at_all(file, at, mine.data(), count, record, MPI_STATUS_IGNORE)
                : MPI_File_write_at(file, at, mine.data(), count, record, MPI_STATUS_IGNORE);
        check(status, "cannot write", path);
    }
    check(MPI_File_close(&file), "cannot close", path);
    const double seconds = MPI_Wtime() - start;
    MPI_Type_free(&stepType);
    MPI_Type_free(&mineInStep);
    MPI_Type_free(&record);
    return seconds;
}

// Rank 0 only. Against another file when `other` is given, else against the values fill() gives.
bool sameFile(const std::string& path, const std::string* other, long doubles) {
    FILE* a = std::fopen(path.c_str(), "rb");
    FILE* b = other ? std::fopen(other->c_str(), "rb") : nullptr;
    bool same = a != nullptr && (other == nullptr || b != nullptr);
    std::vector<double> x(kChunk), y(kChunk);
    for (long done = 0; same && done < doubles; done += kChunk) {
        const std::size_t n = static_cast<std::size_t>(std::min(kChunk, doubles - done));
        same = std::fread(x.data(), sizeof(double), n, a) == n;
        if (b != nullptr)
            same = same && std::fread(y.data(), sizeof(double), n, b) == n;
        else
            for (std::size_t i = 0; i < n; ++i) y[i] = static_cast<double>(done + i);
        same = same && std::memcmp(x.data(), y.data(), n * sizeof(double)) == 0;
    }
    same = same && std::fgetc(a) == EOF && (b == nullptr || std::fgetc(b) == EOF);
    if (a) std::fclose(a);
    if (b) std::fclose(b);
    return same;
}

}  // namespace

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    int rank = 0, ranks = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);
    const int probes = argc > 1 ? std::atoi(argv[1]) : 1000;
    const long steps = argc > 2 ? std::atol(argv[2]) : 2000;
    const std::string parent = argc > 3 ? argv[3] : ".";
    const long doubles = steps * probes * kValues;

    // Rank 0 makes the folder and tells the others its name.
    char folder[4096] = {};
    if (rank == 0) {
        std::snprintf(folder, sizeof folder, "%s/probe_output_XXXXXX", parent.c_str());
        if (mkdtemp(folder) == nullptr) fail("cannot make a folder in", parent);
    }
    MPI_Bcast(folder, sizeof folder, MPI_CHAR, 0, MPI_COMM_WORLD);

    struct Way {
        const char* name;
        bool viaGather, flag;  // flag: one fwrite per record, or collective
    };
    const Way ways[] = {{"gather, fwrite a step", true, false},
                        {"gather, fwrite a record", true, true},
                        {"MPI-IO collective", false, true},
                        {"MPI-IO independent", false, false}};
    const Layout layouts[] = {makeLayout("contiguous", probes, ranks, rank, false),
                              makeLayout("interleaved", probes, ranks, rank, true)};
    for (const Layout& l : layouts) {
        const std::string first = std::string(folder) + "/" + l.name + "_0.bin";
        for (std::size_t w = 0; w < std::size(ways); ++w) {
            const std::string path =
                std::string(folder) + "/" + l.name + "_" + std::to_string(w) + ".bin";
            const double mine = ways[w].viaGather ? gather(l, probes, steps, path, ways[w].flag)
                                                  : mpiIo(l, probes, steps, path, ways[w].flag);
            double slowest = 0.0;
            MPI_Reduce(&mine, &slowest, 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
            if (rank == 0) {
                const bool same = sameFile(path, w == 0 ? nullptr : &first, doubles);
                std::printf("ranks %d, %d probes, %ld steps, %-11s  %-23s %10.2f us per step, %s\n",
                            ranks, probes, steps, l.name, ways[w].name, 1e6 * slowest / steps,
                            !same    ? "FILE DIFFERS"
                            : w == 0 ? "file as expected"
                                     : "file identical to the first way's");
                std::fflush(stdout);
                if (w != 0) std::remove(path.c_str());
            }
        }
        if (rank == 0) std::remove(first.c_str());
    }
    if (rank == 0) rmdir(folder);
    MPI_Finalize();
    return 0;
}
