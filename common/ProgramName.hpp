#pragma once

// The name that starts the program's own lines on standard error ("tavrel: ..."). Each executable
// sets it once at start-up; it is "tavrel" until then.
void setProgramName(const char* name);
const char* programName();
