// The album pickers' rows and the export card's selection. The tree is built away from the main thread
// (a large library would stall the windows) and applied on it, in the same order of effects: the rows
// first, then the selection kept or moved.
#include "app/shell/quillmere_model.hpp"

namespace quillmere {

MainTask QuillmereModel::loadAlbums() {
    std::vector<AlbumChoice> rows;
    // The library's own status, not the stored field: access may have changed since it was read.
    if (accessGranted(services_.authorizationStatus()) && services_.albumChoices) {
        auto building = completion<std::vector<AlbumChoice>>(executor(), services_.albumChoices);
        rows = co_await building;
    }
    setAlbums(std::move(rows));
    if (selection_) {
        for (const auto& row : albums_) {
            if (row.entry.folder == *selection_) co_return;
        }
    }
    setSelection(albums_.empty() ? std::nullopt : std::optional<PhotoFolder>(albums_.front().entry.folder));
}

}  // namespace quillmere
