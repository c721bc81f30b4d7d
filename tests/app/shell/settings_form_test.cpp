// What the settings window's controls show for the model and the stored settings.
#include "app/shell/settings_form.hpp"

#include "tests/app/shell/shell_fakes.hpp"

namespace quillmere::testing {
namespace {

using platform::LoginItemStatus;

class SettingsFormTest : public ShellFixture {};

TEST_F(SettingsFormTest, TheLaunchSwitchAndItsNotesFollowTheStatus) {
    const struct {
        LoginItemStatus status;
        bool on;
        // The approval note belongs to requiresApproval alone, although enabled shows the switch
        // on as well.
        bool note;
    } cases[] = {{LoginItemStatus::notRegistered, false, false},
                 {LoginItemStatus::enabled, true, false},
                 {LoginItemStatus::requiresApproval, true, true},
                 {LoginItemStatus::notFound, false, false}};
    for (const auto& c : cases) {
        // Adds the status number to a failure message, since the rows of the table share the same
        // checks.
        SCOPED_TRACE(static_cast<int>(c.status));
        model->setLoginStatus(c.status);
        const auto items = settingsFormItems(*model, *settings);
        EXPECT_EQ(items.launchAtLogin, c.on);
        EXPECT_EQ(items.showsApprovalNote, c.note);
    }
    EXPECT_EQ(settingsFormItems(*model, *settings).loginError, std::nullopt);
    // The message reaches the form word for word.
    model->setLoginError("Do složky nelze zapisovat.");
    EXPECT_EQ(settingsFormItems(*model, *settings).loginError, "Do složky nelze zapisovat.");
}

TEST_F(SettingsFormTest, StoredChoicesAndTheirDefaults) {
    // Nothing has been stored yet, so these are the defaults; both switches that concern Finder
    // and deletion start off.
    auto items = settingsFormItems(*model, *settings);
    EXPECT_FALSE(items.connectFinderAtStartup);
    EXPECT_EQ(items.appearance, AppAppearance::system);
    EXPECT_EQ(items.theme, AppColorTheme::blue);
    EXPECT_FALSE(items.allowDeleteAssets);

    ASSERT_TRUE(settings->setBoolean("quillmere.connectFinderAtStartup", true).ok());
    ASSERT_TRUE(settings->setString("quillmere.appearance", "dark").ok());
    ASSERT_TRUE(settings->setString("quillmere.colorTheme", "amber").ok());
    ASSERT_TRUE(settings->setBoolean("quillmere.allowDeleteAssets", true).ok());
    // The items are a snapshot, so the stored values appear only after building them again.
    items = settingsFormItems(*model, *settings);
    EXPECT_TRUE(items.connectFinderAtStartup);
    EXPECT_EQ(items.appearance, AppAppearance::dark);
    EXPECT_EQ(items.theme, AppColorTheme::amber);
    EXPECT_TRUE(items.allowDeleteAssets);

    // Texts that name nothing select the defaults and stay stored as they are.
    ASSERT_TRUE(settings->setString("quillmere.appearance", "Dark").ok());
    ASSERT_TRUE(settings->setString("quillmere.colorTheme", "purple").ok());
    // A text under a key that is read as a Boolean counts as not set: "yes" does not turn deletion
    // on, although the same key held true just before.
    ASSERT_TRUE(settings->setString("quillmere.allowDeleteAssets", "yes").ok());
    items = settingsFormItems(*model, *settings);
    EXPECT_EQ(items.appearance, AppAppearance::system);
    EXPECT_EQ(items.theme, AppColorTheme::blue);
    EXPECT_FALSE(items.allowDeleteAssets);
    // Reading falls back without writing, so the unknown text is still in the store.
    EXPECT_EQ(settings->string("quillmere.appearance"), "Dark");
}

}  // namespace
}  // namespace quillmere::testing
