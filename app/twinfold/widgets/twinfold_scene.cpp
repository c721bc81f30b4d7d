/*
 * Registers a factory that builds a Twinfold window with an environment of its own, sized and
 * tinted, and ties the results of opening items to that window's life.
 */
#include "app/twinfold/widgets/twinfold_scene.hpp"

#include "app/shell/widgets/appearance_controller.hpp"
#include "app/shell/widgets/application_scenes.hpp"
#include "app/shell/widgets/file_dialogs.hpp"
#include "app/shell/widgets/qt_text.hpp"
#include "app/shell/widgets/scene_registry.hpp"
#include "app/twinfold/twinfold_controls.hpp"
#include "app/twinfold/twinfold_open_items.hpp"
#include "app/twinfold/widgets/twinfold_window.hpp"

namespace quillmere {

namespace {

std::shared_ptr<TwinfoldEnvironment> windowEnvironment(QWidget* window, std::weak_ptr<int> alive) {
    TwinfoldEnvironment base;
    base.pickFolder = [window](const std::optional<std::filesystem::path>& start) -> std::optional<std::filesystem::path> {
        return chooseFolder(window,
                            {.title = tr8("Vybrat lokální složku…"), .start = start ? qs(start->string()) : QString()});
    };
    auto env = TwinfoldEnvironment::standard(std::move(base));
    env->openAsset = makeOpenAsset(env, {}, alive);
    return env;
}

}  // namespace

void registerTwinfoldScene(SceneRegistry& scenes, AppearanceController& appearance) {
    scenes.registerScene(kTwinfoldScene, [&appearance] {
        // The environment gets only a weak reference to this token. Once the factory returns, the
        // lambda on destroyed holds the strong one, so the token expires with the window.
        auto alive = std::make_shared<int>(0);
        // The environment is needed to construct the window, so the folder chooser gets no parent.
        auto env = windowEnvironment(nullptr, alive);
        auto* w = new TwinfoldWindow(env, &appearance);
        // The opener's results are dropped once the window is gone.
        QObject::connect(w, &QObject::destroyed, [alive]() mutable { alive.reset(); });
        w->resize(kTwinfoldWindowSize);
        appearance.tintWindow(w);
        return w;
    });
}

}  // namespace quillmere
