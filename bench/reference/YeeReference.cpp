// A plain structure-of-arrays Yee loop: the yardstick for the object-per-cell sweeps.
//
// Six arrays Ex..Hz of N^3 doubles (x fastest, then y, then z), vacuum everywhere, no PML. Only the
// interior cells 1..N-2 of each axis are updated; every field on the six faces stays at zero (a
// perfectly conducting box). A soft Gaussian pulse is added to Ez at the centre after each E
// update, so the fields are not all zero.
//
// The arithmetic is the object sweep's: each difference is formed, divided by its step, and the
// second quotient is subtracted from the first; built with -ffp-contract=off and without
// fast-math, so the divisions stay divisions and no multiply-add is fused.
//
// Two loops over the same plane kernels:
//   two_sweeps  a full E sweep, then a full H sweep, each an OpenMP loop over z planes;
//   fused       one pass per step: each thread owns a slab of z planes and updates H of plane k-1
//               right after E of plane k, while both planes are still in cache.
// Both must leave the fields identical bit for bit; the program checks that and exits 1 if not.
//
// Minimum memory traffic per cell update (one cell, one whole time step), with the grid far
// larger than the caches (N = 200: 6 x 64 MB) and the few planes a sweep revisits kept in cache:
//   two_sweeps  the E sweep reads all six arrays (E to update it, H for the curl) and writes
//               back the three E arrays: 6 x 8 B read + 3 x 8 B written = 72 B. The H sweep is
//               its mirror image, another 72 B. Per step: 144 B.
//   fused       E and H of a plane are updated while the plane is in cache, so each of the six
//               arrays is read once and written once per step: 6 x 8 + 6 x 8 = 96 B.
// Stores go to lines that were just read, so no extra line fill is needed for them. These are
// lower bounds: when the planes a thread keeps live (two sweeps: H of planes k-1 and k, about
// 2 MB at N = 200; fused: E and H of planes k-1 and k, about 4 MB) do not fit in its share of the
// cache, the real traffic is higher.
//
// Cell updates are counted over the cells actually updated, (N-2)^3 per step.
//
// --triad measures a[i] = b[i] + s * c[i] over three arrays of 2^25 doubles, best of 5, counted
// the usual way as 24 B per element (two reads, one write; the line fill before each store,
// which the hardware may also do, is not counted).
//
// Usage: yee_reference [--n N] [--steps S] [--repeat R] [--budget SECONDS] | --triad
// (threads: OMP_NUM_THREADS; defaults N = 200, S = 100, R = 3, 50 s)
#include <omp.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

[[noreturn]] void fatal(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::exit(1);
}

constexpr double kEps0 = 8.8541878128e-12;  // F/m
constexpr double kMu0 = 1.25663706212e-6;   // H/m

// Aligned, uninitialised doubles; the first touch happens in the parallel reset, so each page
// lands next to the thread that sweeps it.
struct Array {
    double* data = nullptr;
    explicit Array(std::size_t count) {
        const std::size_t bytes = (count * sizeof(double) + 63) / 64 * 64;
        data = static_cast<double*>(std::aligned_alloc(64, bytes));
        if (data == nullptr)
            fatal("Cannot allocate %zu bytes for a field array. Exiting...\n", bytes);
    }
    ~Array() { std::free(data); }
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;
};

struct Grid {
    std::size_t n, sy, sz, cells;
    Array ex, ey, ez, hx, hy, hz;
    explicit Grid(std::size_t edge)
        : n(edge),
          sy(edge),
          sz(edge * edge),
          cells(edge * edge * edge),
          ex(cells),
          ey(cells),
          ez(cells),
          hx(cells),
          hy(cells),
          hz(cells) {}

    double* field(int component) const {
        double* const all[6] = {ex.data, ey.data, ez.data, hx.data, hy.data, hz.data};
        return all[component];
    }

    void reset() {
        const auto planes = static_cast<std::int64_t>(n);
#pragma omp parallel for schedule(static)
        for (std::int64_t k = 0; k < planes; ++k)
            for (int c = 0; c < 6; ++c)
                std::memset(field(c) + static_cast<std::size_t>(k) * sz, 0, sz * sizeof(double));
    }
};

// Steps and coefficients as the object sweeps have them: 1 mm cells, a time step just under the
// 3-D stability limit.
struct Steps {
    double dx = 1e-3, dy = 1e-3, dz = 1e-3;
    double dt = 1.9e-12;
    double cE = dt / kEps0;
    double cH = dt / kMu0;
};

double pulse(int step) {
    const double t = (step - 30) / 10.0;
    return std::exp(-t * t);
}

// E of the interior of plane k from curl H: reads E and H of plane k and H of plane k-1.
void updateEPlane(const Grid& g, const Steps& s, std::size_t k, double source) {
    const auto n = static_cast<std::ptrdiff_t>(g.n), sy = n, sz = n * n;
    const double dx = s.dx, dy = s.dy, dz = s.dz, cE = s.cE;
    for (std::ptrdiff_t j = 1; j + 1 < n; ++j) {
        // One pointer per row read, each a unit-stride stream. A row written never overlaps a
        // row read in the same loop; ivdep tells the compiler so, which otherwise would need
        // more run-time overlap checks than it is willing to make and would not vectorise.
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(k) * sz + j * sy;
        double* ex = g.ex.data + row;
        double* ey = g.ey.data + row;
        double* ez = g.ez.data + row;
        const double* hx = g.hx.data + row;
        const double* hy = g.hy.data + row;
        const double* hz = g.hz.data + row;
        const double* hxBackY = hx - sy;
        const double* hxBackZ = hx - sz;
        const double* hyBackZ = hy - sz;
        const double* hzBackY = hz - sy;
#pragma GCC ivdep
        for (std::ptrdiff_t i = 1; i + 1 < n; ++i) {
            ex[i] += cE * ((hz[i] - hzBackY[i]) / dy - (hy[i] - hyBackZ[i]) / dz);
            ey[i] += cE * ((hx[i] - hxBackZ[i]) / dz - (hz[i] - hz[i - 1]) / dx);
            ez[i] += cE * ((hy[i] - hy[i - 1]) / dx - (hx[i] - hxBackY[i]) / dy);
        }
    }
    const std::size_t centre = g.n / 2;
    if (k == centre) g.ez.data[centre * (g.sz + g.sy + 1)] += source;
}

// H of the interior of plane k from curl E: reads E and H of plane k and E of plane k+1.
void updateHPlane(const Grid& g, const Steps& s, std::size_t k) {
    const auto n = static_cast<std::ptrdiff_t>(g.n), sy = n, sz = n * n;
    const double dx = s.dx, dy = s.dy, dz = s.dz, cH = s.cH;
    for (std::ptrdiff_t j = 1; j + 1 < n; ++j) {
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(k) * sz + j * sy;
        const double* ex = g.ex.data + row;
        const double* ey = g.ey.data + row;
        const double* ez = g.ez.data + row;
        const double* exFrontY = ex + sy;
        const double* exFrontZ = ex + sz;
        const double* eyFrontZ = ey + sz;
        const double* ezFrontY = ez + sy;
        double* hx = g.hx.data + row;
        double* hy = g.hy.data + row;
        double* hz = g.hz.data + row;
#pragma GCC ivdep
        for (std::ptrdiff_t i = 1; i + 1 < n; ++i) {
            hx[i] += cH * ((eyFrontZ[i] - ey[i]) / dz - (ezFrontY[i] - ez[i]) / dy);
            hy[i] += cH * ((ez[i + 1] - ez[i]) / dx - (exFrontZ[i] - ex[i]) / dz);
            hz[i] += cH * ((exFrontY[i] - ex[i]) / dy - (ey[i + 1] - ey[i]) / dx);
        }
    }
}

void runTwoSweeps(Grid& g, const Steps& s, int steps) {
    const auto last = static_cast<std::int64_t>(g.n) - 1;
    for (int step = 0; step < steps; ++step) {
        const double source = pulse(step);
#pragma omp parallel for schedule(static)
        for (std::int64_t k = 1; k < last; ++k)
            updateEPlane(g, s, static_cast<std::size_t>(k), source);
#pragma omp parallel for schedule(static)
        for (std::int64_t k = 1; k < last; ++k) updateHPlane(g, s, static_cast<std::size_t>(k));
    }
}

// Each thread owns the planes [first, end). E of plane k needs the old H of plane k-1 and H of
// plane k-1 needs the new E of plane k, so within a slab "E(k), then H(k-1)" is exact. Across a
// slab edge two things must hold: the neighbour below may update H(first-1) only after this
// thread has used the old value for E(first), and this thread may update H(end-1) only after the
// neighbour above has finished E(end). Hence E of each slab's first plane goes before a barrier,
// the rest of the pass after it, and a second barrier ends the step.
void runFused(Grid& g, const Steps& s, int steps) {
    const std::size_t planes = g.n - 2;
#pragma omp parallel
    {
        const auto threads = static_cast<std::size_t>(omp_get_num_threads());
        const auto thread = static_cast<std::size_t>(omp_get_thread_num());
        const std::size_t first = 1 + thread * planes / threads;
        const std::size_t end = 1 + (thread + 1) * planes / threads;
        for (int step = 0; step < steps; ++step) {
            const double source = pulse(step);
            if (first < end) updateEPlane(g, s, first, source);
#pragma omp barrier
            for (std::size_t k = first + 1; k < end; ++k) {
                updateEPlane(g, s, k, source);
                updateHPlane(g, s, k - 1);
            }
            if (first < end) updateHPlane(g, s, end - 1);
#pragma omp barrier
        }
    }
}

// Ends the run at the first field value that differs in its bits between the two grids.
void requireIdentical(const Grid& a, const Grid& b) {
    static const char* const names[6] = {"Ex", "Ey", "Ez", "Hx", "Hy", "Hz"};
    for (int c = 0; c < 6; ++c) {
        const double* x = a.field(c);
        const double* y = b.field(c);
        if (std::memcmp(x, y, a.cells * sizeof(double)) == 0) continue;
        std::size_t at = 0;
        while (std::memcmp(x + at, y + at, sizeof(double)) == 0) ++at;
        fatal(
            "The fused pass and the two sweeps differ at %s(%zu, %zu, %zu): %.17g against %.17g. "
            "Exiting...\n",
            names[c], at % a.n, at / a.sy % a.n, at / a.sz, y[at], x[at]);
    }
}

void report(const char* name, std::size_t n, int steps, double seconds, double bytesPerUpdate) {
    const double interior = static_cast<double>(n - 2);
    const double mcps = interior * interior * interior * steps / seconds / 1e6;
    std::printf(
        "variant %s threads %d N %zu steps %d seconds %.3f MCPS %.1f bytes_per_update %.0f "
        "GBs %.1f\n",
        name, omp_get_max_threads(), n, steps, seconds, mcps, bytesPerUpdate,
        mcps * bytesPerUpdate / 1e3);
}

// Times both loops `repeat` times and reports the fastest of each. Further repeats are left out
// (with a note on standard error) when the next one would end beyond `budget` seconds, so a slow
// thread count cannot make one run take minutes.
void runYee(std::size_t n, int steps, int repeat, double budget) {
    const Steps s;
    Grid twoSweeps(n), fused(n);
    double bestTwo = std::numeric_limits<double>::infinity(), bestFused = bestTwo;
    const double begin = omp_get_wtime();
    int done = 0;
    // Alternate the loops, so that a change in the machine's load hits both alike.
    while (done < repeat) {
        const double repeatStart = omp_get_wtime();
        twoSweeps.reset();
        double start = omp_get_wtime();
        runTwoSweeps(twoSweeps, s, steps);
        bestTwo = std::fmin(bestTwo, omp_get_wtime() - start);

        fused.reset();
        start = omp_get_wtime();
        runFused(fused, s, steps);
        bestFused = std::fmin(bestFused, omp_get_wtime() - start);
        ++done;
        const double now = omp_get_wtime();
        if (done < repeat && now - begin + (now - repeatStart) > budget) {
            std::fprintf(stderr,
                         "yee_reference: %d of %d repeats with %d threads, the next would pass "
                         "the %.0f s budget\n",
                         done, repeat, omp_get_max_threads(), budget);
            break;
        }
    }
    requireIdentical(twoSweeps, fused);
    report("two_sweeps", n, steps, bestTwo, 144.0);
    report("fused", n, steps, bestFused, 96.0);
}

void runTriad() {
    constexpr std::int64_t count = std::int64_t{1} << 25;
    Array a(count), b(count), c(count);
#pragma omp parallel for schedule(static)
    for (std::int64_t i = 0; i < count; ++i) {
        a.data[i] = 0.0;
        b.data[i] = 1.0;
        c.data[i] = 2.0;
    }
    volatile double scalarSource = 3.0;
    const double scalar = scalarSource;
    double best = std::numeric_limits<double>::infinity();
    for (int r = 0; r < 5; ++r) {
        double* __restrict pa = a.data;
        const double* __restrict pb = b.data;
        const double* __restrict pc = c.data;
        const double start = omp_get_wtime();
#pragma omp parallel for schedule(static)
        for (std::int64_t i = 0; i < count; ++i) pa[i] = pb[i] + scalar * pc[i];
        best = std::fmin(best, omp_get_wtime() - start);
    }
    if (a.data[count / 2] != 7.0) fatal("The triad gave a wrong result. Exiting...\n");
    std::printf("triad threads %d GBs %.1f\n", omp_get_max_threads(),
                3.0 * sizeof(double) * count / best / 1e9);
}

long parseCount(const char* option, const char* text, long low, long high) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high)
        fatal("Option %s needs a whole number from %ld to %ld, not \"%s\". Exiting...\n", option,
              low, high, text);
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    long n = 200, steps = 100, repeat = 3, budget = 50;
    bool triad = false;
    for (int a = 1; a < argc; ++a) {
        const std::string option = argv[a];
        if (option == "--triad") {
            triad = true;
            continue;
        }
        if (option != "--n" && option != "--steps" && option != "--repeat" && option != "--budget")
            fatal(
                "Unknown option \"%s\" (use --n N, --steps S, --repeat R, --budget SECONDS or "
                "--triad). Exiting...\n",
                argv[a]);
        if (a + 1 >= argc) fatal("Option %s needs a value. Exiting...\n", argv[a]);
        const char* value = argv[++a];
        // 2 x 6 arrays of N^3 doubles: N = 2000 would already ask for 768 GB.
        if (option == "--n") n = parseCount("--n", value, 3, 2000);
        if (option == "--steps") steps = parseCount("--steps", value, 1, 1000000);
        if (option == "--repeat") repeat = parseCount("--repeat", value, 1, 1000);
        if (option == "--budget") budget = parseCount("--budget", value, 1, 86400);
    }
    if (triad)
        runTriad();
    else
        runYee(static_cast<std::size_t>(n), static_cast<int>(steps), static_cast<int>(repeat),
               static_cast<double>(budget));
    return 0;
}
