#include "vector_program_watch.hpp"

#include <dlfcn.h>

#include "platform/photos/vips_pipeline_lock.hpp"

namespace platform::photos {

VectorProgramCalls& vectorProgramCalls() {
    static VectorProgramCalls calls;
    return calls;
}

namespace {

void note() {
    ++vectorProgramCalls().calls;
    if (!VipsPipelineLock::heldHere()) ++vectorProgramCalls().unlocked;
}

template <class Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace
}  // namespace platform::photos

// Defined in the test program, these come before liborc's own for libvips' calls; each hands on to
// liborc's. The programs are opaque here.
extern "C" {

int orc_program_compile(void* program) {
    using namespace platform::photos;
    static const auto real = next<int (*)(void*)>("orc_program_compile");
    note();
    return real(program);
}

void orc_program_free(void* program) {
    using namespace platform::photos;
    static const auto real = next<void (*)(void*)>("orc_program_free");
    note();
    real(program);
}

}
