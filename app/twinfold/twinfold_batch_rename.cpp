// Batch rename: the sheet's preparation, its preview and the run.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include "app/library/photo_asset_list.hpp"
#include "app/twinfold/manager_names.hpp"
#include "app/twinfold/twinfold_texts.hpp"
#include "app/twinfold/twinfold_view.hpp"
#include "app/twinfold/twinfold_view_work.hpp"
#include "platform/core/files.hpp"
#include "platform/core/localization.hpp"
#include "platform/core/text.hpp"

namespace quillmere {

namespace fs = std::filesystem;

namespace {

// Every entry name of a directory, hidden ones included.
platform::Result<std::vector<std::string>> entryNames(const fs::path& directory) {
    DIR* dir = ::opendir(directory.c_str());
    // errno is read straight after the failed call, before anything else can overwrite it.
    if (!dir) return platform::fileReadError(errno);
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

}  // namespace

// Freezes what the batch sheet works on: the rows, their location and side, the file stamps and
// the names in the folder. batchPreview computes from these copies, and performBatchRename later
// compares the pane and the disk with them. A busy view, fewer than two rows or a folder among the
// rows ends the call before anything is changed.
void TwinfoldView::beginBatchRename(const std::vector<ManagerItem>& rows, ManagerPaneModel& paneModel) {
    if (busy() || rows.size() < 2) return;
    for (const auto& row : rows) {
        if (row.isDirectory) return;
    }
    setActiveSide(paneModel);
    setErrorMessage(std::nullopt);
    batchItems = rows;
    batchLocation = paneModel.location();
    batchSide = paneModel.side();
    batchBase.clear();
    batchMode = paneModel.location().isLocal() ? ManagerBatchMode::numbered : ManagerBatchMode::common;
    // Emptied before the local branch, so a Photos batch, which skips that branch, starts without
    // stamps or names from an earlier local one.
    batchStamps.clear();
    occupiedNames.clear();
    if (const auto* directory = paneModel.location().localURL()) {
        // A granted startAccess has to be matched by stopAccess, so both the failed listing and
        // the normal end release it.
        const bool granted = env_->startAccess(*directory);
        auto names = entryNames(*directory);
        if (!names) {
            if (granted) env_->stopAccess(*directory);
            setErrorMessage(names.error().message);
            notify(Field::batch);
            return;
        }
        occupiedNames = std::move(*names);
        for (const auto& row : rows) {
            if (!row.isLocalFile()) continue;
            // A row that yields no stamp gets no entry, and performBatchRename refuses to run if
            // such a row is to change.
            if (auto stamp = ManagerDiskStamp::regularFile(row.localURL()->string())) batchStamps[row.id] = *stamp;
        }
        if (granted) env_->stopAccess(*directory);
    }
    showingBatch = true;
    notify(Field::batch);
}

// Computes everything again from the batch fields and stores nothing, so it can be called after
// each change of the base name or the mode.
std::vector<ManagerBatchEntry> TwinfoldView::batchPreview() const {
    const bool local = !(batchLocation && batchLocation->isPhotos());
    const std::string base = platform::trimWhitespace(batchBase);
    const auto proposed = proposedBatchNames(batchItems, base, batchMode, local);
    std::map<std::string, std::vector<std::string>> byKey;
    // Proposals are grouped by comparison key, so a key that holds two names shows that two rows
    // would get names that count as the same.
    for (const auto& name : proposed) byKey[nameComparisonKey(name)].push_back(name);
    std::set<std::string> occupied;
    for (const auto& name : occupiedNames) occupied.insert(nameComparisonKey(name));
    std::set<std::string> stamped;
    for (const auto& [id, stamp] : batchStamps) stamped.insert(id);
    return validateBatchRename(batchItems, proposed, base, local, stamped, byKey, occupied);
}

// Checks the entries again and hands the work to a background job. Local files are renamed one by
// one, so a failure can stop the run midway; Photos names are stored in a single merge.
void TwinfoldView::performBatchRename(const std::vector<ManagerBatchEntry>& entries) {
    if (busy() || !batchLocation) return;
    for (const auto& e : entries) {
        if (e.problem) return;
    }
    ManagerPaneModel& paneModel = pane(batchSide);
    std::vector<ManagerBatchEntry> changes;
    for (const auto& e : entries) {
        // Unchanged names drop out here, so the total counts real renames: five entries, two of
        // them unchanged, give a total of 3.
        if (!isExactNameMatch(e.proposed, e.old)) changes.push_back(e);
    }
    if (changes.empty()) return;
    // The names were checked for batchLocation; if the pane shows another place by now, nothing
    // runs and the sheet stays open.
    if (!(paneModel.location() == *batchLocation)) return;
    showingBatch = false;
    notify(Field::batch);
    // Each path from here on has to end in a closure made by finish, since that is where endBusy
    // is called.
    beginBusy();
    setErrorMessage(std::nullopt);
    setStatusMessage(std::nullopt);
    std::map<std::string, ManagerItem> itemsByID;
    for (const auto& item : batchItems) itemsByID.emplace(item.id, item);

    const long long total = static_cast<long long>(changes.size());
    auto stopMessage = [total](long long done, const platform::Error& error) {
        return localizedFormat("Přejmenování zastaveno (hotovo %lld z %lld). ", {done, total}) + error.message;
    };
    // Returns a closure and runs nothing itself, so a background job can hand it back as its
    // result. Both panes are reloaded after a failure too, because some files may already have new
    // names.
    auto finish = [this](std::optional<std::string> status, std::optional<std::string> error) {
        return [this, status, error] {
            if (error) setErrorMessage(error);
            if (status) setStatusMessage(status);
            endBusy();
            left_->reload();
            right_->reload();
        };
    };
    setProgress(TwinfoldProgress{platform::localized("Přejmenování…"), 0, total});

    if (const auto* directory = batchLocation->localURL()) {
        const fs::path folder = *directory;
        const auto stamps = batchStamps;
        runInBackground([this, folder, changes, itemsByID, stamps, total, stopMessage, finish](
                            std::stop_token, Work& work) -> std::function<void()> {
            const bool granted = env_->startAccess(folder);
            // Ends folder access on each way out of the job, then passes the outcome to finish.
            auto done = [&](std::optional<std::string> status, std::optional<std::string> error) {
                if (granted) env_->stopAccess(folder);
                return finish(std::move(status), std::move(error));
            };
            auto names = entryNames(folder);
            if (!names) return done(std::nullopt, stopMessage(0, names.error()));
            std::set<std::string> occupied;
            // The folder is listed afresh, since occupiedNames dates from the moment the sheet was
            // prepared.
            for (const auto& name : *names) occupied.insert(nameComparisonKey(name));
            struct Step {
                fs::path source, destination;
                ManagerDiskStamp stamp;
            };
            std::vector<Step> plan;
            const platform::Error exists = platform::cocoaError(platform::cocoa_error::fileWriteFileExists);
            // Every change is checked against the folder as it is now before the first file is renamed.
            for (const auto& change : changes) {
                auto item = itemsByID.find(change.id);
                auto stamp = stamps.find(change.id);
                if (item == itemsByID.end() || !item->second.isLocalFile() || stamp == stamps.end()) {
                    return done(std::nullopt, stopMessage(0, exists));
                }
                const fs::path source = *item->second.localURL();
                const auto now = ManagerDiskStamp::regularFile(source.string());
                // The file must still carry the stamp taken for the sheet, and the new name must
                // be free. The listing includes the batch's own old names, so giving "a 1" the
                // name "a 2" is refused while "a 2" is still in the folder, even if that file is
                // to be renamed as well.
                if (!now || !(*now == stamp->second) || occupied.count(nameComparisonKey(change.proposed))) {
                    return done(std::nullopt, stopMessage(0, exists));
                }
                plan.push_back({source, folder / change.proposed, stamp->second});
            }
            long long renamed = 0;
            for (const auto& step : plan) {
                // Compared once more right before the rename, because the file may have changed
                // while earlier ones were being handled.
                const auto now = ManagerDiskStamp::regularFile(step.source.string());
                if (!now || !(*now == step.stamp)) {
                    return done(std::nullopt, stopMessage(renamed, platform::cocoaError(platform::cocoa_error::fileNoSuchFile)));
                }
                // Nothing is rolled back on an error: if the third of five fails, the message says
                // 2 of 5 and those two keep their new names.
                if (const int err = renameExclusive(step.source.string(), step.destination.string()); err != 0) {
                    platform::Error error = platform::errnoError(err);
                    error.userInfo["NSFilePath"] = step.destination.string();
                    return done(std::nullopt, stopMessage(renamed, error));
                }
                ++renamed;
                work.progress(TwinfoldProgress{platform::localized("Přejmenování…"), renamed, total});
            }
            return done(localizedFormat("Přejmenováno: %lld.", {renamed}), std::nullopt);
        });
        return;
    }

    if (!photosAccessGranted()) {
        // No job is started here, so the closure is called on the spot to clear the busy state and
        // show the error.
        finish(std::nullopt, stopMessage(0, photosAccessDeniedError()))();
        return;
    }
    std::map<std::string, std::string> pairs;
    for (const auto& change : changes) {
        auto item = itemsByID.find(change.id);
        if (item == itemsByID.end()) continue;
        if (const auto* asset = item->second.photoAsset()) pairs[asset->localID] = change.proposed;
    }
    // A change without a Photos asset adds no pair, and two with the same localID share one. Three
    // changes with two pairs are therefore incomplete, and the job stops before storing any name.
    const bool complete = pairs.size() == changes.size();
    runInBackground([this, pairs, complete, stopMessage, finish](std::stop_token, Work&) -> std::function<void()> {
        const platform::Error missing = platform::cocoaError(platform::cocoa_error::fileNoSuchFile);
        if (!complete) return finish(std::nullopt, stopMessage(0, missing));
        std::vector<std::string> ids;
        for (const auto& [id, name] : pairs) ids.push_back(id);
        // If even one asset can no longer be fetched, the whole batch is refused.
        if (env_->library->fetchAssets(ids).count() != ids.size()) return finish(std::nullopt, stopMessage(0, missing));
        if (auto merged = env_->userMeta->mergeCustomNames(pairs); !merged) {
            return finish(std::nullopt, stopMessage(0, merged.error()));
        }
        return finish(localizedFormat("Přejmenováno: %lld.", {static_cast<long long>(pairs.size())}), std::nullopt);
    });
}

}  // namespace quillmere
