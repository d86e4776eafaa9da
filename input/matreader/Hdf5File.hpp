#pragma once

#include <string>

#include "input/matreader/Backend.hpp"

namespace matreader {

// A v7.3 MAT-file: an HDF5 file in MATLAB's layout. The HDF5 library can crash or run away on a
// damaged file, so each read runs in a child process with bounded memory and a watchdog on its
// silence; the child passes the values back through a pipe and any fault of it becomes a
// damaged-file message here.
class Hdf5File final : public Backend {
public:
    explicit Hdf5File(std::string path) : path_(std::move(path)) {}

    bool read(std::string_view name, MatArray& out) override;
    bool walkCell(std::string_view name, const CellWalker& walker) override;
    bool streamNumbers(std::string_view name, const NumberStream& stream) override;
    void names(std::vector<std::string>& out) override;

    // Limits of the child process; the defaults suit the largest worlds.
    static void setChildLimits(std::size_t addressSpaceBytes, int silenceSeconds);

    // How many processes walk a cell array of at least fromElements elements (0: one fewer than
    // the processors, at most 8).
    static void setWalkers(unsigned workers, std::size_t fromElements = 16384);

private:
    void walkInParallel(std::string_view name, std::size_t count, const CellWalker& walker);

    std::string path_;
};

}  // namespace matreader
