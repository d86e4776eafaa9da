/*
 * Walks the HDF5 library's error stack from the innermost record outwards and picks one short
 * phrase, preferring the operating system's message to the library's own. It has to run before
 * another library call clears the stack.
 */
#include "common/Hdf5Reason.hpp"

#include <hdf5.h>

std::string hdf5FailureReason() {
    std::string found;
    auto visit = [](unsigned, const H5E_error2_t* e, void* data) -> herr_t {
        auto& out = *static_cast<std::string*>(data);
        const std::string description = e->desc != nullptr ? e->desc : "";
        const std::string mark = "error message = '";
        const std::size_t at = description.find(mark);
        if (at != std::string::npos) {
            const std::size_t from = at + mark.size();
            // Takes the text between the quotes; without a closing quote the length is huge and
            // substr stops at the end of the description.
            out = description.substr(from, description.find('\'', from) - from);
            return 1;  // the system's reason: stop here
        }
        // Only the first non-empty description is kept, cut before its details: "unable to open
        // file: name = 'a'" gives "unable to open file".
        if (out.empty()) out = description.substr(0, description.find_first_of(":,\n"));
        return 0;
    };
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, visit, &found);
    return found.empty() ? "the HDF5 library failed" : found;
}
