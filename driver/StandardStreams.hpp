#pragma once

// The program's three standard streams, made safe to rely on.

// Puts /dev/null on any of descriptors 0, 1 and 2 that is closed, before anything else is opened:
// otherwise the first file the run opens (a probe file) would take that descriptor, and the log
// printed to standard output would be written into it.
void guardStandardDescriptors();

// Flushes and closes standard output at the end of a run. Returns 0 when every line printed
// reached it; otherwise prints one line on standard error naming the reason and returns 1, so a
// lost log is not reported as success.
int finishStandardOutput();
