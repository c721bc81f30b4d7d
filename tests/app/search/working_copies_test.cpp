/*
 * Checks how library assets are copied into private folders and handed to an application, using a
 * test library and real files. openCopiesInEditor is run from item identifiers to the started
 * program, which records its arguments in a file that the tests wait for and read back. A
 * successful call leaves one run folder holding one folder per asset, while a failed one must
 * leave the base folder empty. makeWorkingCopies and parseItemIdentifiers are also tested
 * directly, the former with substitute copy and hand-off steps.
 */
#include "app/search/working_copies.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/library/asset_file_name.hpp"
#include "app/library/library_changes.hpp"
#include "app/library/photo_asset_list.hpp"
#include "tests/support/desktop_entries.hpp"
#include "platform/core/files.hpp"
#include "platform/core/uuid.hpp"
#include "test_library.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using testing::desktopEntries;

// lstat looks at a link itself rather than its target. The mask drops the file type and keeps the
// permission bits with setuid, setgid and sticky; a path that cannot be read gives 0, which fails
// a comparison with 0700.
mode_t modeOf(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A folder that does not exist gives an empty list, because the error code is ignored. Sorting is
// needed since directory iteration has no fixed order.
std::vector<fs::path> children(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

class WorkingCopies : public ::testing::Test {
protected:
    WorkingCopies() {
        arguments_ = lib_.path("arguments.txt");
        // Names the file in which the started program records its arguments; waitForArguments
        // reads the same path.
        lib_.home().environment().set("QUILLMERE_TEST_ARGUMENTS", arguments_.string());
        services_.library = &lib_.library();
        // The base folder is created only when the code under test asks for it. That lets a test
        // tell a call rejected early, with no folder at all, from one that got further and cleaned
        // up.
        services_.baseFolder = [this]() -> platform::Result<fs::path> {
            auto base = lib_.path("copies");
            if (auto s = platform::createDirectories(base); !s) return s.error();
            return base;
        };
    }

    std::string importJpeg(const std::string& name, unsigned seed) {
        const fs::path file = lib_.path(name);
        testing::writeJpeg(file, 64, 48, seed);
        return lib_.importFiles({file}).at(0);
    }
    // The program runs on its own, so its output is polled every 10 ms for at most 10 seconds. If
    // the file never appears, the stream does not open and the result is empty, so the caller's
    // comparison fails instead of hanging.
    std::vector<std::string> waitForArguments() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(arguments_) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::vector<std::string> lines;
        std::ifstream in(arguments_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    fs::path base() { return lib_.path("copies"); }

    // Declared before services_, which holds a pointer to its library, so it is destroyed after
    // it.
    testing::TestLibrary lib_;
    WorkingCopyServices services_;
    fs::path arguments_;
};

TEST_F(WorkingCopies, CopiesInPrivateFoldersReachTheApplicationAsArguments) {
    // A name a shell would split and run; it must arrive as one argument.
    const std::string a = importJpeg("Léto; touch pwned.jpg", 1);
    const std::string b = importJpeg("b.jpg", 2);
    const std::string album = lib_.createAlbum("Výlet", std::nullopt, {a});
    // Three identifiers for two assets: the first is found both through the album and through the
    // whole library.
    const std::vector<std::string> ids{"file/" + PhotoFolder::album(album).itemIdentifier() + "/" + encodeLocalIdentifier(a),
                                       "file/library/" + encodeLocalIdentifier(a),
                                       "file/library/" + encodeLocalIdentifier(b)};
    const fs::path gimp = desktopEntries().applications() / "org.gimp.GIMP.desktop";
    ASSERT_TRUE(openCopiesInEditor(ids, gimp, {}, services_).ok());

    const auto runs = children(base());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(platform::isUuidString(runs[0].filename().string()));
    EXPECT_EQ(modeOf(runs[0]), 0700u);
    const auto items = children(runs[0]);
    ASSERT_EQ(items.size(), 2u);  // the same asset found twice is copied once
    std::vector<std::string> expected;
    for (const auto& item : items) {
        EXPECT_EQ(modeOf(item), 0700u);
        const auto files = children(item);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_GE(fs::file_size(files[0]), 1u);
        expected.push_back(files[0].string());
    }
    auto got = waitForArguments();
    // Both lists are sorted, so the order in which the program receives the paths is not part of
    // this check.
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    const std::string aName = assetFileName("Léto; touch pwned.jpg", "public.jpeg", a);
    EXPECT_TRUE(std::any_of(got.begin(), got.end(), [&](const std::string& g) { return fs::path(g).filename() == aName; }));
    // A shell given this name unquoted would run the part after the semicolon and create pwned.jpg
    // in the current folder.
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned.jpg"));

    // A second run never writes into the first one's folders.
    fs::remove(arguments_);
    // The old arguments file had to be removed first, or waitForArguments would return at once
    // with the lines of the first run.
    ASSERT_TRUE(openCopiesInEditor({ids[1]}, desktopEntries().recorder(), {}, services_).ok());
    EXPECT_EQ(children(base()).size(), 2u);
    EXPECT_EQ(waitForArguments().size(), 1u);  // an executable gets the paths as arguments too
}

TEST_F(WorkingCopies, FailuresLeaveNothingBehind) {
    const std::string a = importJpeg("a.jpg", 1);
    const std::string b = importJpeg("b.jpg", 2);
    const std::string c = importJpeg("c.jpg", 3);
    const fs::path gimp = desktopEntries().applications() / "org.gimp.GIMP.desktop";
    auto id = [](const std::string& local) { return "file/library/" + encodeLocalIdentifier(local); };
    // Success maps to an empty optional, so a call that wrongly succeeds fails the comparison with
    // an expected error.
    auto errorOf = [](const platform::Status& s) {
        return s.ok() ? std::nullopt : searchExternalOpenError(s.error());
    };

    // An identifier that names no asset: nothing is created.
    auto s = openCopiesInEditor({id(a), "album:" + encodeLocalIdentifier("X")}, gimp, {}, services_);
    EXPECT_EQ(errorOf(s), SearchExternalOpenError::sourceUnavailable);
    // The first identifier was valid, so this also shows that the whole list is parsed before the
    // base folder is requested.
    EXPECT_FALSE(fs::exists(base()));

    // The second of three assets was deleted: the first copy goes with its run folder.
    ASSERT_TRUE(performDelete({b}, {}, {}, lib_.library()).ok());
    // Parsing does not consult the library, so the deleted asset's identifier still passes and the
    // failure comes only when its copy is due, after the first one was made.
    s = openCopiesInEditor({id(a), id(b), id(c)}, gimp, {}, services_);
    EXPECT_EQ(errorOf(s), SearchExternalOpenError::sourceUnavailable);
    EXPECT_TRUE(children(base()).empty());

    // An application that cannot be started fails before anything is written.
    const fs::path broken = desktopEntries().applications() / "org.kde.kdenlive.desktop";
    const fs::path text = lib_.path("notes.txt");
    testing::DesktopEntries::write(text, "x");
    for (const fs::path& app : {broken, text, lib_.path("missing.desktop")}) {
        s = openCopiesInEditor({id(a)}, app, {}, services_);
        EXPECT_EQ(errorOf(s), SearchExternalOpenError::applicationUnavailable) << app;
    }
    // Here s holds the result of the last loop pass, so the text is checked for the missing
    // desktop entry only.
    EXPECT_EQ(s.error().message, "Vybraná aplikace není dostupná. Vyber ji znovu.");
    EXPECT_TRUE(children(base()).empty());

    // A failed hand-off removes its copies; the message follows the fixed text.
    services_.open = [](const std::vector<fs::path>&, const fs::path&) -> platform::Status {
        // Stands in for starting the program, so the call fails after the copies are complete. The
        // detail given here must appear after the fixed sentence in the final message.
        return makeError(SearchExternalOpenError::handoffFailed, "Program nelze spustit.");
    };
    s = openCopiesInEditor({id(a)}, gimp, {}, services_);
    ASSERT_EQ(errorOf(s), SearchExternalOpenError::handoffFailed);
    EXPECT_EQ(s.error().message, "Vybrané aplikaci se nepodařilo předat soubor. Program nelze spustit.");
    EXPECT_TRUE(children(base()).empty());

    // Cancellation before an item.
    services_.open = {};
    std::stop_source stop;
    stop.request_stop();
    // The stop was requested before the call, so no item is copied, and the error must be
    // recognisable as a cancellation.
    s = openCopiesInEditor({id(a)}, gimp, stop.get_token(), services_);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(platform::isCancellation(s.error()));
    EXPECT_TRUE(children(base()).empty());

    // Without access to the library; an empty list does nothing at all.
    services_.authorization = [] { return platform::photos::AuthorizationStatus::denied; };
    s = openCopiesInEditor({id(a)}, gimp, {}, services_);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), photosAccessDeniedError());
    // Access is still denied and the text file was rejected as an application above, yet the call
    // succeeds: the empty list is handled before either is checked.
    EXPECT_TRUE(openCopiesInEditor({}, text, {}, services_).ok());
}

TEST_F(WorkingCopies, EveryCopyIsCheckedBeforeTheHandOff) {
    // makeWorkingCopies receives the folder directly and the fixture's baseFolder callback is not
    // involved, so the folder is created here.
    ASSERT_TRUE(platform::createDirectories(base()).ok());
    bool handedOff = false;
    auto handOff = [&](const std::vector<fs::path>&) {
        handedOff = true;
        return platform::okStatus();
    };
    struct Case {
        const char* what;
        PrepareCopy prepare;
    };
    // Each prepare step reports success but returns a path that is not a complete regular file in
    // its own folder, so the rejection must come from the check that follows it.
    const Case cases[] = {
        {"empty", [](const std::string&, const fs::path& folder) -> platform::Result<fs::path> {
             testing::DesktopEntries::write(folder / "a.jpg", "");
             return folder / "a.jpg";
         }},
        {"missing", [](const std::string&, const fs::path& folder) -> platform::Result<fs::path> { return folder / "none"; }},
        {"a folder", [](const std::string&, const fs::path& folder) -> platform::Result<fs::path> {
             fs::create_directory(folder / "d");
             return folder / "d";
         }},
        {"outside its folder", [this](const std::string&, const fs::path&) -> platform::Result<fs::path> {
             // This file exists and has content, so its location is the only reason to refuse it.
             testing::DesktopEntries::write(lib_.path("elsewhere.jpg"), "data");
             return lib_.path("elsewhere.jpg");
         }},
        {"a link", [this](const std::string&, const fs::path& folder) -> platform::Result<fs::path> {
             // The link lies in the right folder and leads to a file with data, so a check that
             // followed links would accept it.
             testing::DesktopEntries::write(lib_.path("target.jpg"), "data");
             fs::create_symlink(lib_.path("target.jpg"), folder / "l.jpg");
             return folder / "l.jpg";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = makeWorkingCopies({"A/L0/001"}, base(), c.prepare, handOff);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(searchExternalOpenError(s.error()), SearchExternalOpenError::incompleteCopy);
        EXPECT_EQ(s.error().message, "Nepodařilo se připravit úplnou kopii souboru.");
        EXPECT_TRUE(children(base()).empty());
    }
    EXPECT_FALSE(handedOff);
    // Nothing to copy: no folder and no hand-off.
    EXPECT_TRUE(makeWorkingCopies({}, base(), cases[0].prepare, handOff).ok());
    // The prepare step passed here writes an empty file and would end in incompleteCopy, so
    // success with an empty list shows that it was not used.
    EXPECT_FALSE(handedOff);
}

TEST(WorkingCopyIdentifiers, ParsedOnceInOrder) {
    const auto a = encodeLocalIdentifier("A/L0/001");
    const auto b = encodeLocalIdentifier("B/L0/001");
    // The asset is named by the last segment, whatever collection precedes it. B comes first
    // through favorites, then A, and the second B is dropped, which leaves B, A.
    auto ids = parseItemIdentifiers({"file/favorites/" + b, "file/library/" + a, "file-2/year:2020/" + b});
    ASSERT_TRUE(ids.ok());
    EXPECT_EQ(*ids, (std::vector<std::string>{"B/L0/001", "A/L0/001"}));
    // One identifier without an asset fails the whole list, even though the first entry is valid.
    auto bad = parseItemIdentifiers({"file/library/" + a, "library"});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, "Originál nebyl v knihovně Fotky nalezen nebo není dostupný.");
}

}  // namespace
}  // namespace quillmere
