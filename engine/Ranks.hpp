#pragma once

// The processes (ranks) a run is spread over with MPI. Built without MPI, or started alone, a run
// is rank 0 of 1; the MPI build defines these in parallel/.
#ifdef TAVREL_MPI
int rankIndex();
int rankCount();
#else
inline int rankIndex() { return 0; }
inline int rankCount() { return 1; }
#endif
