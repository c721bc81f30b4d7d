// bench_search's one search of a library: what it refuses before it searches, and that it never makes a
// library where there is none.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/photos/library.hpp"
#include "tests/support/programs.hpp"
#include "tests/support/temporary_home.hpp"

namespace quillmere::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Runs the bench_search program in a temporary home and checks how it answers its arguments. Each
// run sends the program's output and errors to two files, waits for it to end, and hands back the
// exit code with both texts. The tests compare these exactly: a refusal is code 1 with one line on
// the error stream, an accepted search is code 0.
struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

class SearchArgumentsTest : public ::testing::Test {
protected:
    void SetUp() override { home_.environment().set("PHOTO_LIBRARY_AUTHORIZATION", "authorized"); }

    Outcome run(const std::vector<std::string>& arguments) {
        const fs::path out = home_.path() / "out.txt", err = home_.path() / "err.txt";
        Program program = Program::start(QUILLMERE_BENCH_SEARCH_PROGRAM, arguments, out, err);
        const auto code = program.wait(60s);
        // A run that gives no exit code within 60 s is recorded as a failure and goes on with -1,
        // which matches neither 0 nor 1; an ASSERT could not be used in a function that returns a
        // value.
        EXPECT_TRUE(code.has_value()) << "bench_search did not end";
        return {code.value_or(-1), readAll(out), readAll(err)};
    }

    // GoogleTest builds a new fixture for each test, so the two tests do not share a home.
    TemporaryHome home_{"bench-search"};
};

TEST_F(SearchArgumentsTest, ALibraryIsNamedAndMustExist) {
    auto unnamed = run({"--name", "moře"});
    EXPECT_EQ(unnamed.code, 1);
    EXPECT_EQ(unnamed.err, "bench_search: which library? --search LIBRARY is missing\n");

    const fs::path typo = home_.path() / "Photo Libary";
    const fs::path plain = home_.folder("Documents");
    ::chmod(plain.c_str(), 0755);
    for (const fs::path& folder : {typo, plain}) {
        SCOPED_TRACE(folder);
        auto r = run({"--search", folder.string()});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "bench_search: Na cestě „" + folder.string() + "“ není žádná knihovna fotek.\n");
        EXPECT_EQ(r.out, "");
    }
    // Checked after both runs: a search that made a library would have left a folder at the
    // mistyped path or entries in the empty one.
    EXPECT_FALSE(fs::exists(typo));
    EXPECT_TRUE(fs::is_empty(plain));

    auto file = run({"--search", "/etc/hostname"});
    EXPECT_EQ(file.code, 1);
    EXPECT_EQ(file.err, "bench_search: Cesta ke knihovně fotek „/etc/hostname“ nevede ke složce.\n");
}

TEST_F(SearchArgumentsTest, OnlyDatesThatExistAreTaken) {
    // The library object is destroyed at the end of its inner scope, before bench_search opens the
    // folder. It holds no photos, so an accepted date gives 0 results.
    const fs::path folder = home_.path() / "library";
    { platform::photos::Library made(folder); }
    // The refusals cover both form and calendar: 2023-02-29 fails where 2024-02-29 passes below,
    // since only 2024 is a leap year, and 2024-003 fails although 2024-3 passes.
    for (const std::string date : {"abc", "2024-02-30", "2023-02-29", "2024-13", "2024-00", "0", "0000", "99999",
                                   "2024-3x", "2024-03-", "2024--03", "2024-03-01-02", "-2024", "2024-003"}) {
        SCOPED_TRACE(date);
        auto r = run({"--search", folder.string(), "--date", date});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "bench_search: date is YYYY[-MM[-DD]] of a day that exists, not " + date + "\n");
        EXPECT_EQ(r.out, "");
    }
    for (const std::string date : {"2024", "2024-3", "2024-02-29", "2024-12-31"}) {
        SCOPED_TRACE(date);
        auto r = run({"--search", folder.string(), "--date", date});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, "0 results\n");
    }
}

}  // namespace
}  // namespace quillmere::testing
