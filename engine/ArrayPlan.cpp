// Compiling a world into the array plan, stage by stage: its checks and face actions, the arrays,
// the cells gathered into their classes' array forms and into runs, the planes' work, the source
// row and the TF/SF lists (the probes are placed in engine/ArrayProbes.cpp).
#include "engine/ArrayPlan.hpp"

#include <algorithm>
#include <array>
#include <typeinfo>
#include <unordered_map>

#include "cells/GridSteps.hpp"
#include "cells/PECBrick.hpp"
#include "cells/TEMBrick.hpp"
#include "coupling/tfsf/Rows.hpp"
#include "world/World2D.hpp"

namespace {

// The relative cost of a cell update by its class's kernel (of a varying run or not).
double workPerCell(MaterialIndex kind, bool varying) {
    return withMaterial(kind, [&]<class T>() { return T::ArrayForm::workPerCell(varying); });
}

// Whether the short runs of a class's array form are joined into varying runs.
template <class Form>
constexpr bool joinsShortRuns() {
    if constexpr (requires { Form::joinsShortRuns; })
        return Form::joinsShortRuns;
    else
        return false;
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
    usable_ =
        (fed || plane_) && world.cellCount() > 0 && compile(world) && compileInjections(world);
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
    const bool inChunks = w.cellsPending();
    // The chunks are made of the planes the world holds, which must be the plan's.
    if (inChunks && (w.heldPlanes.z0 != z0_ || w.heldPlanes.z1 != z1_)) return false;
    std::array<std::size_t, kMaterialCount> counts{};
    if (inChunks)
        counts = countsFromCensus(w);
    else if (!countObjects(w, counts))
        return false;
    allocate(counts);
    startGather();
    // The cells are checked and gathered a chunk of planes at a time as they are made, or all
    // at once when they exist already.
    LinkCount links;
    bool sound = true;
    const auto take = [&](const World3D& world, Slab planes) {
        sound = sound && checkLinks(world, planes, links);
        if (sound) gatherCells(world, planes);
    };
    if (inChunks) {
        // The arrays take little memory until the time loop writes them (their pages are
        // zero), so a chunk's objects may take a quarter of the fields' bytes, and at least
        // 64 MB.
        const std::size_t budget =
            std::max<std::size_t>(std::size_t{64} << 20, 6 * fieldCount_ * sizeof(double) / 4);
        w.buildInChunks(budget, take);
    } else {
        take(w, {z0_, z1_});
    }
    finishGather();
    if (!sound || !linksCloseTheBlock(w, links)) return false;
    sumPlaneWork();
    if (withSourceRow_ && !placeSourceRow(static_cast<World2D&>(w))) return false;
    placeProbes(w);
    return true;
}

// Every link of the cells of planes must be the grid neighbour, or at a face a wall (see wallMask)
// or, along x, the cell at the other end: then the bricks are exactly the zero layer and the face
// actions (faces_, made here row by row, so planes come in ascending order) the plan makes.
bool ArrayPlan::checkLinks(const World3D& w, Slab planes, LinkCount& count) {
    std::vector<std::uint8_t> masks(static_cast<std::size_t>(nx_));
    const std::size_t planeCells = static_cast<std::size_t>(nx_) * static_cast<std::size_t>(ny_);
    std::size_t j = planeCells * static_cast<std::size_t>(planes.z0);
    for (std::int32_t z = planes.z0; z < planes.z1; ++z)
        for (std::int32_t y = 0; y < ny_; ++y) {
            std::fill(masks.begin(), masks.end(), 0);
            for (std::int32_t x = 0; x < nx_; ++x, ++j) {
                const Cell* c = w.cellAtIndex(j);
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
                        ++count.joined;
                        continue;
                    }
                    const int mask = wallMask(to, c, l.back, l.axis, l.high);
                    if (mask < 0) return false;
                    masks[static_cast<std::size_t>(x)] |= static_cast<std::uint8_t>(mask);
                    ++count.walls;
                }
            }
            faces_.addRow(masks.data(), nx_);
        }
    return true;
}

// Once every plane's links are counted: split among ranks, a rank sees its slab's bricks alone,
// so the world's count must be that of a brick on every face cell; whole, every brick must be a
// wall of the cells. The x faces are joined in every row, or in none.
bool ArrayPlan::linksCloseTheBlock(const World3D& w, const LinkCount& count) {
    const std::int64_t faces =
        2 * (std::int64_t{nx_} * ny_ + std::int64_t{nx_} * nz_ + std::int64_t{ny_} * nz_);
    const bool whole = z0_ == 0 && z1_ == nz_;
    if (!whole && w.numBricks != faces) return false;
    if (whole && count.walls != w.numBricks) return false;
    const std::size_t rows = static_cast<std::size_t>(ny_) * static_cast<std::size_t>(z1_ - z0_);
    if (count.joined != 0 && count.joined != 2 * static_cast<std::int64_t>(rows)) return false;
    faces_.periodicX = count.joined != 0;
    return true;
}

// The sample goes to Ey after the E half (TE) or Hy after the H half (TM) of the row two cells
// below the top PML. A wall that clears that component in the row would clear it in the other half
// too, after the sample was read there: not a face action the plan has.
bool ArrayPlan::placeSourceRow(World2D& w) {
    const std::int32_t z = nz_ - w.nPMLz - 2;
    const int component = w.TE ? 1 : 4;
    if (z < 0 || z >= nz_) return false;
    for (std::int32_t x = 0; x < nx_; ++x)
        if (faces_.maskAt(rowOf(0, z), x) & FaceActions::bit(component)) return false;
    faces_.setSource(rowOf(0, z), component, &w.source, &w.timeStep);
    return true;
}

// How many of the slab's cells each class has, counted on the cell objects; false if a cell is of
// no material class.
bool ArrayPlan::countObjects(const World3D& w, std::array<std::size_t, kMaterialCount>& counts) {
    const std::size_t planeCells = static_cast<std::size_t>(nx_) * static_cast<std::size_t>(ny_);
    const auto planes = static_cast<std::size_t>(z1_ - z0_);
    const auto slabCells =
        w.cells.begin() + static_cast<std::ptrdiff_t>(planeCells * z0_ - w.firstMadeCell);
    for (auto at = slabCells; at != slabCells + static_cast<std::ptrdiff_t>(planeCells * planes);
         ++at) {
        const MaterialIndex kind = materialIndexOf(**at);
        if (kind == kNotAMaterial) return false;
        ++counts[kind];
    }
    return true;
}

// The same, from the census of the map, before any cell is made.
std::array<std::size_t, kMaterialCount> ArrayPlan::countsFromCensus(const World3D& w) const {
    std::array<std::size_t, kMaterialCount> counts{};
    for (std::int32_t z = z0_; z < z1_; ++z)
        for (MaterialIndex kind = 0; kind < kMaterialCount; ++kind)
            counts[kind] += static_cast<std::size_t>(w.census.cellsOf(z, kind));
    return counts;
}

// The arrays' strides and grid steps, the six zero-filled fields, and room in each class's array
// form for its cells.
void ArrayPlan::allocate(const std::array<std::size_t, kMaterialCount>& counts) {
    sy_ = static_cast<std::size_t>(nx_) + 2;
    sz_ = sy_ * (static_cast<std::size_t>(ny_) + 2);
    const auto planes = static_cast<std::size_t>(z1_ - z0_);
    fieldCount_ = sz_ * (planes + 2);
    dX_ = gDelX, dY_ = gDelY, dZ_ = gDelZ, dT_ = gDelT;
    for (Doubles* field : {&Ex_, &Ey_, &Ez_, &Hx_, &Hy_, &Hz_}) *field = zeroedDoubles(fieldCount_);
    for (MaterialIndex kind = 0; kind < kMaterialCount; ++kind)
        withMaterial(kind, [&]<class T>() { formOf<T>().reserve(counts[kind]); });
}

void ArrayPlan::startGather() {
    const std::size_t rows = static_cast<std::size_t>(ny_) * static_cast<std::size_t>(z1_ - z0_);
    rowRuns_.assign(rows + 1, 0);
}

// Each cell's fields of planes (in ascending order, from the slab's first) into the arrays and
// the rest of its state into its class's array form, in index order; neighbours of one class and
// coefficients make one run, and each row's short runs are joined as the row ends.
void ArrayPlan::gatherCells(const World3D& w, Slab planes) {
    std::size_t j = static_cast<std::size_t>(nx_) * static_cast<std::size_t>(ny_) *
                    static_cast<std::size_t>(planes.z0);
    for (std::int32_t z = planes.z0; z < planes.z1; ++z)
        for (std::int32_t y = 0; y < ny_; ++y) {
            const std::size_t row = rowOf(y, z);
            rowRuns_[row] = runs_.size();
            for (std::int32_t x = 0; x < nx_; ++x, ++j) {
                const Cell* c = w.cellAtIndex(j);
                const MaterialIndex kind = materialIndexOf(*c);
                const std::size_t f = fieldIndex(x, y, z);
                storeIntoZeroed(Ex_[f], c->Ex), storeIntoZeroed(Ey_[f], c->Ey),
                    storeIntoZeroed(Ez_[f], c->Ez);
                storeIntoZeroed(Hx_[f], c->Hx), storeIntoZeroed(Hy_[f], c->Hy),
                    storeIntoZeroed(Hz_[f], c->Hz);
                const GatheredCell at = withMaterial(
                    kind, [&]<class T>() { return formOf<T>().gather(static_cast<const T&>(*c)); });
                const bool sameRun = runs_.size() > rowRuns_[row] && runs_.back().kind == kind &&
                                     runs_.back().coefficients == at.coefficients;
                if (sameRun)
                    runs_.back().x1 = x + 1;
                else
                    runs_.push_back({x, x + 1, at.slot, at.coefficients, kind});
            }
            joinShortRuns(row);
        }
}

// A form that lays out its state once it has seen all its cells (gathered()) does so now.
void ArrayPlan::finishGather() {
    rowRuns_[rowRuns_.size() - 1] = runs_.size();
    auto gathered = [](auto& form) {
        if constexpr (requires { form.gathered(); }) form.gathered();
    };
    std::apply([&](auto&... form) { (gathered(form), ...); }, forms_);
}

// The work of the slab's planes, summed plane by plane, as the threads' slabs split it.
void ArrayPlan::sumPlaneWork() {
    const auto planes = static_cast<std::size_t>(z1_ - z0_);
    const std::size_t rows = static_cast<std::size_t>(ny_) * planes;
    planeWork_.assign(planes + 1, 0.0);
    rowWork_.assign(static_cast<std::size_t>(ny_) + 1, 0.0);
    for (std::size_t row = 0; row < rows; ++row) {
        double work = 0.0;
        for (std::size_t r = rowRuns_[row]; r < rowRuns_[row + 1]; ++r) {
            const Run& run = runs_[r];
            work += workPerCell(run.kind, run.varying) * (run.x1 - run.x0);
        }
        planeWork_[row / static_cast<std::size_t>(ny_) + 1] += work;
        rowWork_[row % static_cast<std::size_t>(ny_) + 1] += work;
    }
    for (std::size_t z = 0; z < planes; ++z) planeWork_[z + 1] += planeWork_[z];
    for (std::size_t y = 0; y < static_cast<std::size_t>(ny_); ++y) rowWork_[y + 1] += rowWork_[y];
}

void ArrayPlan::joinShortRuns(std::size_t row) {
    auto isShort = [](const Run& r) {
        return withMaterial(r.kind, [&]<class T>() {
            using Form = typename T::ArrayForm;
            if constexpr (joinsShortRuns<Form>())
                return r.x1 - r.x0 < Form::kShortRun;
            else
                return false;
        });
    };
    std::size_t out = rowRuns_[row];
    for (std::size_t r = rowRuns_[row]; r < runs_.size();) {
        std::size_t end = r;
        while (end < runs_.size() && runs_[end].kind == runs_[r].kind && isShort(runs_[end])) ++end;
        if (end - r < 2) {  // not a group: kept as it is
            runs_[out++] = runs_[r++];
            continue;
        }
        std::vector<std::uint32_t> sets;
        for (std::size_t k = r; k < end; ++k)
            sets.insert(sets.end(), static_cast<std::size_t>(runs_[k].x1 - runs_[k].x0),
                        runs_[k].coefficients);
        Run joined = runs_[r];
        joined.x1 = runs_[end - 1].x1;
        joined.coefficients = withMaterial(joined.kind, [&]<class T>() -> std::uint32_t {
            if constexpr (joinsShortRuns<typename T::ArrayForm>())
                return formOf<T>().varyingBlock(sets);
            else
                return 0;  // never: only a class that joins makes a group
        });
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
                const std::uint32_t slot = withMaterial(run.kind, [&]<class T>() {
                    return T::ArrayForm::injectionSlot(run.slotOf(x), run.coefficients);
                });
                list.push_back({c.recv, fieldIndex(x, y, z), c.incident, c.sign, c.divisor, slot,
                                run.kind, component});
            });
    };
    std::vector<Injection> walkedE, walkedH;
    listInto(walkedE, tfsf::Half::E);
    listInto(walkedH, tfsf::Half::H);
    if (!takes) {
        refusesACorrection_ = true;
        return false;
    }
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
    for (double* field : {Ex_.get(), Ey_.get(), Ez_.get(), Hx_.get(), Hy_.get(), Hz_.get()})
        makeResident(field, fieldCount_);
    std::apply([](auto&... form) { (form.forEachZeroedArray(makeResident), ...); }, forms_);
}

std::size_t ArrayPlan::bytes() const {
    std::size_t forms = 0;
    std::apply([&](const auto&... form) { ((forms += form.bytes()), ...); }, forms_);
    return 6 * fieldCount_ * sizeof(double) + runs_.size() * sizeof(Run) + forms +
           (injectE_.list.size() + injectH_.list.size()) * sizeof(Injection);
}
