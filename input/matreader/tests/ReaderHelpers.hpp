/*
 * Helpers that let a test work in a temporary folder and read a variable in one call. readVariable
 * goes through openFile, and each call opens the file afresh, so no reader state passes from one
 * read to the next.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "input/matreader/MatFileReader.hpp"

namespace matreader_test {

// A fresh temporary folder, removed with everything in it when the object goes away.
class ScratchDir {
public:
    ScratchDir() {
        // mkdtemp replaces the X's in place, so the name has to be a writable array.
        char name[] = "/tmp/matreader-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    // A copy would remove the folder while the other object still uses it.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct Opened {
    std::unique_ptr<matreader::MatFileReader> reader;
    matreader::MatFileReader::OpenStatus status{};
    std::string message;
};

inline Opened openFile(const std::string& path) {
    Opened o;
    o.reader = matreader::MatFileReader::open(path, o.status, o.message);
    return o;
}

// What one read gave: its status, the value and the message.
struct ReadResult {
    matreader::MatFileReader::Status status = matreader::MatFileReader::Status::failed;
    matreader::MatArray value;
    std::string message;
};

inline ReadResult readVariable(const std::string& path, const std::string& name) {
    ReadResult r;
    Opened o = openFile(path);
    // The status stays failed, and the message is the one from opening.
    if (!o.reader) {
        r.message = o.message;
        return r;
    }
    r.status = o.reader->read(name, r.value);
    r.message = o.reader->message();
    return r;
}

}  // namespace matreader_test
