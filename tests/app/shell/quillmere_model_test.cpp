// The model's notification rules, the album list with its selection, the onboarding items for each
// state, the appearance and theme choices and the version title.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/shell/app_appearance.hpp"
#include "app/shell/finder_connection_section.hpp"
#include "app/shell/version_title.hpp"
#include "platform/core/app_info.hpp"
#include "tests/app/shell/shell_fakes.hpp"

namespace quillmere::testing {
namespace {

using Model = ShellFixture;

// Makes an album row whose parent is the albums folder, with one text used for both the folder
// entry and the choice.
AlbumChoice row(PhotoFolder folder, std::string title) {
    return AlbumChoice{FolderEntry{folder, title, PhotoFolder::albums(), {}}, title};
}

TEST_F(Model, StartsDisconnectedUndecidedAndEmpty) {
    // Set before `fresh` is constructed, because the constructor reads the login status. The
    // fixture's own model was made earlier and saw notRegistered.
    loginStatus = platform::LoginItemStatus::enabled;
    QuillmereModel fresh(services());
    EXPECT_FALSE(fresh.connected());
    EXPECT_FALSE(fresh.registered());
    EXPECT_EQ(fresh.authorization(), AuthorizationStatus::notDetermined);
    EXPECT_TRUE(fresh.albums().empty());
    EXPECT_FALSE(fresh.selection());
    EXPECT_EQ(fresh.searchFolder(), PhotoFolder::library());
    EXPECT_EQ(fresh.loginStatus(), platform::LoginItemStatus::enabled) << "read when the model is made";
    // Making a model neither starts the catalog nor lists the Finder domains. Both counters are
    // shared with the fixture's model, so zero covers the two of them.
    EXPECT_EQ(catalogStarts, 0);
    EXPECT_EQ(registry->listCalls, 0);
}

TEST_F(Model, FieldsNotifyOnlyOnChangeExceptTheAlbums) {
    QSignalSpy search(model.get(), &QuillmereModel::searchFolderChanged);
    // The library is the initial folder, so assigning it is no change.
    model->setSearchFolder(PhotoFolder::library());
    EXPECT_EQ(search.count(), 0);
    model->setSearchFolder(PhotoFolder::videos());
    model->setSearchFolder(PhotoFolder::album("A/L0/040"));
    model->setSearchFolder(PhotoFolder::album("A/L0/040"));
    model->setSearchFolder(*PhotoFolder::year(2020));
    // Videos, the album and the year each notify once; the repeated album does not, which leaves 3
    // of the 4 assignments.
    EXPECT_EQ(search.count(), 3);

    QSignalSpy texts(model.get(), &QuillmereModel::connectionErrorChanged);
    model->setConnectionError("a");
    model->setConnectionError("a");
    model->setConnectionError(std::nullopt);
    model->setConnectionError(std::nullopt);
    // One signal for setting the text and one for clearing it; repeating either value adds none.
    EXPECT_EQ(texts.count(), 2);

    QSignalSpy stats(model.get(), &QuillmereModel::indexStatsChanged);
    // Equal to the initial statistics, so it does not notify. Of the four assignments, the ones
    // that count are the flag turning true and the size going from 0 to 1.
    model->setIndexStats({0, false, 0});
    model->setIndexStats({0, true, 0});
    model->setIndexStats({0, true, 0});
    model->setIndexStats({0, true, 1});
    EXPECT_EQ(stats.count(), 2);

    QSignalSpy flags(model.get(), &QuillmereModel::connectedChanged);
    // A new model is already disconnected, so only the first true below notifies.
    model->setConnected(false);
    model->setConnected(true);
    model->setConnected(true);
    EXPECT_EQ(flags.count(), 1);

    QSignalSpy albums(model.get(), &QuillmereModel::albumsChanged);
    // Assigning an empty list over an empty list still notifies, unlike the fields above.
    model->setAlbums({});
    model->setAlbums({});
    EXPECT_EQ(albums.count(), 2) << "the album list notifies on every assignment";
}

TEST_F(Model, LoadAlbumsKeepsOrMovesTheSelection) {
    const PhotoFolder a = PhotoFolder::album("A/L0/040"), b = PhotoFolder::album("B/L0/040");
    // `library` is what the fake album source answers on the next load; the model sees nothing of
    // it until loadAlbums runs.
    library = {row(a, "Dovolená"), row(b, "Hory")};
    run(model->loadAlbums());
    EXPECT_EQ(model->selection(), a) << "no selection: the first row";

    model->setSelection(b);
    library = {row(PhotoFolder::favorites(), "Oblíbené"), row(b, "Hory 2024")};
    // Created after setSelection, so the count covers only what the reload does to the selection.
    QSignalSpy selection(model.get(), &QuillmereModel::selectionChanged);
    run(model->loadAlbums());
    EXPECT_EQ(model->selection(), b) << "kept by folder though its title and place changed";
    EXPECT_EQ(selection.count(), 0);

    // The selected album is no longer listed, so the selection cannot be kept.
    library = {row(PhotoFolder::favorites(), "Oblíbené")};
    run(model->loadAlbums());
    EXPECT_EQ(model->selection(), PhotoFolder::favorites()) << "a deleted album gives way to the first row";

    // With no rows there is nothing to fall back on, and the selection is cleared instead of
    // pointing at a folder that is gone.
    library.clear();
    run(model->loadAlbums());
    EXPECT_FALSE(model->selection());
}

TEST_F(Model, LoadAlbumsReadsTheLibrarysStatusNotTheStoredOne) {
    library = {row(PhotoFolder::favorites(), "Oblíbené")};
    for (auto status : {AuthorizationStatus::denied, AuthorizationStatus::restricted, AuthorizationStatus::notDetermined}) {
        // Set again in each round, together with a selection, so that the stored status says yes
        // while the library says no. The outcome then shows which of the two the load follows.
        model->setAuthorization(AuthorizationStatus::authorized);
        model->setSelection(PhotoFolder::favorites());
        libraryStatus = status;
        run(model->loadAlbums());
        EXPECT_TRUE(model->albums().empty());
        EXPECT_FALSE(model->selection());
    }
    // Without access the album source is not even asked; the lists above were emptied without a
    // load.
    EXPECT_EQ(albumLoads, 0);
    // Limited access counts as access, so this load goes through.
    libraryStatus = AuthorizationStatus::limited;
    run(model->loadAlbums());
    EXPECT_EQ(model->albums().size(), 1u);
}

TEST_F(Model, OnboardingItemsFollowTheState) {
    using Action = FinderConnectionItems::Action;
    // Never asked.
    auto items = finderConnectionItems(*model);
    EXPECT_EQ(items.status.text, "Fotky se zatím ve Finderu nezobrazují");
    EXPECT_EQ(items.status.symbol, "circle.dotted");
    EXPECT_FALSE(items.hint);
    ASSERT_TRUE(items.steps);
    EXPECT_EQ(items.steps->first, (SymbolText{"1. Povol přístup k Fotkám", "1.circle"}));
    EXPECT_TRUE(items.steps->explanation);
    EXPECT_TRUE(items.steps->showAllowButton);
    EXPECT_TRUE(items.steps->allowButtonEnabled);
    EXPECT_EQ(items.steps->second, (SymbolText{"2. Připoj Quillmere k Finderu", "2.circle"}));
    // The connect action is offered although access has not been decided yet; only a refusal
    // replaces it.
    EXPECT_EQ(items.action, Action::connect);
    EXPECT_EQ(items.actionLabel, (SymbolText{"Připojit k Finderu", "arrow.up.right.square.fill"}));

    // Refused: no allow button, and the action opens the access dialog.
    for (auto refused : {AuthorizationStatus::denied, AuthorizationStatus::restricted}) {
        model->setAuthorization(refused);
        items = finderConnectionItems(*model);
        EXPECT_TRUE(items.steps->explanation);
        EXPECT_FALSE(items.steps->showAllowButton);
        EXPECT_EQ(items.action, Action::openPrivacySettings);
        EXPECT_EQ(items.actionLabel, (SymbolText{"Otevřít Nastavení", "gearshape"}));
    }

    // Granted, connecting: check mark, no explanation, the button disabled.
    model->setAuthorization(AuthorizationStatus::limited);
    // Connecting changes both the status text and the button, so a second connection cannot be
    // started from it meanwhile.
    model->setConnecting(true);
    items = finderConnectionItems(*model);
    EXPECT_EQ(items.steps->first.symbol, "checkmark.circle.fill");
    EXPECT_FALSE(items.steps->explanation);
    EXPECT_FALSE(items.actionEnabled);
    EXPECT_EQ(items.status.text, "Připojuji Fotky…");
    model->setConnecting(false);

    // Errors: the title asks for attention and the catalog error wins.
    model->setConnectionError("spojení");
    model->setCatalogError("katalog");
    items = finderConnectionItems(*model);
    EXPECT_EQ(items.status.text, "Připojení vyžaduje pozornost");
    EXPECT_EQ(items.error, "katalog");
    model->setCatalogError(std::nullopt);
    model->setConnectionError(std::nullopt);
    // The errors are cleared first, so the notice is checked on its own.
    model->setFinderNotice("pozn");
    EXPECT_EQ(finderConnectionItems(*model).notice, "pozn");

    // Registered and waiting while connected: the enable hint wins, the steps stay hidden.
    model->setRegistered(true);
    model->setConnected(true);
    // Connected and waiting for the user to enable the extension both hold now. Each has its own
    // hint, and clearing the flag further down reveals the one for a finished connection.
    model->setAwaitingEnable(true);
    items = finderConnectionItems(*model);
    EXPECT_EQ(items.hint, "V okně Finderu klikni na Povolit (Enable).");
    EXPECT_FALSE(items.steps);
    EXPECT_EQ(items.actionLabel.text, "Otevřít ve Finderu");
    model->setAwaitingEnable(false);
    items = finderConnectionItems(*model);
    EXPECT_EQ(items.hint, "Při práci ve Finderu nech Quillmere spuštěný. Okno můžeš zavřít.");
    EXPECT_EQ(items.status.symbol, "checkmark.circle.fill");
    EXPECT_TRUE(items.statusPositive);
}

// Stored texts are matched with their case, so "Dark" is as unknown as an empty or missing value.
// Each of these gives the default, which is system for the appearance and blue for the theme.
TEST(Appearance, StoredTextsReadExactlyOrAsTheDefault) {
    EXPECT_EQ(appearanceFromStored(std::string("dark")), AppAppearance::dark);
    EXPECT_EQ(appearanceFromStored(std::string("light")), AppAppearance::light);
    EXPECT_EQ(appearanceFromStored(std::string("Dark")), AppAppearance::system);
    EXPECT_EQ(appearanceFromStored(std::string("")), AppAppearance::system);
    EXPECT_EQ(appearanceFromStored(std::nullopt), AppAppearance::system);
    // The system appearance forces no scheme, which is expressed as an empty optional instead of a
    // third scheme.
    EXPECT_EQ(colorScheme(AppAppearance::system), std::nullopt);
    EXPECT_EQ(colorScheme(AppAppearance::dark), ColorScheme::dark);

    EXPECT_EQ(colorThemeFromStored(std::string("amber")), AppColorTheme::amber);
    EXPECT_EQ(colorThemeFromStored(std::string("purple")), AppColorTheme::blue);
    EXPECT_EQ(colorThemeFromStored(std::string("Emerald")), AppColorTheme::blue);
    EXPECT_EQ(colorThemeFromStored(std::string("")), AppColorTheme::blue);
    EXPECT_EQ(colorThemeFromStored(std::nullopt), AppColorTheme::blue);
    // Each listed value has to survive the way to its raw text and back, otherwise a stored choice
    // would come back as something else.
    for (auto t : kAllColorThemes) EXPECT_EQ(colorThemeFromRawValue(rawValue(t)), t);
    for (auto a : kAllAppearances) EXPECT_EQ(appearanceFromRawValue(rawValue(a)), a);

    EXPECT_EQ(title(AppColorTheme::blue), "Modrá (výchozí)");
    EXPECT_EQ(title(AppAppearance::system), "Dle zařízení");
    EXPECT_EQ(tint(AppColorTheme::emerald), brandEmerald());
    EXPECT_EQ(headerGradient(AppColorTheme::emerald)[0], brandInk());
    EXPECT_EQ(headerGradient(AppColorTheme::emerald)[2], brandTeal());
    EXPECT_EQ(headerGradient(AppColorTheme::amber)[1], (RgbColor{0.32, 0.16, 0.06}));
}

// The two keys are looked up separately. With only the build "45" present the version falls back
// to 1.0 but the build stays 45, and with only the version "2.3" present the build becomes 1.
TEST(VersionTitle, EachKeyFallsBackOnItsOwn) {
    struct Case {
        std::map<std::string, std::string> info;
        const char* title;
    };
    const Case cases[] = {
        {{{"CFBundleShortVersionString", "2.3"}, {"CFBundleVersion", "45"}}, "Quillmere v2.3 (build 45)"},
        {{{"CFBundleShortVersionString", "2.3"}}, "Quillmere v2.3 (build 1)"},
        {{{"CFBundleVersion", "45"}}, "Quillmere v1.0 (build 45)"},
        {{}, "Quillmere v1.0 (build 1)"},
    };
    for (const auto& c : cases) {
        // The override stays in force until the next call, so each round replaces the one before
        // it.
        platform::setInfoDictionaryForTesting(c.info);
        EXPECT_EQ(versionTitle(), c.title);
    }
    // Removes the last override, so that it does not leak into tests that run later in the same
    // process.
    platform::setInfoDictionaryForTesting(std::nullopt);
    // The shorter form uses the same two defaults, 1.0 and 1.
    EXPECT_EQ(versionText(), "1.0 (1)");
}

}  // namespace
}  // namespace quillmere::testing
