#pragma once

#include <hdf5.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

// Writing an HDF5 file whose every failure ends the run with the one message of the file's
// writer: each call's result is checked, and a failure calls `fail`, which does not return.
class Hdf5Writing {
public:
    using Failure = void (*)();
    explicit Hdf5Writing(Failure fail) : fail_(fail) {}

    hid_t checked(hid_t id) const {
        if (id < 0) fail_();
        return id;
    }
    void check(herr_t status) const {
        if (status < 0) fail_();
    }

    // An identifier closed by its own close function when it goes out of scope, the result
    // checked.
    class Scoped {
    public:
        Scoped(const Hdf5Writing& h, hid_t id, herr_t (*close)(hid_t))
            : h_(h), id_(h.checked(id)), close_(close) {}
        ~Scoped() noexcept(false) { h_.check(close_(id_)); }
        Scoped(const Scoped&) = delete;
        Scoped& operator=(const Scoped&) = delete;
        operator hid_t() const { return id_; }

    private:
        const Hdf5Writing& h_;
        hid_t id_;
        herr_t (*close_)(hid_t);
    };

    static hid_t simpleSpace(std::initializer_list<hsize_t> dims) {
        const std::vector<hsize_t> d(dims);
        return H5Screate_simple(static_cast<int>(d.size()), d.data(), nullptr);
    }
    // A creation property list of class cls (H5P_DATASET_CREATE, H5P_GROUP_CREATE) that keeps no
    // times in the object, so that the same values make the same file.
    hid_t untimed(hid_t cls) const;
    void attribute(hid_t owner, const char* name, hid_t fileType, hid_t memoryType, hid_t space,
                   const void* values) const;
    // Text attributes are variable-length UTF-8 strings.
    void textAttribute(hid_t owner, const char* name, const std::string& text) const;
    void integerAttribute(hid_t owner, const char* name, std::int64_t value) const;
    void realAttribute(hid_t owner, const char* name, double value) const;
    void tripleAttribute(hid_t owner, const char* name, const std::array<double, 3>& v) const;
    void tripleAttribute(hid_t owner, const char* name, const std::array<std::int32_t, 3>& v) const;
    // A one-dimensional dataset written whole.
    void vectorDataset(hid_t group, const char* name, const std::vector<double>& values) const;
    void vectorDataset(hid_t group, const char* name, const std::vector<std::int64_t>& v) const;

    // The datasets "x", "y", "z": the positions (index × step, m) of the cells first .. last
    // (inclusive) along each axis.
    void cellPositions(hid_t group, const std::array<std::int32_t, 3>& first,
                       const std::array<std::int32_t, 3>& last,
                       const std::array<double, 3>& del) const;

private:
    Failure fail_;
};
