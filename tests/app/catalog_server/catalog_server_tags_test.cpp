// Folder tags and colours through real mailboxes, and dates of collections the application made.
#include <gtest/gtest.h>

#include "platform/core/property_list.hpp"
#include "platform/core/system_version.hpp"
#include "shared/folder_tag_store.hpp"
#include "server_test_support.hpp"

namespace quillmere::testing {
namespace {

// Sets folder tags and colours by sending requests to a running server, then compares three views
// of the result: the tag data in the reply, the file that FolderTagStore keeps for the folder, and
// the server's current anchor. A write that takes effect must show in all three, and a refused one
// must leave no file. Tests read the anchor before they send, because only a difference from that
// value proves that a change was published. The last test calls the server directly and reads the
// dates back from album-writes.json.
class TagsTest : public CatalogServerFixture {
protected:
    // The path comes from the store itself, so the tests do not repeat its naming. A read that
    // fails for whatever reason gives nullopt, which the tests take as "no tag file".
    std::optional<std::string> tagFile(const PhotoFolder& folder) {
        auto data = platform::readFile(FolderTagStore(bridge_).fileURL(folder));
        if (!data) return std::nullopt;
        return *data;
    }
    // Missing data and data that does not parse both give an empty list. An empty result therefore
    // does not prove that a file exists; check tagFile() as well where that matters.
    static std::vector<std::string> tags(const std::optional<platform::Bytes>& data) {
        if (!data) return {};
        return platform::readStringArrayPropertyList(*data).valueOr({});
    }
};

TEST_F(TagsTest, ClearColourKeepsTheUserTagsAndPublishes) {
    const PhotoFolder album = PhotoFolder::album(createAlbum("Praha"));
    const std::string green = *FinderFolderColor(FinderFolderColor::green).tag();
    // Written through the store before the server starts and before the anchor is read, so the
    // anchor can differ later only through the requests sent below.
    ASSERT_TRUE(FolderTagStore(bridge_).save(platform::writeStringArrayPropertyList({"Práce", green}), album).ok());
    startServer();
    const std::string anchor = server().currentAnchor();

    // Clearing takes out the colour tag alone: {"Práce", green} becomes {"Práce"}.
    auto reply = send(catalog_request::SetFolderColor{album.itemIdentifier(), FinderFolderColor::clear});
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(tags(reply->records[0].tagData), std::vector<std::string>{"Práce"});
    // A missing file becomes empty bytes here, so it fails the comparison instead of throwing.
    EXPECT_EQ(tags(platform::toBytes(tagFile(album).value_or(""))), std::vector<std::string>{"Práce"});
    EXPECT_NE(server().currentAnchor(), anchor);

    // The colour is written whenever it is asked for; the change log names the folder.
    auto red = send(catalog_request::SetFolderColor{album.itemIdentifier(), FinderFolderColor::red});
    ASSERT_TRUE(red.ok());
    EXPECT_EQ(colorFromTagData(red->records[0].tagData), std::optional<FinderFolderColor>(FinderFolderColor::red));
    // The anchor predates both colour requests, yet one record is expected: a folder changed twice
    // since an anchor is reported once.
    auto changes = send(catalog_request::Changes{"working-set", anchor});
    ASSERT_TRUE(changes.ok());
    ASSERT_EQ(changes->records.size(), 1u);
    EXPECT_EQ(changes->records[0].identifier, album.itemIdentifier());
}

TEST_F(TagsTest, RefusedFoldersAndSizes) {
    const PhotoFolder album = PhotoFolder::album(createAlbum("Praha"));
    startServer();
    struct Case {
        CatalogRequest request;
        std::string domain;
        long code;
    };
    // Root exists but may not be written, so it gives a permission error, while the working set is
    // no item at all. The size case is one byte over the limit on an album that would otherwise
    // accept it, so only the size can cause the refusal.
    const Case cases[] = {
        {catalog_request::SetFolderColor{"root", FinderFolderColor::red}, std::string(platform::kCocoaErrorDomain),
         platform::cocoa_error::fileWriteNoPermission},
        {catalog_request::SetFolderColor{"working-set", FinderFolderColor::red},
         std::string(platform::kFileProviderErrorDomain), platform::fp_error::noSuchItem},
        {catalog_request::SetFolderTags{"root", platform::Bytes{}, std::nullopt}, std::string(platform::kCocoaErrorDomain),
         platform::cocoa_error::fileWriteNoPermission},
        {catalog_request::SetFolderTags{"working-set", std::nullopt, std::nullopt},
         std::string(platform::kFileProviderErrorDomain), platform::fp_error::noSuchItem},
        {catalog_request::SetFolderTags{album.itemIdentifier(), platform::Bytes(kMaxFolderTagDataBytes + 1, 'x'),
                                        std::nullopt},
         std::string(platform::kCocoaErrorDomain), platform::cocoa_error::fileWriteUnknown},
        {catalog_request::SetFolderColor{"album:bm8tc3VjaA==", FinderFolderColor::red},
         std::string(platform::kFileProviderErrorDomain), platform::fp_error::noSuchItem},
    };
    for (const Case& c : cases) {
        // The trace is cut to 80 characters because the oversized case would otherwise print its
        // whole payload.
        SCOPED_TRACE(encodeCatalogRequest(c.request).substr(0, 80));
        auto reply = send(c.request);
        ASSERT_FALSE(reply.ok());
        EXPECT_TRUE(reply.error().is(c.domain, c.code)) << reply.error().domain << " " << reply.error().code;
    }
    // The album is a valid target, so this catches tag data that was written before its size was
    // checked.
    EXPECT_FALSE(tagFile(album));
    EXPECT_FALSE(tagFile(PhotoFolder::root()));

    // Exactly the largest size is stored.
    const platform::Bytes largest(kMaxFolderTagDataBytes, 'x');
    // The same filler as in the refused case with one byte less, so the limit itself is inclusive.
    auto stored = send(catalog_request::SetFolderTags{album.itemIdentifier(), largest, std::nullopt});
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->records[0].tagData, largest);
}

TEST_F(TagsTest, SetFolderTagsWritesOnlyChanges) {
    const PhotoFolder album = PhotoFolder::album(createAlbum("Praha"));
    startServer();
    const std::string id = album.itemIdentifier();
    const std::string start = server().currentAnchor();

    // Asking for no tags on a folder that has no file still counts as a change: the file is
    // created and the anchor moves. Only the identical second request finds nothing to write.
    auto first = send(catalog_request::SetFolderTags{id, std::nullopt, std::nullopt});
    ASSERT_TRUE(first.ok()) << first.error().message;
    EXPECT_TRUE(tags(first->records[0].tagData).empty());
    ASSERT_TRUE(tagFile(album));
    const std::string afterFirst = server().currentAnchor();
    EXPECT_NE(afterFirst, start);

    auto again = send(catalog_request::SetFolderTags{id, std::nullopt, std::nullopt});
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(server().currentAnchor(), afterFirst);

    // Finder's own data is stored as sent, colour tags included.
    const std::string blue = *FinderFolderColor(FinderFolderColor::blue).tag();
    const platform::Bytes data = platform::writeStringArrayPropertyList({"Rodina", blue});
    // The version is read from the item after the two requests above, so it is current and the
    // write passes the version check.
    auto set = send(catalog_request::SetFolderTags{id, data, item(id).metadataVersion()});
    ASSERT_TRUE(set.ok()) << set.error().message;
    EXPECT_EQ(set->records[0].tagData, data);
    // Compares raw bytes, not decoded tags, so data that was parsed and written anew in another
    // form would fail.
    EXPECT_EQ(tagFile(album), platform::toString(data));
}

TEST_F(TagsTest, StaleMetadataVersionIsRefusedOnNewerSystems) {
    const PhotoFolder album = PhotoFolder::album(createAlbum("Praha"));
    startServer();
    const platform::Bytes data = platform::writeStringArrayPropertyList({"Rodina"});
    const platform::Bytes stale(32, 1);

    auto refused = send(catalog_request::SetFolderTags{album.itemIdentifier(), data, stale});
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().is(platform::kFileProviderErrorDomain, platform::fp_error::versionNoLongerAvailable));
    EXPECT_FALSE(tagFile(album));

    // The request that was just refused is repeated unchanged, so the system version alone decides
    // the outcome.
    platform::setSystemMajorVersionForTesting(15);
    auto applied = send(catalog_request::SetFolderTags{album.itemIdentifier(), data, stale});
    // Reset before the assertion, since a failing ASSERT leaves the test at once and the override
    // would stay set for later tests.
    platform::setSystemMajorVersionForTesting(std::nullopt);
    ASSERT_TRUE(applied.ok()) << applied.error().message;
    EXPECT_EQ(tagFile(album), platform::toString(data));
}

TEST_F(TagsTest, AlbumNewerThanTheCachedTreeIsFound) {
    startServer();
    // The tree is cached by a listing; the album comes after it.
    ASSERT_TRUE(send(catalog_request::Page{"albums", 0, std::nullopt}).ok());
    const PhotoFolder album = PhotoFolder::album(createAlbum("Nové"));
    auto reply = send(catalog_request::SetFolderTags{album.itemIdentifier(), std::nullopt, std::nullopt});
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(reply->records[0].filename, "Nové");
}

TEST_F(TagsTest, ObservedCollectionIsDatedAndPublished) {
    const std::string folder = createFolder("Cesty");
    const std::string album = createAlbum("Praha", {}, folder);
    startServer();
    const std::string anchor = server().currentAnchor();

    server().recordObservedCollectionChange(PhotoFolder::album(album), {PhotoFolder::albumFolder(folder)});
    EXPECT_NE(server().currentAnchor(), anchor);
    // An unreadable or damaged file falls back to a record without dates, which the assertions
    // below then report.
    const AlbumWrites writes =
        decodeAlbumWrites(platform::readFile(bridge_ / "album-writes.json").valueOr("{}")).valueOr(AlbumWrites{});
    const auto albumDates = writes.datesForFolder(PhotoFolder::album(album));
    const auto folderDates = writes.datesForFolder(PhotoFolder::albumFolder(folder));
    ASSERT_TRUE(albumDates && albumDates->created && albumDates->modified);
    ASSERT_TRUE(folderDates && folderDates->modified);
    // The parent folder existed before, so it gets a modification date only. That date equals the
    // album's creation date, which means that one moment is used for both.
    EXPECT_FALSE(folderDates->created);
    EXPECT_EQ(*folderDates->modified, *albumDates->created);

    // A parent that is no album or album folder gets no date.
    const std::string top = createAlbum("Top");
    server().recordObservedCollectionChange(PhotoFolder::album(top), {PhotoFolder::albums()});
    const AlbumWrites after =
        decodeAlbumWrites(platform::readFile(bridge_ / "album-writes.json").valueOr("{}")).valueOr(AlbumWrites{});
    EXPECT_FALSE(after.datesForFolder(PhotoFolder::albums()));
    EXPECT_TRUE(after.datesForFolder(PhotoFolder::album(top)));
}

}  // namespace
}  // namespace quillmere::testing
