// Opening a library folder in the states real ones reach: damaged or newer catalogs, folders without a
// library, paths that are links or files, folders open to others or read-only for their owner.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <random>
#include <set>

#include "platform/core/error.hpp"
#include "platform/photos/library.hpp"
#include "tests/support/temporary_home.hpp"

namespace platform::photos {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Used as both the user and the group id, so the child in asNobody and the files handed over with
// lchown below share one identity.
constexpr uid_t kNobody = 65534;

// A file that cannot be opened reads as an empty string, so comparing before and after means
// something only where the file is known to exist.
std::string bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The error_code overload turns a missing folder into an empty set instead of an exception, so the
// same comparison serves a path that does not exist. An empty folder gives the same result, so
// existence has to be checked separately.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.insert(entry.path().filename().string());
    return names;
}

// Looks at a link itself, not its target. A missing path gives 0, which would pass a check that no
// group or other bits are set, so such checks need the path to exist first.
mode_t modeOf(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// ASSERT_EQ returns from this helper only; the calling test goes on with the failure recorded.
// Closing the only connection also lets SQLite fold a write-ahead log back into the catalog, so
// the file can be read as bytes afterwards.
void runSql(const fs::path& file, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

class LibraryOpeningTest : public ::testing::Test {
protected:
    void SetUp() override { home_.environment().set("PHOTO_LIBRARY_AUTHORIZATION", "authorized"); }

    // A closed library of `count` assets, its catalog checkpointed into one file.
    fs::path makeLibrary(const std::string& name, int count = 0) {
        const fs::path folder = root_ / name;
        // Without a second argument the constructor creates what is missing. The object is
        // destroyed on return, so callers may damage, chmod or reopen the folder with no
        // connection of this process left on it.
        Library library(folder);
        EXPECT_TRUE(library.openStatus().ok());
        std::vector<Asset> assets(static_cast<std::size_t>(count));
        for (auto& a : assets) a.mediaType = MediaType::image;
        if (count > 0) {
            EXPECT_TRUE(library.insertAssetsForTesting(assets, true).ok());
        }
        return folder;
    }

    // Runs `body` in a child that has become `nobody`; the child's exit code (0 when it held).
    static int asNobody(const std::function<bool()>& body) {
        // The verdict comes back only as an exit code: 0 when the body held, 1 when it did not, 3
        // when the change of user failed, and -1 when a signal ended the child. Failed
        // expectations inside the child would not reach the parent.
        const pid_t child = ::fork();
        if (child == 0) {
            // The group must change first, because after setuid has given up root, setgid is no
            // longer permitted. When the tests do not run as root, the body runs as the current
            // user.
            if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) std::_Exit(3);
            // _Exit skips destructors and exit handlers, so the child does not tear down its copy
            // of the fixture and of the test runner.
            std::_Exit(body() ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Must stay declared before root_, which is initialised from it.
    quillmere::testing::TemporaryHome home_{"library-opening"};
    const fs::path root_ = home_.path();
};

// Refusal has to hold in both creation modes: a creating open must not replace a damaged catalog
// with a fresh one. A refused library still answers calls, with an empty fetch and a failed
// change.
TEST_F(LibraryOpeningTest, ADamagedCatalogIsRefusedAndLeftAsItWas) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& catalog)> damage;
    };
    const Case cases[] = {
        {"pages overwritten",
         [](const fs::path& catalog) {
             // Opening for both reading and writing keeps the rest of the file. Bytes 8192 to
             // 20479 are overwritten, so the SQLite header at the start stays valid and the damage
             // shows only further in. The fixed seed gives the same noise in every run.
             std::fstream f(catalog, std::ios::in | std::ios::out | std::ios::binary);
             std::mt19937 random(7);
             std::string noise(3 * 4096, '\0');
             for (char& c : noise) c = static_cast<char>(random());
             f.seekp(2 * 4096);
             f.write(noise.data(), static_cast<std::streamsize>(noise.size()));
         }},
        {"random bytes",
         [](const fs::path& catalog) {
             // Here the whole file is replaced, SQLite header included, so it is no longer
             // recognisable as a database.
             std::mt19937 random(11);
             std::string noise(16 * 4096, '\0');
             for (char& c : noise) c = static_cast<char>(random());
             std::ofstream(catalog, std::ios::binary | std::ios::trunc) << noise;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = makeLibrary(std::string("damaged ") + c.what, 400);
        const fs::path catalog = folder / "catalog.sqlite";
        // The overwritten range ends at byte 20480; a catalog larger than 24576 bytes guarantees
        // that the noise replaces existing content and does not extend the file.
        ASSERT_GT(fs::file_size(catalog), 6u * 4096);
        c.damage(catalog);
        // Taken after the damage, so the comparison below measures only what the two opens did.
        const std::string before = bytesOf(catalog);
        const auto namesBefore = namesIn(folder);

        for (const auto creation : {LibraryCreation::never, LibraryCreation::whenMissing}) {
            Library damaged(folder, creation);
            ASSERT_FALSE(damaged.openStatus().ok());
            const Error error = damaged.openStatus().error();
            EXPECT_TRUE(error.is(kCocoaErrorDomain, cocoa_error::fileReadCorruptFile)) << error.message;
            EXPECT_EQ(error.message, "Katalog knihovny fotek „" + catalog.string() + "“ je poškozený a nelze ho otevřít.");
            EXPECT_TRUE(damaged.fetchAssets().empty());
            EXPECT_FALSE(damaged.performChangesAndWait([](LibraryChanges& changes) {
                changes.creationRequestForAssetCollection("Nové");
            }).ok());
        }
        EXPECT_EQ(bytesOf(catalog), before);
        // Both libraries are closed by now, so a journal left behind or a catalog moved aside
        // would show as a changed set of names.
        EXPECT_EQ(namesIn(folder), namesBefore);
    }
}

TEST_F(LibraryOpeningTest, ACatalogOfANewerVersionStaysByteForByte) {
    const fs::path folder = makeLibrary("newer", 3);
    const fs::path catalog = folder / "catalog.sqlite";
    // Written by a later version that keeps a rollback journal.
    runSql(catalog, "PRAGMA journal_mode=DELETE; UPDATE library SET value = '2' WHERE key = 'schema';");
    const std::string before = bytesOf(catalog);
    // Bytes 18 and 19 of an SQLite file are its write and read versions: 1 for a rollback journal,
    // 2 for write-ahead logging. An open that switched the journal mode before checking the schema
    // would turn them into 2 and fail the byte comparison.
    ASSERT_EQ(before.substr(18, 2), std::string("\x01\x01", 2));
    const auto namesBefore = namesIn(folder);

    Library newer(folder);
    ASSERT_FALSE(newer.openStatus().ok());
    EXPECT_EQ(newer.openStatus().error().message,
              "Katalog knihovny fotek „" + catalog.string() + "“ pochází z jiné verze a nelze ho otevřít.");
    EXPECT_TRUE(newer.fetchAssets().empty());
    // The refused library is still in scope here, so these two checks also catch files that exist
    // only while it is open.
    EXPECT_EQ(bytesOf(catalog), before);
    EXPECT_EQ(namesIn(folder), namesBefore);
}

TEST_F(LibraryOpeningTest, OnlyACreatingOpenMakesALibrary) {
    const fs::path missing = root_ / "Tpyo Library";
    const fs::path plain = root_ / "Documents";
    fs::create_directories(plain);
    ::chmod(plain.c_str(), 0755);
    std::ofstream(plain / "notes.txt") << "x";
    // One folder does not exist and the other holds unrelated files; both must get the same error,
    // and neither may gain an entry.
    for (const fs::path& folder : {missing, plain}) {
        SCOPED_TRACE(folder);
        const auto namesBefore = namesIn(folder);
        Library none(folder, LibraryCreation::never);
        ASSERT_FALSE(none.openStatus().ok());
        EXPECT_TRUE(none.openStatus().error().is(kCocoaErrorDomain, cocoa_error::fileReadNoSuchFile));
        EXPECT_EQ(none.openStatus().error().message, "Na cestě „" + folder.string() + "“ není žádná knihovna fotek.");
        EXPECT_TRUE(none.fetchAssets().empty());
        EXPECT_EQ(namesIn(folder), namesBefore);
    }
    // Needed beside the comparison of names, which cannot tell a missing folder from one that was
    // created empty.
    EXPECT_FALSE(fs::exists(missing));
    // Opening a library narrows its folder to 0700, as a later test shows; a folder that is
    // refused must keep its mode.
    EXPECT_EQ(modeOf(plain), 0755u);

    // A relative path is taken against the working folder once, and shown whole.
    const fs::path working = fs::current_path();
    fs::current_path(root_);
    Library relative(fs::path("Relative Library"), LibraryCreation::never);
    Library made(fs::path("Made Library"));
    fs::current_path(working);
    EXPECT_EQ(relative.folder(), root_ / "Relative Library");
    EXPECT_THAT(relative.openStatus().error().message, HasSubstr("„" + (root_ / "Relative Library").string() + "“"));
    ASSERT_TRUE(made.openStatus().ok());
    EXPECT_EQ(made.folder(), root_ / "Made Library");
    EXPECT_TRUE(fs::exists(root_ / "Made Library" / "catalog.sqlite"));

    // Once made, the library opens without creating.
    EXPECT_TRUE(Library(root_ / "Made Library", LibraryCreation::never).openStatus().ok());
}

// The application makes a library of its own accord only at the default place; one named in the
// environment must be there. Each case runs in a child, since the shared library is one per process.
TEST_F(LibraryOpeningTest, TheSharedLibraryIsMadeOnlyAtTheDefaultPlace) {
    const fs::path named = root_ / "Named Library";
    home_.environment().set("QUILLMERE_PHOTO_LIBRARY", named);
    // The child inherits the environment set above and reports through its exit code; the empty
    // pattern accepts any error output. The parent must not call Library::shared() itself, or the
    // children would inherit an instance already bound to one folder.
    EXPECT_EXIT(
        {
            const Status opened = Library::shared().openStatus();
            const bool refused = !opened.ok() && opened.error().is(kCocoaErrorDomain, cocoa_error::fileReadNoSuchFile);
            std::_Exit(refused && !fs::exists(named) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");

    home_.environment().unset("QUILLMERE_PHOTO_LIBRARY");
    const fs::path byDefault = home_.home() / "Pictures" / "Photo Library";
    EXPECT_EXIT(
        {
            const bool made = Library::shared().openStatus().ok() && Library::shared().folder() == byDefault &&
                              fs::exists(byDefault / "catalog.sqlite");
            std::_Exit(made ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(LibraryOpeningTest, PathsThatAreLinksOrFiles) {
    const fs::path real = makeLibrary("On Another Disk", 2);
    // The library folder itself a link to one's own folder, and a link above it.
    fs::create_directory_symlink(real, root_ / "Photo Library");
    // This link points back at its own parent, so "Pictures/On Another Disk" reaches the real
    // library through a linked ancestor, while "Photo Library" is itself the link.
    fs::create_directory_symlink(root_, root_ / "Pictures");
    for (const fs::path& linked : {root_ / "Photo Library", root_ / "Pictures" / "On Another Disk"}) {
        SCOPED_TRACE(linked);
        Library library(linked, LibraryCreation::never);
        ASSERT_TRUE(library.openStatus().ok()) << library.openStatus().error().message;
        // The folder is reported as it was given, not as the link's target.
        EXPECT_EQ(library.folder(), linked);
        EXPECT_EQ(library.fetchAssets().count(), 2u);
        // Both paths lead to the same catalog, so the second pass adds a collection with a title
        // that already exists, and that must succeed too.
        EXPECT_TRUE(library.performChangesAndWait([](LibraryChanges& c) { c.creationRequestForAssetCollection("Přes odkaz"); }).ok());
    }

    const fs::path file = root_ / "library.txt";
    std::ofstream(file) << "not a library";
    // Even a creating open must report the file and leave it alone, not put a library in its
    // place.
    for (const auto creation : {LibraryCreation::never, LibraryCreation::whenMissing}) {
        Library onFile(file, creation);
        ASSERT_FALSE(onFile.openStatus().ok());
        EXPECT_EQ(onFile.openStatus().error().message, "Cesta ke knihovně fotek „" + file.string() + "“ nevede ke složce.");
    }
    EXPECT_EQ(bytesOf(file), "not a library");
}

TEST_F(LibraryOpeningTest, LibraryFilesArePrivateToTheirOwner) {
    // A fresh library: the catalog and the files SQLite keeps beside it.
    {
        Library fresh(root_ / "fresh");
        ASSERT_TRUE(fresh.openStatus().ok());
        // A committed change makes sure the write-ahead files exist. They are checked inside this
        // scope because SQLite removes them when the last connection closes.
        ASSERT_TRUE(fresh.performChangesAndWait([](LibraryChanges& c) { c.creationRequestForAssetCollection("A"); }).ok());
        for (const char* name : {"", "/catalog.sqlite", "/catalog.sqlite-wal", "/catalog.sqlite-shm", "/originals"}) {
            // Joined as strings because the / operator of a path would let a right side that
            // starts with a slash replace the left one. The empty name stands for the library
            // folder itself.
            const fs::path path = (root_ / "fresh").string() + name;
            ASSERT_TRUE(fs::exists(path)) << path;
            // Only group and other bits count: 0700 & 077 is 0, while 0644 & 077 would leave 044.
            EXPECT_EQ(modeOf(path) & 077, 0u) << path;
        }
    }

    // A library restored from a backup, open to everyone's reading.
    const fs::path restored = makeLibrary("restored", 2);
    runSql(restored / "catalog.sqlite", "PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS extra (x);");
    {
        // Held open so that its write-ahead files stay.
        sqlite3* holder = nullptr;
        ASSERT_EQ(sqlite3_open((restored / "catalog.sqlite").c_str(), &holder), SQLITE_OK);
        // The write creates the -wal and -shm files, which the chmod calls below need to find.
        ASSERT_EQ(sqlite3_exec(holder, "INSERT INTO extra VALUES (1)", nullptr, nullptr, nullptr), SQLITE_OK);
        for (const char* name : {"", "/originals", "/derivatives"}) ::chmod((restored.string() + name).c_str(), 0755);
        for (const char* name : {"/catalog.sqlite", "/catalog.sqlite-wal", "/catalog.sqlite-shm"})
            ASSERT_EQ(::chmod((restored.string() + name).c_str(), 0644), 0) << name;

        Library library(restored, LibraryCreation::never);
        ASSERT_TRUE(library.openStatus().ok()) << library.openStatus().error().message;
        EXPECT_EQ(library.fetchAssets().count(), 2u);
        // Exact modes are compared, so opening must narrow 0755 to 0700 and 0644 to 0600 in a
        // library that already exists. A missing folder would read as 0 and fail.
        for (const char* name : {"", "/originals", "/derivatives"}) EXPECT_EQ(modeOf(restored.string() + name), 0700u) << name;
        for (const char* name : {"/catalog.sqlite", "/catalog.sqlite-wal", "/catalog.sqlite-shm"})
            EXPECT_EQ(modeOf(restored.string() + name), 0600u) << name;
        sqlite3_close(holder);
    }

    // Another local user reaches neither the folder nor the catalog.
    ::chmod(root_.c_str(), 0755);
    // root_ has just been made passable, so the refusal does not come from there. Requiring EACCES
    // tells a denied open from a catalog that is simply absent.
    EXPECT_EQ(asNobody([&] {
                  const bool listed = ::opendir(restored.c_str()) != nullptr;
                  const int fd = ::open((restored / "catalog.sqlite").c_str(), O_RDONLY);
                  return !listed && fd < 0 && errno == EACCES;
              }),
              0);
}

TEST_F(LibraryOpeningTest, AReadOnlyLibraryFolderIsNamed) {
    const fs::path folder = makeLibrary("read-only", 1);
    // Checked as an ordinary user: root writes anywhere.
    ::chmod(root_.c_str(), 0755);
    if (::geteuid() == 0) {
        // The iterator yields what is inside the folder but not the folder itself, hence the
        // separate chown after the loop.
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
    }
    // Reading and searching stay allowed, writing does not. The child owns the folder and could
    // widen the mode itself, yet it must refuse. The mode is put back at the end, since entries
    // cannot be removed from a folder without write permission.
    ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
    EXPECT_EQ(asNobody([&] {
                  Library library(folder, LibraryCreation::never);
                  return !library.openStatus().ok() &&
                         library.openStatus().error().message ==
                             "Do knihovny fotek „" + folder.string() + "“ nelze zapisovat.";
              }),
              0);
    ::chmod(folder.c_str(), 0700);
}

}  // namespace
}  // namespace platform::photos
