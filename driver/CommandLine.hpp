#pragma once

// The command line shared by tavrel and tavrel-check: one argument, the MAT-file, or one of the
// options --help and --version. A file really called --help is given as ./--help.
struct ProgramText {
    const char* name;     // "tavrel"
    const char* purpose;  // the --help text after the usage line
};

inline constexpr ProgramText kTavrelText{
    "tavrel",
    "\n"
    "Runs the coupled simulation of the layer, wire and antenna worlds that the MAT-file\n"
    "describes and writes the probe histories to layer.out, wire.out and antenna.out in the\n"
    "working directory. Progress and error messages go to standard output, warnings and the\n"
    "timing line to standard error. Exit status: 0 after a complete run, 1 after an error,\n"
    "128 + N when signal N stopped it: SIGINT, SIGTERM and SIGHUP end the run after the time\n"
    "step in progress, with whole records in the files (a second signal ends it at once).\n"
    "\n"
    "  --checkpoint-every K  after every K-th time step, and when a signal stops the run,\n"
    "                        save the whole state to checkpoint.h5 in the working directory\n"
    "  --resume              continue the run from checkpoint.h5 in the working directory:\n"
    "                        the probe and snapshot files are cut back to its step and go on\n"
    "                        as an uninterrupted run's would\n"
    "  --help                print this help and exit\n"
    "  --version             print the version and exit\n"
    "\n"
    "Usage with options: tavrel [--checkpoint-every K] [--resume] <matfile>\n"
    "A MAT-file named --help or --version is given as ./--help or ./--version.\n"
    "OMP_NUM_THREADS sets the number of threads. The user guide (docs/user-guide.md, installed\n"
    "in share/doc/tavrel) describes every input variable and every message.\n"};

inline constexpr ProgramText kCheckText{
    "tavrel-check",
    "\n"
    "Reads, builds, closes, checks and aligns the three worlds of the MAT-file as tavrel does,\n"
    "printing the same messages on standard output, and finds what the first time step would\n"
    "refuse (a TF/SF injection into a cell that takes none), without running a time step and\n"
    "without creating any file. Exit status: 0 when the run would start its time loop, 1 with\n"
    "the message tavrel would end with.\n"
    "\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "A MAT-file named --help or --version is given as ./--help or ./--version.\n"};

// What tavrel runs: the case, and whether it writes checkpoints or resumes from one.
struct RunOptions {
    const char* casePath = nullptr;
    long long checkpointEvery = 0;  // 0: no periodic checkpoints
    bool resume = false;
};

// Reads "tavrel [--checkpoint-every K] [--resume] CASE" (the options in any order, each at most
// once) from argv[1 .. argc - 1]. Returns false, printing nothing, when the arguments are not of
// that form (the caller prints the usage line); a K that is not a whole number from 1 up ends the
// run with one message.
bool readRunOptions(int argc, char** argv, RunOptions& options);

// The one usage line: "Usage: NAME <matfile> where <matfile> is the name of the MAT-file that has
// the simulation parameters.", printed in the three pieces tavrel has always printed it in.
void printUsage(const ProgramText& program);

// When the single argument is --help or --version, prints the help or "NAME X.Y.Z" on standard
// output and returns true; otherwise prints nothing and returns false.
bool answerOption(const ProgramText& program, const char* argument);
