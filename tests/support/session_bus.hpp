#pragma once
// A private D-Bus session bus for a test, so that nothing reaches the desktop's own bus.
//
//   quillmere::testing::TemporaryHome home;
//   quillmere::testing::SessionBus bus(home);      // DBUS_SESSION_BUS_ADDRESS names it while it lives
//   if (!bus.running()) GTEST_SKIP() << bus.problem();
//
// The bus is a `dbus-daemon --session` of its own, listening in the home's runtime folder; it is killed
// when the object goes.
#include <sys/types.h>

#include <string>

#include "tests/support/temporary_home.hpp"

namespace quillmere::testing {

class SessionBus {
public:
    explicit SessionBus(TemporaryHome& home);
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    bool running() const { return pid_ > 0; }
    const std::string& address() const { return address_; }
    // Why the bus did not start.
    const std::string& problem() const { return problem_; }

private:
    pid_t pid_ = -1;
    std::string address_;
    std::string problem_;
};

}  // namespace quillmere::testing
