#pragma once

// Flushes standard output. When a line printed to it did not reach it (now or earlier: a full
// disk, a closed pipe), prints one line on standard error naming the reason and returns false,
// so that a lost log is never taken for success.
bool flushStandardOutput();
