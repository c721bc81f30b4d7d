#pragma once
// The scenes of the application, in their order: the main window "main", the search window
// "photo-search", the Twinfold window "twinfold" and Settings. The search and Twinfold windows, and
// Settings, replace their empty windows by registering their own factories after this call.
#include "app/shell/quillmere_model.hpp"
#include "app/shell/widgets/appearance_controller.hpp"
#include "app/shell/widgets/scene_registry.hpp"

namespace quillmere {

inline constexpr QSize kPhotoSearchWindowSize{1040, 700};
inline constexpr QSize kTwinfoldWindowSize{1080, 680};
inline constexpr QSize kSettingsWindowSize{580, 560};

void registerApplicationScenes(SceneRegistry& scenes, QuillmereModel& model, AppearanceController& appearance);

}  // namespace quillmere
