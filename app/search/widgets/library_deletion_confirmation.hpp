#pragma once
// The photo library's question before a deletion, shown as a dialog of the running application. The
// library asks from the thread that performs the change; the dialog runs on the main thread while that
// thread waits for the answer.

namespace quillmere {

// Installs the dialog as the library's deletion confirmation; calling it again changes nothing.
void installPhotoLibraryDeletionConfirmation();

}  // namespace quillmere
