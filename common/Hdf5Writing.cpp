/*
 * Builds attributes and small datasets out of checked HDF5 calls. Each typed method makes a
 * dataspace, picks a file type and a matching memory type, and passes them to attribute or writes
 * a dataset itself. Identifiers sit in Scoped objects, which close in reverse order of creation,
 * so a dataset is closed before the property list and space it was made with, and a failed close
 * is reported like a failed write.
 */
#include "common/Hdf5Writing.hpp"

// The caller owns the list returned and must close it with H5Pclose; the callers here do so
// through Scoped.
hid_t Hdf5Writing::untimed(hid_t cls) const {
    const hid_t list = checked(H5Pcreate(cls));
    check(H5Pset_obj_track_times(list, false));
    return list;
}

// The values must be laid out as memoryType says; the library converts them to fileType as it
// writes.
void Hdf5Writing::attribute(hid_t owner, const char* name, hid_t fileType, hid_t memoryType,
                            hid_t space, const void* values) const {
    Scoped a(*this, H5Acreate2(owner, name, fileType, space, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    check(H5Awrite(a, memoryType, values));
}

void Hdf5Writing::textAttribute(hid_t owner, const char* name, const std::string& text) const {
    Scoped type(*this, H5Tcopy(H5T_C_S1), H5Tclose);
    check(H5Tset_size(type, H5T_VARIABLE));
    check(H5Tset_cset(type, H5T_CSET_UTF8));
    Scoped space(*this, H5Screate(H5S_SCALAR), H5Sclose);
    // For a variable-length string the library expects the address of a char pointer, not the
    // characters, hence &value below. The text ends at its first null character.
    const char* value = text.c_str();
    attribute(owner, name, type, type, space, &value);
}

void Hdf5Writing::integerAttribute(hid_t owner, const char* name, std::int64_t value) const {
    Scoped space(*this, H5Screate(H5S_SCALAR), H5Sclose);
    // The file type is fixed as little-endian while the memory type follows the machine, so the
    // stored form is the same on every host.
    attribute(owner, name, H5T_STD_I64LE, H5T_NATIVE_INT64, space, &value);
}

void Hdf5Writing::realAttribute(hid_t owner, const char* name, double value) const {
    Scoped space(*this, H5Screate(H5S_SCALAR), H5Sclose);
    attribute(owner, name, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, space, &value);
}

void Hdf5Writing::tripleAttribute(hid_t owner, const char* name,
                                  const std::array<double, 3>& v) const {
    Scoped space(*this, simpleSpace({3}), H5Sclose);
    attribute(owner, name, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, space, v.data());
}

void Hdf5Writing::tripleAttribute(hid_t owner, const char* name,
                                  const std::array<std::int32_t, 3>& v) const {
    Scoped space(*this, simpleSpace({3}), H5Sclose);
    // The memory type given below is 64 bits wide, so the 32-bit values are widened first; passing
    // v directly would make the library read past its end.
    const std::array<std::int64_t, 3> wide{v[0], v[1], v[2]};
    attribute(owner, name, H5T_STD_I64LE, H5T_NATIVE_INT64, space, wide.data());
}

void Hdf5Writing::vectorDataset(hid_t group, const char* name,
                                const std::vector<double>& values) const {
    // The dataset's length is the vector's, so a reader learns the number of values from the
    // dataspace.
    Scoped space(*this, simpleSpace({values.size()}), H5Sclose);
    Scoped creation(*this, untimed(H5P_DATASET_CREATE), H5Pclose);
    Scoped d(*this,
             H5Dcreate2(group, name, H5T_IEEE_F64LE, space, H5P_DEFAULT, creation, H5P_DEFAULT),
             H5Dclose);
    check(H5Dwrite(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()));
}

void Hdf5Writing::vectorDataset(hid_t group, const char* name,
                                const std::vector<std::int64_t>& values) const {
    Scoped space(*this, simpleSpace({values.size()}), H5Sclose);
    Scoped creation(*this, untimed(H5P_DATASET_CREATE), H5Pclose);
    Scoped d(*this,
             H5Dcreate2(group, name, H5T_STD_I64LE, space, H5P_DEFAULT, creation, H5P_DEFAULT),
             H5Dclose);
    check(H5Dwrite(d, H5T_NATIVE_INT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()));
}

void Hdf5Writing::cellPositions(hid_t group, const std::array<std::int32_t, 3>& first,
                                const std::array<std::int32_t, 3>& last,
                                const std::array<double, 3>& del) const {
    for (int a = 0; a < 3; ++a) {
        // Both ends count, hence the + 1: first 2 and last 4 give three positions, 2, 3 and 4
        // times the step. Widening before the subtraction keeps it from overflowing 32 bits. last
        // must not lie more than one below first, or the size would be negative.
        std::vector<double> positions(
            static_cast<std::size_t>(std::int64_t{last[a]} - first[a] + 1));
        for (std::size_t i = 0; i < positions.size(); ++i)
            positions[i] = static_cast<double>(first[a] + static_cast<std::int64_t>(i)) * del[a];
        vectorDataset(group, a == 0 ? "x" : a == 1 ? "y" : "z", positions);
    }
}
