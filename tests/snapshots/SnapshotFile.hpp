/*
 * Reads an HDF5 file for the snapshot tests and returns whole datasets and attributes as plain
 * vectors. The constructor opens the file read-only, and the handle it stores serves the later
 * queries until the destructor closes it. Objects are named by absolute path. With one argument
 * doubles() and integers() read a dataset, sized from shape(); with two they read an attribute of
 * the object at the path. HDF5 converts the stored number type to the one asked for.
 */
#pragma once

#include <hdf5.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// snapshots.h5 read back with the HDF5 C library, as a reader outside the program would; every
// failure throws, which fails the test that reads.
namespace snapshot_test {

class SnapshotFile {
public:
    explicit SnapshotFile(const std::string& path) {
        // Turns off HDF5's own printing of its error stack; failures then show only in the return
        // codes checked here.
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
        file_ = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
        if (file_ < 0) throw std::runtime_error("cannot open " + path);
    }
    // Runs only if the constructor finished, so file_ is a valid handle here.
    ~SnapshotFile() { H5Fclose(file_); }
    // A copy would close the same handle a second time.
    SnapshotFile(const SnapshotFile&) = delete;
    SnapshotFile& operator=(const SnapshotFile&) = delete;

    // Whether every link of the path (such as "/name/Ez") exists.
    bool has(const std::string& path) const {
        // H5Lexists needs the parent links to exist, so each prefix is tested in turn: for
        // "/name/Ez" first "/name", then the whole path, where find gives npos and substr takes
        // everything.
        for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
            const std::string part = path.substr(0, at);
            if (H5Lexists(file_, part.c_str(), H5P_DEFAULT) <= 0) return false;
            if (at == std::string::npos) return true;
        }
    }
    // The names of the root's groups, in the file's own order of creation.
    std::vector<std::string> groups() const {
        std::vector<std::string> names;
        // The C callback cannot capture, so the vector travels through the data pointer; returning
        // 0 continues the iteration.
        H5Literate(
            file_, H5_INDEX_CRT_ORDER, H5_ITER_INC, nullptr,
            [](hid_t, const char* name, const H5L_info_t*, void* data) -> herr_t {
                static_cast<std::vector<std::string>*>(data)->push_back(name);
                return 0;
            },
            &names);
        return names;
    }

    std::vector<hsize_t> shape(const std::string& dataset) const {
        const hid_t d = open(dataset);
        const hid_t space = H5Dget_space(d);
        // The slowest varying dimension comes first; a scalar dataset gives an empty vector.
        std::vector<hsize_t> dims(static_cast<std::size_t>(H5Sget_simple_extent_ndims(space)));
        H5Sget_simple_extent_dims(space, dims.data(), nullptr);
        H5Sclose(space);
        H5Dclose(d);
        return dims;
    }
    std::vector<double> doubles(const std::string& dataset) const {
        return values<double>(dataset, H5T_NATIVE_DOUBLE);
    }
    std::vector<std::int64_t> integers(const std::string& dataset) const {
        return values<std::int64_t>(dataset, H5T_NATIVE_INT64);
    }

    // Attributes of the object at path ("/" for the root).
    std::string text(const std::string& path, const char* name) const {
        const hid_t a = H5Aopen_by_name(file_, path.c_str(), name, H5P_DEFAULT, H5P_DEFAULT);
        if (a < 0) throw std::runtime_error("no attribute " + path + " " + name);
        const hid_t type = H5Aget_type(a);
        const bool variable = H5Tis_variable_str(type) > 0;
        std::string out;
        if (variable) {
            // The library allocates a variable-length string, so it is copied into out and then
            // released with H5free_memory.
            char* value = nullptr;
            const hid_t memory = H5Tget_native_type(type, H5T_DIR_ASCEND);
            if (H5Aread(a, memory, &value) >= 0 && value != nullptr) out = value;
            H5free_memory(value);
            H5Tclose(memory);
        }
        H5Tclose(type);
        H5Aclose(a);
        // Thrown only after the handles are closed, so a fixed-length or non-string attribute
        // leaks nothing.
        if (!variable) throw std::runtime_error("attribute " + path + " " + name + " is not text");
        return out;
    }
    std::vector<std::int64_t> integers(const std::string& path, const char* name) const {
        return attribute<std::int64_t>(path, name, H5T_NATIVE_INT64);
    }
    std::vector<double> doubles(const std::string& path, const char* name) const {
        return attribute<double>(path, name, H5T_NATIVE_DOUBLE);
    }

private:
    hid_t open(const std::string& dataset) const {
        const hid_t d = H5Dopen2(file_, dataset.c_str(), H5P_DEFAULT);
        if (d < 0) throw std::runtime_error("no dataset " + dataset);
        return d;
    }
    template <class T>
    std::vector<T> values(const std::string& dataset, hid_t type) const {
        // Starting from 1 makes a scalar dataset, which has no dimensions, read as one value.
        std::size_t n = 1;
        for (const hsize_t e : shape(dataset)) n *= e;
        std::vector<T> out(n);
        const hid_t d = open(dataset);
        const herr_t status = H5Dread(d, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, out.data());
        H5Dclose(d);
        if (status < 0) throw std::runtime_error("cannot read " + dataset);
        return out;
    }
    template <class T>
    std::vector<T> attribute(const std::string& path, const char* name, hid_t type) const {
        const hid_t a = H5Aopen_by_name(file_, path.c_str(), name, H5P_DEFAULT, H5P_DEFAULT);
        if (a < 0) throw std::runtime_error("no attribute " + path + " " + name);
        const hid_t space = H5Aget_space(a);
        // A scalar attribute has one point and comes back as a vector of one element.
        const hssize_t n = H5Sget_simple_extent_npoints(space);
        H5Sclose(space);
        std::vector<T> out(static_cast<std::size_t>(n));
        const herr_t status = H5Aread(a, type, out.data());
        H5Aclose(a);
        if (status < 0) throw std::runtime_error("cannot read attribute " + path + " " + name);
        return out;
    }

    hid_t file_ = -1;
};

}  // namespace snapshot_test
