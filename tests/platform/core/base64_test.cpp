/*
 * Checks Base64 in both directions, including the strictness of the decoder.
 */
#include "platform/core/base64.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Base64, EncodesWithPaddingAndDecodesBack) {
    const struct { const char* plain; const char* encoded; } cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(base64Encode(std::string_view(c.plain)), c.encoded);
        auto decoded = base64Decode(c.encoded);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(toString(*decoded), c.plain);
    }
}

TEST(Base64, RefusesAnythingButCanonicalPaddedText) {
    // Wrong padding, white space, the URL alphabet and trailing text are all refused. "Zh==" has
    // stray bits after its only byte; a lenient decoder would read it as "f", just like "Zg==".
    for (const char* bad : {"Zg", "Zg=", "Zm9", "Z===", "Zg==Zg==", "Zm 9v", "Zm9v\n", "Zm9_", "Zm9-", "Zh==", "Zm9=x"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(base64Decode(bad).has_value());
    }
}

}  // namespace
}  // namespace platform
