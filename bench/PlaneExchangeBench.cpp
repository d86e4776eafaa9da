// The ghost-plane exchange of a split antenna world alone: ranks in a row along z, each swapping
// two components of one (N + 2) x (N + 2) plane with each neighbour as the time loop does, once
// downwards and once upwards per step, with nothing else to wait for.
//
//     mpirun -np P plane_exchange_bench [N [STEPS]]
//
// Prints, on rank 0, the seconds per step (the slowest rank's) and the bytes each inner rank
// sends per step.
#include <mpi.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void swap(std::vector<double>& a, std::vector<double>& b, std::size_t plane, int to, int from) {
    const int n = static_cast<int>(plane);
    MPI_Request r[4];
    MPI_Irecv(a.data(), n, MPI_DOUBLE, from, 0, MPI_COMM_WORLD, &r[0]);
    MPI_Irecv(b.data(), n, MPI_DOUBLE, from, 1, MPI_COMM_WORLD, &r[1]);
    MPI_Isend(a.data() + plane, n, MPI_DOUBLE, to, 0, MPI_COMM_WORLD, &r[2]);
    MPI_Isend(b.data() + plane, n, MPI_DOUBLE, to, 1, MPI_COMM_WORLD, &r[3]);
    MPI_Waitall(4, r, MPI_STATUSES_IGNORE);
}

}  // namespace

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    int rank = 0, ranks = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);
    const long n = argc > 1 ? std::atol(argv[1]) : 200;
    const int steps = argc > 2 ? std::atoi(argv[2]) : 200;
    const auto plane = static_cast<std::size_t>((n + 2) * (n + 2));
    std::vector<double> a(2 * plane, 1.0), b(2 * plane, 2.0);
    const int below = rank > 0 ? rank - 1 : MPI_PROC_NULL;
    const int above = rank + 1 < ranks ? rank + 1 : MPI_PROC_NULL;
    for (int warm = 0; warm < 10; ++warm) swap(a, b, plane, above, below);
    MPI_Barrier(MPI_COMM_WORLD);
    const double start = MPI_Wtime();
    for (int s = 0; s < steps; ++s) {
        swap(a, b, plane, above, below);  // H of the top plane up
        swap(a, b, plane, below, above);  // E of the lowest plane down
    }
    const double mine = (MPI_Wtime() - start) / steps;
    double slowest = 0.0;
    MPI_Reduce(&mine, &slowest, 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
    if (rank == 0)
        std::printf("ranks %d, N %ld: %.4f ms per step, %zu bytes sent per inner rank per step\n",
                    ranks, n, 1e3 * slowest, 4 * plane * sizeof(double));
    MPI_Finalize();
    return 0;
}
