/*
 * Keeps the pointer it is given, not a copy, so the name must outlive its use.
 */
#include "common/ProgramName.hpp"

namespace {
const char* gProgramName = "tavrel";
}  // namespace

void setProgramName(const char* name) { gProgramName = name; }
const char* programName() { return gProgramName; }
