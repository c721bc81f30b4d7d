/*
 * Registers a factory for each window of the application, so that a window is built when its
 * factory runs and not here. The factories hold references to the model, the appearance controller
 * and the registry.
 */
#include "app/shell/widgets/application_scenes.hpp"

#include "app/shell/widgets/export_card.hpp"
#include "app/shell/widgets/index_status_card.hpp"
#include "app/shell/widgets/main_window.hpp"
#include "app/shell/widgets/settings_window.hpp"
#include "app/shell/widgets/update_section.hpp"
#include "platform/core/localization.hpp"

namespace quillmere {

// All three arguments must outlive the registered factories, which use them long after this call
// returns.
void registerApplicationScenes(SceneRegistry& scenes, QuillmereModel& model, AppearanceController& appearance) {
    // The settings pointer is dereferenced here, so the model's services must already have it.
    scenes.keepWindowFrames(*model.services().settings);
    scenes.registerScene(kMainScene, [&] {
        auto* window = new MainWindow(model, appearance, scenes);
        window->setExportCardContent(new ExportCard(model));
        window->setIndexCardContent(new IndexStatusCard(model));
        window->setUpdateSection(new UpdateSection(model));
        return window;
    });
    // The search window takes no tint; Twinfold and Settings do.
    scenes.registerScene(kPhotoSearchScene, [] {
        // The title is translated when the factory runs, not at registration.
        return SceneRegistry::placeholderWindow(QString::fromStdString(platform::localized("Filtry fotek a videí")),
                                                kPhotoSearchWindowSize);
    });
    scenes.registerScene(kTwinfoldScene, [&] {
        QWidget* w = SceneRegistry::placeholderWindow("Twinfold", kTwinfoldWindowSize);
        appearance.tintWindow(w);
        return w;
    });
    scenes.registerScene(kSettingsScene, [&] {
        QWidget* w = new SettingsWindow(model, *model.services().settings);
        appearance.tintWindow(w);
        return w;
    });
}

}  // namespace quillmere
