/*
 * Covers catalog requests from text to scheduling. A request is a JSON object with exactly one
 * known key, the case name, whose value holds that case's fields; the tests check the exact text,
 * the round trip, what the reader tolerates and how it fails. Each case also maps to a work class,
 * and the last test checks which classes may start beside those already running. Failed decodes
 * are told apart by two entries in the error's userInfo, read by the helpers at the top.
 */
#include "shared/catalog_request.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "shared/catalog_reply.hpp"

namespace quillmere {
namespace {

using namespace catalog_request;

// Gives the readable reason of an error, or an empty string if it has none. It serves both as the
// message of a failed assertion and as a value to compare.
std::string debugDescription(const platform::Error& e) {
    auto it = e.userInfo.find("NSDebugDescription");
    return it == e.userInfo.end() ? std::string() : it->second;
}

std::string decodingKind(const platform::Error& e) {
    auto it = e.userInfo.find("DecodingError");
    return it == e.userInfo.end() ? std::string() : it->second;
}

// Offset zero is written although it is the starting value, because the reader requires the key;
// only the unset anchor is left out.
TEST(CatalogRequestTest, FirstPageIsWrittenWithoutAnchor) {
    const CatalogRequest request = Page{"album:QUJDRC0xMjM0L0wwLzAwMQ==", 0, std::nullopt};
    const std::string expected = R"({"page":{"folder":"album:QUJDRC0xMjM0L0wwLzAwMQ==","offset":0}})";
    EXPECT_EQ(encodeCatalogRequest(request), expected);
    auto decoded = decodeCatalogRequest(expected);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, request);
}

TEST(CatalogRequestTest, EveryCaseRoundTripsAndHasItsWorkClass) {
    const platform::Bytes digest(32, 0xAB);
    struct Case {
        CatalogRequest request;
        std::string_view name;
        CatalogWorkClass::Value workClass;
    };
    // Cases with optional fields appear with and without them, and renameFolder carries an empty
    // byte string, which must not come back as unset. The three classes split as follows: page,
    // changes and item are metadata, original and thumbnail are transfer, and the rest are
    // mutation.
    const std::vector<Case> cases{
        {Page{"library", 128, "anchor-1"}, "page", CatalogWorkClass::metadata},
        {Changes{"working-set", "rev/7"}, "changes", CatalogWorkClass::metadata},
        {Item{"file/library/YQ=="}, "item", CatalogWorkClass::metadata},
        {SetFolderColor{"album:YQ==", FinderFolderColor::orange}, "setFolderColor", CatalogWorkClass::mutation},
        {SetFolderTags{"album:YQ==", platform::Bytes{0, 1, 0xFF}, digest}, "setFolderTags", CatalogWorkClass::mutation},
        {SetFolderTags{"album:YQ==", std::nullopt, std::nullopt}, "setFolderTags", CatalogWorkClass::mutation},
        {CreateFolder{"8F3C-REQ", "albums", "Výlety \"2024\""}, "createFolder", CatalogWorkClass::mutation},
        {RenameFolder{"folder:YQ==", "Nové", platform::Bytes{}}, "renameFolder", CatalogWorkClass::mutation},
        {MoveAsset{"file-2/album:YQ==/Yg==", "album:Yw==", "IMG.heic", digest}, "moveAsset", CatalogWorkClass::mutation},
        {Original{"file/library/Yg==", digest}, "original", CatalogWorkClass::transfer},
        {Original{"file/library/Yg==", std::nullopt}, "original", CatalogWorkClass::transfer},
        {Thumbnail{"file/library/Yg==", 256, -1}, "thumbnail", CatalogWorkClass::transfer},
    };
    for (const Case& c : cases) {
        const std::string text = encodeCatalogRequest(c.request);
        SCOPED_TRACE(text);
        EXPECT_EQ(caseName(c.request), c.name);
        EXPECT_EQ(workClass(c.request), c.workClass);
        const platform::Json json = toJson(c.request);
        // Fatal and exact: a second key beside the case name would make the reader refuse the
        // request.
        ASSERT_EQ(json.size(), 1u);
        EXPECT_TRUE(json.contains(std::string(c.name)));
        // An unset optional must be omitted, not written as null. The search covers the whole
        // text, so it works only while no value in the table contains those four letters.
        EXPECT_EQ(text.find("null"), std::string::npos);
        auto decoded = decodeCatalogRequest(text);
        ASSERT_TRUE(decoded) << debugDescription(decoded.error());
        EXPECT_EQ(*decoded, c.request);
    }
}

TEST(CatalogRequestTest, WireFormOfValues) {
    // The bytes 0xFB 0xFF are chosen because their base64, +/8=, uses both characters that differ
    // in the URL-safe alphabet. It shows that the standard alphabet and padding are used, and that
    // the slash is escaped like any other.
    EXPECT_EQ(encodeCatalogRequest(SetFolderTags{"album:YQ==", platform::Bytes{0xFB, 0xFF}, std::nullopt}),
              R"({"setFolderTags":{"identifier":"album:YQ==","data":"+\/8="}})");
    // The colour travels by name, and clear is a value like the rest, not an absent colour.
    EXPECT_EQ(encodeCatalogRequest(SetFolderColor{"dates", FinderFolderColor::clear}),
              R"({"setFolderColor":{"identifier":"dates","color":"clear"}})");
}

// An unknown key is ignored both beside the case name and inside its fields, null reads as unset,
// and a plain slash equals an escaped one. The page case also lists its fields in another order
// than the writer does.
TEST(CatalogRequestTest, ReadingAcceptsKeyOrderNullsUnknownKeysAndPlainSlashes) {
    const std::vector<std::pair<std::string, CatalogRequest>> cases{
        {R"({"extra":1,"item":{"identifier":"file/library/YQ==","unknown":true}})", Item{"file/library/YQ=="}},
        {R"({"page":{"offset":3,"anchor":null,"folder":"library"}})", Page{"library", 3, std::nullopt}},
        {R"({"original":{"identifier":"a\/b","contentVersion":null}})", Original{"a/b", std::nullopt}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        auto decoded = decodeCatalogRequest(text);
        ASSERT_TRUE(decoded) << debugDescription(decoded.error());
        EXPECT_EQ(*decoded, expected);
    }
}

TEST(CatalogRequestTest, ReadingFailures) {
    struct Case {
        std::string text;
        std::string kind;
        std::string description;  // empty: any
    };
    // Only known case names are counted. An empty object and one with just an unknown key both
    // have none, and page together with item makes two, so all three give this same description.
    const std::string keyCount = "Invalid number of keys found, expected one.";
    // The kind separates a wrong JSON type from an unusable value: offset "0" is a string and
    // gives typeMismatch, while width 1.5 is a number but not a whole one and gives dataCorrupted.
    // Colour names are case-sensitive, so Red is dataCorrupted too. The moveAsset case lacks only
    // its content version, which is required there although original may omit it.
    const std::vector<Case> cases{
        {"{}", "typeMismatch", keyCount},
        {R"({"extra":{}})", "typeMismatch", keyCount},
        {R"({"page":{"folder":"a","offset":0},"item":{"identifier":"b"}})", "typeMismatch", keyCount},
        {"[]", "typeMismatch", ""},
        {R"("page")", "typeMismatch", ""},
        {R"({"item":"file"})", "typeMismatch", ""},
        {R"({"item":{}})", "keyNotFound", ""},
        {R"({"page":{"folder":"a"}})", "keyNotFound", ""},
        {R"({"page":{"folder":"a","offset":"0"}})", "typeMismatch", ""},
        {R"({"thumbnail":{"identifier":"a","width":1.5,"height":1}})", "dataCorrupted", ""},
        {R"({"moveAsset":{"identifier":"a","parent":"b","filename":"c"}})", "keyNotFound", ""},
        {R"({"setFolderTags":{"identifier":"a","data":"not base64"}})", "dataCorrupted", ""},
        {R"({"setFolderColor":{"identifier":"a","color":"Red"}})", "dataCorrupted", ""},
        {R"({"page":)", "dataCorrupted", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto decoded = decodeCatalogRequest(c.text);
        ASSERT_FALSE(decoded);
        EXPECT_TRUE(platform::isDecodingError(decoded.error()));
        EXPECT_EQ(decodingKind(decoded.error()), c.kind);
        if (!c.description.empty()) {
            EXPECT_EQ(debugDescription(decoded.error()), c.description);
        }
    }
}

// The rows agree with four limits: six requests in all, one mutation, three transfers, and a sixth
// place that only a mutation may take. With five metadata requests running, a mutation may still
// start but nothing else; with one mutation, three transfers and one metadata request, also five,
// nothing may.
TEST(CatalogWorkClassTest, Admission) {
    using W = CatalogWorkClass;
    struct Case {
        std::vector<CatalogWorkClass> running;
        // Whether one more request of that class may start while those in the list are running.
        bool mutation, metadata, transfer;
    };
    const std::vector<Case> cases{
        {{}, true, true, true},
        {{W::metadata, W::metadata, W::metadata, W::metadata, W::metadata}, true, false, false},
        {{W::metadata, W::metadata, W::metadata, W::metadata, W::metadata, W::mutation}, false, false, false},
        {{W::metadata, W::metadata, W::metadata, W::metadata, W::metadata, W::metadata}, false, false, false},
        {{W::transfer, W::transfer, W::transfer, W::metadata}, true, true, false},
        {{W::transfer, W::transfer, W::metadata}, true, true, true},
        {{W::mutation}, false, true, true},
        {{W::mutation, W::transfer, W::transfer, W::transfer, W::metadata}, false, false, false},
        {{W::transfer, W::transfer, W::transfer, W::metadata, W::metadata}, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "running " << c.running.size());
        EXPECT_EQ(canStart(c.running, W::mutation), c.mutation);
        EXPECT_EQ(canStart(c.running, W::metadata), c.metadata);
        EXPECT_EQ(canStart(c.running, W::transfer), c.transfer);
    }
    EXPECT_EQ(CatalogWorkClass(W::mutation).rawValue(), "mutation");
    EXPECT_EQ(CatalogWorkClass(W::metadata).rawValue(), "metadata");
    EXPECT_EQ(CatalogWorkClass(W::transfer).rawValue(), "transfer");
}

}  // namespace
}  // namespace quillmere
