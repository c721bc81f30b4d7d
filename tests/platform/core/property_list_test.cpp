/*
 * Checks the reading and writing of property lists that hold a plain array of strings. Lists are
 * written in the binary form, while the reader takes binary and XML alike. Another structure,
 * cut-off data or too many bytes must end in one and the same decoding error, which
 * expectCorrupted spells out.
 */
#include "platform/core/property_list.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

const char* kXmlHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">";

Bytes xml(const std::string& body) { return toBytes(std::string(kXmlHeader) + body + "</plist>"); }

// A failed ASSERT leaves this helper and not the calling test, so a caller's loop goes on to its
// next case.
void expectCorrupted(const Result<std::vector<std::string>>& r) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().domain, "NSCocoaErrorDomain");
    EXPECT_EQ(r.error().code, 4864);
    EXPECT_EQ(r.error().userInfo.at("DecodingError"), "dataCorrupted");
}

TEST(PropertyList, BinaryRoundTrip) {
    // The values include an embedded newline, an empty string, and an emoji that needs a surrogate
    // pair in UTF-16.
    const std::vector<std::string> values = {"Červená\n6", "Work", "", "日本語 😀"};
    const Bytes data = writeStringArrayPropertyList(values);
    ASSERT_GE(data.size(), 8u);
    EXPECT_EQ(toString(Bytes(data.begin(), data.begin() + 8)), "bplist00");
    auto back = readStringArrayPropertyList(data);
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(*back, values);

    auto empty = readStringArrayPropertyList(writeStringArrayPropertyList({}));
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
}

TEST(PropertyList, ReadsXml) {
    auto r = readStringArrayPropertyList(xml("<array><string>Zelená\n2</string><string>a &amp; b</string></array>"));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, (std::vector<std::string>{"Zelená\n2", "a & b"}));
}

TEST(PropertyList, RefusesAnythingButAnArrayOfStrings) {
    const Bytes good = writeStringArrayPropertyList({"Red\n6", "Blue\n4"});
    // The array with a number fails as a whole; the string before the number is not returned. The
    // garbage case passes its length of 4 explicitly, since its first byte is NUL and would
    // otherwise end the string.
    const struct {
        const char* what;
        Bytes data;
    } cases[] = {
        {"a dictionary", xml("<dict><key>a</key><string>b</string></dict>")},
        {"a string", xml("<string>Red</string>")},
        {"an array with a number", xml("<array><string>a</string><integer>3</integer></array>")},
        {"a nested array", xml("<array><array><string>a</string></array></array>")},
        {"truncated binary", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() - 5))},
        {"binary header only", toBytes("bplist00")},
        {"truncated xml", toBytes(std::string(kXmlHeader) + "<array><string>a")},
        {"empty", Bytes{}},
        {"json", toBytes("[\"a\"]")},
        {"garbage", toBytes(std::string("\x00\x01\x02\xff", 4))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectCorrupted(readStringArrayPropertyList(c.data));
    }
}

TEST(PropertyList, RefusesOversizedData) {
    // 9000 characters push the data over the default limit. The same bytes are read once their
    // exact size is passed as the limit, so the limit is inclusive; one byte less refuses even a
    // small list.
    const Bytes big = writeStringArrayPropertyList({std::string(9000, 'x')});
    ASSERT_GT(big.size(), kMaxTagDataBytes);
    expectCorrupted(readStringArrayPropertyList(big));
    EXPECT_TRUE(readStringArrayPropertyList(big, big.size()).ok());
    const Bytes small = writeStringArrayPropertyList({"abc"});
    expectCorrupted(readStringArrayPropertyList(small, small.size() - 1));
}

// Every prefix and every single-byte change of a valid list is refused or read without harm.
TEST(PropertyList, SurvivesDamagedBinaryData) {
    const Bytes good = writeStringArrayPropertyList({"Red\n6", "Blue\n4", "ř"});
    // n stops at size() - 1, so the complete list is not among the prefixes and each of them must
    // fail.
    for (std::size_t n = 0; n < good.size(); ++n) {
        expectCorrupted(readStringArrayPropertyList(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n))));
    }
    // Starting at 8 keeps the "bplist00" signature intact, so the damaged data still presents
    // itself as binary.
    for (std::size_t i = 8; i < good.size(); ++i) {
        for (std::uint8_t v : {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0x7F}}) {
            Bytes damaged = good;
            // A changed byte can still give a valid list, for example 0x7F in place of a letter in
            // "Red", so no particular result is expected.
            damaged[i] = v;
            (void)readStringArrayPropertyList(damaged);
        }
    }
}

}  // namespace
}  // namespace platform
