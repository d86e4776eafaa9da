#include "cells/PMLCell.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <unordered_map>

#include "cells/CellSweep.hpp"
#include "cells/PhysicalConstants.hpp"

namespace {

// The quotients of every distinct set of coefficients made so far, for the life of the process.
// Cells are made by one thread at a time (a world's construction), so no lock is needed. The key
// is the coefficients' exact bits, so a shared entry holds exactly what each cell would form.
class QuotientTable {
public:
    const PMLQuotients* find(const PMLCell& c) {
        const Key key = {bits(c.sxDelT),  bits(c.syDelT),  bits(c.szDelT),    bits(c.kx2Eps0),
                         bits(c.ky2Eps0), bits(c.kz2Eps0), bits(c.delT2Eps0), bits(c.eps)};
        auto [entry, added] = table_.try_emplace(key);
        if (added) entry->second = formed(c);
        return &entry->second;
    }

private:
    using Key = std::array<std::uint64_t, 8>;
    struct KeyHash {
        std::size_t operator()(const Key& k) const {
            std::uint64_t h = 1469598103934665603ull;
            for (std::uint64_t v : k) h = (h ^ v) * 1099511628211ull;
            return static_cast<std::size_t>(h);
        }
    };
    static std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

    static PMLQuotients formed(const PMLCell& c) {
        const double Px = c.kx2Eps0 + c.sxDelT, Mx = c.kx2Eps0 - c.sxDelT;
        const double Py = c.ky2Eps0 + c.syDelT, My = c.ky2Eps0 - c.syDelT;
        const double Pz = c.kz2Eps0 + c.szDelT, Mz = c.kz2Eps0 - c.szDelT;
        PMLQuotients q;
        q.decayX = Mx / Px, q.decayY = My / Py, q.decayZ = Mz / Pz;
        q.curlX = c.delT2Eps0 / Px, q.curlY = c.delT2Eps0 / Py, q.curlZ = c.delT2Eps0 / Pz;
        q.toEX = 1 / (Px * c.eps), q.toEY = 1 / (Py * c.eps), q.toEZ = 1 / (Pz * c.eps);
        q.toHX = 1 / (Px * MU0), q.toHY = 1 / (Py * MU0), q.toHZ = 1 / (Pz * MU0);
        return q;
    }

    // Node-based: an entry never moves once made, so the cells' pointers stay valid.
    std::unordered_map<Key, PMLQuotients, KeyHash> table_;
};

QuotientTable& quotientTable() {
    static QuotientTable* table = new QuotientTable;  // never destroyed: cells outlive statics
    return *table;
}

}  // namespace

PMLCell::PMLCell(double Sx, double Sy, double Sz, double Kx, double Ky, double Kz, double epsr)
    : sxDelT(Sx * gDelT),
      syDelT(Sy * gDelT),
      szDelT(Sz * gDelT),
      kx2Eps0((2.0 * EPS0) * Kx),
      ky2Eps0((2.0 * EPS0) * Ky),
      kz2Eps0((2.0 * EPS0) * Kz),
      delT2Eps0((2.0 * EPS0) * gDelT),
      eps(EPS0 * epsr),
      quotients(quotientTable().find(*this)) {}

void PMLCell::updateE() {
    const PMLQuotients& q = *quotients;
    pml::advance(Ex, Ey, Ez, Dx, Dy, Dz, DxPrev, DyPrev, DzPrev, curlH(),
                 pml::sumsOf(sxDelT, syDelT, szDelT, kx2Eps0, ky2Eps0, kz2Eps0), q, q.toEX, q.toEY,
                 q.toEZ);
}

void PMLCell::updateH() {
    const PMLQuotients& q = *quotients;
    pml::advance(Hx, Hy, Hz, Bx, By, Bz, BxPrev, ByPrev, BzPrev, curlE(),
                 pml::sumsOf(sxDelT, syDelT, szDelT, kx2Eps0, ky2Eps0, kz2Eps0), q, q.toHX, q.toHY,
                 q.toHZ);
}

// The grouped sweep of this class, compiled where its updates can be inlined.
template struct CellSweep<PMLCell>;
