#pragma once
// The photo library's questions to the person at the screen: the access dialog, asked when access was
// never decided and on "Otevřít Nastavení" for a decided state, and the confirmation before a
// deletion moves assets to "recently deleted".
#include <QWidget>

#include <cstddef>
#include <functional>

namespace quillmere {

// Installs both questions into the photo library for this process.
void installPhotosPrompts();

// Shows the access dialog (window-modal over `parent` when given) and hands the answer over when it
// closes; closing it without a choice counts as a refusal.
void askPhotosAccess(QWidget* parent, std::function<void(bool allowed)> answer);
// The access dialog for a state that was already decided: the answer is stored, so access can be
// given again (or taken back); `done` runs after that.
void openPhotosPrivacySettings(QWidget* parent, std::function<void()> done = {});

// "Smazat N položek z knihovny Fotky? …"; true when the person confirms. Callable from any thread: off
// the main thread it waits for the dialog there.
bool confirmPhotosDeletion(std::size_t count);

}  // namespace quillmere
