/*
 * Drives the formatter directly with a table of format strings, then logs through a Logger into a
 * capture sink to see the formatted text arrive as records. The sink belongs to no single Logger,
 * so the second test puts the old one back before it inspects what was caught.
 */
#include "platform/core/logger.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Logger, FormatsPlaceholdersInOrder) {
    // Arguments come as ready strings and are used in order, whatever the conversion letter. With
    // one argument, "left %s and %s" keeps its second placeholder as text, and an inserted "has %s
    // inside" is not scanned again.
    const struct {
        const char* format;
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {"Catalog %{public}s request failed: %{public}s %{public}ld", {"page", "NSFileProviderErrorDomain", "-1005"},
         "Catalog page request failed: NSFileProviderErrorDomain -1005"},
        {"%s=%d, %ld/%lld %@", {"a", "1", "2", "3", "obj"}, "a=1, 2/3 obj"},
        {"%{public}d%{public}@", {"7", "x"}, "7x"},
        {"secret %{private}s here", {"token"}, "secret <private> here"},
        {"100%% done", {}, "100% done"},
        {"left %s and %s", {"one"}, "left one and %s"},
        {"not a placeholder: % and %y", {}, "not a placeholder: % and %y"},
        {"trailing %", {}, "trailing %"},
        {"%s", {"has %s inside"}, "has %s inside"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(formatLogMessage(c.format, c.args), c.expected);
    }
}

TEST(Logger, CaptureSinkKeepsRecords) {
    auto capture = std::make_shared<CaptureLogSink>();
    auto previous = setLogSink(capture);
    Logger logger("cz.kelvo.quillmere", "catalog");
    logger.error("Catalog %{public}s request failed: %{public}s %{public}ld", std::string("item"), "NSCocoaErrorDomain", 513L);
    logger.debug("count %d", 42);
    // From here on the same logger writes elsewhere: the sink is looked up when a message is
    // logged, not when the Logger is built.
    setLogSink(previous);
    logger.notice("not captured");

    const auto records = capture->records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].subsystem, "cz.kelvo.quillmere");
    EXPECT_EQ(records[0].category, "catalog");
    EXPECT_EQ(records[0].level, LogLevel::error);
    EXPECT_EQ(records[0].message, "Catalog item request failed: NSCocoaErrorDomain 513");
    EXPECT_EQ(records[1].level, LogLevel::debug);
    EXPECT_TRUE(capture->contains("count 42"));
    EXPECT_FALSE(capture->contains("not captured"));
    capture->clear();
    EXPECT_TRUE(capture->records().empty());
}

}  // namespace
}  // namespace platform
