#include "platform/core/observers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

enum class Field { a, b };

TEST(Observers, NotifiesEachListenerInOrderUntilItIsRemoved) {
    Observers<Field> observers;
    std::vector<std::string> heard;
    const auto first = observers.observe([&](Field f) { heard.push_back(f == Field::a ? "1a" : "1b"); });
    const auto second = observers.observe([&](Field f) { heard.push_back(f == Field::a ? "2a" : "2b"); });
    EXPECT_NE(first, second);
    observers.notify(Field::a);
    observers.unobserve(first);
    observers.notify(Field::b);
    observers.unobserve(second);
    observers.unobserve(second);  // a second time, or an id never handed out, does nothing
    observers.unobserve(999);
    observers.notify(Field::a);
    EXPECT_EQ(heard, (std::vector<std::string>{"1a", "2a", "2b"}));
}

TEST(Observers, ListenersChangingTheRegistryDuringARound) {
    Observers<Field> observers;
    int late = 0, removed = 0, rounds = 0;
    Observers<Field>::Id victim = 0;
    observers.observe([&](Field) {
        ++rounds;
        // One added now hears from the next round on; one removed now still hears this round.
        if (rounds == 1) {
            observers.observe([&](Field) { ++late; });
            observers.unobserve(victim);
        }
    });
    victim = observers.observe([&](Field) { ++removed; });
    observers.notify(Field::a);
    EXPECT_EQ(late, 0);
    EXPECT_EQ(removed, 1);
    observers.notify(Field::b);
    EXPECT_EQ(late, 1);
    EXPECT_EQ(removed, 1);
}

}  // namespace
}  // namespace platform
