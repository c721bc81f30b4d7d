#include "app/shell/widgets/application_scenes.hpp"

#include "app/shell/widgets/main_window.hpp"
#include "platform/core/localization.hpp"

namespace quillmere {

void registerApplicationScenes(SceneRegistry& scenes, QuillmereModel& model, AppearanceController& appearance) {
    scenes.registerScene(kMainScene, [&] { return new MainWindow(model, appearance, scenes); });
    // The search window takes no tint; Twinfold and Settings do.
    scenes.registerScene(kPhotoSearchScene, [] {
        return SceneRegistry::placeholderWindow(QString::fromStdString(platform::localized("Filtry fotek a videí")),
                                                kPhotoSearchWindowSize);
    });
    scenes.registerScene(kTwinfoldScene, [&] {
        QWidget* w = SceneRegistry::placeholderWindow("Twinfold", kTwinfoldWindowSize);
        appearance.tintWindow(w);
        return w;
    });
    scenes.registerScene(kSettingsScene, [&] {
        QWidget* w = SceneRegistry::placeholderWindow(QString::fromStdString(platform::localized("Nastavení")),
                                                      kSettingsWindowSize);
        appearance.tintWindow(w);
        return w;
    });
}

}  // namespace quillmere
