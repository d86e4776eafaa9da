/*
 * Opens one file at a fixed path under /tmp and prints what the reader returns for a list of
 * names. The test fails only if the file does not open, so it must exist beforehand; statuses and
 * values are for reading by eye.
 */
#include <gtest/gtest.h>

#include "input/matreader/MatFileReader.hpp"

using matreader::MatFileReader;

TEST(Smoke, ReadsMatioFile) {
    MatFileReader::OpenStatus status;
    std::string message;
    for (const char* path : {"/tmp/f_h5/a73.mat"}) {
        auto reader = MatFileReader::open(path, status, message);
        ASSERT_TRUE(reader) << message;
        matreader::MatArray a;
        for (const char* name : {"dbl", "empty03", "txt", "st", "sa", "ce", "lg", "i32", "ecell", "nope"}) {
            auto s = reader->read(name, a);
            std::printf("%s: status %d kind %d class %s dims", name, (int)s, (int)a.kind, a.className.c_str());
            for (auto d : a.dims) std::printf(" %zu", d);
            std::printf(" values %zu text '%s' elements %zu fields %zu %s\n", a.values.size(), a.text.c_str(), a.elements.size(), a.fieldNames.size(), reader->message().c_str());
        }
    }
}
