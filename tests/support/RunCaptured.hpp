#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// What a piece of code or a process printed and how it ended.
struct Captured {
    int exitCode = -1;  // exit status, or -1 when the process ended by a signal
    int signal = 0;     // the signal that ended it, 0 otherwise
    std::string out;    // everything written to standard output
    std::string err;    // everything written to standard error
};

// Runs body in a forked child with standard output and error captured; the child exits 0 when body
// returns. Suits the program's fatal paths, which end the process.
Captured runInChild(const std::function<void()>& body);

// Runs a program with arguments in directory dir (empty: the current one), capturing its output.
Captured runProgram(const std::vector<std::string>& argv, const std::string& dir = "");

// A fresh, empty temporary folder, removed when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace testing_support
