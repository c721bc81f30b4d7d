// The shared test support itself: homes restore what they changed, programs are stopped and report
// their exit, and a private session bus answers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/support/eventually.hpp"
#include "tests/support/programs.hpp"
#include "tests/support/session_bus.hpp"
#include "tests/support/temporary_home.hpp"

namespace quillmere::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(TestSupport, ATemporaryHomeIsPrivateAndLeavesNothingBehind) {
    const char* before = ::getenv("HOME");
    // Copied at once, because later changes to the environment may invalidate the pointer from
    // getenv.
    const std::string oldHome = before ? before : "";
    fs::path root;
    {
        TemporaryHome home;
        root = home.path();
        EXPECT_EQ(::getenv("HOME"), home.home().string());
        EXPECT_EQ(::getenv("XDG_RUNTIME_DIR"), home.runtimeDirectory().string());
        EXPECT_TRUE(fs::is_directory(home.configHome()));
        // The mask leaves only the nine permission bits, which have to be exactly 0700.
        EXPECT_EQ(fs::status(home.runtimeDirectory()).permissions() & fs::perms::all, fs::perms::owner_all);
        // A second change to a variable the home has already set: the restore has to get past the
        // home's own value to the one from before the test.
        home.environment().unset("HOME");
    }
    // An unset HOME and an empty one both count as the empty string here.
    EXPECT_EQ(::getenv("HOME") ? std::string(::getenv("HOME")) : std::string(), oldHome);
    EXPECT_FALSE(fs::exists(root));
}

TEST(TestSupport, ProgramsReportTheirExitAndAreStoppedWhenTheyLinger) {
    TemporaryHome home;
    Program quick = Program::start("/bin/sh", {"-c", "echo hello; exit 3"}, home.path() / "out");
    EXPECT_EQ(quick.wait(10s), 3);
    EXPECT_EQ(readAll(home.path() / "out"), "hello\n");

    // The shell ignores SIGTERM and loops for ever, so stop has to use up its 200 ms grace and
    // fall back to SIGKILL, which gives -1 instead of an exit code.
    Program lingering = Program::start("/bin/sh", {"-c", "trap '' TERM; while :; do sleep 1; done"});
    ASSERT_TRUE(lingering.running());
    EXPECT_EQ(lingering.stop(200ms), -1);  // killed
    EXPECT_FALSE(lingering.running());
}

TEST(TestSupport, APrivateSessionBusAnswers) {
    TemporaryHome home;
    SessionBus bus(home);
    if (!bus.running()) GTEST_SKIP() << bus.problem();
    EXPECT_EQ(::getenv("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    EXPECT_NE(bus.address().find(home.runtimeDirectory().string()), std::string::npos);
    // dbus-send finds the bus through the inherited DBUS_SESSION_BUS_ADDRESS and waits for a
    // reply, so exit code 0 shows that the daemon answers and not merely that it runs.
    Program ping = Program::start("/usr/bin/dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                                         "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"},
                                  "/dev/null");
    EXPECT_EQ(ping.wait(10s), 0);
}

}  // namespace
}  // namespace quillmere::testing
