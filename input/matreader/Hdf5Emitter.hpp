#pragma once

#include <hdf5.h>

#include <string>
#include <vector>

#include "input/matreader/PipeChannel.hpp"
#include "input/matreader/V5Parser.hpp"

namespace matreader {

// Runs in the v7.3 child: reads one variable of an HDF5 file in MATLAB's layout through the
// library's direct calls (each cell element by dereferencing its object reference, never by a
// path lookup) and writes it to the pipe in the child protocol.
class Hdf5Emitter {
public:
    // A walk of a large cell array can be split between processes: process `worker` of `workers`
    // sends the elements of every chunk c with c % workers == worker, in order.
    struct Share {
        unsigned worker = 0, workers = 1;
        std::size_t chunk = 1;
    };

    explicit Hdf5Emitter(PipeWriter& out) : out_(out) {}
    Hdf5Emitter(PipeWriter& out, Share share) : out_(out), share_(share) {}
    // With streamed set, a numeric variable is sent as a stream of slabs (mark 'V'), never held
    // whole; any other variable as usual.
    Hdf5Emitter(PipeWriter& out, Share share, bool streamed)
        : out_(out), share_(share), streamed_(streamed) {}

    // Which of MATLAB's attributes an object carries.
    struct Attributes {
        bool matlabClass = false, empty = false, sparse = false, fields = false;
        std::string className;  // MATLAB_class, empty when absent or unreadable
    };

    // Writes the whole answer for variable name (the list of variables for an empty name); a
    // failure is written as its message.
    void run(const std::string& path, const std::string& name);

private:
    void list(hid_t file);
    void emit(hid_t object, int depth);
    void emitWith(hid_t object, const Attributes& attributes, int depth);
    void emitDataset(hid_t dataset, const std::string& matlabClass, const Attributes& attributes,
                     int depth);
    void emitGroup(hid_t group, const std::string& matlabClass, const Attributes& attributes,
                   int depth);
    void emitEmpty(hid_t dataset, const std::string& matlabClass);
    void emitNumeric(hid_t dataset, const std::string& matlabClass);
    void emitStreamed(hid_t object);
    void streamSlabs(hid_t dataset, std::size_t numel);
    void emitText(hid_t dataset);
    void emitCell(hid_t dataset, int depth);
    void emitStructArray(hid_t group, const std::vector<std::string>& fields, int depth);
    void emitKindOnly(ArrayKind kind, const std::string& className,
                      const std::vector<std::size_t>& dims);
    void header(std::uint8_t mark, const std::string& className,
                const std::vector<std::size_t>& dims);
    // The MATLAB dimensions of a dataset (the HDF5 ones reversed) and their product.
    std::size_t datasetDims(hid_t dataset, std::vector<std::size_t>& dims);
    // Reads count object references of a dataset, in storage order.
    std::vector<hobj_ref_t> references(hid_t dataset, std::size_t count);
    // Fails unless a dataset's stored bytes can hold count values of size bytes.
    void checkStorage(hid_t dataset, std::size_t count, std::size_t size);
    [[noreturn]] void fail(const std::string& what) const;

    PipeWriter& out_;
    Share share_;
    bool streamed_ = false;
    ArrayPath path_;
};

}  // namespace matreader
