// Mailboxes in every broken shape a client (or another program of the user) could leave in the bridge
// directory, and well-formed requests with hostile values: the server ignores what it cannot read,
// answers the rest with the right error, never writes through a planted link, and keeps serving.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <limits>

#include "platform/core/uuid.hpp"
#include "server_test_support.hpp"
#include "shared/photo_folder.hpp"

namespace quillmere::testing {
namespace {

// Puts malformed mailboxes, planted links and well-formed requests with bad values before the
// server, then checks the answers and the files around them. The tests of mailbox shapes use a
// server whose own timer is an hour away: they build directories in bridge_ and call pass(), which
// triggers the intake and waits for the answers to finish. They then look at what lies in each
// mailbox without following links. The test of bad values uses the fixture's usual server and send
// instead. The server borrows the clock offset and reads FIFOs held open here, so it has to be
// destroyed before these members go.
class HostileMailboxTest : public CatalogServerFixture {
protected:
    void TearDown() override {
        // The server goes first for two reasons. Its clock reads wallOffset_, which is destroyed
        // before the base class and its server_, and closing the descriptors earlier would take
        // the writer away from a FIFO while the server may still look at it.
        server_.reset();
        for (int fd : heldOpen_) ::close(fd);
        CatalogServerFixture::TearDown();
    }

    // Only the test runs intake passes (and the bridge directory's own events).
    CatalogServer& startQuietServer() {
        auto env = environment();
        // Longer than any test here runs, so the timer does not add passes of its own.
        env.drainInterval = std::chrono::hours(1);
        // Adding the offset in seconds to the real time lets a test age a mailbox at once, without
        // sleeping and without touching file times.
        env.wallNow = [this] { return platform::now() + wallOffset_.load() * 1s; };
        server_ = std::make_unique<CatalogServer>(std::move(env));
        auto started = server_->start();
        EXPECT_TRUE(started.ok()) << (started ? "" : started.error().message);
        return *server_;
    }

    // The helpers that return a value use EXPECT, because the ASSERT macros return without a value
    // and compile only in void functions. A failure here is recorded, but the test goes on.
    fs::path emptyMailbox() {
        const fs::path mailbox = bridge_ / platform::newUuidString();
        EXPECT_TRUE(platform::createDirectories(mailbox, 0700).ok());
        return mailbox;
    }
    // The directory comes first and the request last. A test that needs other entries beside the
    // request has to start from emptyMailbox and add the request itself, or a pass could run
    // before they exist.
    fs::path mailboxWith(std::string_view requestBytes) {
        const fs::path mailbox = emptyMailbox();
        EXPECT_TRUE(platform::atomicWriteFile(mailbox / "request", requestBytes, 0600).ok());
        return mailbox;
    }

    // Draining alone is not enough, since answers may still be in the making when it returns;
    // files are checked only once the server is idle. A failed ASSERT leaves this helper but not
    // the calling test.
    void pass() {
        server().drainRequestsNow();
        ASSERT_TRUE(server().waitUntilIdle(10s));
    }

    // Looks at the entry itself, so a dangling link counts as present. Plain fs::exists would
    // follow the link and report nothing there.
    static bool present(const fs::path& path) {
        std::error_code ec;
        return fs::exists(fs::symlink_status(path, ec));
    }
    // Gives no value when the reply is missing, is not a regular file, cannot be read or does not
    // decode. A link named reply is not followed, so text planted elsewhere cannot pass for an
    // answer.
    static std::optional<CatalogReply> replyIn(const fs::path& mailbox) {
        if (!fs::is_regular_file(fs::symlink_status(mailbox / "reply"))) return std::nullopt;
        auto text = platform::readFile(mailbox / "reply");
        if (!text) return std::nullopt;
        auto reply = decodeCatalogReply(*text);
        if (!reply) return std::nullopt;
        return *reply;
    }

    // Writers of FIFOs that must stay open until the server is gone; TearDown closes them.
    std::vector<int> heldOpen_;
    // Seconds added to the server's wall clock. Atomic because the test changes it while the
    // server may be reading the time on another thread.
    std::atomic<long> wallOffset_{0};
};

std::string pageJson(const std::string& folder) {
    return encodeCatalogRequest(catalog_request::Page{folder, 0, std::nullopt});
}

// Valid requests that need no library content: each gets a successful reply.
std::vector<std::string> validRequests() {
    return {encodeCatalogRequest(catalog_request::Item{"root"}), pageJson("library"),
            encodeCatalogRequest(catalog_request::Thumbnail{"albums", 64, 64})};
}

TEST_F(HostileMailboxTest, UnreadableMailboxesAreIgnoredWhileOthersAreServed) {
    startQuietServer();
    const std::string valid = pageJson("library");
    const fs::path outside = root_ / "out";
    // The link's target is a valid request, so a server that followed the link would answer it and
    // fail the check below.
    ASSERT_TRUE(platform::atomicWriteFile(outside / "request.json", valid, 0600).ok());
    ASSERT_TRUE(platform::atomicWriteFile(outside / "victim", "keep", 0600).ok());

    struct Shape {
        const char* what;
        std::function<fs::path()> make;
    };
    // Captures the bytes by value, because the returned function runs later, when the argument it
    // was made from is gone.
    auto raw = [&](std::string bytes) { return [this, bytes] { return mailboxWith(bytes); }; };
    // Several shapes are wrong in one respect only, so nothing else can cause the refusal. The one
    // of 16385 bytes is the valid request padded with spaces, which JSON permits, so only its
    // length counts against it; the offset 9223372036854775808 is one more than a signed 64-bit
    // integer can hold.
    const std::vector<Shape> shapes{
        {"no request", [&] { return emptyMailbox(); }},
        {"request is a directory",
         [&] {
             const fs::path m = emptyMailbox();
             fs::create_directory(m / "request");
             // A valid request one level deeper must not be found either: only the entry directly
             // in the mailbox counts, and it has to be a file.
             EXPECT_TRUE(platform::atomicWriteFile(m / "request" / "request", valid, 0600).ok());
             return m;
         }},
        {"request is a link to a request outside",
         [&] {
             const fs::path m = emptyMailbox();
             fs::create_symlink(outside / "request.json", m / "request");
             return m;
         }},
        {"request is a dangling link",
         [&] {
             const fs::path m = emptyMailbox();
             fs::create_symlink(outside / "nothing", m / "request");
             return m;
         }},
        {"request is a FIFO without a writer",
         [&] {
             const fs::path m = emptyMailbox();
             // An ordinary open for reading would block here until a writer appears, and the pass
             // would then not become idle within its 10 seconds.
             EXPECT_EQ(::mkfifo((m / "request").c_str(), 0600), 0);
             return m;
         }},
        {"request is a FIFO whose writer never writes",
         [&] {
             const fs::path m = emptyMailbox();
             EXPECT_EQ(::mkfifo((m / "request").c_str(), 0600), 0);
             // Opening for both reading and writing does not wait for another side on Linux. The
             // FIFO now has a writer but no data, so a blocking read would wait without end where
             // the FIFO above would report its end.
             const int fd = ::open((m / "request").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
             EXPECT_GE(fd, 0);
             heldOpen_.push_back(fd);
             return m;
         }},
        {"16385 bytes", raw(valid + std::string(16385 - valid.size(), ' '))},
        {"empty", raw("")},
        {"truncated JSON", raw(valid.substr(0, valid.size() - 2))},
        {"raw NUL byte", raw(std::string("{\"item\":{\"identifier\":\"ro") + '\0' + "ot\"}}")},
        {"invalid UTF-8", raw("{\"item\":{\"identifier\":\"\xff\xfe\"}}")},
        {"unknown kind", raw(R"({"delete":{"identifier":"library"}})")},
        {"two kinds", raw(R"({"item":{"identifier":"root"},"page":{"folder":"library","offset":0}})")},
        {"array", raw("[" + valid + "]")},
        {"string", raw(R"("item")")},
        {"null kind", raw(R"({"item":null})")},
        {"missing field", raw(R"({"page":{"folder":"library"}})")},
        {"wrong type", raw(R"({"page":{"folder":7,"offset":0}})")},
        {"offset above the 64-bit range", raw(R"({"page":{"folder":"library","offset":9223372036854775808}})")},
        {"offset beyond any integer", raw(R"({"page":{"folder":"library","offset":99999999999999999999999}})")},
        {"offset 1e400", raw(R"({"page":{"folder":"library","offset":1e400}})")},
        {"fractional offset", raw(R"({"page":{"folder":"library","offset":0.5}})")},
        {"huge thumbnail width", raw(R"({"thumbnail":{"identifier":"albums","width":1e300,"height":1}})")},
        {"invalid Base64 content version", raw(R"({"original":{"identifier":"file\/library\/QUJD","contentVersion":"!!!!"}})")},
        {"Base64 without padding", raw(R"({"original":{"identifier":"file\/library\/QUJD","contentVersion":"QUI"}})")},
        {"unknown colour", raw(R"({"setFolderColor":{"identifier":"albums","color":"mauve"}})")},
        {"deep nesting", raw("{\"page\":" + std::string(7000, '[') + std::string(7000, ']') + "}")},
    };

    // Valid mailboxes whose answer must never be written through a planted link.
    // The links are planted before the request appears, as a pass may run at any time.
    auto withPlantedLink = [&](const char* name, const fs::path& target) {
        const fs::path m = emptyMailbox();
        fs::create_symlink(target, m / name);
        EXPECT_TRUE(platform::atomicWriteFile(m / "request", valid, 0600).ok());
        return m;
    };
    // An entry named reply, even a dangling link, must keep the mailbox from being accepted. An
    // entry named accepted must not: that mailbox joins the served ones below and its link is
    // replaced.
    const fs::path linkedReply = withPlantedLink("reply", outside / "victim");
    // The target does not exist, so a write through the link would show up as a new file, where
    // the other links would show it as changed text.
    const fs::path danglingReply = withPlantedLink("reply", outside / "planted");
    const fs::path linkedAccepted = withPlantedLink("accepted", outside / "victim");

    std::vector<std::pair<const char*, fs::path>> broken;
    for (const auto& shape : shapes) broken.emplace_back(shape.what, shape.make());
    // Giving a directory to another user takes root rights, so without them this shape is left out
    // and the rest of the test still runs.
    if (::geteuid() == 0) {
        // A valid request in a mailbox of another user, moved in whole so that no pass sees it half made.
        const fs::path staged = root_ / "out" / platform::newUuidString();
        ASSERT_TRUE(platform::createDirectories(staged, 0700).ok());
        ASSERT_TRUE(platform::atomicWriteFile(staged / "request", valid, 0600).ok());
        // Only the directory changes hands; the request inside keeps its owner. The owner of the
        // mailbox directory alone must be enough to have it ignored.
        ASSERT_EQ(::chown(staged.c_str(), 4242, 4242), 0);
        // The rename makes the finished mailbox appear in one step. It works only while both
        // directories are on the same file system.
        fs::rename(staged, bridge_ / staged.filename());
        broken.emplace_back("mailbox of another user", bridge_ / staged.filename());
    }
    std::vector<fs::path> served;
    for (const auto& request : validRequests()) served.push_back(mailboxWith(request));
    served.push_back(linkedAccepted);

    // The second round shows that mailboxes ignored once stay ignored and do not hold up requests
    // that arrive later.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first pass" : "next pass");
        pass();
        for (const auto& mailbox : served) {
            SCOPED_TRACE(mailbox.string());
            auto reply = replyIn(mailbox);
            ASSERT_TRUE(reply.has_value());
            EXPECT_FALSE(reply->failure) << reply->failure->domain << " " << reply->failure->code;
        }
        for (const auto& [what, mailbox] : broken) {
            SCOPED_TRACE(what);
            EXPECT_FALSE(present(mailbox / "accepted"));
            EXPECT_FALSE(present(mailbox / "reply"));
        }
        for (const auto& mailbox : {linkedReply, danglingReply}) EXPECT_FALSE(present(mailbox / "accepted"));
        // Fresh valid mailboxes beside the broken ones are served by the next pass as well.
        if (round == 0) {
            // The mailboxes answered in the first round are dropped from the list, so the next
            // round checks only fresh ones.
            served.clear();
            for (const auto& request : validRequests()) served.push_back(mailboxWith(request));
        }
    }

    EXPECT_EQ(platform::readFile(outside / "victim").valueOr({}), "keep");
    EXPECT_FALSE(present(outside / "planted"));
    EXPECT_TRUE(fs::is_symlink(linkedReply / "reply"));
    // The link named accepted has become a regular file, while the victim it pointed at still
    // reads "keep": the server replaced the entry and did not write through it.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(linkedAccepted / "accepted")));
    // A request stuck on a FIFO or on a refused mailbox would still be counted here.
    EXPECT_EQ(server().runningRequestCount(), 0u);
}

// An abandoned mailbox goes with what it holds, but never with what its links point at.
TEST_F(HostileMailboxTest, ExpiredMailboxesGoWithoutFollowingTheirLinks) {
    startQuietServer();
    const fs::path keep = root_ / "out/keep";
    ASSERT_TRUE(platform::createDirectories(keep / "sub", 0700).ok());
    ASSERT_TRUE(platform::atomicWriteFile(keep / "a", "a", 0600).ok());
    ASSERT_TRUE(platform::atomicWriteFile(keep / "sub/b", "b", 0600).ok());

    const fs::path mailbox = emptyMailbox();
    // Links stand at the top of the mailbox and one level down, to a directory and to a file,
    // because a recursive removal could go wrong at either depth. Following any of them would
    // delete files under keep.
    fs::create_directory_symlink(keep, mailbox / "request");
    fs::create_symlink(keep / "a", mailbox / "payload");
    fs::create_directory(mailbox / "nested");
    fs::create_directory_symlink(keep, mailbox / "nested" / "link");
    ASSERT_TRUE(platform::atomicWriteFile(mailbox / "reply", "{}", 0600).ok());
    // A mailbox name that is itself a link to a directory outside is no mailbox at all.
    const fs::path linkedName = bridge_ / platform::newUuidString();
    fs::create_directory_symlink(keep, linkedName);

    // Moves the server's clock 901 seconds ahead after the mailbox was made, so a mailbox only
    // moments old counts as abandoned in the next pass.
    wallOffset_ = 901;
    pass();
    EXPECT_FALSE(present(mailbox));
    // The link stays in the bridge directory: as it is no mailbox, the expiry must neither remove
    // it nor empty the directory behind it.
    EXPECT_TRUE(fs::is_symlink(linkedName));
    EXPECT_EQ(platform::readFile(keep / "a").valueOr({}), "a");
    EXPECT_EQ(platform::readFile(keep / "sub/b").valueOr({}), "b");
}

// Requests that decode but carry hostile values: each is answered with its error, or with an empty
// answer where that is the documented outcome, and nothing in the library changes.
TEST_F(HostileMailboxTest, HostileValuesGetTheirErrors) {
    const std::string assetId = importFiles({jpeg("a.jpg")}).front();
    const std::string albumId = createAlbum("A", {assetId});
    const std::string otherAlbum = PhotoFolder::album(createAlbum("B")).itemIdentifier();
    const std::string folderOfAlbums = PhotoFolder::albumFolder(createFolder("F")).itemIdentifier();
    startServer();
    const std::string albumFolder = PhotoFolder::album(albumId).itemIdentifier();
    const std::string assetInLibrary = server().itemIdentifier(assetId, PhotoFolder::library());
    // The same asset has a separate identifier for each folder that shows it. The moves below need
    // the one in the album, as they would take the asset out of that album.
    const std::string assetInAlbum = server().itemIdentifier(assetId, PhotoFolder::album(albumId));
    const CatalogRecord listedInAlbum = item(assetInAlbum);
    // The moves of this asset carry its current version, so they are refused for their parent or
    // name and not because the version is out of date.
    const platform::Bytes version = listedInAlbum.metadataVersion();
    // Built by count, because a string made from the literal "\0" would be empty and the cases
    // would lose their NUL.
    const std::string nul(1, '\0');
    // At the ends of the 64-bit range, adding to kMax or subtracting from kMin overflows, so these
    // offsets catch arithmetic done before the range check.
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

    using namespace catalog_request;
    const auto fp = platform::kFileProviderErrorDomain;
    const auto cocoa = platform::kCocoaErrorDomain;
    const long noSuchItem = platform::fp_error::noSuchItem;
    const long expired = platform::fp_error::syncAnchorExpired;
    struct Case {
        const char* what;
        CatalogRequest request;
        std::string_view domain;  // empty: a successful, empty answer
        long code;
    };
    // The expected error depends on which part is bad. A page of an unknown folder has no such
    // item, while a bad offset or anchor in a known folder counts as expired. For creating,
    // renaming and moving, an unsuitable parent or folder gives a missing permission, and an
    // unusable new folder name gives an invalid file name.
    const std::vector<Case> cases{
        {"page of an empty folder text", Page{"", 0, {}}, fp, noSuchItem},
        {"page with a slash", Page{"albums/..", 0, {}}, fp, noSuchItem},
        {"page of a dotted path", Page{"../../etc", 0, {}}, fp, noSuchItem},
        {"page of an album with a NUL payload", Page{"album:" + nul, 0, {}}, fp, noSuchItem},
        {"page of an album whose identifier is a NUL", Page{"album:AA==", 0, {}}, fp, noSuchItem},
        {"page of an album with invalid Base64", Page{"album:%%%%", 0, {}}, fp, noSuchItem},
        {"page of an unknown album folder", Page{"folder:QUJD", 0, {}}, fp, noSuchItem},
        {"page of a NUL-suffixed folder", Page{"library" + nul, 0, {}}, fp, noSuchItem},
        {"page of a huge year", Page{"year:99999999999999999999", 0, {}}, fp, noSuchItem},
        {"negative offset", Page{"library", -1, {}}, fp, expired},
        {"lowest offset", Page{"library", kMin, std::string("X")}, fp, expired},
        {"highest offset without anchor", Page{"library", kMax, {}}, fp, expired},
        {"highest offset with an unknown anchor", Page{"library", kMax, std::string("X")}, fp, expired},
        {"anchor with a path", Page{"library", 1, std::string("../../etc/passwd")}, fp, expired},
        {"changes of a slashed folder", Changes{"a/b", "X"}, fp, noSuchItem},
        {"changes since a NUL anchor", Changes{"library", nul}, fp, expired},
        {"item of nothing", Item{""}, fp, noSuchItem},
        {"item of a slash", Item{"/"}, fp, noSuchItem},
        {"item of two slashes", Item{"file//"}, fp, noSuchItem},
        {"item with a dotted folder", Item{"file/../QUJD"}, fp, noSuchItem},
        {"item with a dotted asset", Item{"file/library/.."}, fp, noSuchItem},
        {"item of root with a NUL", Item{"root" + nul}, fp, noSuchItem},
        {"item of an asset with a NUL after it", Item{assetInLibrary + nul}, fp, noSuchItem},
        {"item of an asset whose identifier ends in a NUL",
         Item{"file/library/" + encodeLocalIdentifier(assetId + nul)}, fp, noSuchItem},
        {"item of an asset in a folder of folders", Item{"file/albums/" + encodeLocalIdentifier(assetId)}, fp,
         noSuchItem},
        {"item with invalid Base64", Item{"file/library/Q!JD"}, fp, noSuchItem},
        {"original of a path", Original{"../../etc/passwd", {}}, fp, noSuchItem},
        {"original with invalid Base64", Original{"file/library/!!!!", {}}, fp, noSuchItem},
        {"original of an asset with a NUL after it", Original{assetInLibrary + nul, {}}, fp, noSuchItem},
        {"colour of a slashed folder", SetFolderColor{"../albums", FinderFolderColor::fromRawValue("red").value()},
         fp, noSuchItem},
        {"tags of a slashed folder", SetFolderTags{"albums/x", std::nullopt, std::nullopt}, fp, noSuchItem},
        {"create under a dotted parent", CreateFolder{"r1", "albums/..", "X"}, cocoa,
         platform::cocoa_error::fileWriteNoPermission},
        {"create under an album", CreateFolder{"r2", albumFolder, "X"}, cocoa,
         platform::cocoa_error::fileWriteNoPermission},
        {"create a folder named ..", CreateFolder{"r3", "albums", ".."}, cocoa,
         platform::cocoa_error::fileWriteInvalidFileName},
        {"create a folder named by dots and spaces", CreateFolder{"r4", "albums", "  . .  "}, cocoa,
         platform::cocoa_error::fileWriteInvalidFileName},
        {"rename an invalid folder", RenameFolder{"folder:%%%%", "X", std::nullopt}, cocoa,
         platform::cocoa_error::fileWriteNoPermission},
        {"rename a fixed folder", RenameFolder{"albums", "X", std::nullopt}, cocoa,
         platform::cocoa_error::fileWriteNoPermission},
        {"rename a folder to nothing", RenameFolder{folderOfAlbums, " . ", std::nullopt}, cocoa,
         platform::cocoa_error::fileWriteInvalidFileName},
        {"move a slashed identifier", MoveAsset{"file/x", albumFolder, "a.jpg", {}}, fp, noSuchItem},
        {"move to invalid Base64", MoveAsset{assetInAlbum, "album:%%%%", listedInAlbum.filename, version}, cocoa,
         platform::cocoa_error::fileWriteNoPermission},
        {"move to a dotted parent", MoveAsset{assetInAlbum, "../" + otherAlbum, listedInAlbum.filename, version},
         cocoa, platform::cocoa_error::fileWriteNoPermission},
        {"move to a NUL-suffixed parent", MoveAsset{assetInAlbum, otherAlbum + nul, listedInAlbum.filename, version},
         cocoa, platform::cocoa_error::fileWriteNoPermission},
        {"move to a folder of albums", MoveAsset{assetInAlbum, folderOfAlbums, listedInAlbum.filename, version},
         cocoa, platform::cocoa_error::fileWriteNoPermission},
        {"move under a slashed name", MoveAsset{assetInAlbum, otherAlbum, "../" + listedInAlbum.filename, version},
         cocoa, platform::cocoa_error::fileWriteFileExists},
        {"thumbnail of a folder", Thumbnail{"albums", 64, 64}, "", 0},
        {"thumbnail of a NUL", Thumbnail{nul, 64, 64}, "", 0},
        {"thumbnail of a missing asset", Thumbnail{"file/library/QUJD", 64, 64}, fp, noSuchItem},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto reply = send(c.request);
        if (c.domain.empty()) {
            ASSERT_TRUE(reply.ok()) << reply.error().domain << " " << reply.error().code;
            EXPECT_TRUE(reply->records.empty());
            EXPECT_FALSE(reply->hasPayload);
        } else {
            ASSERT_FALSE(reply.ok());
            // The domain is compared as well as the code, since a code has a meaning only within
            // its domain.
            EXPECT_EQ(reply.error().domain, c.domain);
            EXPECT_EQ(reply.error().code, c.code);
        }
    }

    // Sizes far outside the rendered range are clamped, never passed on.
    for (const auto& [width, height] : {std::pair{std::int64_t{-5}, kMin}, std::pair{kMax, std::int64_t{0}}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        // A new name for each size, so the output of the first round cannot pass for that of the
        // second.
        const fs::path out = root_ / "out" / platform::newUuidString();
        auto reply = send(Thumbnail{assetInLibrary, width, height}, out);
        ASSERT_TRUE(reply.ok()) << reply.error().message;
        EXPECT_TRUE(reply->hasPayload);
        // A missing file reads as empty text and fails this comparison too, so no separate check
        // for its existence is needed.
        EXPECT_EQ(platform::readFile(out).valueOr({}).substr(0, 2), "\xFF\xD8");
    }

    // None of the refused mutations reached the library, and the server still answers.
    auto albums = send(Page{"albums", 0, std::nullopt});
    ASSERT_TRUE(albums.ok());
    std::vector<std::string> names;
    for (const auto& r : albums->records) names.push_back(r.filename);
    // The exact list rules out each kind of change at once: a folder created by a refused request
    // would add a name, and a rename that went through would replace one.
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "F"}));
    // The asset is still in its first album, so none of the refused moves was carried out halfway
    // by removing it from there.
    EXPECT_EQ(albumMembers(albumId), std::vector<std::string>{assetId});
    EXPECT_EQ(server().runningRequestCount(), 0u);
}

}  // namespace
}  // namespace quillmere::testing
