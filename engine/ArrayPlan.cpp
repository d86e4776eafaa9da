// Compiling a volume world into the array plan: its checks, the per-cell classes and slots, the
// coefficient tables, the classes' state, the runs, the TF/SF lists and the probes.
#include "engine/ArrayPlan.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <new>
#include <typeinfo>
#include <unordered_map>

#include "cells/GridSteps.hpp"
#include "cells/PECBrick.hpp"
#include "cells/TEMBrick.hpp"
#include "coupling/tfsf/Rows.hpp"
#include "engine/SlabPeers.hpp"
#include "world/World2D.hpp"

void ArrayPlan::FreeDeleter::operator()(void* p) const { std::free(p); }

namespace {

// Zero-filled memory from the system: pages no one writes are never made resident, so the plan
// adds little to the peak while the cell objects still exist.
template <class T = double>
T* zeroed(std::size_t n) {
    void* p = std::calloc(n, sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
}

std::uint64_t bitsOf(double v) { return std::bit_cast<std::uint64_t>(v); }

// Relative costs of a cell update by kernel, as measured on one core at N = 200: a PML cell of a
// uniform run costs about 1.5 dielectric cells, one of a varying run 4, and a Lorentz cell, stepped
// one at a time with its poles, about 6.
double workPerCell(MaterialIndex kind, bool varyingPML) {
    return kind == materialIndex<DielectricECell>() ? 1.0
           : kind != materialIndex<PMLCell>()       ? 6.0
           : varyingPML                             ? 4.0
                                                    : 1.5;
}

// Makes every page of a zero-filled array resident and writable, keeping its values. The first
// access to an untouched page must be a write: a page first read is mapped to the shared zero page,
// and the write that follows then copies it and flushes every core's address cache of this
// process, which costs far more than the step itself when the time loop's threads do it. So each
// page is touched by an atomic "or 0", a write that changes nothing, by the threads that step it.
void makeResident(double* array, std::size_t count) {
    constexpr std::int64_t kValuesPerPage = 4096 / sizeof(double);
    auto* words = reinterpret_cast<std::uint64_t*>(array);
    const auto n = static_cast<std::int64_t>(count);
#pragma omp parallel for schedule(static)
    for (std::int64_t i = 0; i < n; i += kValuesPerPage)
        __atomic_fetch_or(&words[i], std::uint64_t{0}, __ATOMIC_RELAXED);
}

// Copies a value into zero-filled memory only when it is not +0.0, so untouched pages stay so.
void store(double& to, double value) {
    if (bitsOf(value) != 0) to = value;
}

// The components (FaceActions bits) that a wall clears in the cell it is linked to, the cell's
// link to it being at the face normal to axis (0..2: x, y, z) at the block's high end or its low
// end; -1 when brick is not a wall: a PEC brick, or a TEM brick at a y face, linked back to this
// cell alone. A PEC brick on the low side clears the two tangential E components and the normal H
// one, on the high side all six; a TE brick below the cell its Ez, Ex and Hy, a TM brick above it
// its Hx, Hz and Ey, and the other y wall of each nothing.
int wallMask(const Cell* brick, const Cell* cell, Cell* Cell::*back, int axis, bool high) {
    if (brick == nullptr) return -1;
    const Cell* links[] = {brick->backX,  brick->backY,  brick->backZ,
                           brick->frontX, brick->frontY, brick->frontZ};
    int count = 0;
    for (const Cell* l : links) count += l != nullptr;
    if (count != 1 || brick->*back != cell) return -1;
    using F = FaceActions;
    if (typeid(*brick) == typeid(PECBrick))
        return high ? F::kEBits | F::kHBits : (F::kEBits & ~F::bit(axis)) | F::bit(3 + axis);
    if (typeid(*brick) == typeid(TEMBrick) && axis == 1) {
        const bool te = static_cast<const TEMBrick&>(*brick).isTE;
        if (te && !high) return F::bit(2) | F::bit(0) | F::bit(4);
        if (!te && high) return F::bit(3) | F::bit(5) | F::bit(1);
        return 0;
    }
    return -1;
}

struct PairHash {
    std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& k) const {
        return static_cast<std::size_t>(k.first * 0x9e3779b97f4a7c15ull ^ k.second);
    }
};

}  // namespace

ArrayPlan::ArrayPlan(World3D& world, bool sourceTE)
    : ArrayPlan(world, sourceTE, {0, world.NZ}, nullptr) {}

ArrayPlan::ArrayPlan(World3D& world, bool sourceTE, Slab slab, SlabPeers* peers)
    : ArrayPlan(world, sourceTE, slab, peers, nullptr, false) {}

ArrayPlan::ArrayPlan(World2D& world, bool withSourceRow)
    : ArrayPlan(world, world.TE, {0, world.NZ}, nullptr, &world, withSourceRow) {}

ArrayPlan::ArrayPlan(World3D& world, bool sourceTE, Slab slab, SlabPeers* peers, World2D* plane,
                     bool withSourceRow)
    : world_(world),
      sourceTE_(sourceTE),
      plane_(plane != nullptr),
      withSourceRow_(withSourceRow),
      z0_(slab.z0),
      z1_(slab.z1),
      peers_(peers) {
    // A plane world need not be fed; a volume is always.
    const bool fed = world.sourceRegion.sourceWorld != nullptr;
    usable_ = (fed || plane_) && world.cellCount() > 0 && compile(world) &&
              compileInjections(world);
}

ArrayPlan::~ArrayPlan() = default;

std::vector<double> ArrayPlan::estimatedPlaneWork(const World3D& w) {
    std::vector<double> work(static_cast<std::size_t>(w.NZ) + 1, 0.0);
    const MapCensus& census = w.census;
    const MaterialIndex pml = materialIndex<PMLCell>();
    for (std::int32_t z = 0; z < w.NZ; ++z) {
        double plane = 0.0;
        for (MaterialIndex kind = 0; kind < kMaterialCount; ++kind)
            if (kind != pml)
                plane += workPerCell(kind, false) * static_cast<double>(census.cellsOf(z, kind));
        // Along x, the PML normal to x changes its coefficients from cell to cell.
        for (std::int32_t x = 0; x < w.NX; ++x)
            plane += workPerCell(pml, x < w.nPMLx || x >= w.NX - w.nPMLx) *
                     static_cast<double>(census.pmlCellsAt(z, x));
        work[static_cast<std::size_t>(z) + 1] = work[static_cast<std::size_t>(z)] + plane;
    }
    return work;
}

bool ArrayPlan::compile(World3D& w) {
    nx_ = w.NX, ny_ = w.NY, nz_ = w.NZ;
    // Split among ranks, a rank sees its slab's bricks alone: the world's count must be that of
    // a brick on every face cell. Whole, every brick must be a wall of the cells.
    const std::int64_t faces =
        2 * (std::int64_t{nx_} * ny_ + std::int64_t{nx_} * nz_ + std::int64_t{ny_} * nz_);
    const bool whole = z0_ == 0 && z1_ == nz_;
    if (!whole && w.numBricks != faces) return false;
    std::int64_t walls = 0, joined = 0;
    std::vector<std::uint8_t> masks(static_cast<std::size_t>(nx_));

    sy_ = static_cast<std::size_t>(nx_) + 2;
    sz_ = sy_ * (static_cast<std::size_t>(ny_) + 2);
    const auto planes = static_cast<std::size_t>(z1_ - z0_);
    fieldCount_ = sz_ * (planes + 2);
    dX_ = gDelX, dY_ = gDelY, dZ_ = gDelZ, dT_ = gDelT;

    std::size_t counts[kMaterialCount] = {};
    const std::size_t planeCells = static_cast<std::size_t>(nx_) * static_cast<std::size_t>(ny_);
    const auto slabCells =
        w.cells.begin() + static_cast<std::ptrdiff_t>(planeCells * z0_ - w.firstMadeCell);
    for (auto at = slabCells; at != slabCells + static_cast<std::ptrdiff_t>(planeCells * planes);
         ++at) {
        const MaterialIndex kind = materialIndexOf(**at);
        if (kind == kNotAMaterial) return false;
        ++counts[kind];
    }
    Ex_.reset(zeroed(fieldCount_));
    Ey_.reset(zeroed(fieldCount_));
    Ez_.reset(zeroed(fieldCount_));
    Hx_.reset(zeroed(fieldCount_));
    Hy_.reset(zeroed(fieldCount_));
    Hz_.reset(zeroed(fieldCount_));
    for (Doubles* flux : {&Dx_, &Dy_, &Dz_, &Bx_, &By_, &Bz_})
        flux->reset(zeroed(counts[materialIndex<PMLCell>()]));
    lorentz_.reserve(counts[materialIndex<LorentzCell>()]);

    std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, std::uint32_t, PairHash>
        dielectrics;
    std::unordered_map<const PMLQuotients*, std::uint32_t> pmls;
    const std::size_t rows = static_cast<std::size_t>(ny_) * planes;
    rowRuns_.assign(rows + 1, 0);
    std::map<std::vector<std::uint32_t>, std::uint32_t> blocks;
    std::size_t j = planeCells * static_cast<std::size_t>(z0_);
    for (std::int32_t z = z0_; z < z1_; ++z)
        for (std::int32_t y = 0; y < ny_; ++y) {
            const std::size_t row = rowOf(y, z);
            rowRuns_[row] = runs_.size();
            std::fill(masks.begin(), masks.end(), 0);
            for (std::int32_t x = 0; x < nx_; ++x, ++j) {
                const Cell* c = w.cellAtIndex(j);
                const MaterialIndex kind = materialIndexOf(*c);
                // Every link must be the grid neighbour, or at a face a wall (see wallMask) or,
                // along x, the cell at the other end: then the bricks are exactly the zero layer
                // and the face actions the plan makes.
                const struct {
                    Cell* Cell::*link;
                    Cell* Cell::*back;
                    bool atFace;
                    int axis;
                    bool high;
                    std::int32_t dx, dy, dz;
                } links[] = {{&Cell::backX, &Cell::frontX, x == 0, 0, false, -1, 0, 0},
                             {&Cell::backY, &Cell::frontY, y == 0, 1, false, 0, -1, 0},
                             {&Cell::backZ, &Cell::frontZ, z == 0, 2, false, 0, 0, -1},
                             {&Cell::frontX, &Cell::backX, x == nx_ - 1, 0, true, 1, 0, 0},
                             {&Cell::frontY, &Cell::backY, y == ny_ - 1, 1, true, 0, 1, 0},
                             {&Cell::frontZ, &Cell::backZ, z == nz_ - 1, 2, true, 0, 0, 1}};
                for (const auto& l : links) {
                    const Cell* to = c->*l.link;
                    if (!l.atFace) {
                        if (to != w.cellAt(x + l.dx, y + l.dy, z + l.dz)) return false;
                        continue;
                    }
                    if (l.axis == 0 && to == w.cellAt(l.high ? 0 : nx_ - 1, y, z)) {
                        ++joined;
                        continue;
                    }
                    const int mask = wallMask(to, c, l.back, l.axis, l.high);
                    if (mask < 0) return false;
                    masks[static_cast<std::size_t>(x)] |= static_cast<std::uint8_t>(mask);
                    ++walls;
                }

                std::uint32_t first = 0, coefficients = 0;  // the run's, if this cell starts one
                const std::size_t f = fieldIndex(x, y, z);
                store(Ex_[f], c->Ex), store(Ey_[f], c->Ey), store(Ez_[f], c->Ez);
                store(Hx_[f], c->Hx), store(Hy_[f], c->Hy), store(Hz_[f], c->Hz);
                if (kind == materialIndex<DielectricECell>()) {
                    const auto& d = static_cast<const DielectricECell&>(*c);
                    auto [at, added] =
                        dielectrics.try_emplace({bitsOf(d.eCoef), bitsOf(d.hCoef)},
                                                static_cast<std::uint32_t>(eCoef_.size()));
                    if (added) eCoef_.push_back(d.eCoef), hCoef_.push_back(d.hCoef);
                    coefficients = at->second;
                } else if (kind == materialIndex<PMLCell>()) {
                    const auto& p = static_cast<const PMLCell&>(*c);
                    auto [at, added] = pmls.try_emplace(
                        p.quotients, static_cast<std::uint32_t>(pmlCoefficients_.size()));
                    if (added)
                        pmlCoefficients_.push_back({pml::sumsOf(p.sxDelT, p.syDelT, p.szDelT,
                                                                p.kx2Eps0, p.ky2Eps0, p.kz2Eps0),
                                                    *p.quotients});
                    first = static_cast<std::uint32_t>(pmlCount_);
                    coefficients = at->second;
                    const std::size_t n = pmlCount_++;
                    store(Dx_[n], p.Dx), store(Dy_[n], p.Dy), store(Dz_[n], p.Dz);
                    store(Bx_[n], p.Bx), store(By_[n], p.By), store(Bz_[n], p.Bz);
                } else {
                    const auto& l = static_cast<const LorentzCell&>(*c);
                    first = static_cast<std::uint32_t>(lorentz_.size());
                    lorentz_.push_back({l.ExPrev, l.EyPrev, l.EzPrev, l.JxSrc, l.JySrc, l.JzSrc,
                                        l.c1, l.c2, l.c3, l.hCoef, poleValues_.size(), l.numPoles});
                    const double* arrays[] = {l.Jx,     l.Jy,     l.Jz,     l.JxPrev,
                                              l.JyPrev, l.JzPrev, l.JxNext, l.JyNext,
                                              l.JzNext, l.alpha,  l.xi,     l.gamma};
                    for (const double* a : arrays)
                        poleValues_.insert(poleValues_.end(), a, a + l.numPoles);
                }
                const bool sameRun = runs_.size() > rowRuns_[row] && runs_.back().kind == kind &&
                                     runs_.back().coefficients == coefficients;
                if (sameRun)
                    runs_.back().x1 = x + 1;
                else
                    runs_.push_back({x, x + 1, first, coefficients, kind});
            }
            joinShortPMLRuns(row, blocks);
            faces_.addRow(masks.data(), nx_);
        }
    rowRuns_[rows] = runs_.size();
    if (whole && walls != w.numBricks) return false;
    // The x faces are joined in every row, or in none.
    if (joined != 0 && joined != 2 * static_cast<std::int64_t>(rows)) return false;
    faces_.periodicX = joined != 0;
    if (withSourceRow_) {
        // The sample goes to Ey after the E half (TE) or Hy after the H half (TM) of the row two
        // cells below the top PML. A wall that clears that component in the row would clear it
        // in the other half too, after the sample was read there: not a face action the plan
        // has.
        auto& plane = static_cast<World2D&>(w);
        const std::int32_t z = nz_ - w.nPMLz - 2;
        const int component = plane.TE ? 1 : 4;
        if (z < 0 || z >= nz_) return false;
        for (std::int32_t x = 0; x < nx_; ++x)
            if (faces_.maskAt(rowOf(0, z), x) & FaceActions::bit(component)) return false;
        faces_.setSource(rowOf(0, z), component, &w.source, &w.timeStep);
    }

    planeWork_.assign(planes + 1, 0.0);
    for (std::size_t row = 0; row < rows; ++row) {
        double work = 0.0;
        for (std::size_t r = rowRuns_[row]; r < rowRuns_[row + 1]; ++r) {
            const Run& run = runs_[r];
            work += workPerCell(run.kind, run.varying) * (run.x1 - run.x0);
        }
        planeWork_[row / static_cast<std::size_t>(ny_) + 1] += work;
    }
    for (std::size_t z = 0; z < planes; ++z) planeWork_[z + 1] += planeWork_[z];

    // Each probe belongs to the slab that holds its plane; split, the records reach rank 0 in
    // rank order, the probes of each rank in their order.
    const int ranks = peers_ ? peers_->ranks : 1;
    probeValueCounts_.assign(static_cast<std::size_t>(ranks), 0);
    std::vector<std::vector<std::size_t>> ofRank(static_cast<std::size_t>(ranks));
    for (std::int32_t i = 0; i < w.numOutputCells; ++i) {
        const auto at = static_cast<std::size_t>(i);
        int owner = 0;
        while (owner + 1 < ranks && peers_->slabOf(owner + 1).z0 <= w.outZ[at]) ++owner;
        ofRank[static_cast<std::size_t>(owner)].push_back(at);
        probeValueCounts_[static_cast<std::size_t>(owner)] += 6;
        if (w.outZ[at] >= z0_ && w.outZ[at] < z1_)
            probes_.push_back(fieldIndex(w.outX[at], w.outY[at], w.outZ[at]));
    }
    mine_.resize(6 * probes_.size());
    if (peers_) {
        gatheredAt_.assign(static_cast<std::size_t>(w.numOutputCells), 0);
        std::size_t next = 0;
        for (const auto& probes : ofRank)
            for (const std::size_t i : probes) gatheredAt_[i] = 6 * next++;
        gathered_.resize(6 * next);
        stepRecords_.resize(6 * next);
    }
    return true;
}

void ArrayPlan::joinShortPMLRuns(std::size_t row,
                                 std::map<std::vector<std::uint32_t>, std::uint32_t>& blocks) {
    auto isShortPML = [](const Run& r) {
        return r.kind == materialIndex<PMLCell>() && r.x1 - r.x0 < kShortPMLRun;
    };
    std::size_t out = rowRuns_[row];
    for (std::size_t r = rowRuns_[row]; r < runs_.size();) {
        std::size_t end = r;
        while (end < runs_.size() && isShortPML(runs_[end])) ++end;
        if (end - r < 2) {  // not a group: kept as it is
            runs_[out++] = runs_[r++];
            continue;
        }
        std::vector<std::uint32_t> sets;
        for (std::size_t k = r; k < end; ++k)
            sets.insert(sets.end(), static_cast<std::size_t>(runs_[k].x1 - runs_[k].x0),
                        runs_[k].coefficients);
        auto [at, added] = blocks.try_emplace(sets, static_cast<std::uint32_t>(pmlBlocks_.size()));
        if (added) {
            const std::size_t offset = pmlBlockValues_.size(), length = sets.size();
            pmlBlocks_.push_back({offset, length});
            pmlBlockValues_.resize(offset + 18 * length);
            for (std::size_t t = 0; t < length; ++t) {
                const pml::Sums& s = pmlCoefficients_[sets[t]].sums;
                const PMLQuotients& q = pmlCoefficients_[sets[t]].q;
                const double column[18] = {s.Px,     s.Py,     s.Pz,     s.Mx,    s.My,    s.Mz,
                                           q.decayX, q.decayY, q.decayZ, q.curlX, q.curlY, q.curlZ,
                                           q.toEX,   q.toEY,   q.toEZ,   q.toHX,  q.toHY,  q.toHZ};
                for (std::size_t k = 0; k < 18; ++k)
                    pmlBlockValues_[offset + k * length + t] = column[k];
            }
        }
        Run joined = runs_[r];
        joined.x1 = runs_[end - 1].x1;
        joined.coefficients = at->second;
        joined.varying = true;
        runs_[out++] = joined;
        r = end;
    }
    runs_.resize(out);
}

bool ArrayPlan::compileInjections(World3D& w) {
    const std::size_t rows = static_cast<std::size_t>(ny_) * static_cast<std::size_t>(z1_ - z0_);
    if (w.sourceRegion.sourceWorld == nullptr) {  // a plane world that nothing feeds
        injectE_.start.assign(rows + 1, 0);
        injectH_.start.assign(rows + 1, 0);
        return true;
    }
    const World3D& source = *w.sourceRegion.sourceWorld;
    const tfsf::Inject calls[6] = {&Cell::addJx, &Cell::addJy, &Cell::addJz,
                                   &Cell::addMx, &Cell::addMy, &Cell::addMz};
    bool takes = true;
    auto listInto = [&](std::vector<Injection>& list, tfsf::Half half) {
        tfsf::forEachCorrection(
            plane_ ? tfsf::planeRows(half, sourceTE_) : tfsf::volumeRows(half, sourceTE_), w,
            source, [&](const tfsf::Correction& c) {
                const auto x = static_cast<std::int32_t>(c.recv % static_cast<std::size_t>(nx_));
                const std::size_t row = c.recv / static_cast<std::size_t>(nx_);
                const auto y = static_cast<std::int32_t>(row % static_cast<std::size_t>(ny_));
                const auto z = static_cast<std::int32_t>(row / static_cast<std::size_t>(ny_));
                if (z < z0_ || z >= z1_) return;  // another slab's
                const Run& run = runAt(rowOf(y, z), x);
                if (!withMaterial(run.kind, []<class T>() { return T::takesInjectedCurrents; }))
                    takes = false;
                std::uint8_t component = 0;
                while (component < 6 && calls[component] != c.call) ++component;
                if (component == 6) takes = false;
                const std::uint32_t slot =
                    run.kind == materialIndex<DielectricECell>() ? run.coefficients : run.slotOf(x);
                list.push_back({c.recv, fieldIndex(x, y, z), c.incident, c.sign, c.divisor, slot,
                                run.kind, component});
            });
    };
    std::vector<Injection> walkedE, walkedH;
    listInto(walkedE, tfsf::Half::E);
    listInto(walkedH, tfsf::Half::H);
    if (!takes) return false;
    injectE_ = groupedByRow(walkedE);
    injectH_ = groupedByRow(walkedH);
    return true;
}

void ArrayPlan::readIncidentFrom(const ArrayPlan& source) {
    // Where each field of each of the source's cells lives in its plan.
    std::unordered_map<const double*, const double*> moved;
    for (std::int32_t z = source.z0_; z < source.z1_; ++z)
        for (std::int32_t y = 0; y < source.ny_; ++y)
            for (std::int32_t x = 0; x < source.nx_; ++x) {
                const Cell* c = source.world_.cellAt(x, y, z);
                const double* const fields[6] = {&c->Ex, &c->Ey, &c->Ez, &c->Hx, &c->Hy, &c->Hz};
                for (int k = 0; k < 6; ++k)
                    moved.emplace(fields[k], source.fieldArray(k) + source.fieldIndex(x, y, z));
            }
    for (ByRow* list : {&injectE_, &injectH_})
        for (Injection& c : list->list) c.incident = moved.at(c.incident);
}

ArrayPlan::ByRow ArrayPlan::groupedByRow(const std::vector<Injection>& walked) const {
    const std::size_t rows = static_cast<std::size_t>(ny_) * static_cast<std::size_t>(z1_ - z0_);
    ByRow grouped;
    grouped.start.assign(rows + 1, 0);
    const std::size_t firstRow = static_cast<std::size_t>(ny_) * static_cast<std::size_t>(z0_);
    const auto rowOf = [&](const Injection& c) {
        return c.cell / static_cast<std::size_t>(nx_) - firstRow;
    };
    for (const Injection& c : walked) ++grouped.start[rowOf(c) + 1];
    for (std::size_t r = 0; r < rows; ++r) grouped.start[r + 1] += grouped.start[r];
    grouped.list.resize(walked.size());
    std::vector<std::size_t> next(grouped.start.begin(), grouped.start.end() - 1);
    for (const Injection& c : walked) grouped.list[next[rowOf(c)]++] = c;
    return grouped;
}

const ArrayPlan::Run& ArrayPlan::runAt(std::size_t row, std::int32_t x) const {
    const Run* begin = runs_.data() + rowRuns_[row];
    const Run* end = runs_.data() + rowRuns_[row + 1];
    return *std::upper_bound(begin, end, x, [](std::int32_t v, const Run& r) { return v < r.x1; });
}

void ArrayPlan::releaseObjects() {
    world_.arena.release();
    std::vector<Cell*>().swap(world_.cells);
    std::vector<Cell*>().swap(world_.bricks);
    // The arrays' pages, untouched so far wherever they hold zeros, are made resident now that the
    // objects' memory is back (see makeResident).
    const auto pml = pmlCount_;
    for (const auto& [array, count] : {std::pair{Ex_.get(), fieldCount_},
                                       {Ey_.get(), fieldCount_},
                                       {Ez_.get(), fieldCount_},
                                       {Hx_.get(), fieldCount_},
                                       {Hy_.get(), fieldCount_},
                                       {Hz_.get(), fieldCount_},
                                       {Dx_.get(), pml},
                                       {Dy_.get(), pml},
                                       {Dz_.get(), pml},
                                       {Bx_.get(), pml},
                                       {By_.get(), pml},
                                       {Bz_.get(), pml}})
        makeResident(array, count);
}

// A step's records go to the file in one write: one write per record costs rank 0 several times
// as much from a thousand probes on.
void ArrayPlan::writeOutput() const {
    double* out = mine_.data();
    for (const std::size_t f : probes_) {
        const double record[6] = {Ex_[f], Ey_[f], Ez_[f], Hx_[f], Hy_[f], Hz_[f]};
        out = std::copy(record, record + 6, out);
    }
    if (!peers_) return world_.writeRecords(mine_.data(), probes_.size());
    if (gatheredAt_.empty()) return;  // no probe on any rank
    peers_->gatherToFirst(mine_.data(), gathered_.data(), probeValueCounts_);
    if (peers_->rank != 0) return;
    double* inOrder = stepRecords_.data();
    for (const std::size_t at : gatheredAt_)
        inOrder = std::copy(gathered_.data() + at, gathered_.data() + at + 6, inOrder);
    world_.writeRecords(stepRecords_.data(), gatheredAt_.size());
}

ArrayPlan::NonFinite ArrayPlan::firstNonFinite() const {
    NonFinite found;
    const double* fields[6] = {Ex_.get(), Ey_.get(), Ez_.get(), Hx_.get(), Hy_.get(), Hz_.get()};
    std::size_t j = 0;  // the cell's place in the slab
    for (std::int32_t z = z0_; z < z1_; ++z)
        for (std::int32_t y = 0; y < ny_; ++y)
            for (std::int32_t x = 0; x < nx_; ++x, ++j) {
                const std::size_t f = fieldIndex(x, y, z);
                // One test for the six: a sum of finite values that overflows is finite term by
                // term, so the terms are looked at one by one only when the sum is not finite.
                if (std::isfinite(fields[0][f] + fields[1][f] + fields[2][f] + fields[3][f] +
                                  fields[4][f] + fields[5][f]))
                    continue;
                for (int k = 0; k < 6; ++k) {
                    if (std::isfinite(fields[k][f])) continue;
                    found = {true,
                             x,
                             y,
                             z,
                             k,
                             fields[k][f],
                             withMaterial(runAt(j / static_cast<std::size_t>(nx_), x).kind,
                                          []<class T>() { return T::typeName; })};
                    return found;
                }
            }
    return found;
}

std::size_t ArrayPlan::bytes() const {
    return 6 * fieldCount_ * sizeof(double) + runs_.size() * sizeof(Run) +
           pmlCount_ * 6 * sizeof(double) + lorentz_.size() * sizeof(LorentzState) +
           poleValues_.size() * sizeof(double) +
           (injectE_.list.size() + injectH_.list.size()) * sizeof(Injection);
}
