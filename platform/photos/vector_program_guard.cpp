#include "platform/photos/vector_program_guard.hpp"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

#include <orc/orc.h>

namespace platform::photos {

namespace {

// Recursive: liborc may reach one entry point from inside the other.
std::recursive_mutex& programMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

std::atomic<std::uint64_t> calls{0};

template <class Function>
Function liborcOwn(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

bool vectorProgramsGuarded() {
    // The definition that the process's global lookup finds, and so libvips' calls, must be this one;
    // and liborc's own must be there to hand on to.
    return dlsym(RTLD_DEFAULT, "orc_program_compile") == reinterpret_cast<void*>(&orc_program_compile) &&
           dlsym(RTLD_DEFAULT, "orc_program_free") == reinterpret_cast<void*>(&orc_program_free) &&
           dlsym(RTLD_NEXT, "orc_program_compile") != nullptr && dlsym(RTLD_NEXT, "orc_program_free") != nullptr;
}

std::uint64_t guardedVectorProgramCalls() { return calls.load(); }

}  // namespace platform::photos

extern "C" {

OrcCompileResult orc_program_compile(OrcProgram* program) {
    using namespace platform::photos;
    static const auto own = liborcOwn<OrcCompileResult (*)(OrcProgram*)>("orc_program_compile");
    if (own == nullptr) return ORC_COMPILE_RESULT_UNKNOWN_COMPILE;
    std::lock_guard lock(programMutex());
    ++calls;
    return own(program);
}

void orc_program_free(OrcProgram* program) {
    using namespace platform::photos;
    static const auto own = liborcOwn<void (*)(OrcProgram*)>("orc_program_free");
    if (own == nullptr) return;
    std::lock_guard lock(programMutex());
    ++calls;
    own(program);
}

}
