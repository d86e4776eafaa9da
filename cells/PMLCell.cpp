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
    const PMLCell::Quotients* find(const PMLCell& c) {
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

    static PMLCell::Quotients formed(const PMLCell& c) {
        const double Px = c.kx2Eps0 + c.sxDelT, Mx = c.kx2Eps0 - c.sxDelT;
        const double Py = c.ky2Eps0 + c.syDelT, My = c.ky2Eps0 - c.syDelT;
        const double Pz = c.kz2Eps0 + c.szDelT, Mz = c.kz2Eps0 - c.szDelT;
        PMLCell::Quotients q;
        q.decayX = Mx / Px, q.decayY = My / Py, q.decayZ = Mz / Pz;
        q.curlX = c.delT2Eps0 / Px, q.curlY = c.delT2Eps0 / Py, q.curlZ = c.delT2Eps0 / Pz;
        q.toEX = 1 / (Px * c.eps), q.toEY = 1 / (Py * c.eps), q.toEZ = 1 / (Pz * c.eps);
        q.toHX = 1 / (Px * MU0), q.toHY = 1 / (Py * MU0), q.toHZ = 1 / (Pz * MU0);
        return q;
    }

    // Node-based: an entry never moves once made, so the cells' pointers stay valid.
    std::unordered_map<Key, PMLCell::Quotients, KeyHash> table_;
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

// In each component the axes play fixed roles: for x the flux step uses axis y, the field step
// divides by axis z and weighs the flux by axis x; for y they are z, x, y; for z they are x, y, z.
void PMLCell::updateE() {
    const double Px = kx2Eps0 + sxDelT, Mx = kx2Eps0 - sxDelT;
    const double Py = ky2Eps0 + syDelT, My = ky2Eps0 - syDelT;
    const double Pz = kz2Eps0 + szDelT, Mz = kz2Eps0 - szDelT;

    const Quotients& q = *quotients;
    DxPrev = Dx;
    DyPrev = Dy;
    DzPrev = Dz;
    const Curl curl = curlH();
    Dx = q.decayY * Dx + q.curlY * curl.x;  // (My / Py) Dx + (delT2Eps0 / Py) curlHx
    Dy = q.decayZ * Dy + q.curlZ * curl.y;
    Dz = q.decayX * Dz + q.curlX * curl.z;
    Ex = q.decayZ * Ex + q.toEZ * (Px * Dx - Mx * DxPrev);  // (Mz / Pz) Ex + 1 / (Pz eps) (...)
    Ey = q.decayX * Ey + q.toEX * (Py * Dy - My * DyPrev);
    Ez = q.decayY * Ez + q.toEY * (Pz * Dz - Mz * DzPrev);
}

void PMLCell::updateH() {
    const double Px = kx2Eps0 + sxDelT, Mx = kx2Eps0 - sxDelT;
    const double Py = ky2Eps0 + syDelT, My = ky2Eps0 - syDelT;
    const double Pz = kz2Eps0 + szDelT, Mz = kz2Eps0 - szDelT;

    const Quotients& q = *quotients;
    BxPrev = Bx;
    ByPrev = By;
    BzPrev = Bz;
    const Curl curl = curlE();
    Bx = q.decayY * Bx + q.curlY * curl.x;
    By = q.decayZ * By + q.curlZ * curl.y;
    Bz = q.decayX * Bz + q.curlX * curl.z;
    Hx = q.decayZ * Hx + q.toHZ * (Px * Bx - Mx * BxPrev);  // (Mz / Pz) Hx + 1 / (Pz MU0) (...)
    Hy = q.decayX * Hy + q.toHX * (Py * By - My * ByPrev);
    Hz = q.decayY * Hz + q.toHY * (Pz * Bz - Mz * BzPrev);
}

// The grouped sweep of this class, compiled where its updates can be inlined.
template struct CellSweep<PMLCell>;
