/*
 * Pins the JSON text of a catalog reply from both sides. The exact-text tests fix key order,
 * escaping and which members are left out, and the round-trip tests check that a decoded reply
 * equals the one encoded. Two further tests hold the direct reader and writer to a slower
 * reference: jsonParse with catalogReplyFromJson for reading, toJson with jsonDump for writing.
 * The tests share no state, only small helpers that build a sample record and pick the kind out of
 * a decoding error. A change to the wire form has to be made on both paths, or the comparisons
 * fail.
 */
#include "shared/catalog_reply.hpp"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

// Looks the kind up in userInfo. An error without that entry gives an empty string, which matches
// none of the expected kinds, so a failure of another sort shows up as a plain mismatch.
std::string decodingKind(const platform::Error& e) {
    auto it = e.userInfo.find("DecodingError");
    return it == e.userInfo.end() ? std::string() : it->second;
}

// A file record with tagData and edits left unset, so texts built from it also show that those two
// keys are omitted. The fractions .25 and .5 are exact in binary, so the dates print in short form
// and compare equal after a round trip.
CatalogRecord sampleFile() {
    CatalogRecord record;
    record.identifier = "file/album:QUJDRC0xMjM0L0wwLzAwMQ==/RUY1Ni03ODkwL0wwLzAwMQ==";
    record.parent = "album:QUJDRC0xMjM0L0wwLzAwMQ==";
    record.filename = "IMG_0001 · 3f2a9c04b1d7e865.heic";
    record.type = "public.heic";
    record.created = platform::dateFromSecondsSinceReferenceDate(756012345.25);
    record.modified = platform::dateFromSecondsSinceReferenceDate(756098765.5);
    record.documentSize = 2483615;
    return record;
}

TEST(CatalogReplyTest, OneFileRecordWithoutFurtherPages) {
    CatalogReply reply;
    reply.records.push_back(sampleFile());
    // The text fixes several rules at once: slashes are written as \/, the non-ASCII dot stays as
    // raw UTF-8, and unset nextOffset, anchor and failure are left out instead of written as null.
    // hasPayload is written even when false, because the reader requires it.
    const std::string expected =
        R"({"records":[{"identifier":"file\/album:QUJDRC0xMjM0L0wwLzAwMQ==\/RUY1Ni03ODkwL0wwLzAwMQ==",)"
        R"("parent":"album:QUJDRC0xMjM0L0wwLzAwMQ==","filename":"IMG_0001 · 3f2a9c04b1d7e865.heic",)"
        R"("type":"public.heic","created":756012345.25,"modified":756098765.5,"documentSize":2483615}],)"
        R"("hasPayload":false})";
    EXPECT_EQ(encodeCatalogReply(reply), expected);
    // Decoding starts from the literal and not from the encoder's output, so the reader is still
    // checked on its own when the comparison above has failed.
    auto decoded = decodeCatalogReply(expected);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, reply);
}

// The two records together set every optional record field: created and documentSize come from the
// file, tagData and edits from the folder. The failure member stays unset here and has a test of
// its own.
TEST(CatalogReplyTest, AllFieldsRoundTrip) {
    CatalogRecord folder;
    folder.identifier = "folder:YQ==";
    folder.parent = "albums";
    folder.filename = "Výlety";
    folder.type = "public.folder";
    // A moment 12.125 seconds before the reference date, so the sign has to survive. An eighth is
    // exact in binary, which lets the equality check below be strict.
    folder.modified = platform::dateFromSecondsSinceReferenceDate(-12.125);
    // A zero byte and 0xFF could not travel as plain text. They go as base64, where these three
    // bytes become AP8Q.
    folder.tagData = platform::Bytes{0, 0xFF, 0x10};
    // Two flags in one value: both must come back from the single number that is written.
    folder.edits = CollectionEdits::addCollections | CollectionEdits::rename;

    CatalogReply reply;
    reply.records = {sampleFile(), folder};
    reply.nextOffset = 128;
    reply.anchor = "QW5jaG9y";
    reply.hasPayload = true;
    auto decoded = decodeCatalogReply(encodeCatalogReply(reply));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, reply);
}

// Encodes a record on its own, outside a reply. An unset optional must leave no key at all, and
// reading the text back must leave those fields unset instead of giving them defaults.
TEST(CatalogReplyTest, RecordWithoutOptionalsHasOnlyItsTextKeys) {
    CatalogRecord record;
    record.identifier = "albums";
    record.parent = "root";
    record.filename = "Alba";
    record.type = "public.folder";
    const std::string text = encodeCatalogRecord(record);
    EXPECT_EQ(text, R"({"identifier":"albums","parent":"root","filename":"Alba","type":"public.folder"})");
    auto decoded = decodeCatalogRecord(text);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, record);
}

// The empty list has to be written as [] because the reader answers keyNotFound for a reply
// without records.
TEST(CatalogReplyTest, EmptyRecordListIsWritten) {
    EXPECT_EQ(encodeCatalogReply(CatalogReply{}), R"({"records":[],"hasPayload":false})");
}

TEST(CatalogReplyTest, FailureReplyCarriesDomainCodeAndMessage) {
    platform::Error error = platform::noSuchItemError("file/library/YQ==");
    // Replaces the message with non-ASCII text, so the check below also shows that it passes
    // through as raw UTF-8.
    error.message = "Položka neexistuje.";
    const CatalogReply reply = CatalogReply::failed(error);
    const std::string text = encodeCatalogReply(reply);
    // A failed reply is still a complete one: it keeps the two required members, with an empty
    // list and false, and adds the failure object after them.
    EXPECT_EQ(text, R"({"records":[],"hasPayload":false,"failure":{"domain":"NSFileProviderErrorDomain",)"
                    R"("code":-1005,"message":"Položka neexistuje."}})");

    auto decoded = decodeCatalogReply(text);
    ASSERT_TRUE(decoded);
    ASSERT_TRUE(decoded->failure);
    // Rebuilds an error from the failure object. Only domain, code and message are on the wire, so
    // userInfo comes back empty whatever the original error held.
    const platform::Error received = decoded->failure->nsError();
    EXPECT_TRUE(received.is(platform::kFileProviderErrorDomain, platform::fp_error::noSuchItem));
    EXPECT_EQ(received.message, "Položka neexistuje.");
    EXPECT_TRUE(received.userInfo.empty());
}

// Fixes which kind of error each malformed reply gives, since callers can tell a missing member
// from one of the wrong type.
TEST(CatalogReplyTest, ReadingFailures) {
    struct Case {
        std::string text;
        std::string kind;
    };
    // A required member that is null counts as missing, so null records give keyNotFound while an
    // object in the same place gives typeMismatch. The three failure cases drop message, code and
    // domain in turn, which shows that each of them is required once a failure object is present.
    const std::vector<Case> cases{
        {R"({"hasPayload":false})", "keyNotFound"},
        {R"({"records":[]})", "keyNotFound"},
        {R"({"records":null,"hasPayload":false})", "keyNotFound"},
        {R"({"records":{},"hasPayload":false})", "typeMismatch"},
        {R"({"records":[],"hasPayload":"no"})", "typeMismatch"},
        {R"({"records":[{"identifier":"a","parent":"b","filename":"c"}],"hasPayload":false})", "keyNotFound"},
        {R"({"records":[{"identifier":"a","parent":"b","filename":"c","type":"d","created":"x"}],"hasPayload":false})",
         "typeMismatch"},
        {R"({"records":[],"hasPayload":false,"failure":{"domain":"D","code":1}})", "keyNotFound"},
        {R"({"records":[],"hasPayload":false,"failure":{"domain":"D","message":"m"}})", "keyNotFound"},
        {R"({"records":[],"hasPayload":false,"failure":{"code":1,"message":"m"}})", "keyNotFound"},
        {"[]", "typeMismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto decoded = decodeCatalogReply(c.text);
        // A fatal check, because error() is read next. It ends the whole test, so the cases after
        // a wrongly accepted text are not run.
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decodingKind(decoded.error()), c.kind);
    }
}

// The reply as the document path reads it: what decodeCatalogReply must give for every text.
platform::Result<CatalogReply> decodedThroughTheDocument(std::string_view text) {
    // The whole text is parsed before any member is looked at. A text with both a syntax error and
    // a wrong member therefore reports the syntax error, wherever the two stand, and the direct
    // reader has to give the same answer.
    auto json = platform::jsonParse(text);
    if (!json) return json.error();
    return catalogReplyFromJson(*json);
}

// No outcome is written down for the texts; the document path decides it. A new case needs only
// its text, but a mistake made alike on both paths goes unnoticed here, which is why the tests
// above state their results.
TEST(CatalogReplyTest, EveryTextReadsAsThroughTheDocument) {
    // The four required members without braces, so a case can put further members before or after
    // them. It is a std::string because two literals cannot be joined with +.
    const std::string record = R"("identifier":"i","parent":"p","filename":"f","type":"t")";
    // Most cases are raw strings, where a backslash reaches the reader as a JSON escape. Cases
    // that need an actual tab or a byte such as 0xC0 inside a string use ordinary literals, since
    // a raw string would pass the escape on as characters. Number cases sit at the edges:
    // 18446744073709551615 is 2^64 - 1, above the signed 64-bit range, and 1e400 is beyond a
    // double.
    const std::vector<std::string> texts{
        encodeCatalogReply(CatalogReply{}),
        R"({"records":[{)" + record + R"(,"created":-12.125,"modified":700000000,"documentSize":-1,)"
            R"("tagData":"AP8Q","edits":0}],"nextOffset":512,"anchor":"A","hasPayload":true})",
        // Members it does not know, nested or not, anywhere; null optionals; escapes in strings.
        R"({"extra":{"records":[1,{"x":[]}]},"records":[{"more":[[{}]],)" + record +
            R"(,"created":null,"tagData":null,"edits":null,"v":true}],"nextOffset":null,"anchor":null,)"
            R"("failure":null,"hasPayload":false,"z":"\u00e9\/\n"})",
        R"({"records":[{"identifier":"\u010d\ud83d\ude00","parent":"a\/b","filename":"\"q\"","type":"\\"}],)"
            R"("hasPayload":false})",
        // JSON the reader must take or refuse exactly as the parser does.
        " \t\r\n{ \"records\" : [ { " + record + " } ] , \"hasPayload\" : true } \n",
        R"({"\u0072ecords":[],"hasPayload":false,"x":1,"x":[true,false,null,-0.5e+3,{"":""}]})",
        R"({"records":[{"identifier":"\u0000\ud800\udc00\u00E9\b\f\r\t","parent":"p","filename":"f","type":"t",)"
            R"("created":1E3,"modified":-0,"documentSize":-0}],"hasPayload":false})",
        R"({"records":[{)" + record + R"(,"created":0.1e-2,"modified":123456789.123456789}],"hasPayload":false})",
        "\xEF\xBB\xBF" + encodeCatalogReply(CatalogReply{}),
        R"({"records":[{"identifier":"\ud800","parent":"p","filename":"f","type":"t"}],"hasPayload":false})",
        R"({"records":[{"identifier":"\udc00x","parent":"p","filename":"f","type":"t"}],"hasPayload":false})",
        R"({"records":[{"identifier":"\u12G4","parent":"p","filename":"f","type":"t"}],"hasPayload":false})",
        R"({"records":[{"identifier":"\x","parent":"p","filename":"f","type":"t"}],"hasPayload":false})",
        "{\"records\":[{\"identifier\":\"a\tb\",\"parent\":\"p\",\"filename\":\"f\",\"type\":\"t\"}],\"hasPayload\":false}",
        "{\"records\":[{\"identifier\":\"\xC0\xAF\",\"parent\":\"p\",\"filename\":\"f\",\"type\":\"t\"}],\"hasPayload\":false}",
        "{\"records\":[{\"identifier\":\"\xED\xA0\x80\",\"parent\":\"p\",\"filename\":\"f\",\"type\":\"t\"}],\"hasPayload\":false}",
        "{\"records\":[{\"identifier\":\"\xF4\x90\x80\x80\",\"parent\":\"p\",\"filename\":\"f\",\"type\":\"t\"}],\"hasPayload\":false}",
        "{\"records\":[{\"identifier\":\"\xF0\x9F\x98\x80\xE2\x82\xAC\",\"parent\":\"p\",\"filename\":\"f\",\"type\":\"t\"}],\"hasPayload\":false}",
        R"({"records":[],"nextOffset":01,"hasPayload":false})",
        R"({"records":[],"nextOffset":-,"hasPayload":false})",
        R"({"records":[],"nextOffset":1.,"hasPayload":false})",
        R"({"records":[],"nextOffset":1e,"hasPayload":false})",
        R"({"records":[],"nextOffset":123456789012345678901,"hasPayload":false})",
        R"({"records":[{)" + record + R"(,"created":1e400}],"hasPayload":false})",
        R"({"records":[{)" + record + R"(,"created":-123456789012345678901}],"hasPayload":false})",
        R"({"records":[{)" + record + R"(}],"hasPayload":false,})",
        R"({"records":[{)" + record + R"(,}],"hasPayload":false})",
        R"({"records":[{)" + record + R"(}],,"hasPayload":false})",
        R"({"records":[],"hasPayload":false,"x":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]})",
        R"({"records":[],"hasPayload":false,"x":[1 2]})",
        R"({"records":[],"hasPayload":false,"x":248361e30815,"y":1e-400,"z":123456789012345678901234567890})",
        R"({"records":[],"hasPayload":false,"x":1e-400,"z":-123456789012345678901234567890.5})",
        R"({"records":[],"hasPayload":false,"x":tru})",
        R"({"records":[],"hasPayload":false,"x":{"a" 1}})",
        R"({"records":[],"hasPayload":false,"x":"unterminated})",
        // Forms that only the document path takes, or that fail there.
        R"({"records":[],"nextOffset":128.0,"hasPayload":false})",
        R"({"records":[],"nextOffset":1.5,"hasPayload":false})",
        R"({"records":[],"nextOffset":18446744073709551615,"hasPayload":false})",
        R"({"records":[{)" + record + R"(,"created":18446744073709551615}],"hasPayload":false})",
        R"({"records":[{)" + record + R"(,"documentSize":3.0,"edits":8.0}],"hasPayload":false})",
        R"({"records":[],"hasPayload":false,"failure":{"domain":"D","code":-1005,"message":"m","x":1}})",
        R"({"records":[],"hasPayload":true,"hasPayload":false})",
        R"({"records":[{)" + record + R"(,"type":"u"}],"hasPayload":false})",
        R"({"records":[{)" + record + R"(,"tagData":"%%"}],"hasPayload":false})",
        R"({"records":[{)" + record + R"(,"tagData":5}],"hasPayload":false})",
        R"({"records":[{"identifier":null,"parent":"p","filename":"f","type":"t"}],"hasPayload":false})",
        R"({"records":[{"identifier":"i","parent":"p","filename":"f"}],"hasPayload":false})",
        R"({"records":[null],"hasPayload":false})",
        R"({"records":[[]],"hasPayload":false})",
        R"({"records":[],"hasPayload":null})",
        R"({"records":[],"anchor":7,"hasPayload":false})",
        R"({"records":[]})",
        R"({"records":[],"hasPayload":false} trailing)",
        R"({"records":[],"hasPayload":false)",
        "[]",
        "\"text\"",
        "",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        auto decoded = decodeCatalogReply(text);
        auto expected = decodedThroughTheDocument(text);
        // Fatal, because the branches below read the value or the error of both results, and that
        // is valid only if the two agree on success.
        ASSERT_EQ(decoded.ok(), expected.ok());
        if (decoded) {
            EXPECT_EQ(*decoded, *expected);
        } else {
            // Compares the error objects and not just their kinds, so the direct reader must also
            // fail in the same way as the document path.
            EXPECT_EQ(decoded.error(), expected.error());
        }
    }
}

// Compares only the written text and decodes nothing, so it can use a filename that is not valid
// UTF-8.
TEST(CatalogReplyTest, WrittenAsTheDocumentWouldBeDumped) {
    CatalogRecord odd = sampleFile();
    // Mixes characters that need escaping with ones at the edge of it: slash, quote, backslash, a
    // control character, 0x7F, a lone 0xFF byte and a two-byte letter. The space after \xFF is
    // needed, because a hex escape runs on for as long as hex digits follow.
    odd.filename = "a/b \"c\" \\ \x01\x7f \xFF č";
    odd.created.reset();
    odd.documentSize = -3;
    // Present but empty, which differs from unset. The same holds for the zero edits below: both
    // must be treated just as toJson treats them.
    odd.tagData = platform::Bytes{};
    odd.edits = CollectionEdits{0};
    CatalogReply page;
    // The odd record stands between two ordinary ones, so keys missing from it must not disturb
    // the commas or members of its neighbours.
    page.records = {sampleFile(), odd, sampleFile()};
    page.nextOffset = 640;
    page.anchor = "2F6B0C3E-8D5A-4D2B-9E0F-1A2B3C4D5E6F";
    // Covers a full page, the default reply and a failed one, so that each optional reply member
    // is seen both set and unset.
    for (const CatalogReply& reply : {page, CatalogReply{}, CatalogReply::failed(platform::noSuchItemError("x/y"))}) {
        EXPECT_EQ(encodeCatalogReply(reply), platform::jsonDump(toJson(reply)));
    }
}

}  // namespace
}  // namespace quillmere
