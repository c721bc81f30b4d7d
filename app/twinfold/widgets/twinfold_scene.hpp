#pragma once
// The Twinfold window as the application's "twinfold" scene. Kept apart from the window's header so
// that the program's entry point needs nothing of the window's state types.
namespace quillmere {

class AppearanceController;
class SceneRegistry;

// Registers the window as the "twinfold" scene, 1080 × 680, tinted by the appearance.
void registerTwinfoldScene(SceneRegistry& scenes, AppearanceController& appearance);

}  // namespace quillmere
