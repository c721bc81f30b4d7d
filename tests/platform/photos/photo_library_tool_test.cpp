/*
 * Drives the photo-library command line in-process through runPhotoLibraryTool and checks its exit
 * codes, its Czech output and what it leaves on disk. The fixture points the environment at a
 * library folder inside a temporary home; a test writes input files, calls run with the arguments,
 * then often opens the same folder with Library to look at the stored assets and albums. Each run
 * is a separate command, so what one command does reaches the next through the home and the
 * environment, not through objects in memory. Many expectations are exact strings or counts, so a
 * change of wording, column order or import rules in the tool shows up here.
 */
#include "platform/photos/photo_library_tool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include <vips/vips.h>

#include "platform/core/text.hpp"
#include "platform/photos/demo_library.hpp"
#include "platform/photos/library.hpp"
#include "tests/support/temporary_home.hpp"

namespace platform::photos {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// What one command gave back. The two streams stay apart because the tests tell them apart:
// reports and listings are expected in out, progress and error messages in err.
struct RunResult {
    int code;
    std::string out;
    std::string err;
};

// GoogleTest builds a new fixture object for each test, so no test sees the library of another.
// The order of commands inside one test does matter.
class PhotoLibraryToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The library folder is named but not created. Tests on missing libraries depend on it
        // being absent until a command makes it.
        home_.environment().set("QUILLMERE_PHOTO_LIBRARY", root_ / "library");
        // Lets commands get past the access check. Tests about access replace or remove this value
        // after SetUp has run.
        home_.environment().set("PHOTO_LIBRARY_AUTHORIZATION", "authorized");
        fs::create_directories(input_);
    }

    // Runs one command to its end. The streams are local to the call, so a result never holds text
    // from an earlier command. The interrupted flag is passed by pointer and has to outlive the
    // call; null stands for a run without such a flag.
    RunResult run(std::vector<std::string> args, const std::atomic<bool>* interrupted = nullptr) {
        std::ostringstream out, err;
        ToolContext context{out, err, false, interrupted};
        int code = runPhotoLibraryTool(args, context);
        return {code, out.str(), err.str()};
    }

    // Writes a small JPEG with a capture date in the given year. It returns void because the
    // ASSERT macros need that. A failed ASSERT ends this helper but not the test that called it.
    void photo(const fs::path& file, int year = 2021) {
        GeneratedPhoto p;
        p.width = 48;
        p.height = 32;
        // Counts 365 days for each year and adds 40 days, which more than covers the leap days
        // left out. For 2019: 49 * 365 + 40 = 17925 days after the epoch, which is 29 January
        // 2019. The date thus stays inside the wanted year, and weeks away from its ends, so the
        // one-hour offset below cannot move it into another. The 64-bit cast keeps the seconds
        // from overflowing an int from 2038 on.
        p.dateTaken = dateFromNanosecondsSinceEpoch((std::int64_t(year - 1970) * 365 * 86400 + 86400 * 40) *
                                                    1'000'000'000LL);
        p.utcOffsetMinutes = 60;
        // Lets callers name nested folders that do not exist yet; an existing folder is not an
        // error.
        fs::create_directories(file.parent_path());
        ASSERT_TRUE(writeGeneratedPhoto(file, p));
    }
    // The length in seconds is the caller's choice because it decides whether a video can pair
    // with a photo of the same name. At 10 frames per second, one second asks for 10 frames.
    void video(const fs::path& file, double seconds) {
        GeneratedVideo v;
        v.width = 64;
        v.height = 48;
        v.framesPerSecond = 10;
        v.duration = seconds;
        fs::create_directories(file.parent_path());
        ASSERT_TRUE(writeGeneratedVideo(file, v));
    }

    // The identifier printed at the end of a "… vytvořeno/vytvořena: TITLE\tID" line.
    static std::string createdIdentifier(const std::string& out) {
        // Takes what follows the last tab, so "Album vytvořeno: Zima\tID\n" gives "ID". Text
        // without a tab gives an empty string. The line end has to go, since the result is passed
        // on as an identifier to fetches and commands.
        auto tab = out.rfind('\t');
        if (tab == std::string::npos) return {};
        std::string id = out.substr(tab + 1);
        while (!id.empty() && id.back() == '\n') id.pop_back();
        return id;
    }

    // Widens the fetch to hidden assets and all source types, so that a count is not short because
    // of a filter. Assets in the trash are still left out, which the trash test relies on.
    FetchResult<Asset> allAssets(Library& library) {
        FetchOptions options;
        options.includeHiddenAssets = true;
        options.includeAssetSourceTypes = source_type::all;
        return library.fetchAssets(options);
    }

    // The order of these three members matters: they are initialised from top to bottom, root_
    // from home_ and input_ from root_. Being first, home_ is also destroyed last.
    quillmere::testing::TemporaryHome home_{"photo-library-tool"};
    const fs::path root_ = home_.path();
    const fs::path input_ = root_ / "input";
};

TEST_F(PhotoLibraryToolTest, ImportsGoodFilesSkipsBadOnesWithReasonsAndFillsTheAlbum) {
    photo(input_ / "IMG_0001.JPG", 2019);
    photo(input_ / "nested/deeper/IMG_0002.jpg", 2020);
    video(input_ / "nested/clip.mp4", 1.0);
    // A live photo: a photo and a short video of the same name.
    photo(input_ / "live/IMG_0100.JPG");
    video(input_ / "live/IMG_0100.MOV", 1.0);
    // The same name, but the video is too long to be the motion of a live photo.
    photo(input_ / "long/IMG_0200.JPG");
    video(input_ / "long/IMG_0200.MOV", kLivePhotoMaxVideoDuration + 1);
    // The bytes ff and fe never occur in valid UTF-8. The file must still be imported, under a
    // name that can be printed and stored as text.
    photo(input_ / std::string("bad\xff\xfe name.jpg"));
    photo(input_ / ".hidden.jpg");
    // The file's own name is not hidden, but its folder's is. It must be neither imported nor
    // reported as skipped, or the counts below would be off.
    photo(input_ / ".thumbnails/IMG_9999.jpg");
    std::ofstream(input_ / "notes.txt") << "Nákupní seznam\n";
    {
        GeneratedPhoto p;
        // Written beside the input folder, not in it, so the whole photo is not imported as well.
        ASSERT_TRUE(writeGeneratedPhoto(root_ / "whole.jpg", p));
        std::ifstream in(root_ / "whole.jpg", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        // Half of the bytes make a file that starts as a JPEG and breaks off. The temporary stream
        // closes at the end of this statement, so the data is on disk before the import reads it.
        std::ofstream(input_ / "cut.jpg", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }

    // The second path does not exist. It is to be reported like a bad file, without stopping the
    // import of the first.
    auto r = run({"import", "--album", "Výlet", input_.string(), (root_ / "missing").string()});
    EXPECT_EQ(r.code, kToolFailure) << r.err;  // some files were skipped
    // Seven assets from eight good files: IMG_0001, IMG_0002, clip.mp4, the live pair as one, the
    // long photo and its video as two, and the badly named photo.
    EXPECT_THAT(r.out, HasSubstr("Importováno: 7\n"));
    // The three are notes.txt, cut.jpg and the missing path. Hidden files are passed over without
    // being counted.
    EXPECT_THAT(r.out, HasSubstr("Přeskočeno: 3\n"));
    EXPECT_THAT(r.out, HasSubstr("notes.txt: "));
    EXPECT_THAT(r.out, HasSubstr("cut.jpg: "));
    EXPECT_THAT(r.out, HasSubstr("missing: Soubor nebo složka neexistuje."));
    EXPECT_THAT(r.out, Not(HasSubstr("hidden")));
    EXPECT_TRUE(isValidUtf8(r.out));

    Library library(root_ / "library");
    auto assets = allAssets(library);
    ASSERT_EQ(assets.count(), 7u);
    std::map<std::string, Asset> byName;
    for (const Asset& a : assets) {
        auto resources = library.resources(a);
        ASSERT_FALSE(resources.empty());
        EXPECT_TRUE(isValidUtf8(resources.front().originalFilename));
        // The first resource names the asset. For a live photo that is the still image, with the
        // paired video second, so the MOV gets no entry of its own in the map.
        byName[resources.front().originalFilename] = a;
        if (resources.front().originalFilename == "IMG_0100.JPG") {
            ASSERT_EQ(resources.size(), 2u);
            EXPECT_EQ(resources[1].type, ResourceType::pairedVideo);
            EXPECT_EQ(resources[1].originalFilename, "IMG_0100.MOV");
        }
    }
    // Each invalid byte became one replacement character, U+FFFD, which is ef bf bd in UTF-8; two
    // bad bytes give two of them.
    EXPECT_TRUE(byName.contains("bad\xef\xbf\xbd\xef\xbf\xbd name.jpg"));
    // Checked before the lookup, because operator[] would add an empty Asset for a missing name.
    ASSERT_TRUE(byName.contains("IMG_0100.JPG"));
    EXPECT_NE(byName["IMG_0100.JPG"].mediaSubtypes & media_subtype::photoLive, 0u);
    EXPECT_FALSE(byName.contains("IMG_0100.MOV"));
    ASSERT_TRUE(byName.contains("IMG_0200.MOV"));
    EXPECT_EQ(byName["IMG_0200.JPG"].mediaSubtypes & media_subtype::photoLive, 0u);
    ASSERT_TRUE(byName.contains("clip.mp4"));
    EXPECT_EQ(byName["clip.mp4"].mediaType, MediaType::video);
    ASSERT_TRUE(byName["IMG_0001.JPG"].creationDate.has_value());
    EXPECT_EQ(utcYear(*byName["IMG_0001.JPG"].creationDate), 2019);

    auto albums = library.fetchAssetCollections(AssetCollectionType::album, AssetCollectionSubtype::albumRegular);
    ASSERT_EQ(albums.count(), 1u);
    EXPECT_EQ(albums.at(0).localizedTitle, "Výlet");
    // The album holds what was imported, with the live photo counted once.
    EXPECT_EQ(library.fetchAssets(albums.at(0)).count(), 7u);
}

// A phone's HEIC keeps the capture date of its EXIF, not the file's time (here years later).
TEST_F(PhotoLibraryToolTest, ImportedHeicPhotosKeepTheirCaptureDate) {
    // Kept out of the input folder, so that the HEIC made from it is the one file imported.
    photo(root_ / "source.jpg", 2019);
    VipsImage* image = vips_image_new_from_file((root_ / "source.jpg").c_str(), nullptr);
    ASSERT_NE(image, nullptr) << vips_error_buffer();
    // libvips takes options as name and value pairs ended by a null pointer and returns 0 on
    // success. The image's metadata is saved along with the pixels, which is how the capture date
    // gets into the HEIC.
    ASSERT_EQ(vips_heifsave(image, (input_ / "IMG_0001.HEIC").c_str(), "Q", 50, nullptr), 0) << vips_error_buffer();
    // The image is a reference owned by this test and has to be released by it.
    g_object_unref(image);

    auto r = run({"import", input_.string()});
    ASSERT_EQ(r.code, kToolSuccess) << r.err;
    Library library(root_ / "library");
    auto assets = allAssets(library);
    ASSERT_EQ(assets.count(), 1u);
    ASSERT_TRUE(assets.at(0).creationDate.has_value());
    EXPECT_EQ(utcYear(*assets.at(0).creationDate), 2019);
}

TEST_F(PhotoLibraryToolTest, LongImportShowsProgressAndKeepsAddingToTheSameAlbum) {
    // Seven more than one batch makes the import take two rounds, a full one and a short one.
    // Progress is then expected at kImportBatchSize and again at the full count.
    const std::size_t files = kImportBatchSize + 7;
    // The photos are set up alike except for their names, yet each must count: similar content is
    // no reason to leave a file out.
    for (std::size_t i = 0; i < files; ++i) photo(input_ / ("P" + std::to_string(1000 + i) + ".jpg"));
    auto r = run({"import", "--album", "Hromada", input_.string()});
    ASSERT_EQ(r.code, kToolSuccess) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("Importuji: " + std::to_string(kImportBatchSize) + " z " + std::to_string(files)));
    EXPECT_THAT(r.err, HasSubstr("Importuji: " + std::to_string(files) + " z " + std::to_string(files)));
    EXPECT_THAT(r.out, HasSubstr("Importováno: " + std::to_string(files) + "\n"));

    photo(root_ / "one-more.jpg");
    // Names the album by the same title in a second command. The photo has to join the existing
    // album; a second album called Hromada would fail the count below.
    auto again = run({"import", "--album", "Hromada", (root_ / "one-more.jpg").string()});
    ASSERT_EQ(again.code, kToolSuccess) << again.err;
    EXPECT_EQ(again.err, "");  // a short import prints no progress

    Library library(root_ / "library");
    auto albums = library.fetchAssetCollections(AssetCollectionType::album, AssetCollectionSubtype::albumRegular);
    ASSERT_EQ(albums.count(), 1u);
    EXPECT_EQ(library.fetchAssets(albums.at(0)).count(), files + 1);
}

TEST_F(PhotoLibraryToolTest, NeverImportsTheLibraryIntoItselfOrAFileTwice) {
    photo(input_ / "a.jpg");
    // The same photo is given twice, through its folder and by its own path. The count of 1 at the
    // end shows that it went in once.
    ASSERT_EQ(run({"import", input_.string(), (input_ / "a.jpg").string()}).code, kToolSuccess);
    // The library folder now holds the files of the first import. They must be refused with a
    // reason, not copied into the library again.
    auto r = run({"import", (root_ / "library").string()});
    EXPECT_EQ(r.code, kToolFailure);
    EXPECT_THAT(r.out, HasSubstr("Importováno: 0\n"));
    EXPECT_THAT(r.out, HasSubstr("Soubor patří knihovně fotek."));
    Library library(root_ / "library");
    EXPECT_EQ(allAssets(library).count(), 1u);
}

TEST_F(PhotoLibraryToolTest, InterruptedImportStopsBetweenTransactions) {
    photo(input_ / "a.jpg");
    // Set before the command starts, so the import finds it before its first transaction and the
    // expected result is exactly zero assets.
    std::atomic<bool> interrupted{true};
    auto r = run({"import", input_.string()}, &interrupted);
    EXPECT_EQ(r.code, kToolFailure);
    EXPECT_THAT(r.out, HasSubstr("Importováno: 0\n"));
    EXPECT_THAT(r.out, HasSubstr("přerušen"));
    Library library(root_ / "library");
    EXPECT_EQ(allAssets(library).count(), 0u);
}

TEST_F(PhotoLibraryToolTest, UsageErrorsAndFailuresHaveTheirExitCodes) {
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    // The order is part of the test. The usage errors come while there is no library, so they show
    // that arguments are judged first. The import of a missing file then creates the library,
    // which lets list and trash succeed, and the last three cases fail over an unknown identifier
    // or folder, not over a missing library.
    const Case cases[] = {
        {{}, kToolUsage},
        {{"bogus"}, kToolUsage},
        {{"import"}, kToolUsage},
        {{"import", "--album"}, kToolUsage},
        {{"import", "--unknown", "x"}, kToolUsage},
        {{"list", "everything"}, kToolUsage},
        {{"album"}, kToolUsage},
        {{"album", "create"}, kToolUsage},
        {{"album", "create", "A", "--in"}, kToolUsage},
        {{"album", "rename", "A"}, kToolUsage},
        {{"folder", "create", ""}, kToolUsage},
        {{"favorite"}, kToolUsage},
        {{"trash", "restore"}, kToolUsage},
        {{"trash", "burn"}, kToolUsage},
        {{"demo", "now"}, kToolUsage},
        {{"help"}, kToolSuccess},
        // An import makes the library even when nothing could be imported.
        {{"import", (fs::path(::testing::TempDir()) / "no-such-photo.jpg").string()}, kToolFailure},
        {{"list"}, kToolSuccess},
        {{"trash"}, kToolSuccess},
        {{"favorite", "00000000-0000-0000-0000-000000000000/L0/001"}, kToolFailure},
        {{"trash", "restore", "00000000-0000-0000-0000-000000000000/L0/001"}, kToolFailure},
        {{"album", "create", "A", "--in", "Nowhere"}, kToolFailure},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        // Names the command in a failure message, since the cases share the same checks.
        SCOPED_TRACE(joined);
        auto r = run(c.args);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        if (c.code == kToolUsage) {
            EXPECT_THAT(r.err, HasSubstr("photo-library: "));
            EXPECT_THAT(r.err, HasSubstr("Použití:"));
        }
    }
}

TEST_F(PhotoLibraryToolTest, RefusesWithoutAccess) {
    // The last argument allows overwriting. With 0 the value set by SetUp would stay and access
    // would be granted.
    setenv("PHOTO_LIBRARY_AUTHORIZATION", "denied", 1);
    auto r = run({"list"});
    EXPECT_EQ(r.code, kToolFailure);
    EXPECT_THAT(r.err, HasSubstr("Přístup"));
}

TEST_F(PhotoLibraryToolTest, AlbumsFoldersFavouritesAndTrash) {
    auto folder = run({"folder", "create", "Cesty"});
    ASSERT_EQ(folder.code, kToolSuccess) << folder.err;
    const std::string folderId = createdIdentifier(folder.out);
    auto album = run({"album", "create", "Léto 2024", "--in", "Cesty"});
    ASSERT_EQ(album.code, kToolSuccess) << album.err;
    const std::string albumId = createdIdentifier(album.out);
    // The folder can be named by identifier as well as by title; the album before this one used
    // the title.
    auto byId = run({"album", "create", "Zima", "--in", folderId});
    ASSERT_EQ(byId.code, kToolSuccess) << byId.err;
    // Created outside the folder, so it must not appear among the folder's children below.
    ASSERT_EQ(run({"album", "create", "Nahoře"}).code, kToolSuccess);

    photo(input_ / "a.jpg");
    photo(input_ / "b.jpg");
    ASSERT_EQ(run({"import", input_.string()}).code, kToolSuccess);

    // Stays open while later commands work on the same folder. The checks below need it to see
    // their changes, such as the favourite mark, and need the commands to see what is deleted
    // through it.
    Library library(root_ / "library");
    auto folders = library.fetchCollectionLists({folderId});
    ASSERT_EQ(folders.count(), 1u);
    std::vector<std::string> inFolder;
    for (const Collection& c : library.fetchCollections(folders.at(0))) inFolder.push_back(*localizedTitleOf(c));
    EXPECT_EQ(inFolder, (std::vector<std::string>{"Léto 2024", "Zima"}));
    EXPECT_EQ(library.fetchAssetCollections({albumId}).count(), 1u);

    auto listed = run({"list", "albums"});
    ASSERT_EQ(listed.code, kToolSuccess);
    // Columns are separated by tabs: identifier, kind, title and, for an album, the number of
    // assets. A child is indented by two spaces below its folder. The count is 0 because the
    // import named no album.
    EXPECT_THAT(listed.out, HasSubstr(folderId + "\tsložka\tCesty\n  " + albumId + "\talbum\tLéto 2024\t0\n"));

    auto assets = allAssets(library);
    ASSERT_EQ(assets.count(), 2u);
    const std::string first = assets.at(0).localIdentifier;
    const std::string second = assets.at(1).localIdentifier;
    auto listedAssets = run({"list", "assets"});
    EXPECT_THAT(listedAssets.out, HasSubstr(first + "\tfoto\t"));

    // Unknown identifiers change nothing, not even the known ones.
    EXPECT_EQ(run({"favorite", first, "00000000-0000-0000-0000-000000000000/L0/001"}).code, kToolFailure);
    EXPECT_FALSE(library.fetchAssets({first}).at(0).favorite);
    ASSERT_EQ(run({"favorite", first}).code, kToolSuccess);
    EXPECT_TRUE(library.fetchAssets({first}).at(0).favorite);

    // Deleting moves the assets to the trash, from where they can still be restored.
    ASSERT_TRUE(library.performChangesAndWait([&](LibraryChanges& c) { c.deleteAssets({first, second}); }));
    auto trash = run({"trash", "list"});
    ASSERT_EQ(trash.code, kToolSuccess);
    EXPECT_THAT(trash.out, HasSubstr("Nedávno smazané (2)"));
    EXPECT_THAT(trash.out, HasSubstr(first + "\tfoto\tsmazáno "));
    ASSERT_EQ(run({"trash", "restore", first}).code, kToolSuccess);
    EXPECT_EQ(allAssets(library).count(), 1u);
    auto emptied = run({"trash", "empty"});
    ASSERT_EQ(emptied.code, kToolSuccess);
    // Two were deleted and one was restored, so one is left to remove for good.
    EXPECT_THAT(emptied.out, HasSubstr("Trvale smazáno: 1"));
    EXPECT_THAT(run({"trash"}).out, HasSubstr("Nedávno smazané (0)"));
    // Once the trash has been emptied, an identifier that was valid before can no longer be
    // restored.
    EXPECT_EQ(run({"trash", "restore", second}).code, kToolFailure);
    EXPECT_EQ(allAssets(library).count(), 1u);
}

TEST_F(PhotoLibraryToolTest, NamesAndTitlesArePrintedWithControlCharactersEscaped) {
    // A name that would clear the screen and split its record, one that would set the terminal's title.
    photo(input_ / "a\x1b[2Jb\nc.jpg");
    photo(input_ / "\x1b]0;owned\x07.jpg");
    // Not an image, so its name is printed in the list of skipped files, which is a different
    // output from the asset listing.
    std::ofstream(input_ / "x\x1b[31m.txt") << "not a photo";
    auto imported = run({"import", input_.string()});
    EXPECT_THAT(imported.out, HasSubstr("x\\x1b[31m.txt: "));
    auto album = run({"album", "create", "Léto\x1b[2J\u202e"});
    ASSERT_EQ(album.code, kToolSuccess) << album.err;
    EXPECT_THAT(album.out, HasSubstr("Album vytvořeno: Léto\\x1b[2J\\u{202e}\t"));

    auto assets = run({"list", "assets"});
    ASSERT_EQ(assets.code, kToolSuccess) << assets.err;
    // An unescaped line break in the first name would make this four.
    EXPECT_EQ(std::count(assets.out.begin(), assets.out.end(), '\n'), 3);  // the heading and one line each
    EXPECT_THAT(assets.out, HasSubstr("\ta\\x1b[2Jb\\nc.jpg\n"));
    EXPECT_THAT(assets.out, HasSubstr("\t\\x1b]0;owned\\x07.jpg\n"));
    auto albums = run({"list", "albums"});
    EXPECT_THAT(albums.out, HasSubstr("\talbum\tLéto\\x1b[2J\\u{202e}\t0\n"));
    // The folder does not exist, so the error message repeats the argument; it has to be escaped
    // there too.
    auto missing = run({"album", "create", "Zima", "--in", "Cesty\x1b[2J"});
    EXPECT_THAT(missing.err, HasSubstr("Složka „Cesty\\x1b[2J“ neexistuje."));
    // A last look for raw escape, bell and carriage return characters. The line feed is not in the
    // set because it ends the tool's own lines.
    for (const auto& text : {imported.out, imported.err, album.out, assets.out, albums.out, missing.err}) {
        EXPECT_EQ(text.find_first_of("\x1b\x07\r"), std::string::npos) << text;
    }
}

TEST_F(PhotoLibraryToolTest, LinksInAnImportedFolderAreNamedWithWhatWasDone) {
    const fs::path elsewhere = root_ / "elsewhere";
    photo(input_ / "a.jpg");
    photo(elsewhere / "outside.jpg");
    fs::create_symlink(input_ / "a.jpg", input_ / "same.jpg");             // stays inside: nothing to say
    fs::create_symlink(elsewhere / "outside.jpg", input_ / "out.jpg");    // leads out: imported, noted
    fs::create_directory_symlink(elsewhere, input_ / "linked folder");    // a folder: not followed
    fs::create_symlink(root_ / "gone.jpg", input_ / "dangling.jpg");

    auto r = run({"import", input_.string()});
    // These are a.jpg and the target of out.jpg. The link same.jpg leads to a file that is
    // imported anyway and adds nothing.
    EXPECT_THAT(r.out, HasSubstr("Importováno: 2\n"));
    // The link to a folder and the dangling link.
    EXPECT_THAT(r.out, HasSubstr("Přeskočeno: 2\n"));
    EXPECT_THAT(r.out, HasSubstr((input_ / "linked folder").string() + ": Odkaz na složku (vede na „" + elsewhere.string() +
                                 "“) nebyl procházen: odkazy na složky se při importu neprocházejí.\n"));
    EXPECT_THAT(r.out, HasSubstr((input_ / "dangling.jpg").string() + ": Odkaz vede na „" + (root_ / "gone.jpg").string() +
                                 "“, který neexistuje.\n"));
    // The note gives the fully resolved path of the target, hence canonical here. The two messages
    // above show the target as it was given to the link.
    EXPECT_THAT(r.out, HasSubstr("Odkazy mimo složku: 1\n  " + (input_ / "out.jpg").string() + ": Odkaz vede mimo složku (na „" +
                                 fs::canonical(elsewhere / "outside.jpg").string() +
                                 "“); importuje se soubor, na který ukazuje.\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("same.jpg")));
}

TEST_F(PhotoLibraryToolTest, DemoFillsAnEmptyLibraryOnce) {
    auto r = run({"demo"});
    ASSERT_EQ(r.code, kToolSuccess) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Ukázková knihovna vytvořena"));
    // The first run left assets behind, so the library is no longer empty and the command must
    // refuse to add to it.
    auto again = run({"demo"});
    EXPECT_EQ(again.code, kToolFailure);
    auto listed = run({"list"});
    EXPECT_THAT(listed.out, HasSubstr("Sdílené s rodinou"));
    EXPECT_THAT(listed.out, HasSubstr("živá fotka"));
}

}  // namespace
}  // namespace platform::photos

namespace platform::photos {
namespace {

TEST_F(PhotoLibraryToolTest, AccessIsShownGivenRefusedAndForgotten) {
    // Takes away the answer given by SetUp, so that the status starts as undecided and follows the
    // access commands.
    unsetenv("PHOTO_LIBRARY_AUTHORIZATION");
    auto shown = run({"access"});
    EXPECT_EQ(shown.code, kToolSuccess);
    EXPECT_THAT(shown.out, HasSubstr("nerozhodnuto"));
    EXPECT_FALSE(fs::exists(root_ / "library")) << "looking at access does not open the library";

    EXPECT_THAT(run({"access", "deny"}).out, HasSubstr("zamítnuto"));
    // Asked through a static function, without opening a library. This shows that the command
    // changed the status seen by the rest of the program and not just its own output.
    EXPECT_EQ(Library::authorizationStatus(AccessLevel::readWrite), AuthorizationStatus::denied);
    EXPECT_THAT(run({"access", "allow"}).out, HasSubstr("povoleno"));
    EXPECT_EQ(Library::authorizationStatus(AccessLevel::readWrite), AuthorizationStatus::authorized);
    EXPECT_THAT(run({"access", "reset"}).out, HasSubstr("nerozhodnuto"));
    EXPECT_EQ(Library::authorizationStatus(AccessLevel::readWrite), AuthorizationStatus::notDetermined);

    EXPECT_EQ(run({"access", "maybe"}).code, kToolUsage);
    // One decision at a time: a surplus argument is a usage error, even when each word is valid
    // alone.
    EXPECT_EQ(run({"access", "allow", "deny"}).code, kToolUsage);
}

TEST_F(PhotoLibraryToolTest, OnlyCommandsThatAddSomethingMakeALibrary) {
    const fs::path library = root_ / "library";
    // Compared as a whole below, so the message must be the only thing on the error stream. For
    // commands with an identifier it also shows that the missing library is noticed before the
    // unknown identifier.
    const std::string refusal = "photo-library: Na cestě „" + library.string() + "“ není žádná knihovna fotek.\n";
    const std::vector<std::vector<std::string>> readers = {
        {"list"}, {"list", "assets"}, {"favorite", "00000000-0000-0000-0000-000000000000/L0/001"},
        {"trash"}, {"trash", "empty"}, {"trash", "restore", "00000000-0000-0000-0000-000000000000/L0/001"}};
    for (const auto& args : readers) {
        SCOPED_TRACE(args.front());
        auto r = run(args);
        EXPECT_EQ(r.code, kToolFailure);
        EXPECT_EQ(r.err, refusal);
        EXPECT_FALSE(fs::exists(library));
    }

    // A relative path is shown as the absolute one it was taken for.
    const fs::path working = fs::current_path();
    // The working folder belongs to the whole process, so it is put back straight after the
    // command and before any check.
    fs::current_path(root_);
    home_.environment().set("QUILLMERE_PHOTO_LIBRARY", "relative");
    auto relative = run({"list"});
    fs::current_path(working);
    EXPECT_EQ(relative.err, "photo-library: Na cestě „" + (root_ / "relative").string() + "“ není žádná knihovna fotek.\n");
    EXPECT_FALSE(fs::exists(root_ / "relative"));
    // Back to the absolute path, or the folder created next would go into a library somewhere
    // else.
    home_.environment().set("QUILLMERE_PHOTO_LIBRARY", library);

    ASSERT_EQ(run({"folder", "create", "Cesty"}).code, kToolSuccess);
    EXPECT_TRUE(fs::exists(library / "catalog.sqlite"));
    EXPECT_EQ(run({"list"}).code, kToolSuccess);
}

TEST_F(PhotoLibraryToolTest, ADamagedCatalogFailsEveryCommandAndStaysAsItWas) {
    photo(input_ / "IMG_0001.JPG");
    ASSERT_EQ(run({"import", input_.string()}).code, kToolSuccess);
    const fs::path catalog = root_ / "library" / "catalog.sqlite";
    {
        // Pages after the first two overwritten, as a failing disk leaves them.
        std::fstream f(catalog, std::ios::in | std::ios::out | std::ios::binary);
        // Opening for both reading and writing keeps the existing content; writing alone would
        // empty the file. The write covers bytes 8192 to 12287 and leaves the start of the file,
        // with the SQLite header, intact.
        f.seekp(2 * 4096);
        const std::string noise(4096, '\x5a');
        f.write(noise.data(), static_cast<std::streamsize>(noise.size()));
    }
    std::ifstream in(catalog, std::ios::binary);
    // Taken after the damage, as the state to be preserved. The extra parentheses keep the line
    // from being read as a function declaration.
    const std::string before((std::istreambuf_iterator<char>(in)), {});
    const std::string damage = "photo-library: Katalog knihovny fotek „" + catalog.string() + "“ je poškozený a nelze ho otevřít.\n";
    // One command that reads, one that adds files and one that fills an empty library. None may
    // take the damaged catalog for a missing or empty one.
    for (const auto& args : std::vector<std::vector<std::string>>{{"list", "assets"}, {"import", input_.string()}, {"demo"}}) {
        SCOPED_TRACE(args.front());
        auto r = run(args);
        EXPECT_EQ(r.code, kToolFailure);
        EXPECT_EQ(r.err, damage);
        // The damage is noticed before anything is printed, so there is no partial listing.
        EXPECT_EQ(r.out, "");
    }
    std::ifstream again(catalog, std::ios::binary);
    // Compared byte by byte: a refused command must not repair, replace or extend the catalog.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), before);
}

}  // namespace
}  // namespace platform::photos
