/*
 * Reads the model's login item state and the stored settings into one plain value that holds no
 * reference to either. A later change shows only after settingsFormItems runs again.
 */
#include "app/shell/settings_form.hpp"

#include "app/shell/quillmere_model.hpp"

namespace quillmere {

bool launchAtLoginShownOn(platform::LoginItemStatus status) {
    return status == platform::LoginItemStatus::enabled || status == platform::LoginItemStatus::requiresApproval;
}

SettingsFormItems settingsFormItems(const QuillmereModel& model, const platform::SettingsStore& settings) {
    SettingsFormItems items;
    items.launchAtLogin = launchAtLoginShownOn(model.loginStatus());
    // An item waiting for approval turns on both the switch and the note; an enabled one turns on
    // the switch alone.
    items.showsApprovalNote = model.loginStatus() == platform::LoginItemStatus::requiresApproval;
    items.loginError = model.loginError();
    // A key that was never stored reads as off.
    items.connectFinderAtStartup = settings.boolean(kConnectFinderAtStartupKey, false);
    items.appearance = appearanceFromStored(settings.string(kAppearanceSettingKey));
    items.theme = colorThemeFromStored(settings.string(kColorThemeSettingKey));
    items.allowDeleteAssets = settings.boolean(kAllowDeleteAssetsKey, false);
    return items;
}

}  // namespace quillmere
