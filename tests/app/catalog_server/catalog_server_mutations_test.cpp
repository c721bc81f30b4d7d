// Finder's changes of the library through real mailboxes: folders created and renamed, files moved
// between albums, and a move interrupted by a crash.
#include <gtest/gtest.h>

#include "platform/core/property_list.hpp"
#include "platform/core/system_version.hpp"
#include "platform/fileprovider/manager/types.hpp"
#include "platform/photos/collection.hpp"
#include "shared/folder_tag_store.hpp"
#include "server_test_support.hpp"

namespace quillmere::testing {
namespace {

// Drives a running server with create, rename and move requests and checks each outcome against
// the reply record, the library and the album-writes.json file in the bridge directory. Helpers
// that build library content usually run before startServer(), and send() then carries one request
// and returns its result. Two kinds of identifier run through the tests: the library's own local
// ones, which library calls take, and item identifiers, which requests and records carry;
// albumId() and folderId() turn the first into the second. MoveTest adds one imported asset and
// three albums on top.
class MutationsTest : public CatalogServerFixture {
protected:
    std::optional<photos::CollectionList> folderList(const std::string& id) {
        return library().fetchCollectionLists({id}).first();
    }
    // Takes a local identifier, not an item identifier; nullopt lists the top level. A given
    // parent must exist, because the result of folderList() is dereferenced unchecked. Albums
    // among the children are left out, and a folder without a title counts as "".
    std::vector<std::string> folderTitlesUnder(const std::optional<std::string>& parent) {
        std::vector<std::string> titles;
        auto children = parent ? library().fetchCollections(*folderList(*parent))
                               : library().fetchTopLevelUserCollections();
        for (const auto& c : children) {
            if (std::holds_alternative<photos::CollectionList>(c)) titles.push_back(localizedTitleOf(c).value_or(""));
        }
        return titles;
    }
    // Reads the file afresh on each call, so it shows what a restarted server would find. A file
    // that cannot be read or decoded gives an empty AlbumWrites.
    AlbumWrites storedWrites() {
        auto decoded = decodeAlbumWrites(platform::readFile(bridge_ / "album-writes.json").valueOr("{}"));
        return decoded.valueOr(AlbumWrites{});
    }
    static std::string albumId(const std::string& local) { return PhotoFolder::album(local).itemIdentifier(); }
    static std::string folderId(const std::string& local) { return PhotoFolder::albumFolder(local).itemIdentifier(); }

    // The request identifier is the key of createdFolders, so sending the same one twice stands
    // for a client's retry and a new one for a separate folder.
    platform::Result<CatalogReply> create(const std::string& requestID, const std::string& parent,
                                          const std::string& name) {
        return send(catalog_request::CreateFolder{requestID, parent, name});
    }
};

// A repeated request identifier must return the folder made the first time. Handled as a new
// request, the retry would fail with a name clash against its own folder.
TEST_F(MutationsTest, CreateFolderOncePerRequestIdentifier) {
    startServer();
    auto first = create("REQ-1", "albums", "Výlety");
    ASSERT_TRUE(first.ok()) << first.error().message;
    ASSERT_EQ(first->records.size(), 1u);
    const CatalogRecord made = first->records[0];
    EXPECT_EQ(made.filename, "Výlety");
    EXPECT_EQ(made.parent, "albums");
    EXPECT_EQ(made.type, "public.folder");
    EXPECT_TRUE(made.created.has_value());
    EXPECT_EQ(folderTitlesUnder(std::nullopt), (std::vector<std::string>{"Výlety"}));
    ASSERT_TRUE(storedWrites().createdFolders.count("REQ-1"));
    // createdFolders holds the folder's local identifier, so it goes through folderId() before it
    // is compared with the record's.
    EXPECT_EQ(folderId(storedWrites().createdFolders["REQ-1"]), made.identifier);

    auto again = create("REQ-1", "albums", "Výlety");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->records[0].identifier, made.identifier);
    EXPECT_EQ(folderTitlesUnder(std::nullopt).size(), 1u);

    // Inside an album folder.
    auto nested = create("REQ-2", made.identifier, "Hory");
    ASSERT_TRUE(nested.ok()) << nested.error().message;
    EXPECT_EQ(nested->records[0].parent, made.identifier);
    // The stored local identifier is what folderTitlesUnder() needs; made.identifier would not do
    // here.
    EXPECT_EQ(folderTitlesUnder(storedWrites().createdFolders["REQ-1"]), (std::vector<std::string>{"Hory"}));
}

// Names are compared under a key that ignores letter case, character width, surrounding spaces and
// the way an accent is composed. "cesty" therefore clashes with "Cesty", and "Le" plus a combining
// accent plus "to" clashes with "Léto".
TEST_F(MutationsTest, FolderNamesClashUnderTheSiblingKey) {
    createFolder("Cesty");
    createFolder("Léto");
    startServer();
    struct Case {
        const char* name;
        long code;
    };
    // The last two names are refused as invalid, not as clashes: no sibling resembles them.
    const Case cases[] = {
        {"cesty", platform::cocoa_error::fileWriteFileExists},
        {"\uFF23\uFF45\uFF53\uFF54\uFF59", platform::cocoa_error::fileWriteFileExists},  // full width
        {"  Cesty  ", platform::cocoa_error::fileWriteFileExists},
        {"Le\u0301to", platform::cocoa_error::fileWriteFileExists},  // decomposed accent
        {"...", platform::cocoa_error::fileWriteInvalidFileName},
        {"   ", platform::cocoa_error::fileWriteInvalidFileName},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter gives each case its own request identifier, so no reply can come from the
        // record of an earlier case.
        auto reply = create("CLASH-" + std::to_string(n++), "albums", c.name);
        ASSERT_FALSE(reply.ok());
        EXPECT_TRUE(reply.error().is(platform::kCocoaErrorDomain, c.code)) << reply.error().code;
    }
    // Accents count: a name that differs in one is no clash.
    EXPECT_TRUE(create("OK", "albums", "Leto").ok());

    // Parents that take no folders.
    for (const char* parent : {"library", "root", "shared-albums", "nonsense"}) {
        SCOPED_TRACE(parent);
        // No folder is called "Nová", so the refusal can come from the parent alone.
        auto reply = create(std::string("P-") + parent, parent, "Nová");
        ASSERT_FALSE(reply.ok());
        EXPECT_TRUE(reply.error().is(platform::kCocoaErrorDomain, platform::cocoa_error::fileWriteNoPermission));
    }
}

// The library change comes first and cannot be undone by a failed save, so the reply stays a
// success and the failure goes to the log.
TEST_F(MutationsTest, CreateIsDoneEvenWhenTheRecordCannotBeWritten) {
    startServer();
    // "album-writes.json" cannot be replaced: a directory holds its name.
    fs::create_directory(bridge_ / "album-writes.json");
    auto first = create("REQ-9", "albums", "Archiv");
    ASSERT_TRUE(first.ok()) << first.error().message;
    EXPECT_EQ(folderTitlesUnder(std::nullopt), (std::vector<std::string>{"Archiv"}));
    EXPECT_TRUE(logged("Album write record could not be saved after a folder was created"));

    // The file cannot answer this retry, as nothing could be written to it. The same folder must
    // still come back, without a second one beside it.
    auto retried = create("REQ-9", "albums", "Archiv");
    ASSERT_TRUE(retried.ok()) << retried.error().message;
    EXPECT_EQ(retried->records[0].identifier, first->records[0].identifier);
    EXPECT_EQ(folderTitlesUnder(std::nullopt).size(), 1u);
}

TEST_F(MutationsTest, RenameFolder) {
    const std::string cesty = createFolder("Cesty");
    createFolder("Hory");
    startServer();
    // Taken before the rename, so that a different anchor afterwards proves the change was
    // published.
    const std::string anchor = server().currentAnchor();

    // A change of letter case only: the folder itself is left out of the comparison.
    auto renamed = send(catalog_request::RenameFolder{folderId(cesty), "CESTY", std::nullopt});
    ASSERT_TRUE(renamed.ok()) << renamed.error().message;
    EXPECT_EQ(renamed->records[0].filename, "CESTY");
    EXPECT_EQ(folderList(cesty)->localizedTitle, std::optional<std::string>("CESTY"));
    EXPECT_NE(server().currentAnchor(), anchor);

    // "hory" differs from the sibling "Hory" in case alone, so renames follow the same comparison
    // as creations.
    auto clash = send(catalog_request::RenameFolder{folderId(cesty), "hory", std::nullopt});
    ASSERT_FALSE(clash.ok());
    EXPECT_EQ(clash.error().code, platform::cocoa_error::fileWriteFileExists);

    // The same name again: no library change, but the tags are stored and the change published.
    const auto token = library().currentChangeToken();
    const platform::Bytes tags = platform::writeStringArrayPropertyList({"Práce"});
    // Read again because the first rename already moved the anchor; a comparison with the older
    // value would pass even if the tags were never published.
    const std::string before = server().currentAnchor();
    auto same = send(catalog_request::RenameFolder{folderId(cesty), "CESTY", tags});
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(library().currentChangeToken(), token);
    EXPECT_EQ(same->records[0].tagData, tags);
    EXPECT_NE(server().currentAnchor(), before);

    // Only album folders can be renamed.
    for (const char* id : {"albums", "library", "root"}) {
        auto refused = send(catalog_request::RenameFolder{id, "X", std::nullopt});
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().code, platform::cocoa_error::fileWriteNoPermission);
    }
}

TEST_F(MutationsTest, RenameIsDoneEvenWhenItsTagsCannotBeStored) {
    const std::string cesty = createFolder("Cesty");
    startServer();
    // One byte over the limit is enough to have the tags refused while the name itself is valid.
    const platform::Bytes oversized(kMaxFolderTagDataBytes + 1, 'x');
    auto renamed = send(catalog_request::RenameFolder{folderId(cesty), "Cestování", oversized});
    ASSERT_TRUE(renamed.ok()) << renamed.error().message;
    EXPECT_EQ(renamed->records[0].filename, "Cestování");
    // The record shows what was stored, not what was asked for: the new name, but no tags.
    EXPECT_FALSE(renamed->records[0].tagData);
    EXPECT_EQ(folderList(cesty)->localizedTitle, std::optional<std::string>("Cestování"));
    EXPECT_TRUE(logged("Folder tags could not be saved after a rename"));
}

// Starts with the asset in A alone, and B and C empty. SetUp() starts no server, so a test can
// first prepare the files that the server reads at its start.
class MoveTest : public MutationsTest {
protected:
    void SetUp() override {
        MutationsTest::SetUp();
        asset_ = importFiles({jpeg("IMG_1.jpg")}).front();
        a_ = createAlbum("A", {asset_});
        b_ = createAlbum("B");
        c_ = createAlbum("C");
    }
    // Asks the server, which must be running, for the identifier it gives the asset in that album.
    std::string inAlbum(const std::string& album) {
        return server().itemIdentifier(asset_, PhotoFolder::album(album));
    }
    // Needs a running server and an identifier it knows: the current record supplies the name and
    // version, so a call without the optional arguments passes both checks. A test overrides one
    // of them to make that check fail.
    platform::Result<CatalogReply> move(const std::string& identifier, const std::string& target,
                                        std::optional<std::string> filename = std::nullopt,
                                        std::optional<platform::Bytes> version = std::nullopt) {
        const CatalogRecord record = item(identifier);
        return send(catalog_request::MoveAsset{identifier, albumId(target), filename.value_or(record.filename),
                                               version.value_or(record.metadataVersion())});
    }
    // Local identifiers throughout; requests need them converted by albumId() or inAlbum().
    std::string asset_, a_, b_, c_;
};

TEST_F(MoveTest, MovedFileKeepsItsIdentifier) {
    startServer();
    const std::string identifier = inAlbum(a_);
    auto moved = move(identifier, b_);
    ASSERT_TRUE(moved.ok()) << moved.error().message;
    EXPECT_EQ(moved->records[0].identifier, identifier);
    EXPECT_EQ(moved->records[0].parent, albumId(b_));
    EXPECT_TRUE(albumMembers(a_).empty());
    EXPECT_EQ(albumMembers(b_), std::vector<std::string>{asset_});
    // The pending move lives only while a move is under way. Left behind, it would be settled
    // again at the next start.
    EXPECT_FALSE(storedWrites().pendingMove);

    // B lists it under the identifier it had in A; the plain identifier in B is not found.
    auto page = send(catalog_request::Page{albumId(b_), 0, std::nullopt});
    ASSERT_TRUE(page.ok());
    ASSERT_EQ(page->records.size(), 1u);
    EXPECT_EQ(page->records[0].identifier, identifier);
    // The form an asset has in an album it was not moved into: "file/", the album's item
    // identifier, "/", then the encoded local identifier. Resolving it here would give one file
    // two identifiers.
    const std::string plainInB = "file/" + albumId(b_) + "/" + encodeLocalIdentifier(asset_);
    EXPECT_FALSE(send(catalog_request::Item{plainInB}).ok());

    // Moved on to C, it keeps it again.
    auto again = move(identifier, c_);
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(again->records[0].identifier, identifier);
    EXPECT_EQ(albumMembers(c_), std::vector<std::string>{asset_});

    // Onto the album that holds it: its record, nothing changed.
    const auto token = library().currentChangeToken();
    // The wrong name and the made-up version do no harm, which shows that a move onto the holding
    // album is answered before either check.
    auto same = move(identifier, c_, "whatever.jpg", platform::Bytes{1, 2, 3});
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(same->records[0].identifier, identifier);
    EXPECT_EQ(library().currentChangeToken(), token);
}

TEST_F(MoveTest, VersionAndNameChecks) {
    startServer();
    const std::string identifier = inAlbum(a_);
    const platform::Bytes stale(32, 7);
    struct Case {
        int system;
        long code;
    };
    // The same stale version gives a different error by system: 27 has versionNoLongerAvailable,
    // while 25 gets the Cocoa code fileWriteUnknown.
    for (const Case& c : {Case{27, platform::fp_error::versionNoLongerAvailable},
                          Case{25, platform::cocoa_error::fileWriteUnknown}}) {
        SCOPED_TRACE(c.system);
        platform::setSystemMajorVersionForTesting(c.system);
        auto reply = move(identifier, b_, std::nullopt, stale);
        // Reset before the assertions: a failing ASSERT returns at once and would leave the
        // override in force for later tests.
        platform::setSystemMajorVersionForTesting(std::nullopt);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error().code, c.code);
        EXPECT_EQ(albumMembers(a_), std::vector<std::string>{asset_});
    }
    // A name other than the listed one is refused before any version check.
    auto renamed = move(identifier, b_, "other.jpg", stale);
    ASSERT_FALSE(renamed.ok());
    EXPECT_EQ(renamed.error().code, platform::cocoa_error::fileWriteFileExists);

    // The version before the first sync always passes.
    auto first = move(identifier, b_, std::nullopt, platform::fileprovider::beforeFirstSyncComponent);
    ASSERT_TRUE(first.ok()) << first.error().message;

    // A target that holds the file already; targets that take no files.
    const std::string d = createAlbum("D", {asset_});
    auto held = move(identifier, d);
    ASSERT_FALSE(held.ok());
    EXPECT_EQ(held.error().code, platform::cocoa_error::fileWriteFileExists);
    // Sent directly, because move() wraps its target in albumId() and "library" is no album.
    auto toLibrary = send(catalog_request::MoveAsset{identifier, "library", item(identifier).filename, {0}});
    ASSERT_FALSE(toLibrary.ok());
    EXPECT_EQ(toLibrary.error().code, platform::cocoa_error::fileWriteNoPermission);
}

// At its start the server compares a leftover pending move with the library: if the asset reached
// the target, the move is recorded as done, otherwise it is forgotten. Both ways the pending entry
// goes.
TEST_F(MoveTest, InterruptedMoveIsSettledAtTheNextStart) {
    // Builds the identifier by hand, since inAlbum() would need a server and none has been started
    // yet.
    const auto plain = [&](const std::string& album) {
        return "file/" + albumId(album) + "/" + encodeLocalIdentifier(asset_);
    };
    const std::string identifier = plain(a_);
    struct Case {
        const char* name;
        bool moved;
    };
    for (const Case& c : {Case{"completed", true}, Case{"dropped", false}}) {
        SCOPED_TRACE(c.name);
        // A run that stored its pending move and ended before the reply; the library change itself
        // happened in the first case only.
        AlbumWrites writes;
        // Holds the identifier the file keeps, then its plain form in the source and in the
        // target. On a first move the first two are equal: both name the asset in A.
        writes.pendingMove = AlbumWrites::Move{identifier, plain(a_), plain(b_)};
        ASSERT_TRUE(platform::atomicWriteFile(bridge_ / "album-writes.json", encodeAlbumWrites(writes)).ok());
        if (c.moved) {
            // Adding and removing go into one change block, so the library never shows the asset
            // in both albums or in neither.
            ASSERT_TRUE(library()
                            .performChangesAndWait([&](photos::LibraryChanges& changes) {
                                auto from = library().fetchAssetCollections(std::vector<std::string>{a_}).first();
                                auto into = library().fetchAssetCollections(std::vector<std::string>{b_}).first();
                                changes.changeRequest(*into)->addAssets(std::vector<std::string>{asset_});
                                changes.changeRequest(*from)->removeAssets(std::vector<std::string>{asset_});
                            })
                            .ok());
        }
        server_.reset();
        startServer();
        const AlbumWrites settled = storedWrites();
        EXPECT_FALSE(settled.pendingMove);
        if (c.moved) {
            // The entry maps the kept identifier to the file's present place: the one formed from
            // A now leads to the plain one in B. Without it the old identifier would no longer
            // find the file.
            EXPECT_EQ(settled.destinations.at(identifier), plain(b_));
            EXPECT_EQ(item(identifier).parent, albumId(b_));
        } else {
            // The asset never left A, so its identifier is still the plain one and needs no entry.
            EXPECT_TRUE(settled.destinations.empty());
            EXPECT_EQ(item(identifier).parent, albumId(a_));
        }
        // Back to the start for the next case.
        server_.reset();
        fs::remove(bridge_ / "album-writes.json");
        if (c.moved) {
            // Only the completed case moved the asset, so only that one has to return it to A,
            // where the next case expects it.
            ASSERT_TRUE(library()
                            .performChangesAndWait([&](photos::LibraryChanges& changes) {
                                auto from = library().fetchAssetCollections(std::vector<std::string>{b_}).first();
                                auto into = library().fetchAssetCollections(std::vector<std::string>{a_}).first();
                                changes.changeRequest(*into)->addAssets(std::vector<std::string>{asset_});
                                changes.changeRequest(*from)->removeAssets(std::vector<std::string>{asset_});
                            })
                            .ok());
        }
    }
}

}  // namespace
}  // namespace quillmere::testing
