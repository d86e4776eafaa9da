// The v7.3 walk of a large cell array is split between processes; it must hand over exactly the
// elements, in exactly the order, of the walk in one process.
#include <gtest/gtest.h>
#include <matio.h>

#include <cstring>

#include "CompareArrays.hpp"
#include "ReaderHelpers.hpp"
#include "input/matreader/Hdf5File.hpp"

namespace matreader_test {
namespace {

using matreader::MatArray;
using Status = matreader::MatFileReader::Status;

// A 7 x 11 x 13 cell array of structs whose fields say where they are.
void writeMap(const std::string& path) {
    // libmatio writes the file as v7.3, the HDF5-based format, so the walk goes through the HDF5
    // reader.
    mat_t* mat = Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT73);
    std::size_t one[2] = {1, 1};
    std::size_t dims[3] = {7, 11, 13};
    std::vector<matvar_t*> cells;
    for (std::size_t j = 0; j < 7 * 11 * 13; ++j) {
        // The local may go out of scope after the loop body because Mat_VarCreate copies the data
        // when its last argument is 0.
        double index = static_cast<double>(j);
        const char* type = j % 10 == 0 ? "PMLCell" : "DielectricECell";
        std::size_t textDims[2] = {1, std::strlen(type)};
        // The null pointer ends the field list; libmatio counts struct fields up to it.
        matvar_t* fields[3] = {
            Mat_VarCreate("type", MAT_C_CHAR, MAT_T_UTF8, 2, textDims, const_cast<char*>(type), 0),
            Mat_VarCreate("index", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, one, &index, 0), nullptr};
        cells.push_back(Mat_VarCreate(nullptr, MAT_C_STRUCT, MAT_T_STRUCT, 2, one, fields, 0));
    }
    cells.push_back(nullptr);
    matvar_t* map = Mat_VarCreate("objectMap3D", MAT_C_CELL, MAT_T_CELL, 3, dims, cells.data(), 0);
    Mat_VarWrite(mat, map, MAT_COMPRESSION_NONE);
    // Freeing the map frees the cells and their fields too, so they must not be freed one by one.
    Mat_VarFree(map);
    Mat_Close(mat);
}

// Collects elements until stopAfter have been seen. With stopAfter 5, the fifth call stores its
// element, finds 5 < 5 false and asks the walk to stop, so five come back. Stopping early still
// has to report found.
std::vector<MatArray> walk(const std::string& path, std::size_t stopAfter) {
    std::vector<MatArray> seen;
    Opened o = openFile(path);
    EXPECT_TRUE(o.reader) << o.message;
    matreader::CellWalker walker{[](const MatArray&) { return true; },
                                 [&](std::size_t j, const MatArray& element) {
                                     // The index must equal the number already seen, so a gap, a
                                     // repeat or a swap between workers fails at once.
                                     EXPECT_EQ(j, seen.size());
                                     seen.push_back(element);
                                     return seen.size() < stopAfter;
                                 }};
    EXPECT_EQ(o.reader->walkCell("objectMap3D", walker), Status::found) << o.reader->message();
    return seen;
}

TEST(Hdf5Walk, SplitBetweenProcessesKeepsEveryElementInOrder) {
    ScratchDir dir;
    const std::string path = dir.file("map73.mat");
    writeMap(path);
    // One worker gives the reference that the split walks are compared with.
    matreader::Hdf5File::setWalkers(1, 1 << 30);
    const std::vector<MatArray> alone = walk(path, SIZE_MAX);
    ASSERT_EQ(alone.size(), 7u * 11 * 13);
    // Each struct holds its own linear index, which proves the reference right before anything is
    // compared with it.
    for (std::size_t j = 0; j < alone.size(); ++j) {
        ASSERT_EQ(alone[j].field("index")->values.at(0), static_cast<double>(j));
    }
    // None of these counts divides 1001, so the workers cannot all get equal shares.
    for (unsigned workers : {2u, 3u, 5u}) {
        matreader::Hdf5File::setWalkers(workers, 100);
        const std::vector<MatArray> split = walk(path, SIZE_MAX);
        ASSERT_EQ(split.size(), alone.size()) << workers << " workers";
        for (std::size_t j = 0; j < alone.size(); ++j) {
            ASSERT_EQ(firstDifference(alone[j], split[j]), "")
                << workers << " workers, element " << j;
        }
        // A walker that stops early ends every worker.
        EXPECT_EQ(walk(path, 5).size(), 5u);
    }
    // The setting belongs to the class, not to one reader, and would otherwise carry over into
    // later tests in the same process.
    matreader::Hdf5File::setWalkers(0);
}

}  // namespace
}  // namespace matreader_test
