#pragma once
// A benchmark program's home: the tests' temporary home (HOME, the XDG folders and the runtime folder
// inside one temporary folder), made at the first call and kept for the whole program, so that the
// variables hold while static objects go; the folder is removed however the program ends (see
// cleanUpOnStop in bench_support.hpp). Programs that use it link quillmere_test_support.
#include <string>

#include "bench/bench_support.hpp"
#include "tests/support/temporary_home.hpp"

namespace quillmere::bench {

inline testing::TemporaryHome& temporaryHome(const std::string& prefix = "quillmere-bench") {
    static testing::TemporaryHome* home = [&] {
        auto* made = new testing::TemporaryHome(prefix);
        removeAtEnd(made->path());
        return made;
    }();
    return *home;
}

}  // namespace quillmere::bench
