/*
 * Tests batch renaming from single names up to whole runs on files and on a photo album. The lower
 * tests check name validity, comparison keys, the rename that never replaces, and the preview
 * built from made-up items. The upper ones drive a TwinfoldView: open the sheet, set the base
 * name, hand batchPreview() to performBatchRename() and let settle() finish the work before
 * looking at the results. The sheet keeps what it saw when it opened, so a test of a later change
 * has to make it between opening and performing.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/twinfold/manager_batch_rename.hpp"
#include "app/twinfold/manager_names.hpp"
#include "twinfold_test_support.hpp"

namespace quillmere::testing {
namespace {

TEST(NameRulesTest, ValidNames) {
    EXPECT_TRUE(isValidItemName("foto.jpg"));
    // The limit lies between 255 and 256 for ASCII names. The name with é below has 128
    // characters, as é takes two bytes in UTF-8.
    EXPECT_TRUE(isValidItemName(std::string(255, 'a')));
    EXPECT_FALSE(isValidItemName(std::string(256, 'a')));
    EXPECT_TRUE(isValidItemName(std::string(127, 'a') + "é"));  // 129 bytes
    // Rejected are the empty name, names that start with a dot, both path separators and control
    // characters such as tab and newline.
    for (const char* bad : {"", ".", "..", ".skryté", "a/b", "a:b", "tab\t", "nový\nřádek"}) {
        EXPECT_FALSE(isValidItemName(bad)) << bad;
    }
}

TEST(NameRulesTest, CollisionKeys) {
    struct Case {
        const char* a;
        const char* b;
        bool collide;
    };
    // Two names collide when their keys are equal. Keys ignore case and the way an accent is
    // composed but keep the accent itself, and folding may change the length, as ß becomes ss.
    const Case cases[] = {
        {"Foto.JPG", "foto.jpg", true},
        {"caf\u00e9", "cafe\u0301", true},      // composed and decomposed
        {"CAF\u00c9", "cafe\u0301", true},
        {"cafe", "caf\u00e9", false},           // accents count
        {"stra\u00dfe", "STRASSE", true},       // full case folding of ß
        {"\u00df", "ss", true},
        {"ab", "a b", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(nameComparisonKey(c.a) == nameComparisonKey(c.b), c.collide);
    }
    // Stricter than the key: these two collide in the table above, yet are not the same name.
    EXPECT_FALSE(isExactNameMatch("caf\u00e9", "cafe\u0301"));
    EXPECT_TRUE(isExactNameMatch("a", "a"));
}

class RenameExclusiveTest : public TwinfoldFixture {};

TEST_F(RenameExclusiveTest, NeverReplaces) {
    writeFile(root / "a", "A");
    writeFile(root / "b", "B");
    // The error code is the return value, with 0 for success. The target must keep its content
    // after a refusal.
    EXPECT_EQ(renameExclusive((root / "a").string(), (root / "b").string()), EEXIST);
    EXPECT_EQ(read(root / "b"), "B");
    EXPECT_EQ(renameExclusive("", (root / "c").string()), 22);
    EXPECT_EQ(renameExclusive((root / "a").string(), ""), 22);
    // Also shows that the refused calls above left the source in place.
    EXPECT_EQ(renameExclusive((root / "a").string(), (root / "c").string()), 0);
    EXPECT_EQ(read(root / "c"), "A");
}

// Makes an item with a matching id, name and path; no such file is created, so the preview tests
// run without a disk.
ManagerItem local(const std::string& name) {
    ManagerItem item;
    item.id = "local:/d/" + name;
    item.name = name;
    item.kind = ManagerItem::LocalFileKind{"/d/" + name};
    return item;
}

// Gathers by hand the inputs validateBatchRename() needs, without a view. The parameter local
// hides the helper function of the same name in here.
std::vector<ManagerBatchEntry> preview(const std::vector<ManagerItem>& items, const std::string& base,
                                       ManagerBatchMode mode, std::vector<std::string> occupied, bool local = true) {
    const auto names = proposedBatchNames(items, base, mode, local);
    std::map<std::string, std::vector<std::string>> byKey;
    // Groups the proposals by key, so two spellings that would collide land in the same group.
    for (const auto& n : names) byKey[nameComparisonKey(n)].push_back(n);
    std::set<std::string> keys, stamped;
    for (const auto& n : occupied) keys.insert(nameComparisonKey(n));
    for (const auto& i : items) {
        // Only local files get a stamp; an item without one cannot be renamed in a local batch, as
        // the folder case below shows.
        if (i.isLocalFile()) stamped.insert(i.id);
    }
    return validateBatchRename(items, names, base, local, stamped, byKey, keys);
}

TEST(BatchPreviewTest, NamesAndProblems) {
    const std::string invalid = "Zadej platný název.";
    const std::string collision = "Kolize názvu. Zvol jiný název nebo číslování.";
    std::vector<ManagerItem> three = {local("a.jpg"), local("b.png"), local("c")};
    const std::vector<std::string> occupied = {"a.jpg", "b.png", "c"};

    // Numbers start at 1 with three digits, and each item keeps its own extension or none. Names
    // taken by the selected files themselves do no harm here.
    auto numbered = preview(three, "Výlet", ManagerBatchMode::numbered, occupied);
    EXPECT_EQ(numbered[0].proposed, "Výlet_001.jpg");
    EXPECT_EQ(numbered[1].proposed, "Výlet_002.png");
    EXPECT_EQ(numbered[2].proposed, "Výlet_003");
    for (const auto& e : numbered) EXPECT_FALSE(e.problem) << e.proposed;

    // The base is checked by itself: an empty base would give _001.jpg, which is a valid name, and
    // is still refused for every entry.
    for (const char* base : {"", ".x", "a/b", "a:b"}) {
        for (const auto& e : preview(three, base, ManagerBatchMode::numbered, occupied)) EXPECT_EQ(e.problem, invalid) << base;
    }
    // 255 bytes with the suffix and the extension are valid, 256 are not.
    const std::string base251(247, 'x');  // + "_001.jpg"
    // The base has 247 letters and _001.jpg adds 8, which makes 255; one more letter makes 256.
    EXPECT_FALSE(preview({local("a.jpg")}, base251, ManagerBatchMode::numbered, {})[0].problem);
    EXPECT_EQ(preview({local("a.jpg")}, base251 + "x", ManagerBatchMode::numbered, {})[0].problem, invalid);

    // Both items would become X.jpg, and both are marked, not only the second. With different
    // extensions, as in the next case, the names stay apart.
    auto same = preview({local("a.jpg"), local("b.jpg")}, "X", ManagerBatchMode::common, {});
    EXPECT_EQ(same[0].problem, collision);
    EXPECT_EQ(same[1].problem, collision);
    auto mixed = preview({local("a.jpg"), local("b.png")}, "X", ManagerBatchMode::common, {});
    EXPECT_FALSE(mixed[0].problem);
    EXPECT_FALSE(mixed[1].problem);

    // Only letter case changes, another selected file's name, an occupied decomposed form.
    EXPECT_EQ(preview({local("foto.jpg"), local("b.png")}, "FOTO", ManagerBatchMode::common, {"foto.jpg", "b.png"})[0].problem,
              collision);
    EXPECT_EQ(preview({local("x.txt"), local("y.png")}, "cafe\u0301", ManagerBatchMode::common, {"caf\u00e9.txt"})[0].problem,
              collision);
    // X.jpg keeps its exact name, so its own entry among the occupied names is no collision. Only
    // b.png, which becomes X.png, counts as changed.
    auto unchanged = preview({local("X.jpg"), local("b.png")}, "X", ManagerBatchMode::common, {"X.jpg", "b.png"});
    EXPECT_FALSE(unchanged[0].problem);
    EXPECT_EQ(changedBatchEntryCount(unchanged), 1u);

    ManagerItem folder;
    folder.id = "local:/d/f";
    folder.name = "f";
    folder.kind = ManagerItem::LocalDirectoryKind{"/d/f"};
    EXPECT_EQ(preview({folder, local("a")}, "N", ManagerBatchMode::numbered, {})[0].problem,
              "Tuto položku nelze bezpečně přejmenovat.");

    std::vector<ManagerItem> many(1000, local("a.jpg"));
    // Three digits are a minimum: index 999 gets number 1000 and the name grows by a digit.
    EXPECT_EQ(proposedBatchNames(many, "B", ManagerBatchMode::numbered, true)[999], "B_1000.jpg");
    ManagerItem asset;
    asset.name = "IMG.jpg";
    asset.kind = ManagerItem::PhotoAssetKind{"id", false};
    // For photos the name is a title: no extension is added, and equal names are allowed.
    auto photos = preview({asset, asset}, "Stejné", ManagerBatchMode::common, {}, false);
    EXPECT_EQ(photos[0].proposed, "Stejné");
    EXPECT_FALSE(photos[0].problem);
    EXPECT_FALSE(photos[1].problem);
}

class BatchRenameTest : public TwinfoldFixture {
protected:
    void SetUp() override {
        view = makeView();
        // Each file holds its own letter, so a test can tell which file ended up under a new name.
        writeFile(root / "a.jpg", "A");
        writeFile(root / "b.jpg", "B");
        writeFile(root / "c.png", "C");
        show(view->left(), ManagerLocation::local(root));
    }
    void begin(std::vector<std::string> names, const std::string& base) {
        std::vector<ManagerItem> rows;
        // The order of the names given here is the order of the rows, and so decides the numbers.
        for (const auto& n : names) rows.push_back(*row(view->left(), n));
        view->beginBatchRename(rows, view->left());
        ASSERT_TRUE(view->showingBatch);
        // Set after the sheet has opened, as a person would type it.
        view->batchBase = base;
    }
    std::unique_ptr<TwinfoldView> view;
};

TEST_F(BatchRenameTest, RenamesInOrderAndKeepsExtensions) {
    // The spaces around the base are there to be trimmed; the new names start with the bare word.
    begin({"a.jpg", "b.jpg", "c.png"}, " Léto ");
    EXPECT_EQ(view->batchMode, ManagerBatchMode::numbered);
    EXPECT_EQ(view->occupiedNames.size(), 3u);
    view->performBatchRename(view->batchPreview());
    settle(*view);
    EXPECT_EQ(view->statusMessage(), "Přejmenováno: 3.");
    EXPECT_EQ(names(view->left()), (std::vector<std::string>{"Léto_001.jpg", "Léto_002.jpg", "Léto_003.png"}));
    EXPECT_EQ(read(root / "Léto_002.jpg"), "B");
    EXPECT_FALSE(view->busy());
    EXPECT_FALSE(view->showingBatch);
}

TEST_F(BatchRenameTest, AFileTouchedAfterTheSheetOpenedStopsTheBatchBeforeAnyRename) {
    begin({"a.jpg", "b.jpg", "c.png"}, "Nové");
    // Changes neither content nor name. It is the last of the three files, so a count of 0 done
    // shows that all files are checked before the first is renamed.
    ASSERT_EQ(::chmod((root / "c.png").c_str(), 0600), 0);  // the status change of the last file
    view->performBatchRename(view->batchPreview());
    settle(*view);
    EXPECT_EQ(view->errorMessage(), "Přejmenování zastaveno (hotovo 0 z 3). " +
                                        platform::cocoaError(platform::cocoa_error::fileWriteFileExists).message);
    EXPECT_EQ(names(view->left()), (std::vector<std::string>{"a.jpg", "b.jpg", "c.png"}));
}

TEST_F(BatchRenameTest, ANameTakenSinceTheSheetOpenedStopsTheBatch) {
    begin({"a.jpg", "c.png"}, "x");
    // The batch wants x_002.png for its second file, and this name has the same key. It appears
    // after the sheet noted the occupied names, so the run itself has to notice it; a.jpg staying
    // put shows that this happens before the first rename.
    writeFile(root / "X_002.PNG");
    view->performBatchRename(view->batchPreview());
    settle(*view);
    EXPECT_TRUE(view->errorMessage());
    EXPECT_TRUE(fs::exists(root / "a.jpg"));
    EXPECT_EQ(read(root / "X_002.PNG"), "data");
}

TEST_F(BatchRenameTest, RunsThatCannotStartLeaveTheSheetOpen) {
    begin({"a.jpg", "b.jpg"}, "Same");
    // Both files would become Same.jpg.
    view->batchMode = ManagerBatchMode::common;
    view->performBatchRename(view->batchPreview());  // collisions
    EXPECT_TRUE(view->showingBatch);
    view->batchMode = ManagerBatchMode::numbered;
    show(view->left(), ManagerLocation::local(root.parent_path()));
    view->performBatchRename(view->batchPreview());  // the pane moved on
    EXPECT_TRUE(view->showingBatch);
    EXPECT_TRUE(fs::exists(root / "a.jpg"));
    // Nothing was queued by either attempt, which is why this test needs no settle().
    EXPECT_EQ(view->pendingWork(), 0u);
}

TEST_F(BatchRenameTest, APhotosBatchSetsCustomNamesOnly) {
    writeJpeg(library.path("1.jpg"), 20, 20, 1);
    writeJpeg(library.path("2.jpg"), 20, 20, 2);
    const auto ids = library.importFiles({library.path("1.jpg"), library.path("2.jpg")});
    const std::string album = library.createAlbum("A", std::nullopt, ids);
    show(view->left(), ManagerLocation::photos(PhotoFolder::album(album)));
    view->beginBatchRename(view->left().items(), view->left());
    // Photos start with the common mode, whereas local files start with the numbered one.
    EXPECT_EQ(view->batchMode, ManagerBatchMode::common);
    view->batchBase = "Dovolená";
    view->performBatchRename(view->batchPreview());
    settle(*view);
    EXPECT_EQ(view->statusMessage(), "Přejmenováno: 2.");
    EXPECT_EQ(names(view->left()), (std::vector<std::string>{"Dovolená", "Dovolená"}));
    // The photos only get new titles; they stay members of the album.
    EXPECT_EQ(library.albumMembers(album).size(), 2u);
}

}  // namespace
}  // namespace quillmere::testing
