#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "checkpoints/PlaneState.hpp"

class World3D;
struct CheckpointClassLists;

// The HDF5 file of a checkpoint. Its layout, which users read as a field dump:
//   /                      attributes format ("tavrel checkpoint"), format_version, program
//                          ("tavrel X.Y.Z"), case_sha256 (the case file's digest), case_file,
//                          step (the time steps done), steps (the source's length)
//   /<world>               layer, wire, antenna; attributes NX, NY, NZ
//   /<world>/Ex .. Hz      NZ x NY x NX doubles (h5py's order: [z, y, x])
//   /<world>/<class>/cell  the linear index x + NX (y + NY z) of each cell of the class with
//                          state beyond its fields (PMLCell, LorentzCell), in index order
//   /<world>/<class>/<v>   one value per such cell: Dx .. Bz; ExPrev .. JzSrc
//   /<world>/<class>/poles each cell's number of poles (LorentzCell)
//   /<world>/<class>/<p>   the cells' poles one after the other: Jx .. JzPrev
//   /<world>/<class>/plane_first_cell, plane_first_pole  NZ + 1 values: where each plane's
//                          cells and poles start in the lists above
//   /<world>/probes        3 x P probe cells (x; y; z), when the world has probes
//   /snapshots/frames      the frames written of each snapshot series, when there are any
//   /spectra               present exactly when the run accumulates spectra, even if their
//                          state is empty, so that a resume tells a case with spectra from one
//                          without; attributes steps (the steps summed) and values (the state's
//                          length)
//   /spectra/state         the spectra's running sums, `values` doubles in the order the spectra
//                          give them
// Every dataset is chunked with a Fletcher-32 checksum, so a damaged chunk is found on reading.
struct CheckpointHeader {
    std::string program;     // "tavrel X.Y.Z"
    std::string caseDigest;  // SHA-256 of the case file, 64 hexadecimal digits
    std::string caseFile;    // its name as given, for messages
    std::int64_t step = 0;
    std::int64_t steps = 0;
};

// Writes a checkpoint to path (a temporary name; the caller renames it). Every failure of the
// library removes the file and ends the run with "Error writing checkpoint file FINAL: REASON".
class CheckpointWriter {
public:
    CheckpointWriter(const std::string& path, const std::string& finalName,
                     const CheckpointHeader& header);
    ~CheckpointWriter();
    CheckpointWriter(const CheckpointWriter&) = delete;
    CheckpointWriter& operator=(const CheckpointWriter&) = delete;

    // A world's group; its planes follow with writePlane, in order 0 .. NZ - 1, then endWorld.
    void beginWorld(const char* name, const World3D& world);
    // chunks: the plane's six field chunks as fieldChunks makes them, or empty to have them made
    // here.
    void writePlane(std::int32_t z, const PlaneState& plane,
                    const std::vector<unsigned char>& chunks = {});
    // The six field chunks of a plane of planeCells cells as the file stores them, each its
    // values followed by their checksum: the costly part of writing a plane, which the caller may
    // do for several planes at once on several threads.
    static void fieldChunks(const PlaneState& plane, std::size_t planeCells,
                            std::vector<unsigned char>& chunks);
    void endWorld();
    void writeSnapshotFrames(const std::vector<std::int64_t>& frames);
    // The spectra's running sums after `steps` steps summed; written in chunks straight from state.
    void writeSpectra(std::int64_t steps, const std::vector<double>& state);
    // Closes the file, which writes what the library still holds.
    void close();

private:
    [[noreturn]] void fail();
    std::string path_, finalName_;
    std::int64_t file_ = -1, world_ = -1;
    std::int32_t nx_ = 0, ny_ = 0, nz_ = 0;
    std::int64_t fields_[6] = {-1, -1, -1, -1, -1, -1};
    std::vector<CheckpointClassLists> classes_;
    std::vector<unsigned char> chunks_;
};

// The spectra sums go to and from the file this many values at a time: a chunk of /spectra/state.
inline constexpr std::uint64_t kSpectraChunkValues = std::uint64_t{1} << 16;

// Why a checkpoint cannot be used: thrown by CheckpointReader.
struct CheckpointUnusable {
    std::string what;
};

// Reads a checkpoint. A file that cannot be opened as one, or whose contents do not fit the
// worlds, throws CheckpointUnusable saying why. The program reads it in a child process
// (CheckpointSource), so that a file that makes the library crash cannot end the run unexplained.
class CheckpointReader {
public:
    explicit CheckpointReader(const std::string& path);
    ~CheckpointReader();
    CheckpointReader(const CheckpointReader&) = delete;
    CheckpointReader& operator=(const CheckpointReader&) = delete;

    const CheckpointHeader& header() const { return header_; }
    void beginWorld(const char* name, const World3D& world);
    void readPlane(std::int32_t z, PlaneState& plane);
    void endWorld();
    std::vector<std::int64_t> snapshotFrames();
    // Whether the file holds spectra sums; if so, their steps summed and their number of values,
    // whose dataset is then open for readSpectra.
    bool beginSpectra(std::int64_t& steps, std::uint64_t& values);
    // Values [first, first + count) of the sums.
    void readSpectra(std::uint64_t first, std::uint64_t count, double* out);

private:
    std::string path_;
    std::int64_t file_ = -1, world_ = -1;
    std::int32_t nx_ = 0, ny_ = 0, nz_ = 0;
    std::int64_t fields_[6] = {-1, -1, -1, -1, -1, -1};
    std::vector<CheckpointClassLists> classes_;
    CheckpointHeader header_;
    std::int64_t spectra_ = -1;
    std::uint64_t spectraValues_ = 0;
    [[noreturn]] static void damaged(const std::string& what);
};
