/*
 * Tests the search for free names and the exclusive copy, then whole transfers between the two
 * panes, local and Photos. The local fixture shows folder a on the left and b on the right; run
 * starts a transfer, waits for it with settle and requires busy to be down, after which messages,
 * disk and albums are read. The Photos fixture builds on that with two imported assets, a filled
 * source album, an empty target album and a folder of albums. The rules tested throughout are that
 * no existing file is replaced and that a failed or refused run reports an error and no success.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/library/asset_file_name.hpp"
#include "app/library/library_changes.hpp"
#include "app/twinfold/local_file_transfer.hpp"
#include "app/twinfold/manager_names.hpp"
#include "twinfold_test_support.hpp"

namespace quillmere::testing {
namespace {

// Uses lstat, which does not follow links, so a dangling link counts as present. fs::exists would
// report it as missing.
bool present(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

TEST(FreeNameTest, NumberedNamesKeepTheExtension) {
    // The number goes before the last extension only, so "archiv.tar.gz" becomes "archiv.tar
    // (2).gz". The leading dot of ".profile" does not start an extension. Number 1 means the plain
    // name.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"foto.jpg", "foto (2).jpg"}, {"README", "README (2)"}, {".profile", ".profile (2)"}, {"archiv.tar.gz", "archiv.tar (2).gz"}};
    for (const auto& [name, second] : cases) {
        EXPECT_EQ(numberedName(name, 1), name);
        EXPECT_EQ(numberedName(name, 2), second);
    }
}

class TransferTest : public TwinfoldFixture {
protected:
    void SetUp() override {
        a = makeDirectory(root / "a");
        b = makeDirectory(root / "b");
        view = makeView();
        show(view->left(), ManagerLocation::local(a));
        show(view->right(), ManagerLocation::local(b));
    }
    // The pane on the from side is the source and the opposite one the destination, so a single
    // argument reverses the direction.
    void run(std::vector<ManagerItem> items, bool move, ManagerPaneSide from = ManagerPaneSide::left) {
        view->transfer(std::move(items), view->pane(from), view->pane(otherSide(from)), move);
        settle(*view);
        EXPECT_FALSE(view->busy());
    }
    // Returns copies of the named rows, in the order asked for. A missing name fails the test but
    // is left out of the result, so no null pointer is dereferenced.
    std::vector<ManagerItem> rows(ManagerPaneModel& pane, std::vector<std::string> wanted) {
        std::vector<ManagerItem> out;
        for (const auto& name : wanted) {
            const ManagerItem* r = row(pane, name);
            EXPECT_TRUE(r) << name;
            if (r) out.push_back(*r);
        }
        return out;
    }
    fs::path a, b;
    std::unique_ptr<TwinfoldView> view;
};

TEST_F(TransferTest, FreeNamesCountDanglingLinksAndAreBounded) {
    writeFile(a / "foto.jpg");
    writeFile(a / "foto (2).jpg");
    EXPECT_EQ(*uniqueDestination(a, "foto.jpg"), a / "foto (3).jpg");
    // The link's target does not exist, yet its name is taken: the search has to go on from (3) to
    // (4).
    ASSERT_EQ(::symlink("/nonexistent/target", (a / "foto (3).jpg").c_str()), 0);
    EXPECT_EQ(*uniqueDestination(a, "foto.jpg"), a / "foto (4).jpg");
    EXPECT_EQ(*uniqueDestination(a, "nové.txt"), a / "nové.txt");

    const fs::path full = makeDirectory(root / "full");
    // Takes each name the search may try, from "x.txt" and "x (2).txt" up to the limit, so that it
    // has to give up with an error instead of counting on.
    for (int n = 1; n <= kMaxFreeNameAttempts; ++n) {
        const int fd = ::open((full / numberedName("x.txt", n)).c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    auto none = uniqueDestination(full, "x.txt");
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message, "Pro „x.txt“ se v cílové složce nenašel volný název.");
    // The exclusive copy is held to the same limit and fails in the full folder as well.
    ByteCounter copied{0};
    writeFile(a / "x.txt");
    EXPECT_FALSE(copyItemExclusive(a / "x.txt", full, copied).ok());
}

TEST_F(TransferTest, CopiesNeverReplaceNotEvenThroughALinkTakenAfterTheCheck) {
    writeFile(a / "foto.jpg", "new");
    reload(view->left());
    // The name is free when uniqueDestination looks, then a dangling link takes it before the copy.
    const fs::path free = *uniqueDestination(b, "foto.jpg");
    ASSERT_EQ(free, b / "foto.jpg");
    const fs::path outside = root / "outside.jpg";
    ASSERT_EQ(::symlink(outside.c_str(), free.c_str()), 0);
    // Writing to foto.jpg through the link would create outside.jpg. The copy has to treat the
    // link as a taken name and use "foto (2).jpg", leaving the link as it was.
    run(rows(view->left(), {"foto.jpg"}), false);
    EXPECT_EQ(view->statusMessage(), "Zkopírována 1 položka.");
    EXPECT_EQ(read(b / "foto (2).jpg"), "new");
    EXPECT_FALSE(present(outside));
    EXPECT_TRUE(fs::is_symlink(b / "foto.jpg"));
}

TEST_F(TransferTest, SameFolderCopyAndMoveTakeTheNextName) {
    writeFile(a / "foto.jpg", "x");
    reload(view->left());
    // Both panes now show the same folder, so the source file itself occupies the first name.
    show(view->right(), ManagerLocation::local(a));
    run(rows(view->left(), {"foto.jpg"}), false);
    EXPECT_EQ(read(a / "foto (2).jpg"), "x");
    // foto.jpg and the (2) made by the copy are both taken, so the move ends at (3). Within one
    // folder a move thus amounts to a rename to the next free name.
    run(rows(view->left(), {"foto.jpg"}), true);
    EXPECT_EQ(view->statusMessage(), "Přesunuta 1 položka.");
    EXPECT_FALSE(present(a / "foto.jpg"));
    EXPECT_EQ(read(a / "foto (3).jpg"), "x");
}

TEST_F(TransferTest, FoldersAreCopiedWithTheirLinksAsLinks) {
    makeDirectory(a / "album/inner");
    writeFile(a / "album/inner/f.txt", "deep");
    // A relative link and a dangling one. Their target text must arrive unchanged; following the
    // second would find nothing to copy.
    ASSERT_EQ(::symlink("inner/f.txt", (a / "album/link").c_str()), 0);
    ASSERT_EQ(::symlink("/nowhere", (a / "album/dangling").c_str()), 0);
    reload(view->left());
    run(rows(view->left(), {"album"}), false);
    EXPECT_EQ(read(b / "album/inner/f.txt"), "deep");
    EXPECT_EQ(fs::read_symlink(b / "album/link"), "inner/f.txt");
    EXPECT_EQ(fs::read_symlink(b / "album/dangling"), "/nowhere");
    EXPECT_EQ(names(view->right()), std::vector<std::string>{"album"});  // reloaded
}

TEST_F(TransferTest, AFolderIntoItsOwnSubtreeIsRefused) {
    makeDirectory(a / "src/sub");
    writeFile(a / "src/file");
    reload(view->left());
    // Copy and move are both refused, each with its own wording. The destination stays empty, so
    // the check comes before anything is created in it.
    for (bool move : {false, true}) {
        SCOPED_TRACE(move);
        show(view->right(), ManagerLocation::local(a / "src/sub"));
        run(rows(view->left(), {"src"}), move);
        EXPECT_EQ(view->errorMessage(), move ? "Složku „src“ nelze přesunout do ní samé ani do její podsložky."
                                             : "Složku „src“ nelze zkopírovat do ní samé ani do její podsložky.");
        EXPECT_TRUE(fs::is_empty(a / "src/sub"));
        EXPECT_FALSE(view->statusMessage());
    }
    // The folder itself as destination is refused too, not just a folder below it.
    show(view->right(), ManagerLocation::local(a / "src"));
    run(rows(view->left(), {"src"}), false);
    EXPECT_TRUE(view->errorMessage());
}

TEST_F(TransferTest, AFailureStopsTheRunWhereItIs) {
    writeFile(a / "1.txt");
    // A FIFO is neither a file, a folder nor a link, so it makes the copy fail in the middle of
    // the run: 1.txt is already done and 3.txt is never begun.
    ASSERT_EQ(::mkfifo((a / "2.fifo").c_str(), 0600), 0);
    writeFile(a / "3.txt");
    reload(view->left());
    view->right().setSelection({});
    // Rows of the target pane before the run. They must still be the same afterwards, even though
    // 1.txt is on disk by then.
    const auto before = view->right().items();
    run(rows(view->left(), {"1.txt", "2.fifo", "3.txt"}), false);
    EXPECT_TRUE(present(b / "1.txt"));
    EXPECT_FALSE(present(b / "2.fifo"));
    EXPECT_FALSE(present(b / "3.txt"));
    EXPECT_TRUE(view->errorMessage());
    EXPECT_FALSE(view->statusMessage());
    EXPECT_EQ(view->right().items(), before);  // not reloaded
}

TEST_F(TransferTest, AMoveAcrossFileSystemsIsACopyAndThenARemoval) {
    // On Linux /dev/shm is normally a file system of its own, and a rename cannot cross from one
    // to another. The mkdtemp call fills in the X characters in place, hence the writable string.
    std::string pattern = "/dev/shm/twinfold-test-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    const fs::path shm = pattern;
    makeDirectory(shm / "složka/vnitřní");
    writeFile(shm / "složka/vnitřní/f", "obsah");
    ASSERT_EQ(::symlink("vnitřní/f", (shm / "složka/l").c_str()), 0);
    // The size is compared after the move, so a large file cut short on the way would be noticed.
    writeFile(shm / "soubor.bin", std::string(3'000'000, 'x'));
    show(view->left(), ManagerLocation::local(shm));
    run(rows(view->left(), {"složka", "soubor.bin"}), true);
    EXPECT_EQ(view->statusMessage(), "Přesunuty 2 položky.");
    EXPECT_EQ(read(b / "složka/vnitřní/f"), "obsah");
    EXPECT_EQ(fs::read_symlink(b / "složka/l"), "vnitřní/f");
    EXPECT_EQ(fs::file_size(b / "soubor.bin"), 3'000'000u);
    EXPECT_FALSE(present(shm / "složka"));
    EXPECT_FALSE(present(shm / "soubor.bin"));
    EXPECT_TRUE(view->left().items().empty());
    (void)platform::removeTree(shm);
}

TEST_F(TransferTest, BusyOrEmptyRunsChangeNothing) {
    writeFile(a / "x");
    reload(view->left());
    // With no items the transfer returns without ever becoming busy.
    view->transfer({}, view->left(), view->right(), false);
    EXPECT_FALSE(view->busy());
    // Called directly and not through run, which would settle: the first transfer has to be still
    // in progress when the second is tried.
    view->transfer(rows(view->left(), {"x"}), view->left(), view->right(), false);
    EXPECT_TRUE(view->busy());
    view->transfer(rows(view->left(), {"x"}), view->left(), view->right(), true);  // refused: one runs
    settle(*view);
    // Had the second call run, x would be gone from a, or a second copy named "x (2)" would be in
    // b.
    EXPECT_TRUE(present(a / "x"));
    EXPECT_TRUE(present(b / "x"));
    EXPECT_FALSE(present(b / "x (2)"));
    EXPECT_EQ(view->statusMessage(), "Zkopírována 1 položka.");
}

class PhotosTransferTest : public TransferTest {
protected:
    void SetUp() override {
        // Has to come first, since it makes folders a and b and the view that the Photos tests go
        // on to use.
        TransferTest::SetUp();
        writeJpeg(library.path("IMG_1.jpg"), 40, 30, 1);
        writeJpeg(library.path("IMG_2.jpg"), 40, 30, 2);
        assets = library.importFiles({library.path("IMG_1.jpg"), library.path("IMG_2.jpg")});
        source = library.createAlbum("Zdroj", std::nullopt, assets);
        target = library.createAlbum("Cíl");
        folder = library.createFolder("Složka");
    }
    // Asset ids in the order of the imported files: index 0 is IMG_1.jpg and index 1 is IMG_2.jpg.
    std::vector<std::string> assets;
    std::string source, target, folder;
};

TEST_F(PhotosTransferTest, TheBranchesByPairOfLocations) {
    const auto album = [](const std::string& id) { return ManagerLocation::photos(PhotoFolder::album(id)); };
    const std::string refused = "Pro tento směr zvol v cílovém panelu konkrétní album nebo lokální složku.";
    writeFile(a / "text.txt");
    writeJpeg(a / "nová.jpg", 20, 20, 3);
    makeDirectory(a / "podsložka");
    // One transfer and its expected messages. An empty status or error means that this message
    // must be absent, not that it goes unchecked.
    struct Case {
        std::string what;
        ManagerLocation from, to;
        std::vector<std::string> pick;  // row names of the source pane; empty: every row
        bool move;
        std::optional<std::string> status, error;
        std::vector<std::string> sourceAfter, targetAfter;
    };
    // The cases share one library and run in this order, so later ones build on earlier ones. The
    // import adds 1 asset to the target, as only nová.jpg qualifies among the text file, the
    // picture and the folder; the add brings 2 more, making 3. The move then empties the source
    // album, which is why the cases after it take their rows from the target album.
    const std::vector<Case> cases = {
        {"export", album(source), ManagerLocation::local(b), {}, true, "Exportovány 2 originály do b.", {}, assets, {}},
        {"import by extension", ManagerLocation::local(a), album(target), {}, false,
         "Importována 1 položka do alba ve Fotkách.", {}, assets, {}},
        {"add", album(source), album(target), {}, false, "Přidány 2 položky do cílového alba.", {}, assets, {}},
        {"same album move", album(source), album(source), {}, true, "Položky už v tomto albu jsou; není co přesouvat.", {}, assets, {}},
        {"move", album(source), album(target), {}, true, "Přesunuty 2 položky do cílového alba.", {}, {}, {}},
        {"to the albums root", album(target), ManagerLocation::photos(PhotoFolder::albums()), {}, false, {}, refused, {}, {}},
        {"to a year", ManagerLocation::local(a), ManagerLocation::photos(*PhotoFolder::year(2020)), {}, false, {}, refused, {}, {}},
        {"to a folder of albums", album(target), ManagerLocation::photos(PhotoFolder::albumFolder(folder)), {}, false, {}, refused, {}, {}},
        {"albums only", ManagerLocation::photos(PhotoFolder::albums()), album(target), {"Zdroj"}, true, {},
         "Vyber snímky nebo videa pro přidání/přesun do alba.", {}, {}},
        {"folders only to local", ManagerLocation::photos(PhotoFolder::albums()), ManagerLocation::local(b), {"Zdroj"}, false, {},
         "Vyber konkrétní snímky nebo videa k exportu.", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        show(view->left(), c.from);
        show(view->right(), c.to);
        std::vector<ManagerItem> items = c.pick.empty() ? view->left().items() : rows(view->left(), c.pick);
        run(items, c.move);
        EXPECT_EQ(view->statusMessage(), c.status);
        EXPECT_EQ(view->errorMessage(), c.error);
        if (c.what == "export") {
            auto ext = fs::directory_iterator(b);
            // Counts 2 because the export is the first case and b is still empty when it starts.
            EXPECT_EQ(std::distance(ext, fs::directory_iterator()), 2);
            EXPECT_TRUE(present(b / assetFileName("IMG_1.jpg", "public.jpeg", assets[0])));
            EXPECT_EQ(library.albumMembers(source).size(), 2u);  // an export moves nothing
        }
        if (c.what == "import by extension") {
            EXPECT_EQ(library.albumMembers(target).size(), 1u);
        }
        if (c.what == "add") {
            EXPECT_EQ(library.albumMembers(target).size(), 3u);
        }
        if (c.what == "same album move") {
            EXPECT_EQ(library.albumMembers(source).size(), 2u);
        }
        if (c.what == "move") {
            EXPECT_TRUE(library.albumMembers(source).empty());
        }
    }
}

TEST_F(PhotosTransferTest, ExportSkipsWhatIsGoneAndNeverReplacesAFile) {
    show(view->left(), ManagerLocation::photos(PhotoFolder::album(source)));
    const std::string name = assetFileName("IMG_2.jpg", "public.jpeg", assets[1]);
    writeFile(b / name, "mine");
    // Taken before the deletion below, so the list still holds a row for an asset that the library
    // no longer has.
    const auto items = view->left().items();
    ASSERT_TRUE(performDelete({assets[0]}, {}, {}, library.library()).ok());
    run(items, false);
    // The missing asset is passed over without an error and not counted, so 1 of the 2 rows is
    // exported.
    EXPECT_EQ(view->statusMessage(), "Exportován 1 originál do b.");
    EXPECT_EQ(read(b / name), "mine");
    // The plain name is held by the file with "mine" in it, so the original is written under
    // number 2.
    EXPECT_TRUE(present(b / numberedName(name, 2)));
}

TEST_F(PhotosTransferTest, AFailedOriginalEndsTheExportAsIfWrittenInOrder) {
    // Shown before the stored files are deleted. The rows remain, and the failure comes only when
    // an original is to be read.
    show(view->left(), ManagerLocation::photos(PhotoFolder::album(source)));
    // The stored originals are gone: the first row fails.
    for (const auto& entry : fs::recursive_directory_iterator(library.library().folder() / "originals")) {
        if (entry.is_regular_file()) fs::remove(entry.path());
    }
    run(view->left().items(), false);
    EXPECT_TRUE(view->errorMessage());
    EXPECT_FALSE(view->statusMessage());
    // Only the first row's file stays (partly written); nothing was made for the rows after it.
    EXPECT_EQ(std::distance(fs::directory_iterator(b), fs::directory_iterator()), 1);
}

TEST_F(PhotosTransferTest, WithoutAccessNothingIsExportedOrImported) {
    show(view->left(), ManagerLocation::photos(PhotoFolder::album(source)));
    // Both lists of rows are collected while access is still granted, so the runs below have real
    // items to refuse.
    const auto assetsRows = view->left().items();
    writeJpeg(a / "nová.jpg", 20, 20, 3);
    show(view->right(), ManagerLocation::local(a));
    const auto localRows = view->right().items();
    library.setAuthorization("denied");
    run(assetsRows, false);
    EXPECT_EQ(view->errorMessage(), "Quillmere potřebuje přístup ke knihovně Fotky.");
    // The 1 entry is nová.jpg, which was there before the export.
    EXPECT_EQ(std::distance(fs::directory_iterator(a), fs::directory_iterator()), 1);
    // The reverse direction: local files from the right pane into the album on the left, refused
    // with the same message.
    run(localRows, false, ManagerPaneSide::right);
    EXPECT_EQ(view->errorMessage(), "Quillmere potřebuje přístup ke knihovně Fotky.");
    library.setAuthorization("authorized");
    // Still the 2 members from the setup, so the refused import added nothing.
    EXPECT_EQ(library.albumMembers(source).size(), 2u);
}

TEST_F(PhotosTransferTest, AMoveFromAYearAddsAndRemovesNothing) {
    // The source pane shows the whole library and not an album, so there is no membership to take
    // away. The move adds both assets to the target and reports them as moved, while the album
    // "Zdroj" keeps its 2 members.
    show(view->left(), ManagerLocation::photos(PhotoFolder::library()));
    show(view->right(), ManagerLocation::photos(PhotoFolder::album(target)));
    run(view->left().items(), true);
    EXPECT_EQ(view->statusMessage(), "Přesunuty 2 položky do cílového alba.");
    EXPECT_EQ(library.albumMembers(target).size(), 2u);
    EXPECT_EQ(library.albumMembers(source).size(), 2u);
}

}  // namespace
}  // namespace quillmere::testing
