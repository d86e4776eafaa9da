// The spectra's sums in a checkpoint, through the file and the child that reads it: every value
// back bit for bit across the chunk boundaries, and a damaged chunk refused with one message.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "checkpoints/CheckpointFile.hpp"
#include "checkpoints/CheckpointSource.hpp"
#include "support/RunCaptured.hpp"

using testing_support::Captured;
using testing_support::runInChild;
using testing_support::TempDir;

namespace {

std::vector<double> stateOf(std::uint64_t values) {
    std::vector<double> state(values);
    for (std::uint64_t i = 0; i < values; ++i) state[i] = 0.25 * static_cast<double>(i) - 3.0;
    return state;
}

// A checkpoint of no world: its header, and the sums when held.
void writeCheckpoint(const std::string& path, const std::vector<double>* state) {
    const CheckpointHeader header{"tavrel 0.0.0", std::string(64, '0'), "case.mat", 40, 100};
    CheckpointWriter writer(path, path, header);
    if (state) writer.writeSpectra(40, *state);
    writer.close();
}

// The byte offset of chunk `chunk` of /spectra/state in the file.
hsize_t chunkOffset(const std::string& path, hsize_t chunk) {
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    const hid_t d = H5Dopen2(file, "spectra/state", H5P_DEFAULT);
    const hsize_t start = chunk * kSpectraChunkValues;
    haddr_t address = HADDR_UNDEF;
    hsize_t size = 0;
    unsigned mask = 0;
    H5Dget_chunk_info_by_coord(d, &start, &mask, &address, &size);
    H5Dclose(d);
    H5Fclose(file);
    return address;
}

}  // namespace

TEST(CheckpointSpectra, TheSumsComeBackThroughTheReaderBitForBit) {
    const std::vector<CheckpointWorld> none;
    // Absent, empty, one value, one whole chunk, two chunks and one value more.
    const struct {
        bool held;
        std::uint64_t values;
    } cases[] = {{false, 0},
                 {true, 0},
                 {true, 1},
                 {true, kSpectraChunkValues},
                 {true, 2 * kSpectraChunkValues + 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.values) + (c.held ? " values" : " (none)"));
        TempDir dir;
        const std::string path = dir.file("checkpoint.h5");
        const std::vector<double> state = stateOf(c.values);
        writeCheckpoint(path, c.held ? &state : nullptr);
        CheckpointSource source(path, &none);
        EXPECT_TRUE(source.snapshotFrames().empty());
        std::int64_t steps = -1;
        std::vector<double> read{1.0};
        ASSERT_EQ(source.spectra(steps, read), c.held);
        ASSERT_EQ(read.size(), state.size());
        if (!state.empty()) {  // an empty vector's data() may be null, which memcmp may not take
            EXPECT_EQ(std::memcmp(read.data(), state.data(), state.size() * sizeof(double)), 0);
        }
        if (c.held) {
            EXPECT_EQ(steps, 40);
        }
    }
}

TEST(CheckpointSpectra, ADamagedChunkIsRefusedWithOneMessage) {
    TempDir dir;
    const std::string path = dir.file("checkpoint.h5");
    const std::vector<double> state = stateOf(2 * kSpectraChunkValues + 1);
    writeCheckpoint(path, &state);
    const hsize_t at = chunkOffset(path, 1) + 1000;
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, static_cast<long>(at), SEEK_SET);
    const int byte = std::fgetc(f);
    std::fseek(f, static_cast<long>(at), SEEK_SET);
    std::fputc(byte ^ 0x40, f);
    std::fclose(f);
    const Captured c = runInChild([&] {
        const std::vector<CheckpointWorld> none;
        CheckpointSource source(path, &none);
        source.snapshotFrames();
        std::int64_t steps = 0;
        std::vector<double> read;
        source.spectra(steps, read);
    });
    EXPECT_EQ(c.exitCode, 1);
    EXPECT_EQ(c.out, "The checkpoint file " + path +
                         " cannot be used: values 65536 to 131071 of /spectra/state cannot be "
                         "read (data error detected by Fletcher32 checksum). Exiting...\n");
}
