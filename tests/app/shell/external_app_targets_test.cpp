#include "app/shell/external_app_targets.hpp"

#include <gtest/gtest.h>

#include "tests/support/desktop_entries.hpp"
#include <algorithm>
#include <set>

#include "platform/core/base64.hpp"
#include "platform/core/text.hpp"
#include "tests/support/temporary_home.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using testing::desktopEntries;

class AppTargets : public ::testing::Test {
protected:
    AppTargets() : settings_(home_.path() / "settings.json", false) {}
    std::vector<std::string> names(const std::vector<ExternalAppTarget>& targets) {
        std::vector<std::string> out;
        for (const auto& t : targets) out.push_back(t.name);
        return out;
    }
    testing::TemporaryHome home_;
    platform::SettingsStore settings_;
    platform::FakeSecurityScope scope_;
};

TEST_F(AppTargets, InstalledEditorsInTableOrderEachOnce) {
    auto targets = externalAppTargets(settings_, ApplicationCatalog::system(), scope_);
    // GIMP stands for four rows, Kdenlive's program is missing, RawTherapee is no application.
    EXPECT_EQ(names(targets), (std::vector<std::string>{"GIMP", "darktable", "VLC media player"}));
    EXPECT_EQ(targets[0].url, desktopEntries().applications() / "org.gimp.GIMP.desktop");
    EXPECT_EQ(targets[0].iconName, "gimp");
}

TEST_F(AppTargets, TheLastChosenApplicationComesFirstAndOnce) {
    const fs::path darktable = desktopEntries().applications() / "org.darktable.darktable.desktop";
    auto remembered = rememberExternalApplication(darktable, settings_, ApplicationCatalog::system(), scope_);
    ASSERT_TRUE(remembered.ok());
    EXPECT_EQ(settings_.string(kLastExternalAppPathKey), darktable.string());
    ASSERT_TRUE(settings_.string(kLastExternalAppBookmarkKey));
    auto targets = externalAppTargets(settings_, ApplicationCatalog::system(), scope_);
    EXPECT_EQ(names(targets), (std::vector<std::string>{"darktable", "GIMP", "VLC media player"}));
    EXPECT_EQ(scope_.openCount(), 0);  // every start was stopped

    // An executable of the user's own is offered under its file name.
    const fs::path tool = home_.path() / "my-editor";
    testing::DesktopEntries::write(tool, "#!/bin/sh\n");
    fs::permissions(tool, fs::perms::owner_all);
    ASSERT_TRUE(rememberExternalApplication(tool, settings_, ApplicationCatalog::system(), scope_).ok());
    EXPECT_EQ(names(externalAppTargets(settings_, ApplicationCatalog::system(), scope_)),
              (std::vector<std::string>{"my-editor", "GIMP", "darktable", "VLC media player"}));
}

TEST_F(AppTargets, WhatIsNoApplicationIsNeverStored) {
    const fs::path text = home_.path() / "notes.txt";
    testing::DesktopEntries::write(text, "hello");
    const fs::path link = desktopEntries().applications() / "com.rawtherapee.RawTherapee.desktop";
    const fs::path broken = desktopEntries().applications() / "org.kde.kdenlive.desktop";
    for (const fs::path& p : {text, link, broken, home_.path() / "missing.desktop", home_.path()}) {
        SCOPED_TRACE(p.string());
        EXPECT_FALSE(rememberExternalApplication(p, settings_, ApplicationCatalog::system(), scope_).ok());
    }
    EXPECT_FALSE(settings_.value(kLastExternalAppPathKey));
    EXPECT_FALSE(settings_.value(kLastExternalAppBookmarkKey));
}

TEST_F(AppTargets, AStaleOrVanishedChoice) {
    const fs::path own = home_.path() / "own.desktop";
    testing::DesktopEntries::entry(own, "Own Editor", "true %F", "own");
    ASSERT_TRUE(rememberExternalApplication(own, settings_, ApplicationCatalog::system(), scope_).ok());
    // Replaced by another file: the bookmark is stale, the stored path is used and still offered.
    fs::remove(own);
    testing::DesktopEntries::entry(own, "Own Editor 2", "true %F", "own");
    auto targets = externalAppTargets(settings_, ApplicationCatalog::system(), scope_);
    ASSERT_FALSE(targets.empty());
    EXPECT_EQ(targets[0].url, own);
    EXPECT_EQ(targets[0].name, "Own Editor 2");
    // Gone: left out without a word.
    fs::remove(own);
    EXPECT_EQ(names(externalAppTargets(settings_, ApplicationCatalog::system(), scope_)),
              (std::vector<std::string>{"GIMP", "darktable", "VLC media player"}));
    // A damaged bookmark falls back to the path.
    testing::DesktopEntries::entry(own, "Own Editor 3", "true %F", "own");
    ASSERT_TRUE(settings_.setString(kLastExternalAppBookmarkKey, platform::base64Encode(std::string("{]"))).ok());
    EXPECT_EQ(externalAppTargets(settings_, ApplicationCatalog::system(), scope_).at(0).name, "Own Editor 3");
}

// The chooser's list: what the desktop shows and can start, the applications for the files' types
// first, each group by name.
TEST_F(AppTargets, ChoicesPutTheFilesApplicationsFirst) {
    const auto choices = platform::applicationChoices({"image/jpeg"});
    ASSERT_FALSE(choices.empty());
    EXPECT_EQ(choices[0].application.name, "Prohlížeč obrázků");
    EXPECT_EQ(choices[0].application.path, desktopEntries().applications() / "org.example.Viewer.desktop");
    EXPECT_EQ(choices[0].application.iconName, "viewer");
    EXPECT_TRUE(choices[0].handlesTheFiles);
    std::vector<std::string> rest;
    for (std::size_t i = 1; i < choices.size(); ++i) {
        EXPECT_FALSE(choices[i].handlesTheFiles) << choices[i].application.name;
        rest.push_back(choices[i].application.name);
    }
    EXPECT_TRUE(std::is_sorted(rest.begin(), rest.end(), [](const std::string& a, const std::string& b) {
        return platform::localizedStandardCompare(a, b) < 0;
    }));
    std::set<std::string> others(rest.begin(), rest.end());
    // Not shown, not startable, or no application at all.
    EXPECT_EQ(others, (std::set<std::string>{".app", "ChatGPT.app", "darktable", "GIMP", "mpv", "Ollama", "VLC media player"}));

    // For other types nothing is first; the viewer stands among the rest.
    const auto folders = platform::applicationChoices({"inode/directory"});
    EXPECT_TRUE(std::none_of(folders.begin(), folders.end(), [](const auto& c) { return c.handlesTheFiles; }));
    EXPECT_EQ(folders.size(), choices.size());
    EXPECT_EQ(platform::contentTypeForName("IMG_0001.JPG"), "image/jpeg");
}

TEST_F(AppTargets, AIApplications) {
    auto apps = installedAIApps();
    ASSERT_EQ(apps.size(), 3u);
    EXPECT_EQ(apps[0].id, "com.openai.chat");
    EXPECT_EQ(apps[0].name, "ChatGPT");  // ".app" dropped
    EXPECT_EQ(apps[1].name, "Claude");   // only ".app": the fallback name
    EXPECT_EQ(apps[2].id, "com.electron.ollama");  // the second Ollama row leads to the same entry
    auto menu = shareToAIContextMenu(apps, false, [](const fs::path&) {});
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->title, "Sdílet do AI");
    EXPECT_EQ(menu->symbol, "sparkles");
    EXPECT_EQ(menu->children.size(), 3u);
    EXPECT_FALSE(shareToAIContextMenu({}, false, [](const fs::path&) {}));
}

TEST_F(AppTargets, MenuRows) {
    std::vector<fs::path> selected;
    auto onSelect = [&](const fs::path& p) { selected.push_back(p); };
    // Nothing installed: only the choice of another application, without a divider.
    auto rows = openInAppMenuRows({}, onSelect, [] { return std::optional<fs::path>(); });
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].title, "Vybrat jinou aplikaci…");
    EXPECT_EQ(rows[0].symbol, "plus.app");
    rows[0].action();  // the panel was cancelled: nothing selected
    EXPECT_TRUE(selected.empty());

    const std::vector<ExternalAppTarget> targets{{"/a.desktop", "A", "a"}, {"/b.desktop", "B", "b"}};
    rows = openInAppMenuRows(targets, onSelect, [] { return std::optional<fs::path>("/chosen.desktop"); });
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[2].role, MenuRow::Role::divider);
    rows[1].action();
    rows[3].action();
    EXPECT_EQ(selected, (std::vector<fs::path>{"/b.desktop", "/chosen.desktop"}));

    auto context = openInAppContextMenu(targets, true, onSelect, {});
    EXPECT_EQ(context.title, "Otevřít v aplikaci");
    EXPECT_EQ(context.symbol, "arrow.up.forward.app");
    EXPECT_FALSE(context.enabled);
    EXPECT_EQ(context.children.size(), 4u);

    auto button = openInAppMenuButton("Otevřít v…", true, true);
    EXPECT_FALSE(button.enabled);
    EXPECT_DOUBLE_EQ(button.opacity, 0.5);
    EXPECT_EQ(button.symbol, "arrow.up.forward.app.fill");
    EXPECT_EQ(button.help, "Otevřít pracovní kopie v editoru. Originály ve Fotkách zůstanou beze změny.");
    noAction();
}

TEST(Bookmarks, StaleWhenAnotherFileIsAtThePath) {
    testing::TemporaryHome home;
    const fs::path file = home.path() / "app";
    testing::DesktopEntries::write(file, "1");
    auto bookmark = platform::makeBookmark(file);
    ASSERT_TRUE(bookmark.ok());
    auto resolved = platform::resolveBookmark(*bookmark);
    ASSERT_TRUE(resolved.ok());
    EXPECT_EQ(resolved->path, file);
    EXPECT_FALSE(resolved->stale);
    const fs::path keep = home.path() / "keep";
    fs::rename(file, keep);  // keeps the old inode in use, so the new file gets another
    testing::DesktopEntries::write(file, "2");
    resolved = platform::resolveBookmark(*bookmark);
    ASSERT_TRUE(resolved.ok());
    EXPECT_TRUE(resolved->stale);
    fs::remove(file);
    EXPECT_FALSE(platform::resolveBookmark(*bookmark).ok());
    EXPECT_FALSE(platform::resolveBookmark(platform::toBytes("not json")).ok());
    EXPECT_FALSE(platform::resolveBookmark(platform::toBytes(R"({"path":"relative","device":1,"inode":2})")).ok());
    EXPECT_FALSE(platform::makeBookmark(home.path() / "nothing").ok());
}

}  // namespace
}  // namespace quillmere
