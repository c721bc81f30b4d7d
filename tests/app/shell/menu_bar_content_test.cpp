// The tray menu's rows for the states of the model.
#include "app/shell/menu_bar_content.hpp"

#include <QSignalSpy>

#include "platform/core/app_info.hpp"
#include "tests/app/shell/shell_fakes.hpp"

namespace quillmere::testing {
namespace {

class MenuBarContentTest : public ShellFixture {
protected:
    MenuBarActions actions() {
        MenuBarActions a;
        a.openWindowAndActivate = [this](const std::string& scene) {
            opened.push_back(scene + " (" + model->searchFolder().itemIdentifier() + ")");
        };
        a.openSettings = [this] { opened.push_back("settings"); };
        a.showAbout = [this] { opened.push_back("about"); };
        a.quit = [this] { ++quits; };
        a.closeWindows = [this] { ++closes; };
        return a;
    }
    const MenuBarRow& row(const std::vector<MenuBarRow>& rows, const std::string& role) {
        for (const auto& r : rows)
            if (r.role == role) return r;
        ADD_FAILURE() << "no row " << role;
        static MenuBarRow none;
        return none;
    }
    std::vector<std::string> roles(const std::vector<MenuBarRow>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.role);
        return out;
    }
    std::vector<std::string> opened;
    int quits = 0;
    int closes = 0;
};

TEST_F(MenuBarContentTest, RowsOfAConnectedLibrary) {
    // The website address has to be in place before the rows are built, because the update row
    // appears only in a build that has one.
    platform::setInfoDictionaryForTesting(std::map<std::string, std::string>{{"QuillmereWebsiteURL", "https://q.example/quillmere"}});
    model->setAuthorization(AuthorizationStatus::authorized);
    model->setRegistered(true);
    model->setConnected(true);
    auto rows = menuBarRows(*model, actions());
    // The rows are already built, so the override can be dropped before the checks that follow.
    platform::setInfoDictionaryForTesting(std::nullopt);

    EXPECT_EQ(roles(rows), (std::vector<std::string>{"status", "divider", "connect", "search", "twinfold", "main",
                                                     "divider", "launchAtLogin", "settings", "divider", "about",
                                                     "checkForUpdates", "divider", "quit"}));
    EXPECT_EQ(row(rows, "status").title, model->statusText());
    EXPECT_EQ(row(rows, "status").kind, MenuBarRow::Kind::text);
    EXPECT_EQ(row(rows, "connect").title, "Otevřít ve Finderu");
    EXPECT_EQ(row(rows, "connect").symbol, "arrow.up.right.square.fill");
    for (const char* role : {"connect", "search", "twinfold", "main", "launchAtLogin", "settings", "about",
                             "checkForUpdates", "quit"})
        EXPECT_TRUE(row(rows, role).enabled) << role;
    EXPECT_EQ(row(rows, "search").title, "Filtrovat fotky a videa");
    EXPECT_EQ(row(rows, "twinfold").title, "Twinfold (2 panely)");
    EXPECT_EQ(row(rows, "main").title, "Otevřít Quillmere");
    EXPECT_EQ(row(rows, "launchAtLogin").title, "Spustit při přihlášení");
    EXPECT_EQ(row(rows, "settings").title, "Nastavení…");
    EXPECT_EQ(row(rows, "about").title, "O aplikaci Quillmere");
    EXPECT_EQ(row(rows, "checkForUpdates").title, "Zkontrolovat aktualizace…");
    EXPECT_EQ(row(rows, "quit").title, "Ukončit Quillmere");
}

TEST_F(MenuBarContentTest, WithoutAccessOnlyTheSearchIsDisabled) {
    // Each of these states still leaves the two windows reachable; only the search depends on
    // access to the photos.
    for (auto status : {AuthorizationStatus::notDetermined, AuthorizationStatus::denied, AuthorizationStatus::restricted}) {
        model->setAuthorization(status);
        auto rows = menuBarRows(*model, actions());
        EXPECT_FALSE(row(rows, "search").enabled);
        EXPECT_TRUE(row(rows, "twinfold").enabled);
        EXPECT_TRUE(row(rows, "main").enabled);
        // The model is neither registered nor connected here, which gives the connecting title
        // instead of the opening one.
        EXPECT_EQ(row(rows, "connect").title, "Připojit k Finderu");
        // No website in this build: nothing to check.
        for (const auto& r : rows) EXPECT_NE(r.role, "checkForUpdates");
    }
    // Limited access is enough for the search.
    model->setAuthorization(AuthorizationStatus::limited);
    EXPECT_TRUE(row(menuBarRows(*model, actions()), "search").enabled);
    model->setConnecting(true);
    EXPECT_FALSE(row(menuBarRows(*model, actions()), "connect").enabled);
}

TEST_F(MenuBarContentTest, TheSearchOpensOnTheWholeLibrary) {
    model->setAuthorization(AuthorizationStatus::authorized);
    // Starting from another folder makes the reset visible. The spy is created after this call, so
    // this change is not counted.
    model->setSearchFolder(PhotoFolder::favorites());
    QSignalSpy scopes(model.get(), &QuillmereModel::searchFolderChanged);
    auto rows = menuBarRows(*model, actions());
    row(rows, "search").action();
    row(rows, "twinfold").action();
    row(rows, "main").action();
    row(rows, "settings").action();
    row(rows, "about").action();
    // The search action moves the folder from favorites to the library, which is the one change.
    // By the time the later actions run it is already the library, so their entries say
    // "(library)" without a further signal.
    EXPECT_EQ(scopes.count(), 1);
    EXPECT_EQ(opened, (std::vector<std::string>{"photo-search (library)", "twinfold (library)", "main (library)",
                                                "settings", "about"}));
}

TEST_F(MenuBarContentTest, TheLoginToggleShowsTheStatusAndSwitchesIt) {
    const struct {
        platform::LoginItemStatus status;
        bool on;
    } cases[] = {{platform::LoginItemStatus::notRegistered, false},
                 {platform::LoginItemStatus::enabled, true},
                 {platform::LoginItemStatus::requiresApproval, true},
                 {platform::LoginItemStatus::notFound, false}};
    for (const auto& c : cases) {
        model->setLoginStatus(c.status);
        EXPECT_EQ(row(menuBarRows(*model, actions()), "launchAtLogin").checked, c.on);
    }
    // Switching asks for the other position; the status read back is what the toggle shows next.
    std::vector<bool> asked;
    ShellServices s = services();
    s.setLoginItemEnabled = [&](bool on) {
        asked.push_back(on);
        loginStatus = on ? platform::LoginItemStatus::enabled : platform::LoginItemStatus::notRegistered;
        return platform::okStatus();
    };
    // The model receives its services when it is made, so replacing one of them takes a new model.
    model = std::make_unique<QuillmereModel>(s);
    // Only the model's value is set here. The toggle shows on, so the action asks for false; the
    // fake then stores notRegistered, and reading that back leaves the toggle off.
    model->setLoginStatus(platform::LoginItemStatus::requiresApproval);
    row(menuBarRows(*model, actions()), "launchAtLogin").action();
    EXPECT_EQ(asked, std::vector<bool>{false});
    EXPECT_FALSE(row(menuBarRows(*model, actions()), "launchAtLogin").checked);
}

TEST_F(MenuBarContentTest, QuitWithoutAnExportQuitsAtOnce) {
    row(menuBarRows(*model, actions()), "quit").action();
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(closes, 1);
}

}  // namespace
}  // namespace quillmere::testing
