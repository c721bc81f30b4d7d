// Transfers between the panes: local copies and moves, export of originals, import into an album, and
// adding or moving assets into an album.
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "app/library/asset_file_name.hpp"
#include "app/library/library_changes.hpp"
#include "app/library/photo_asset_list.hpp"
#include "app/twinfold/local_file_transfer.hpp"
#include "app/twinfold/twinfold_texts.hpp"
#include "app/twinfold/twinfold_view.hpp"
#include "app/twinfold/twinfold_view_work.hpp"
#include "app/library/asset_file_name.hpp"
#include "platform/core/localization.hpp"
#include "platform/core/system_version.hpp"
#include "platform/core/type_registry.hpp"

namespace quillmere {

namespace fs = std::filesystem;
namespace photos = platform::photos;

// How many originals an export writes at once.
constexpr std::size_t kExportWriters = 3;

// Makes the source pane the active one before the move starts. The side changes even when transfer
// then returns at once because the window is busy or the list is empty.
void TwinfoldView::moveToOtherPane(ManagerPaneModel& source, std::vector<ManagerItem> items,
                                   ManagerPaneModel& destination) {
    setActiveSide(source);
    startMove(std::move(items), source, destination);
}

// The common end of a transfer, run on the main thread. It gives back the busy count taken by
// transfer, so each path after beginBusy has to reach it exactly once: without it the window would
// stay busy, and a second call could release the count of another operation.
void TwinfoldView::finishTransfer(ManagerPaneSide source, ManagerPaneSide destination, std::optional<std::string> status,
                                  std::optional<std::string> error, bool reload) {
    // Only a text that is given is set. An absent one leaves the message as it stands, which
    // transfer has already cleared at its start.
    if (error) setErrorMessage(std::move(error));
    if (status) setStatusMessage(std::move(status));
    if (reload) {
        pane(source).reload();
        pane(destination).reload();
    }
    // Comes last, so the messages are set and the reloads requested before observers hear that the
    // window is no longer busy. When this was the last count, endBusy also clears the progress.
    endBusy();
}

// Chooses the kind of transfer from the two locations: local to local, Photos to local, local to
// an album, or Photos to an album. The checks that need no file or library work are made here on
// the main thread and end in finishTransfer directly; the rest goes to a worker, whose closing
// function calls finishTransfer back on the main thread.
void TwinfoldView::transfer(std::vector<ManagerItem> items, ManagerPaneModel& sourcePane,
                            ManagerPaneModel& destinationPane, bool move) {
    // A second transfer is refused rather than queued. Both conditions must be tested before
    // beginBusy, since this return does not pass through finishTransfer and would leave a count
    // behind.
    if (busy() || items.empty()) return;
    beginBusy();
    setErrorMessage(std::nullopt);
    setStatusMessage(std::nullopt);
    // Locations are copied and the panes kept as sides, so the background closures hold no
    // references to the caller's arguments, and a pane that is moved elsewhere meanwhile does not
    // change where this transfer goes.
    const ManagerLocation source = sourcePane.location();
    const ManagerLocation destination = destinationPane.location();
    const ManagerPaneSide from = sourcePane.side();
    const ManagerPaneSide to = destinationPane.side();

    // Rows without a photo asset are left out, so the result can be shorter than the selection or
    // empty. Both users of this list therefore test for empty before starting work.
    auto assetIDs = [&] {
        std::vector<std::string> ids;
        for (const auto& item : items) {
            if (const auto* asset = item.photoAsset()) ids.push_back(asset->localID);
        }
        return ids;
    };
    const auto album = destination.albumIdentifier();

    if (source.isLocal() && destination.isLocal()) {
        std::vector<fs::path> urls;
        for (const auto& item : items) {
            if (const auto* url = item.localURL()) urls.push_back(*url);
        }
        // The destination folder is passed by value here, because the local destination copy ends
        // with this call while the job goes on.
        transferLocal(std::move(urls), from, to, *destination.localURL(), move);
        return;
    }
    if (source.isPhotos() && destination.isLocal()) {
        // Access is checked before the identifiers are gathered and before any work starts. A
        // refusal reloads nothing, as neither pane has changed.
        if (!photosAccessGranted()) {
            finishTransfer(from, to, std::nullopt, photosAccessDeniedError().message, false);
            return;
        }
        auto ids = assetIDs();
        if (ids.empty()) {
            finishTransfer(from, to, std::nullopt, platform::localized("Vyber konkrétní snímky nebo videa k exportu."), true);
            return;
        }
        exportOriginals(std::move(ids), from, to, *destination.localURL());
        return;
    }
    // A local destination has been dealt with above, so a missing album here means a place in
    // Photos that names no particular album to add to. The user is asked to choose one instead of
    // the code picking a target.
    if (!album) {
        finishTransfer(from, to, std::nullopt,
                       platform::localized("Pro tento směr zvol v cílovém panelu konkrétní album nebo lokální složku."),
                       true);
        return;
    }
    // Every remaining branch changes the library.
    if (!photosAccessGranted()) {
        finishTransfer(from, to, std::nullopt, photosAccessDeniedError().message, false);
        return;
    }
    if (source.isLocal()) {
        std::vector<ImportFile> files;
        for (const auto& item : items) {
            // This test must come before localURL is dereferenced on the next line. Rows that are
            // not local files are passed over without an error.
            if (!item.isLocalFile()) continue;
            const fs::path& url = *item.localURL();
            const std::string ext = pathExtension(url.filename().string());
            // The type comes from the file name's extension alone; the content is not opened. A
            // name without an extension or with an unregistered one gives no type, and the file is
            // skipped.
            const auto type = ext.empty() ? std::nullopt : platform::typeForFilenameExtension(ext);
            if (!type || !platform::typeConforms(*type, "public.data")) continue;
            const bool isVideo = platform::typeConforms(*type, "public.movie");
            const bool isImage = platform::typeConforms(*type, "public.image");
            // The movie flag travels with the path, so the import need not work out the type
            // again. Data files that are neither image nor movie are dropped here and are not part
            // of the count reported at the end.
            if (isVideo || isImage) files.push_back({url, isVideo});
        }
        // A total of 0 marks progress without a measure: the import is a single call that is given
        // no way to report steps.
        setProgress(TwinfoldProgress{platform::localized("Import do Fotek…"), 0, 0});
        const std::string albumID = *album;
        // The job owns its file list and album identifier, since this function returns before the
        // job runs. It reaches the library through the view, which is sound because the view's
        // destructor waits for its tasks.
        runInBackground([this, files = std::move(files), albumID, from, to](std::stop_token, Work&) -> std::function<void()> {
            platform::Status imported = performImportFiles(files, albumID, *env_->library);
            const long long count = static_cast<long long>(files.size());
            return [this, imported, count, from, to] {
                if (!imported) {
                    finishTransfer(from, to, std::nullopt, imported.error().message, false);
                } else {
                    finishTransfer(from, to, localizedFormat("Importováno %lld položek do alba ve Fotkách.", {count}),
                                   std::nullopt, true);
                }
            };
        });
        return;
    }
    auto ids = assetIDs();
    if (ids.empty()) {
        finishTransfer(from, to, std::nullopt, platform::localized("Vyber snímky nebo videa pro přidání/přesun do alba."), false);
        return;
    }
    // Only a move has an album to take the assets out of. For a plain add, or a source place that
    // is no album, this stays empty and performMoveAssets is told of no source album.
    const auto sourceAlbum = move ? source.albumIdentifier() : std::nullopt;
    // The destination album is known to be set by now, so an empty source album can never compare
    // equal to it. Moving from a place without an album therefore passes this test.
    if (move && sourceAlbum == album) {
        // Adding the assets to the album they are in and removing them from it would at best change
        // nothing and at worst take them out.
        finishTransfer(from, to, platform::localized("Položky už v tomto albu jsou; není co přesouvat."), std::nullopt, false);
        return;
    }
    setProgress(TwinfoldProgress{platform::localized("Úprava alba ve Fotkách…"), 0, 0});
    const std::string albumID = *album;
    runInBackground([this, ids = std::move(ids), albumID, sourceAlbum, move, from, to](std::stop_token,
                                                                                      Work&) -> std::function<void()> {
        // The result has three outcomes, told apart below: an error, success with false when
        // nothing was added, and success with true. The middle one is shown as an error but still
        // reloads the panes, because what they list no longer matches the library.
        auto moved = performMoveAssets(ids, albumID, sourceAlbum, *env_->library);
        const long long count = static_cast<long long>(ids.size());
        return [this, moved, count, move, from, to] {
            if (!moved) {
                finishTransfer(from, to, std::nullopt, moved.error().message, false);
            } else if (!*moved) {
                finishTransfer(from, to, std::nullopt,
                               platform::localized("Do cílového alba se nic nepřidalo: album nebo vybrané položky už ve Fotkách nejsou."),
                               true);
            } else {
                finishTransfer(from, to,
                               localizedFormat(move ? "Přesunuto %lld položek do cílového alba."
                                                    : "Přidáno %lld položek do cílového alba.",
                                               {count}),
                               std::nullopt, true);
            }
        };
    });
}

// Copies or moves the paths one after another on a worker and stops at the first failure. Of three
// moved files where the second fails, the first stays moved, the third is not touched, and the
// error is reported instead of a count.
void TwinfoldView::transferLocal(std::vector<fs::path> urls, ManagerPaneSide from, ManagerPaneSide to, fs::path folder,
                                 bool move) {
    const std::string title = platform::localized(move ? "Přesouvání…" : "Kopírování…");
    setProgress(TwinfoldProgress{title, 0, 0});
    runInBackground([this, urls = std::move(urls), from, to, folder, move, title](std::stop_token stop,
                                                                                 Work& work) -> std::function<void()> {
        std::int64_t total = 0;
        // Sizes are summed only for a copy, whose bar runs in bytes. A move keeps total at 0 and
        // counts whole items, so it needs no walk through the trees beforehand.
        if (!move) {
            for (const auto& url : urls) total += treeByteSize(url);
        }
        ByteCounter copied{0};
        long long count = 0;
        std::optional<std::string> error;
        // Progress of a copy comes from a watcher of the byte counter, so that one large file also moves
        // the bar; it wakes every 50 ms and ends as soon as the copy does.
        std::mutex watchMutex;
        std::condition_variable watchWake;
        bool finished = false;
        std::thread watcher;
        // Without bytes to measure there is nothing for the watcher to show, so a move, or a copy
        // of empty files only, starts no thread.
        if (total > 0) {
            watcher = std::thread([&] {
                std::unique_lock lock(watchMutex);
                // The wait gives false on a timeout, which publishes another reading, and true
                // once finished is set. Because the flag is tested before waiting too, a copy that
                // ends before this thread gets going is not missed.
                while (!watchWake.wait_for(lock, std::chrono::milliseconds(50), [&] { return finished; })) {
                    work.progress(TwinfoldProgress{title, copied.load(), total});
                }
            });
        }
        for (const auto& url : urls) {
            // Both calls get the stop token, so closing the window can end a long item part way
            // instead of only between items. A stop comes back as a failed result and leaves the
            // loop like any other error.
            auto result = move ? moveItemExclusive(url, folder, copied, stop) : copyItemExclusive(url, folder, copied, stop);
            if (!result) {
                error = result.error().message;
                break;
            }
            ++count;
            // A move reports items done out of all items: after the second of five the bar stands
            // at 2 of 5.
            if (move) work.progress(TwinfoldProgress{title, count, static_cast<std::int64_t>(urls.size())});
        }
        // The watcher refers to local variables of this job, so it has to be joined before they go
        // out of scope. The flag is set under the mutex so that the wake-up cannot fall between
        // the watcher's test and its wait.
        if (watcher.joinable()) {
            {
                std::lock_guard lock(watchMutex);
                finished = true;
            }
            watchWake.notify_all();
            watcher.join();
        }
        return [this, error, count, move, from, to] {
            if (error) {
                finishTransfer(from, to, std::nullopt, error, false);
            } else {
                finishTransfer(from, to,
                               localizedFormat(move ? "Přesunuto %lld položek." : "Zkopírováno %lld položek.", {count}),
                               std::nullopt, true);
            }
        };
    });
}

namespace {

// Copies the stored original into the new file inside the kernel (copy_file_range), so that its bytes
// never pass through the process; this is what keeps an export of many originals near a plain cp.
platform::Status writeOriginal(platform::UniqueFd& file, const photos::AssetResource& resource, std::stop_token stop,
                               photos::Library& library, std::atomic<std::int64_t>& done) {
    if (stop.stop_requested()) return platform::cancellationError();
    auto source = library.openResourceData(resource);
    if (!source) return source.error();
    // Each writer adds its bytes to the same shared counter, which is why the export's progress
    // covers all files being written at the moment.
    platform::Status status = copyFileData(source->get(), file.get(), done, stop);
    // A write error may surface only when the file is closed, so a successful copy counts only if
    // close succeeds too. The descriptor is released first so that it is not closed a second time
    // by its owner.
    if (status && ::close(file.release()) != 0) status = platform::fileWriteError(errno);
    file.reset();
    return status;
}

}  // namespace

// Exports in three stages on a worker: look up the assets and their resources, reserve a file for
// each in order, then fill the files with a few threads. Reserving first keeps the names
// independent of which writer happens to finish first.
void TwinfoldView::exportOriginals(std::vector<std::string> ids, ManagerPaneSide from, ManagerPaneSide to, fs::path folder) {
    const std::string title = platform::localized("Export originálů…");
    setProgress(TwinfoldProgress{title, 0, 0});
    runInBackground([this, ids = std::move(ids), from, to, folder, title](std::stop_token stop,
                                                                         Work& work) -> std::function<void()> {
        photos::Library& library = *env_->library;
        const auto fetched = library.fetchAssets(ids);
        std::vector<photos::Asset> assets;
        for (std::size_t i = 0; i < fetched.count(); ++i) assets.push_back(fetched.at(i));
        // The resources run parallel to the assets, so the same index is used for both below. An
        // entry can be empty; it adds nothing to the total and gets no file.
        const auto resources = primaryResources(assets, library);
        std::int64_t total = 0;
        for (const auto& r : resources) total += r ? r->dataSize : 0;
        long long written = 0;
        std::optional<std::string> error;
        const bool newNames = platform::systemMajorVersion() >= 27;
        // Names are taken in list order, each by creating its file exclusively, so that nothing of the
        // folder is replaced and numbering follows the order of the rows.
        struct Slot {
            fs::path target;
            platform::UniqueFd fd;
            const photos::AssetResource* resource = nullptr;
            std::optional<platform::Status> status;
        };
        std::vector<Slot> slots;
        std::optional<std::string> reserveError;
        for (std::size_t i = 0; i < assets.size(); ++i) {
            const auto& asset = assets[i];
            if (asset.mediaType != photos::MediaType::image && asset.mediaType != photos::MediaType::video) continue;
            if (!resources[i]) continue;
            const photos::AssetResource& resource = *resources[i];
            // From this system version on the resource's current filename is used, with a
            // localised word when it is empty; before it, the original filename is. Either way
            // assetFileName makes the final name from it, the content type and the identifier.
            std::string base = newNames ? (resource.filename.empty() ? platform::localized("Soubor") : resource.filename)
                                        : resource.originalFilename;
            const std::string name = assetFileName(base, resourceContentType(resource), asset.localIdentifier);
            auto target = createFileExclusiveOpen(folder, name);
            if (!target) {
                // A failed reservation ends the list but does not discard it: the files reserved
                // so far are still written, and the error is reported afterwards.
                reserveError = target.error().message;
                break;
            }
            // The slot points into resources, which lives until the job ends. All slots are added
            // before any writer starts, so the vector does not move while threads hold references
            // into it.
            slots.push_back({target->path, std::move(target->fd), &resource, std::nullopt});
        }
        // A few originals are written at once, since most of a small original's cost is the library's
        // per-request work rather than the disk. The outcome is the one of writing them in order: after
        // the first failure nothing later counts, and the files made for later rows are removed again.
        std::mutex mutex;
        std::size_t next = 0;
        // One past the last slot means that nothing has failed. The value only ever goes down, to
        // the lowest index that failed.
        std::size_t firstFailure = slots.size();
        std::atomic<std::int64_t> done{0};
        auto writer = [&] {
            for (;;) {
                std::size_t index;
                {
                    std::lock_guard lock(mutex);
                    // Indexes are handed out in ascending order, so when one fails, each lower one
                    // has already been taken and will be finished by its writer. Stopping beyond
                    // the failure thus leaves no gap before it.
                    if (next >= slots.size() || next > firstFailure) return;
                    index = next++;
                }
                platform::Status status = writeOriginal(slots[index].fd, *slots[index].resource, stop, library, done);
                {
                    std::lock_guard lock(mutex);
                    if (!status && index < firstFailure) firstFailure = index;
                    slots[index].status = std::move(status);
                }
                work.progress(TwinfoldProgress{title, done.load(), total});
            }
        };
        std::vector<std::thread> writers;
        // The job's own thread is a writer too, so one thread fewer is started: two for three or
        // more files, one for two files, none for a single file or an empty list.
        for (std::size_t t = 1; t < std::min<std::size_t>(kExportWriters, slots.size()); ++t) writers.emplace_back(writer);
        writer();
        for (auto& w : writers) w.join();
        // Read without the lock, since the writers have been joined. With five slots and a failure
        // at index 2, slots 0 and 1 count as written, slot 2 supplies the error, and the files of
        // slots 3 and 4 are unlinked.
        for (std::size_t i = 0; i < slots.size(); ++i) {
            if (i < firstFailure) {
                ++written;
            } else if (i == firstFailure) {
                error = slots[i].status->error().message;
            } else {
                ::unlink(slots[i].target.c_str());
            }
        }
        // A write error comes before a reservation error, because the slot that failed lies
        // earlier in the list than the row that could not get a name.
        if (!error) error = reserveError;
        const std::string folderName = folder.filename().string();
        return [this, error, written, folderName, from, to] {
            if (error) {
                finishTransfer(from, to, std::nullopt, error, false);
            } else {
                finishTransfer(from, to, localizedFormat("Exportováno %lld originálů do %@.", {written, folderName}),
                               std::nullopt, true);
            }
        };
    });
}

}  // namespace quillmere
