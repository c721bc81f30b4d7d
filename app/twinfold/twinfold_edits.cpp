// Folder colour, deletion, new folders and albums, and renaming, with the alerts that start them.
#include <sys/stat.h>

#include <cerrno>

#include "app/library/library_changes.hpp"
#include "app/library/photo_asset_list.hpp"
#include "app/twinfold/manager_names.hpp"
#include "app/twinfold/twinfold_texts.hpp"
#include "app/twinfold/twinfold_view.hpp"
#include "app/twinfold/twinfold_view_work.hpp"
#include "platform/core/files.hpp"
#include "platform/core/localization.hpp"
#include "platform/core/text.hpp"
#include "shared/folder_tag_store.hpp"

namespace quillmere {

namespace fs = std::filesystem;

// Changes the colour as read, change, write: the stored tag bytes go through settingColor and the
// result is saved for the same folder. The first step that fails shows its message and ends the
// method, so the panes reload and the catalog server is told only after a successful save.
void TwinfoldView::setFolderColor(const PhotoFolder& folder, FinderFolderColor color, ManagerPaneModel& paneModel) {
    auto bridge = env_->bridgeDirectory();
    if (!bridge) {
        setErrorMessage(bridge.error().message);
        return;
    }
    const FolderTagStore store(*bridge);
    std::optional<platform::Bytes> current;
    // The root and the working set are not read at all; for them current stays empty and the new
    // tag data is built without earlier bytes.
    const bool fixedRoot = folder.kind() == PhotoFolder::Kind::root || folder.kind() == PhotoFolder::Kind::workingSet;
    if (!fixedRoot) {
        auto data = platform::readFile(store.fileURL(folder), kMaxFolderTagDataBytes);
        if (data) {
            // A missing file is the normal case of a folder without a tag and leaves current
            // empty. Any other read error stops here, because saving over data that could not be
            // read would lose what it holds.
            current = platform::toBytes(*data);
        } else if (!data.error().is(platform::kCocoaErrorDomain, platform::cocoa_error::fileReadNoSuchFile)) {
            setErrorMessage(data.error().message);
            return;
        }
    }
    auto updated = settingColor(current, color);
    if (!updated) {
        setErrorMessage(updated.error().message);
        return;
    }
    if (auto saved = store.save(*updated, folder); !saved) {
        setErrorMessage(saved.error().message);
        return;
    }
    paneModel.reload();
    ManagerPaneModel& other = otherPane(paneModel);
    // Both panes can show the same place, and then the second one needs the new colour too.
    if (other.location() == paneModel.location()) other.reload();
    // The catalog server hears of the colour on a worker; its answer, or its silence, changes nothing.
    CatalogRequest request = catalog_request::SetFolderColor{folder.itemIdentifier(), color};
    // The job can outlive this call, so it takes copies of the request and the path instead of
    // references to locals. It returns an empty function because there is nothing to show
    // afterwards.
    const fs::path bridgePath = *bridge;
    runInBackground([this, request, bridgePath](std::stop_token, Work&) -> std::function<void()> {
        (void)env_->announce(request, bridgePath);
        return {};
    });
}

// Only records what is to be deleted and raises the alert; confirmDelete does the rest. One Photos
// item among many local files is enough to refuse the whole request when the setting is off.
void TwinfoldView::requestDelete(std::vector<ManagerItem> items, ManagerPaneSide side) {
    if (items.empty()) return;
    for (const auto& item : items) {
        if (item.isPhotos()) {
            if (!allowDeleteAssets()) {
                setErrorMessage(platform::localized("Mazání položek z Fotek zapni nejdřív v Nastavení (Ctrl+,)."));
                return;
            }
            // The setting is the same for all items, so the first Photos item settles the
            // question.
            break;
        }
    }
    pendingDelete = ManagerPendingDelete{side, std::move(items)};
    notify(Field::alerts);
}

void TwinfoldView::confirmDelete() {
    if (!pendingDelete) return;
    // The request is moved out and the field cleared before the other checks, so the alert closes
    // on each path and a second confirmation finds nothing to delete.
    ManagerPendingDelete request = std::move(*pendingDelete);
    pendingDelete.reset();
    notify(Field::alerts);
    if (request.items.empty()) return;
    // A deletion while a transfer or another deletion runs could take items from under it.
    if (busy()) return;
    // From here the view is busy, and every way out of deleteItems has to call endBusy once.
    beginBusy();
    setErrorMessage(std::nullopt);
    setStatusMessage(std::nullopt);
    deleteItems(std::move(request.items), pane(request.side));
}

// Sorts the items by the way they are deleted, checks the Photos guards, then works in the
// background: local files go to the Trash one by one, and the Photos items follow in a single
// performDelete call. The caller must have called beginBusy.
void TwinfoldView::deleteItems(std::vector<ManagerItem> items, ManagerPaneModel& paneModel) {
    std::vector<std::string> assets, albums, folders;
    std::vector<fs::path> local;
    for (const auto& item : items) {
        if (const auto* asset = item.photoAsset()) {
            assets.push_back(asset->localID);
        } else if (const auto* folder = item.photoFolder()) {
            // Only albums and album folders are collected; a Photos folder of another kind falls
            // through both tests and is left alone.
            if (folder->kind() == PhotoFolder::Kind::album) albums.push_back(*folder->localIdentifier());
            if (folder->kind() == PhotoFolder::Kind::albumFolder) folders.push_back(*folder->localIdentifier());
        } else if (const auto* url = item.localURL()) {
            local.push_back(*url);
        }
    }
    const bool photosItems = !assets.empty() || !albums.empty() || !folders.empty();
    // Every guard comes before the first item goes to the Trash, so a refusal leaves nothing half done.
    if (photosItems && !allowDeleteAssets()) {
        setErrorMessage(platform::localized("Mazání z Fotek není povoleno v Nastavení."));
        endBusy();
        return;
    }
    if (photosItems && !photosAccessGranted()) {
        setErrorMessage(photosAccessDeniedError().message);
        endBusy();
        return;
    }
    // The side is captured, not the pane reference, and the pane is looked up again when the
    // result is shown.
    const ManagerPaneSide side = paneModel.side();
    setProgress(TwinfoldProgress{platform::localized("Mazání…"), 0, static_cast<std::int64_t>(items.size())});
    runInBackground([this, local = std::move(local), assets = std::move(assets), albums = std::move(albums),
                     folders = std::move(folders), side, photosItems](std::stop_token, Work& work) -> std::function<void()> {
        long long trashed = 0;
        for (const auto& url : local) {
            // The first file that cannot be moved ends the run. Files moved before it stay in the
            // Trash, and the Photos items have not been touched yet.
            if (auto moved = env_->trash(url); !moved) {
                const std::string message = moved.error().message;
                return [this, message] {
                    setErrorMessage(message);
                    endBusy();
                };
            }
            ++trashed;
            // The total covers both sorts of item: with 3 files and 2 assets the steps read 1, 2
            // and 3 of 5, and the last 2 are done together without a step of their own.
            work.progress(TwinfoldProgress{platform::localized("Mazání…"), trashed,
                                           static_cast<std::int64_t>(local.size() + assets.size() + albums.size() + folders.size())});
        }
        platform::Status deleted = platform::okStatus();
        if (photosItems) deleted = performDelete(assets, albums, folders, *env_->library);
        // Photos items count as a whole because performDelete gives one status for all of them: 3
        // trashed files and 2 assets make 5. The number is shown only on success.
        const long long count = trashed + static_cast<long long>(assets.size() + albums.size() + folders.size());
        const bool collections = !albums.empty() || !folders.empty();
        return [this, deleted, count, side, collections] {
            if (!deleted) {
                setErrorMessage(deleted.error().message);
            } else {
                setStatusMessage(localizedFormat("Smazáno %lld položek.", {count}));
                pane(side).reload();
                if (collections) env_->application->reloadAlbums();
            }
            endBusy();
        };
    });
}

// Makes a directory when the pane shows a local one, otherwise an album in Photos. The local case
// finishes within the call; the Photos case runs on a worker and reports through the returned
// function.
void TwinfoldView::createFolder(const std::string& name, ManagerPaneModel& paneModel) {
    if (const auto* directory = paneModel.location().localURL()) {
        if (!isValidItemName(name)) {
            setErrorMessage(invalidItemNameError().message);
            return;
        }
        const fs::path path = *directory / name;
        // mkdir fails with EEXIST when the name is taken, so an existing folder is reported as an
        // error and never reused. The mode is further narrowed by the process umask.
        if (::mkdir(path.c_str(), 0755) != 0) {
            setErrorMessage(platform::fileWriteError(errno).message);
            return;
        }
        setStatusMessage(localizedFormat("Složka „%@“ vytvořena.", {name}));
        paneModel.reload();
        return;
    }
    if (!photosAccessGranted()) {
        setErrorMessage(photosAccessDeniedError().message);
        return;
    }
    // A location that is not local must be a Photos folder here, as the pointer is dereferenced
    // without a test.
    const PhotoFolder shown = *paneModel.location().photoFolder();
    std::optional<std::string> parent;
    // Only an album folder is passed as the parent; from any other Photos location the album is
    // created with no parent.
    if (shown.kind() == PhotoFolder::Kind::albumFolder) parent = shown.localIdentifier();
    const ManagerPaneSide side = paneModel.side();
    runInBackground([this, name, parent, shown, side](std::stop_token, Work&) -> std::function<void()> {
        auto created = performCreateAlbum(name, parent, *env_->library);
        // Recorded on the worker as soon as the album exists, with the shown folder listed as
        // changed because the album was created from there.
        if (created) env_->recordCollectionChange(PhotoFolder::album(*created), {shown});
        return [this, created, name, side] {
            if (!created) {
                setErrorMessage(created.error().message);
                return;
            }
            setStatusMessage(localizedFormat("Album „%@“ vytvořeno ve Fotkách.", {name}));
            pane(side).reload();
            env_->application->reloadAlbums();
        };
    });
}

// Three cases in order: a local file is renamed on disk, an asset only gets a custom name in the
// user metadata store, and an album or album folder is renamed in the library on a worker.
void TwinfoldView::renameItem(const ManagerRenameTarget& target, const std::string& name, ManagerPaneModel& paneModel) {
    const ManagerItem& item = target.item;
    if (const auto* url = item.localURL()) {
        if (!isValidItemName(name)) {
            setErrorMessage(invalidItemNameError().message);
            return;
        }
        const fs::path destination = url->parent_path() / name;
        // The error number comes back as the return value, so errno is not read here.
        if (const int err = renameExclusive(url->string(), destination.string()); err != 0) {
            setErrorMessage(platform::fileWriteError(err).message);
            return;
        }
        setStatusMessage(localizedFormat("Přejmenováno na „%@“.", {name}));
        paneModel.reload();
        return;
    }
    if (const auto* asset = item.photoAsset()) {
        const std::string trimmed = platform::trimWhitespace(name);
        {
            // The store is shared, so the change is made under its lock. The inner block releases
            // the lock before the pane reloads.
            std::lock_guard lock(env_->userMeta->lock);
            env_->userMeta->setCustomName(asset->localID, trimmed.empty() ? std::nullopt : std::optional(trimmed));
        }
        setStatusMessage(localizedFormat("Vlastní název uložen jako „%@“.", {name}));
        paneModel.reload();
        return;
    }
    if (!photosAccessGranted()) {
        setErrorMessage(photosAccessDeniedError().message);
        return;
    }
    const PhotoFolder folder = *item.photoFolder();
    // Other kinds of Photos folder are not renamed; the pane just reloads, without a message.
    if (folder.kind() != PhotoFolder::Kind::album && folder.kind() != PhotoFolder::Kind::albumFolder) {
        paneModel.reload();
        return;
    }
    const ManagerPaneSide side = paneModel.side();
    runInBackground([this, folder, name, side](std::stop_token, Work&) -> std::function<void()> {
        const bool album = folder.kind() == PhotoFolder::Kind::album;
        platform::Status renamed = album ? performRenameAlbum(*folder.localIdentifier(), name, *env_->library)
                                         : performRenameFolder(*folder.localIdentifier(), name, *env_->library);
        return [this, renamed, album, name, side] {
            if (!renamed) {
                setErrorMessage(renamed.error().message);
                return;
            }
            setStatusMessage(localizedFormat(album ? "Album přejmenováno na „%@“." : "Složka přejmenována na „%@“.", {name}));
            pane(side).reload();
            env_->application->reloadAlbums();
        };
    });
}

void TwinfoldView::confirmCreateFolder() {
    // Clearing creatingFolderIn closes the alert, so the side is copied out first. A second call
    // then returns at once.
    if (!creatingFolderIn) return;
    const ManagerPaneSide side = *creatingFolderIn;
    creatingFolderIn.reset();
    notify(Field::alerts);
    // A name of blanks alone ends quietly with the alert already closed, and earlier messages stay
    // as they were. Otherwise " Praha " becomes "Praha".
    const std::string name = platform::trimWhitespace(newFolderName);
    if (name.empty()) return;
    setErrorMessage(std::nullopt);
    setStatusMessage(std::nullopt);
    createFolder(name, pane(side));
}

void TwinfoldView::confirmRename() {
    if (!renamingItem) return;
    // A full copy is needed: the reset on the next line destroys the stored target, which
    // renameItem still reads.
    const ManagerRenameTarget target = *renamingItem;
    renamingItem.reset();
    notify(Field::alerts);
    const std::string name = platform::trimWhitespace(renameText);
    if (name.empty()) return;
    setErrorMessage(std::nullopt);
    setStatusMessage(std::nullopt);
    renameItem(target, name, pane(target.side));
}

}  // namespace quillmere
