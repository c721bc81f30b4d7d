/*
 * Checks how a folder colour is kept as one string in a property list of tags: a fixed prefix, the
 * Czech colour name, a line feed and a digit. settingColor takes the old list, drops every string
 * with the prefix and adds the new colour, while colorFromTagData reads the colour back. Both are
 * run on absent, valid and malformed data, and both treat data they cannot read as an empty list
 * of tags. Expected tags are spelled out through colorTag and not through the colour's own tag(),
 * so an error there is not repeated in the expectations.
 */
#include "shared/finder_folder_color.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "platform/core/property_list.hpp"
#include "platform/core/text.hpp"

namespace quillmere {
namespace {

using platform::Bytes;

std::string colorTag(std::string_view czechName, int digit) {
    return std::string(kColorTagPrefix) + std::string(czechName) + "\n" + std::to_string(digit);
}

Bytes plist(const std::vector<std::string>& tags) { return platform::writeStringArrayPropertyList(tags); }

// A value-returning function cannot use a fatal assertion, so an unreadable list is recorded as a
// failure and an empty list is returned in place of a dereference.
std::vector<std::string> tagsOf(const Bytes& data) {
    auto tags = platform::readStringArrayPropertyList(data);
    EXPECT_TRUE(tags);
    return tags ? *tags : std::vector<std::string>{};
}

// The body is inserted as it stands, without escaping, so callers can pass broken or nested
// elements.
Bytes xml(std::string_view body) {
    return platform::toBytes(std::string(R"(<?xml version="1.0" encoding="UTF-8"?>)"
                                         R"(<plist version="1.0">)") +
                             std::string(body) + "</plist>");
}

// Inputs that are not an array of strings within the size limit.
std::vector<Bytes> hostileTagData() {
    // Several inputs hold a proper blue tag inside the wrong shape, so a reader that gathered
    // strings wherever it found them would report blue and fail. In the mixed array, one integer
    // is enough to refuse the whole list.
    std::vector<Bytes> inputs{
        platform::toBytes("not a property list"),
        platform::toBytes("bplist00"),
        platform::toBytes(std::string("bplist00") + std::string(40, '\xff')),
        xml("<dict><key>a</key><string>b</string></dict>"),
        xml("<array><string>Práce</string><integer>4</integer></array>"),
        xml("<array><array><string>" + colorTag("Modrá", 4) + "</string></array></array>"),
        xml("<string>" + colorTag("Modrá", 4) + "</string>"),
        xml("<array><string>" + colorTag("Modrá", 4) + "</string>"),  // unterminated
        Bytes(9000, 0),
    };
    // A valid list with a colour tag, but larger than the limit.
    std::vector<std::string> many;
    // The blue tag comes after a thousand others, so only the size limit keeps it from being
    // found. The size check below makes the case fail openly if the limit is ever raised past it.
    for (int i = 0; i < 1000; ++i) many.push_back("štítek " + std::to_string(i));
    many.push_back(colorTag("Modrá", 4));
    inputs.push_back(plist(many));
    EXPECT_GT(inputs.back().size(), platform::kMaxTagDataBytes);
    // A valid binary list cut short.
    Bytes truncated = plist({colorTag("Modrá", 4), "Práce"});
    // Cuts into the 32-byte trailer that ends a binary property list, so the reader no longer
    // finds it where it expects.
    truncated.resize(truncated.size() - 5);
    inputs.push_back(truncated);
    // The same with a trailer whose offsets point far outside the data.
    Bytes corruptTrailer = plist({colorTag("Modrá", 4)});
    // The last 24 bytes of the trailer are three 64-bit numbers: the object count, the top object
    // and the position of the offset table. Filling them with 0xFF makes each one enormous while
    // the header and the objects stay intact.
    for (std::size_t i = corruptTrailer.size() - 24; i < corruptTrailer.size(); ++i) corruptTrailer[i] = 0xFF;
    inputs.push_back(corruptTrailer);
    return inputs;
}

TEST(FinderFolderColorTest, RawValuesAndTags) {
    // The order matters: a colour's digit is its position counted from one, so gray is 1, blue is
    // 4 and orange is 7. clear stands last and has no tag.
    const std::vector<std::string> raw{"gray", "green", "purple", "blue", "yellow", "red", "orange", "clear"};
    ASSERT_EQ(FinderFolderColor::allCases().size(), raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        EXPECT_EQ(FinderFolderColor::allCases()[i].rawValue(), raw[i]);
        EXPECT_EQ(FinderFolderColor::fromRawValue(raw[i]), FinderFolderColor::allCases()[i]);
    }
    EXPECT_FALSE(FinderFolderColor::fromRawValue("Red"));
    EXPECT_FALSE(FinderFolderColor::fromRawValue(""));
    EXPECT_EQ(FinderFolderColor(FinderFolderColor::gray).tag(), "Quillmere \u00B7 Šedá\n1");
    EXPECT_EQ(FinderFolderColor(FinderFolderColor::orange).tag(), "Quillmere \u00B7 Oranžová\n7");
    EXPECT_FALSE(FinderFolderColor(FinderFolderColor::clear).tag());
}

TEST(FinderFolderColorTest, SettingColorKeepsUserTagsAndReplacesColourTags) {
    const Bytes old = plist({"Práce", colorTag("Zelená", 2)});
    // The user's tag stays first and the new colour follows it; green is gone, so the list never
    // holds two colours.
    auto result = settingColor(old, FinderFolderColor::red);
    ASSERT_TRUE(result);
    EXPECT_EQ(tagsOf(*result), (std::vector<std::string>{"Práce", colorTag("Červená", 6)}));
    // Written as a binary property list.
    EXPECT_EQ(platform::toString(Bytes(result->begin(), result->begin() + 8)), "bplist00");

    // Every tag with the prefix goes, whatever follows it; Finder's own label tags stay.
    const Bytes mixed = plist({std::string(kColorTagPrefix) + "cokoli", "Šedá\n1", colorTag("Modrá", 4), "Doma"});
    // Four tags go in and two come out in their old order. The one with an unknown name after the
    // prefix is removed as well, and clear adds nothing in its place.
    auto cleared = settingColor(mixed, FinderFolderColor::clear);
    ASSERT_TRUE(cleared);
    EXPECT_EQ(tagsOf(*cleared), (std::vector<std::string>{"Šedá\n1", "Doma"}));
}

TEST(FinderFolderColorTest, SettingColorOnNoTagData) {
    // Absent data and data of zero length must behave alike.
    for (const std::optional<Bytes>& none : {std::optional<Bytes>(), std::optional<Bytes>(Bytes{})}) {
        auto clear = settingColor(none, FinderFolderColor::clear);
        ASSERT_TRUE(clear);
        EXPECT_FALSE(clear->empty());  // the list of no tags, not nothing
        EXPECT_TRUE(tagsOf(*clear).empty());
        auto blue = settingColor(none, FinderFolderColor::blue);
        ASSERT_TRUE(blue);
        EXPECT_EQ(tagsOf(*blue), std::vector<std::string>{colorTag("Modrá", 4)});
    }
}

TEST(FinderFolderColorTest, ColourFromTagData) {
    struct Case {
        std::vector<std::string> tags;
        std::optional<FinderFolderColor> expected;
    };
    // The first case shows both rules of the search: a prefixed tag with an unknown name is
    // skipped, and of the known colours the earliest wins, yellow before red. Name and digit must
    // match together, so blue's name with 5, the digit of yellow, is no colour.
    const std::vector<Case> cases{
        {{std::string(kColorTagPrefix) + "Duhová\n9", colorTag("Žlutá", 5), colorTag("Červená", 6)},
         FinderFolderColor::yellow},
        {{"Šedá\n1"}, std::nullopt},  // Finder's own label, not this system's colour
        {{"Práce"}, std::nullopt},
        {{}, std::nullopt},
        {{colorTag("Modrá", 5)}, std::nullopt},  // wrong digit
        {{"Práce", colorTag("Fialová", 3)}, FinderFolderColor::purple},
        // Decomposed letters are the same text as the precomposed ones.
        {{platform::toNfd(colorTag("Šedá", 1))}, FinderFolderColor::gray},
    };
    for (const Case& c : cases) {
        // front() must not be called on an empty list, and one of the cases has no tags.
        SCOPED_TRACE(c.tags.empty() ? std::string("(none)") : c.tags.front());
        EXPECT_EQ(colorFromTagData(plist(c.tags)), c.expected);
    }
    EXPECT_FALSE(colorFromTagData(std::nullopt));
    EXPECT_FALSE(colorFromTagData(Bytes{}));
    // Any property-list encoding is read.
    EXPECT_EQ(colorFromTagData(xml("<array><string>" + colorTag("Modrá", 4) + "</string></array>")),
              FinderFolderColor::blue);
}

// Setting a colour succeeds even when the old data cannot be read. The result then holds only the
// new tag, and nothing from the old data is carried over.
TEST(FinderFolderColorTest, HostileTagDataReadsAsNoTags) {
    for (const Bytes& input : hostileTagData()) {
        SCOPED_TRACE(testing::Message() << input.size() << " bytes");
        EXPECT_FALSE(colorFromTagData(input));
        auto result = settingColor(input, FinderFolderColor::green);
        ASSERT_TRUE(result);
        EXPECT_EQ(tagsOf(*result), std::vector<std::string>{colorTag("Zelená", 2)});
    }
}

}  // namespace
}  // namespace quillmere
