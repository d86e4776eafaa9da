#pragma once

#include <string>
#include <vector>

// Output files that would destroy the case or one another. A name is taken as the file that
// opening it for writing reaches: the existing file it names, through any symbolic links, or the
// file that creating it would make (a name that does not exist yet, or a link to one). Only
// regular files count: several outputs sent to /dev/null, say, are no fault.

// Ends the run with one message naming both when the output file name is the same file as the
// case file at casePath, or as one of the outputs in others (checked in order). Creates, truncates
// and writes nothing, so a check of the case finds what the run would.
void refuseSharedOutputFile(const char* name, const char* casePath,
                            const std::vector<std::string>& others);

// The same, against the case and the outputs claimed before in this process, then adds name to
// them. Every output of a run (probe files, snapshot files) is claimed just before it is created
// or truncated, so a file is refused before anything destroys it.
void claimOutputFile(const char* name, const char* casePath);
