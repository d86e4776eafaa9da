/*
 * Builds an n x n x n world as an HDF5 file that is also a MAT-file. The scalars, source and probe
 * go in first, then one struct group per map element under "#refs#", and last objectMap3D, a
 * dataset of references to those groups. The small helpers add the MATLAB attributes that tell a
 * reader which class a dataset or group stands for. HDF5 leaves the first 512 bytes free, and the
 * MATLAB header is written there with plain stdio once the library has closed the file.
 */
#include "Hdf5WorldWriter.hpp"

#include <hdf5.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void classAttribute(hid_t object, const char* matlabClass) {
    hid_t type = H5Tcopy(H5T_C_S1);
    // The string type has the exact length without a terminator, so "struct" is stored as 6 bytes.
    H5Tset_size(type, std::strlen(matlabClass));
    hid_t space = H5Screate(H5S_SCALAR);
    hid_t attribute = H5Acreate2(object, "MATLAB_class", type, space, H5P_DEFAULT, H5P_DEFAULT);
    H5Awrite(attribute, type, matlabClass);
    H5Aclose(attribute);
    H5Sclose(space);
    H5Tclose(type);
}

void intAttribute(hid_t object, const char* name, int value) {
    hid_t space = H5Screate(H5S_SCALAR);
    hid_t attribute = H5Acreate2(object, name, H5T_NATIVE_INT32, space, H5P_DEFAULT, H5P_DEFAULT);
    H5Awrite(attribute, H5T_NATIVE_INT32, &value);
    H5Aclose(attribute);
    H5Sclose(space);
}

// A real matrix rows x cols; HDF5 keeps MATLAB's dimensions reversed.
void doubles(hid_t where, const char* name, hsize_t rows, hsize_t cols, const double* values,
             hid_t compact) {
    // With the dimensions swapped, column-major values can be written as they lie in memory: the 3
    // x 1 probe becomes {1, 3}.
    const hsize_t dims[2] = {cols, rows};
    hid_t space = H5Screate_simple(2, dims, nullptr);
    // Up to 64 values (512 bytes) sit inside the object header, which spares a separate data block
    // per scalar; the 1000-value source takes the default layout.
    hid_t set = H5Dcreate2(where, name, H5T_IEEE_F64LE, space, H5P_DEFAULT,
                           rows * cols <= 64 ? compact : H5P_DEFAULT, H5P_DEFAULT);
    H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values);
    classAttribute(set, "double");
    H5Dclose(set);
    H5Sclose(space);
}

void text(hid_t where, const char* name, const char* value, hid_t compact) {
    // Widens one char to one 16-bit unit, which is right for ASCII text. "PMLCell" gives 7 units
    // and dimensions {7, 1}, a 1 x 7 row in MATLAB.
    std::vector<std::uint16_t> units(value, value + std::strlen(value));
    const hsize_t dims[2] = {units.size(), 1};
    hid_t space = H5Screate_simple(2, dims, nullptr);
    hid_t set = H5Dcreate2(where, name, H5T_STD_U16LE, space, H5P_DEFAULT, compact, H5P_DEFAULT);
    H5Dwrite(set, H5T_NATIVE_UINT16, H5S_ALL, H5S_ALL, H5P_DEFAULT, units.data());
    classAttribute(set, "char");
    intAttribute(set, "MATLAB_int_decode", 2);
    H5Dclose(set);
    H5Sclose(space);
}

void fieldsAttribute(hid_t group, const std::vector<std::string>& names) {
    hid_t character = H5Tcopy(H5T_C_S1);
    H5Tset_size(character, 1);
    hid_t type = H5Tvlen_create(character);
    std::vector<hvl_t> items;
    // The items point into the strings of names, which must stay alive until H5Awrite has run. The
    // cast is there because hvl_t holds a non-const pointer; writing only reads through it.
    for (const std::string& n : names) items.push_back({n.size(), const_cast<char*>(n.data())});
    const hsize_t count = items.size();
    hid_t space = H5Screate_simple(1, &count, nullptr);
    hid_t attribute = H5Acreate2(group, "MATLAB_fields", type, space, H5P_DEFAULT, H5P_DEFAULT);
    H5Awrite(attribute, type, items.data());
    H5Aclose(attribute);
    H5Sclose(space);
    H5Tclose(type);
    H5Tclose(character);
}

}  // namespace

int writeHdf5World(const char* path, int n) {
    hid_t create = H5Pcreate(H5P_FILE_CREATE);
    // 512 bytes is the smallest user block HDF5 accepts, and it has room for the 128-byte header
    // written at the end.
    H5Pset_userblock(create, 512);
    hid_t file = H5Fcreate(path, H5F_ACC_TRUNC, create, H5P_DEFAULT);
    H5Pclose(create);
    if (file < 0) return 1;
    hid_t compact = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_layout(compact, H5D_COMPACT);
    const double step = 1e-3, dt = 1.9e-12;
    doubles(file, "delX", 1, 1, &step, compact);
    doubles(file, "delY", 1, 1, &step, compact);
    doubles(file, "delZ", 1, 1, &step, compact);
    doubles(file, "delT", 1, 1, &dt, compact);
    const std::vector<double> source(1000, 0.0);
    doubles(file, "source", 1, 1000, source.data(), compact);
    const double probe[3] = {n / 2.0, n / 2.0, n / 2.0};
    doubles(file, "objectMap3D_outputIndices", 3, 1, probe, compact);

    hid_t refs = H5Gcreate2(file, "#refs#", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    // Widening n before multiplying keeps the product out of int: n = 2000 gives 8,000,000,000.
    const std::size_t total = static_cast<std::size_t>(n) * n * n;
    std::vector<hobj_ref_t> elements(total);
    const char* const pmlFields[] = {"Sx", "Sy", "Sz", "Kx", "Ky", "Kz", "epsr"};
    const std::vector<std::string> pmlNames = {"type", "Sx", "Sy", "Sz", "Kx", "Ky", "Kz", "epsr"};
    const std::vector<std::string> dielectricNames = {"type", "epsr"};
    std::size_t pmlCells = 0;
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const auto edge = [n](int i) { return i < 2 || i >= n - 2; };
                // x runs fastest, as in MATLAB. For n = 10, the element at x = 1, y = 2, z = 3 has
                // j = 1 + 10 * (2 + 30) = 321, and its group is named "321".
                const std::size_t j =
                    x + static_cast<std::size_t>(n) * (y + static_cast<std::size_t>(n) * z);
                const std::string name = std::to_string(j);
                hid_t group = H5Gcreate2(refs, name.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
                classAttribute(group, "struct");
                const double one = 1.0, half = 0.5, epsr = 2.25;
                if (edge(x) || edge(y) || edge(z)) {
                    ++pmlCells;
                    fieldsAttribute(group, pmlNames);
                    text(group, "type", "PMLCell", compact);
                    for (const char* f : pmlFields) {
                        doubles(group, f, 1, 1, f[0] == 'K' || f[0] == 'e' ? &one : &half, compact);
                    }
                } else {
                    fieldsAttribute(group, dielectricNames);
                    text(group, "type", "DielectricECell", compact);
                    doubles(group, "epsr", 1, 1, &epsr, compact);
                }
                H5Gclose(group);
                // The reference is looked up by name, so the group has to exist by now; closing
                // its handle first does no harm, as the link in refs remains. The -1 stands for no
                // dataspace, which an object reference doesn't need.
                H5Rcreate(&elements[j], refs, name.c_str(), H5R_OBJECT, -1);
            }
    const hsize_t dims[3] = {static_cast<hsize_t>(n), static_cast<hsize_t>(n),
                             static_cast<hsize_t>(n)};
    hid_t space = H5Screate_simple(3, dims, nullptr);
    hid_t map = H5Dcreate2(file, "objectMap3D", H5T_STD_REF_OBJ, space, H5P_DEFAULT, H5P_DEFAULT,
                           H5P_DEFAULT);
    H5Dwrite(map, H5T_STD_REF_OBJ, H5S_ALL, H5S_ALL, H5P_DEFAULT, elements.data());
    classAttribute(map, "cell");
    H5Dclose(map);
    H5Sclose(space);
    H5Gclose(refs);
    H5Pclose(compact);
    // HDF5 keeps a file open while handles into it remain, so the map, space, group and property
    // list are closed first. The header may be written only after this.
    H5Fclose(file);

    // MATLAB's 128-byte header in the user block: text, then version 0x0200 and "IM".
    char header[128];
    std::memset(header, ' ', sizeof header);
    const char textHeader[] = "MATLAB 7.3 MAT-file, written by matreader_bench. HDF5 schema 1.00 .";
    std::memcpy(header, textHeader, sizeof textHeader - 1);
    std::memset(header + 116, 0, 8);
    // The version is stored low byte first, so 0x0200 becomes 0x00, 0x02.
    header[124] = 0x00;
    header[125] = 0x02;
    header[126] = 'I';
    header[127] = 'M';
    // "r+b" opens the finished file for update; "wb" would cut it to nothing.
    std::FILE* f = std::fopen(path, "r+b");
    if (f == nullptr) return 1;
    std::fwrite(header, 1, sizeof header, f);
    std::fclose(f);
    std::fprintf(stderr, "%s: %zu elements, %zu PML (%.1f %%)\n", path, total, pmlCells,
                 100.0 * pmlCells / total);
    return 0;
}
