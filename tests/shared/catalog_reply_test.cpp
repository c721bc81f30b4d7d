#include "shared/catalog_reply.hpp"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

std::string decodingKind(const platform::Error& e) {
    auto it = e.userInfo.find("DecodingError");
    return it == e.userInfo.end() ? std::string() : it->second;
}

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
    const std::string expected =
        R"({"records":[{"identifier":"file\/album:QUJDRC0xMjM0L0wwLzAwMQ==\/RUY1Ni03ODkwL0wwLzAwMQ==",)"
        R"("parent":"album:QUJDRC0xMjM0L0wwLzAwMQ==","filename":"IMG_0001 · 3f2a9c04b1d7e865.heic",)"
        R"("type":"public.heic","created":756012345.25,"modified":756098765.5,"documentSize":2483615}],)"
        R"("hasPayload":false})";
    EXPECT_EQ(encodeCatalogReply(reply), expected);
    auto decoded = decodeCatalogReply(expected);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, reply);
}

TEST(CatalogReplyTest, AllFieldsRoundTrip) {
    CatalogRecord folder;
    folder.identifier = "folder:YQ==";
    folder.parent = "albums";
    folder.filename = "Výlety";
    folder.type = "public.folder";
    folder.modified = platform::dateFromSecondsSinceReferenceDate(-12.125);
    folder.tagData = platform::Bytes{0, 0xFF, 0x10};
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

TEST(CatalogReplyTest, EmptyRecordListIsWritten) {
    EXPECT_EQ(encodeCatalogReply(CatalogReply{}), R"({"records":[],"hasPayload":false})");
}

TEST(CatalogReplyTest, FailureReplyCarriesDomainCodeAndMessage) {
    platform::Error error = platform::noSuchItemError("file/library/YQ==");
    error.message = "Položka neexistuje.";
    const CatalogReply reply = CatalogReply::failed(error);
    const std::string text = encodeCatalogReply(reply);
    EXPECT_EQ(text, R"({"records":[],"hasPayload":false,"failure":{"domain":"NSFileProviderErrorDomain",)"
                    R"("code":-1005,"message":"Položka neexistuje."}})");

    auto decoded = decodeCatalogReply(text);
    ASSERT_TRUE(decoded);
    ASSERT_TRUE(decoded->failure);
    const platform::Error received = decoded->failure->nsError();
    EXPECT_TRUE(received.is(platform::kFileProviderErrorDomain, platform::fp_error::noSuchItem));
    EXPECT_EQ(received.message, "Položka neexistuje.");
    EXPECT_TRUE(received.userInfo.empty());
}

TEST(CatalogReplyTest, ReadingFailures) {
    struct Case {
        std::string text;
        std::string kind;
    };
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
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decodingKind(decoded.error()), c.kind);
    }
}

}  // namespace
}  // namespace quillmere
