#pragma once
// libvips compiles small vector programs at run time (liborc) when an operation is built and frees
// them when the operation goes, on whichever thread drops its last reference: a render's caller, a
// libvips worker or the operation cache. liborc 0.4.33's allocator of executable memory for programs
// is not safe when two threads compile or free at once: under load that ends in double frees and
// crashes inside orc_code_free.
//
// This program therefore provides liborc's two entry points that libvips calls for that,
// orc_program_compile and orc_program_free: the dynamic linker binds libvips' calls to them ahead of
// liborc's, and each runs liborc's own under one process-wide lock. Running a compiled program needs
// no lock, so rendering stays parallel.
#include <cstdint>

namespace platform::photos {

// True when libvips' calls to liborc reach the two guarded entry points (they are exported by the
// program and found first); the vector code is switched on only then.
bool vectorProgramsGuarded();

// How many compiles and frees went through the guard since the process started.
std::uint64_t guardedVectorProgramCalls();

}  // namespace platform::photos
