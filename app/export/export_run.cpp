/*
 * Exports a list of library items into one new folder by filling a hidden work folder and renaming
 * it to its final title at the end. The run's own thread walks the items in order, picks names and
 * writes originals; images to be re-encoded may go to a worker pool. Each item enters a queue that
 * is emptied strictly from the front, so dates, counts, skips and progress follow item order
 * whichever worker ends first. Before the work folder is removed on failure, the workers must have
 * stopped writing into it. The free functions at the end prepare the items and do the final
 * naming.
 */
#include "app/export/export_run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include <vips/vips.h>

#include "app/export/export_files.hpp"
#include "app/export/export_work_folders.hpp"
#include "app/export/image_export.hpp"
#include "app/export/video_export.hpp"
#include "app/library/asset_file_name.hpp"
#include "app/library/resource_transfer.hpp"
#include "platform/core/error.hpp"
#include "platform/core/files.hpp"
#include "platform/core/localization.hpp"
#include "platform/core/logger.hpp"
#include "platform/core/system_version.hpp"
#include "platform/core/tasks.hpp"
#include "platform/core/uuid.hpp"
#include "platform/photos/image_renderer.hpp"

namespace quillmere {

namespace fs = std::filesystem;
namespace photos = platform::photos;

namespace {

constexpr std::size_t kTitleByteLimit = 255;
// A custom name leaves room in 255 bytes for " (n)" and the extension.
constexpr std::size_t kCustomNameByteLimit = 200;
// Images re-encoded at once by default. Each libvips pipeline holds some 30 MB while it runs; six keep
// a run of 12-megapixel photos under 300 MB and already fill the processors.
constexpr unsigned kDefaultImageWorkers = 6;

// The logger is built on the first call and shared by later ones; initialisation of a local static
// is thread-safe in C++.
const platform::Logger& exportLog() {
    static const platform::Logger logger("cz.kelvo.quillmere", "export");
    return logger;
}

// Why nothing can be written into the chosen folder, naming it: the errno of making the work folder there.
platform::Error destinationError(int err, const fs::path& folder) {
    // The error keeps the code that fileWriteError chose for the errno; only its message is
    // replaced, and an errno without a text of its own returns it unchanged.
    platform::Error error = platform::fileWriteError(err);
    std::string_view text;
    struct stat st {};
    // stat follows links, so a link to a folder counts as a folder here.
    const bool folderThere = ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    switch (err) {
        case EROFS: text = "Složka „%s“ je na svazku jen pro čtení, export do ní nelze uložit."; break;
        case EACCES:
        case EPERM: text = "Do složky „%s“ chybí oprávnění k zápisu, export do ní nelze uložit."; break;
        case ENOENT:
        case ENOTDIR:
            // A folder that is there but takes no new folders (/proc, /sys) answers as if it were not.
            text = folderThere ? "Složka „%s“ nepřijímá nové soubory, export do ní nelze uložit."
                               : "Složka „%s“ neexistuje.";
            break;
        case ENOSPC:
        case EDQUOT: text = "Na svazku se složkou „%s“ není dost místa."; break;
        default: return error;
    }
    // The text is looked up with its placeholder still in it, since that form is the key; the path
    // goes in afterwards.
    std::string message = platform::localized(text);
    if (auto at = message.find("%s"); at != std::string::npos) message.replace(at, 2, folder.string());
    error.message = std::move(message);
    return error;
}

// The count picks the plural form first and then replaces the first "%lld" of the chosen text. A
// form without the placeholder is returned as it is.
std::string countedText(std::string_view key, long long count) {
    std::string text = platform::localizedPlural(key, static_cast<double>(count));
    if (const auto at = text.find("%lld"); at != std::string::npos) text.replace(at, 4, std::to_string(count));
    return text;
}

// Uses lstat, so that a link whose target is gone still counts as taken: a name is free only when
// the lookup ends with ENOENT.
bool pathTaken(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Sets the file's modification date to the asset's (else its creation date). Linux keeps no creation
// date that could be set; failures are ignored.
void applyFileDates(const fs::path& file, const photos::Asset& asset) {
    const std::optional<platform::Date> date = asset.modificationDate ? asset.modificationDate : asset.creationDate;
    if (!date) return;
    const std::int64_t ns = platform::nanosecondsSinceEpoch(*date);
    std::int64_t secondsPart = ns / 1'000'000'000;
    std::int64_t nanosPart = ns % 1'000'000'000;
    // Division truncates towards zero, but tv_nsec must lie in 0 to 999,999,999. For a date 1.5 s
    // before the epoch, ns is -1,500,000,000, which splits into -1 s and -500,000,000 ns and is
    // corrected to -2 s and 500,000,000 ns.
    if (nanosPart < 0) {
        nanosPart += 1'000'000'000;
        --secondsPart;
    }
    struct timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time as it is; only the modification time in times[1] is set.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(secondsPart);
    times[1].tv_nsec = long(nanosPart);
    (void)::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// While images are re-encoded side by side, each libvips pipeline runs on one thread: the workers are
// the parallelism, and a pipeline's threads each hold buffers of their own. The last run to end gives
// libvips back its own thread count.
class SingleThreadedImagePipelines {
public:
    SingleThreadedImagePipelines() {
        std::lock_guard guard(mutex());
        // Only the first of several overlapping runs saves the thread count. If the library used 8
        // threads, run A saves 8 and sets 1; a run B that saved as well would store 1, and the 8
        // would be lost when both have ended.
        if (count()++ == 0) {
            (void)platform::photos::initializeImageRendering();
            // Read after the rendering set-up above, so that the saved count is that of the
            // initialised library.
            saved() = vips_concurrency_get();
            vips_concurrency_set(1);
        }
    }
    ~SingleThreadedImagePipelines() {
        std::lock_guard guard(mutex());
        if (--count() == 0) vips_concurrency_set(saved());
    }
    // A copy would run the destructor once more than the constructor and unbalance the shared
    // count.
    SingleThreadedImagePipelines(const SingleThreadedImagePipelines&) = delete;
    SingleThreadedImagePipelines& operator=(const SingleThreadedImagePipelines&) = delete;

private:
    // Mutex, count and saved value are function statics, hence one set for the whole process, just
    // as the libvips setting they guard is one for the process.
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static int& count() {
        static int c = 0;
        return c;
    }
    static int& saved() {
        static int s = 0;
        return s;
    }
};

// ".src-<UUID>-" and the item's file name, its base shortened when the whole would pass the 255 bytes
// of a file name (the extension stays: it tells the decoders what the file is).
std::string temporarySourceName(const std::string& fileName, const std::string& stem, const std::string& extension) {
    const std::string prefix = ".src-" + platform::newUuidString() + "-";
    if (prefix.size() + fileName.size() <= kTitleByteLimit) return prefix + fileName;
    // The prefix takes 5 + 36 + 1 = 42 bytes, which leaves 213 for the name. With the extension
    // "jpeg" another 5 go to the dot and the extension, so the base is cut to 208 bytes.
    const std::size_t room = kTitleByteLimit - prefix.size() - (extension.empty() ? 0 : extension.size() + 1);
    std::string name = sanitizeFileName(stem, "Soubor", room);
    if (!extension.empty()) name += "." + extension;
    return prefix + name;
}

// One item whose file is on its way: re-encoded on a worker, or already written.
struct PendingItem {
    // Position in the run's item list; progress is reported as this plus one.
    std::size_t index = 0;
    // Set for an item that was not exported; asset and destination then stay empty and are not
    // read.
    std::optional<ExportReport::Skipped> skipped;
    std::optional<photos::Asset> asset;  // of a written file
    fs::path destination;
    // Present only while a worker's result has not been collected. Without it the item is finished
    // as soon as it reaches the front of the queue.
    std::optional<std::future<platform::Status>> job;
};

// State of a single export; run() is meant to be called once, as the counters, claimed names and
// queue are not reset. The members are touched by the run's thread alone: worker tasks get copies
// of what they need.
class ExportRun {
public:
    ExportRun(const std::vector<ExportItem>& items, std::string_view title, const fs::path& folder,
              bool organizeByYearMonth, const SocialExportOptions& options, const ExportProgress& progress,
              std::stop_token stop, const ExportEnvironment& environment)
        : items_(items), title_(exportFolderTitle(title)), folder_(folder), organize_(organizeByYearMonth),
          options_(options), progress_(progress), stop_(std::move(stop)), environment_(environment),
          library_(environment.library != nullptr ? *environment.library : photos::Library::shared()) {
        int concurrency = environment.imageConcurrency;
        // hardware_concurrency may answer 0 when the number is unknown, which the clamp turns into
        // 1. With 4 processors 4 images are encoded at once, with 16 it is 6. A positive value
        // from the environment is taken without a limit.
        if (concurrency <= 0) concurrency = int(std::clamp(std::thread::hardware_concurrency(), 1u, kDefaultImageWorkers));
        imageConcurrency_ = concurrency;
    }

    platform::Result<ExportReport> run() {
        // A refused access does not end the run: creating the work folder below decides whether
        // writing is possible. The answer is kept so that stopAccess is paired only with a start
        // that succeeded.
        accessStarted_ = environment_.startAccess ? environment_.startAccess(folder_) : true;
        // The work folder lies in the chosen folder itself, so the last step is a rename beside it
        // and not a second copy of the data. The name must keep the form that
        // isExportWorkFolderName accepts, or a leftover would not be recognised.
        work_ = folder_ / (".Quillmere-" + platform::newUuidString());
        // Created like any folder the user makes (the umask decides), as it becomes the export folder.
        if (::mkdir(work_.c_str(), 0777) != 0) {
            const platform::Error error = destinationError(errno, folder_);
            stopAccess();
            return error;
        }
        // The record lets a later start find the folder if this process dies. Failing to write it
        // is only logged, since the export itself does not depend on it.
        auto record = ExportWorkFolderRecord::create(work_, environment_.stateFolder);
        if (record) {
            record_ = std::move(*record);
        } else {
            exportLog().error("Export work folder could not be recorded: %{public}s", record.error().message.c_str());
        }

        platform::Status status = exportItems();
        // Catches a stop requested after the last item's own check, while nothing has appeared
        // under the final title yet.
        if (status && stop_.stop_requested()) status = platform::cancellationError();
        std::optional<fs::path> exportFolder;
        // When each item was skipped, no empty folder is left behind: the report then has no
        // folder, zero written and the list of skips.
        if (status && written_ >= 1) {
            auto moved = moveToUniqueName(work_, folder_, title_);
            if (moved) exportFolder = *moved;
            else status = moved.error();
        }
        if (!status) {
            // Must come before the removal of the work folder, because an encoder still running
            // could create files in it while it is being deleted.
            finishJobs();
            if (!temporarySource_.empty()) removeItemIfPresent(temporarySource_);
        }
        // After a successful move nothing is at this path any more and the call does nothing;
        // otherwise it removes the partial export.
        removeItemIfPresent(work_);
        // Cleared after the removal, not before: if the process ends between the two, the record
        // still leads the next clean-up to the folder.
        record_.clear();
        stopAccess();
        if (!status) return status.error();
        ExportReport report;
        report.folder = exportFolder;
        report.written = written_;
        report.skipped = std::move(skipped_);
        return report;
    }

private:
    // Resetting the flag makes a second call harmless, so stopAccess of the environment is called
    // at most once.
    void stopAccess() {
        if (accessStarted_ && environment_.stopAccess) environment_.stopAccess(folder_);
        accessStarted_ = false;
    }

    void report(int done) {
        if (progress_) progress_(done, int(items_.size()));
    }

    platform::Status exportItems() {
        report(0);
        if (items_.empty()) return platform::okStatus();
        // Originals are plain copies made on the run's thread and need no pool. With a concurrency
        // of 1 there is no pool either, and libvips keeps its own thread count for the images
        // encoded in turn.
        if (imageConcurrency_ > 1 && options_.preset != SocialExportPreset::original) {
            workers_ = std::make_unique<platform::ThreadPool>(std::size_t(imageConcurrency_), "export-images");
            singleThreadedImages_.emplace();
        }
        // Read once for the whole run, so custom names are looked up in one set of entries for all
        // items.
        userMeta_ = (environment_.userMeta != nullptr ? *environment_.userMeta : AssetUserMetaStore::shared()).allEntries();
        for (std::size_t i = 0; i < items_.size(); ++i) {
            if (stop_.stop_requested()) return platform::cancellationError();
            // Example: writing item 5 fails while item 3 is still being encoded. The queue is
            // finished first, and if item 3 fails too, its error is returned instead of that of
            // item 5.
            if (auto exported = exportItem(i); !exported) {
                // The items before it finish first: the earliest failure in item order is the one reported.
                if (auto completed = completeReady(true); !completed) return completed;
                return exported;
            }
            if (auto completed = completeReady(false); !completed) return completed;
        }
        // Waits for the encodings still queued after the last item; without it they would be
        // missing from the count and from the moved folder.
        return completeReady(true);
    }

    // Prefers the name given with the item, then the file name of the asset's first resource, and
    // last a numbered text counted from 1, so index 0 is reported as item 1.
    std::string skippedName(std::size_t index) const {
        const ExportItem& item = items_[index];
        if (item.name) return *item.name;
        if (item.asset) {
            const auto resources = library_.resources(*item.asset);
            if (!resources.empty()) return resourceOwnName(resources.front());
        }
        return countedText("Položka č. %lld", static_cast<long long>(index + 1));
    }

    // A skip is queued like a written file and not listed at once, so that it does not overtake
    // earlier items that are still being encoded.
    void skip(std::size_t index, ExportReport::Skipped::Reason reason) {
        PendingItem pending;
        pending.index = index;
        pending.skipped = ExportReport::Skipped{skippedName(index), reason};
        pending_.push_back(std::move(pending));
    }

    // The first free name stem, stem (2), stem (3) ... with the extension in the target folder: nothing
    // may be there, and no file of this run may be on its way to it.
    fs::path freeDestination(const fs::path& target, const std::string& stem, const std::string& extension) {
        for (long long n = 1;; ++n) {
            std::string name = stem;
            if (n >= 2) name += " (" + std::to_string(n) + ")";
            if (!extension.empty()) name += "." + extension;
            const fs::path candidate = target / name;
            // The disk alone is not enough, as a queued encoding may not have created its file
            // yet. When IMG_1.HEIC and IMG_1.PNG both become JPEG, the first claims IMG_1.jpg and
            // the second gets IMG_1 (2).jpg even if no file exists so far.
            if (claimed_.count(candidate.string()) == 0 && !pathTaken(candidate)) {
                claimed_.insert(candidate.string());
                return candidate;
            }
        }
    }

    // Returns an error only for failures that end the whole run. An item without an asset or a
    // primary resource is queued as skipped, and the run goes on.
    platform::Status exportItem(std::size_t index) {
        const ExportItem& item = items_[index];
        if (!item.asset) {
            skip(index, ExportReport::Skipped::Reason::unavailable);
            return platform::okStatus();
        }
        const photos::Asset& asset = *item.asset;
        auto primary = primaryResource(asset, library_);
        if (!primary) {
            skip(index, ExportReport::Skipped::Reason::noOriginal);
            return platform::okStatus();
        }
        const photos::AssetResource& resource = primary->resource;

        fs::path target = work_;
        if (organize_) {
            // The name holds a slash, as in "2024/07", so two nested folders may have to be made.
            target = work_ / yearMonthFolderName(asset.creationDate);
            if (auto made = platform::createDirectories(target, 0777); !made) return made;
        }

        const std::string fileName =
            assetFileName(resourceOwnName(resource), resourceContentType(resource), asset.localIdentifier);
        std::string stem = deletingPathExtension(fileName);
        const std::string extension = pathExtension(fileName);
        // A custom name replaces only the base; the extension still comes from the original or
        // from the preset's format. If cleaning leaves nothing of the custom name, the original
        // base stays.
        if (auto meta = userMeta_.find(asset.localIdentifier); meta != userMeta_.end() && meta->second.customName) {
            const std::string custom = sanitizeFileName(*meta->second.customName, "", kCustomNameByteLimit);
            if (!custom.empty()) stem = custom;
        }

        PendingItem pending;
        pending.index = index;
        pending.asset = asset;
        if (options_.preset == SocialExportPreset::original) {
            // Written right here on the run's thread, so the item is queued without a job and only
            // its dates, count and progress remain to be done.
            pending.destination = freeDestination(target, stem, extension);
            if (auto written = writeResource(pending.destination, resource, stop_, library_); !written) return written;
            pending_.push_back(std::move(pending));
            return platform::okStatus();
        }

        const bool video = asset.mediaType == photos::MediaType::video;
        // Kept in a member and not a local: when the write or a later step returns early, run()
        // can still find and remove the file. It lies at the top of the work folder, outside the
        // year and month folders.
        temporarySource_ = work_ / temporarySourceName(fileName, deletingPathExtension(fileName), extension);
        if (auto written = writeResource(temporarySource_, resource, stop_, library_); !written) return written;
        pending.destination = freeDestination(target, stem, video ? "mp4" : "jpg");
        if (video) {
            // One video at a time, after the images before it: the encoder has threads of its own.
            if (auto completed = completeReady(true); !completed) return completed;
            platform::Status encoded = processVideo(temporarySource_, pending.destination, options_, stop_);
            removeItemIfPresent(temporarySource_);
            temporarySource_.clear();
            if (!encoded) return encoded;
            pending_.push_back(std::move(pending));
            return platform::okStatus();
        }
        // Without a pool the image is encoded here, and its source is removed whether or not that
        // succeeded.
        if (workers_ == nullptr) {
            platform::Status encoded = processImage(temporarySource_, pending.destination, options_);
            removeItemIfPresent(temporarySource_);
            temporarySource_.clear();
            if (!encoded) return encoded;
            pending_.push_back(std::move(pending));
            return platform::okStatus();
        }
        // On a worker; the worker removes its own temporary source when it is done with it.
        auto promise = std::make_shared<std::promise<platform::Status>>();
        pending.job = promise->get_future();
        // Everything is captured by value: the loop goes on to the next item at once, and
        // temporarySource_ is cleared before the task may even have started.
        workers_->post([promise, source = temporarySource_, destination = pending.destination, options = options_] {
            platform::Status encoded = processImage(source, destination, options);
            // Removed before the promise is fulfilled, so a ready future also means that the
            // worker is done with the work folder. finishJobs relies on that order.
            removeItemIfPresent(source);
            promise->set_value(std::move(encoded));
        });
        // From here the worker owns the source file. If the path stayed set, a failing run could
        // take it for one of its own.
        temporarySource_.clear();
        pending_.push_back(std::move(pending));
        return platform::okStatus();
    }

    // Finishes items at the front of the queue, in order: those that are done, and, while more
    // re-encodings run than there are workers (or `all`), the oldest one as soon as it is done.
    platform::Status completeReady(bool all) {
        while (!pending_.empty()) {
            PendingItem& front = pending_.front();
            if (front.job) {
                const bool ready = front.job->wait_for(std::chrono::seconds(0)) == std::future_status::ready;
                // Limits how many copied sources pile up on disk. With 4 workers and an unfinished
                // front item, 4 uncollected jobs let the loop go on; a fifth makes it wait for the
                // oldest.
                if (!ready && !all && runningJobs() <= std::size_t(imageConcurrency_)) return platform::okStatus();
                platform::Status encoded = front.job->get();
                // A future gives its result once. Dropping it keeps runningJobs from counting it
                // and finishJobs from waiting on an emptied one.
                front.job.reset();
                if (!encoded) return encoded;
            }
            if (front.skipped) {
                skipped_.push_back(std::move(*front.skipped));
            } else {
                // Done only after the encoder has finished, because writing to the file would set
                // its modification date anew.
                applyFileDates(front.destination, *front.asset);
                ++written_;
            }
            // Copied first, since front is a reference into the queue and dangles after pop_front.
            const std::size_t index = front.index;
            pending_.pop_front();
            report(int(index + 1));
        }
        return platform::okStatus();
    }

    // Counts jobs whose result has not been collected, including those that ended but sit behind a
    // slower item.
    std::size_t runningJobs() const {
        return std::size_t(std::count_if(pending_.begin(), pending_.end(), [](const PendingItem& p) { return p.job.has_value(); }));
    }

    // Waits for every re-encoding still running, so that nothing writes into the work folder while it
    // is removed.
    void finishJobs() {
        // The results are not read: the run already has the error that it will return. Only the
        // end of the writing matters here.
        for (auto& pending : pending_) {
            if (pending.job) pending.job->wait();
        }
        pending_.clear();
        workers_.reset();
    }

    // Items, progress and environment are held by reference and must outlive the run; title,
    // folder, options and stop token are its own.
    const std::vector<ExportItem>& items_;
    const std::string title_;
    const fs::path folder_;
    const bool organize_;
    const SocialExportOptions options_;
    const ExportProgress& progress_;
    const std::stop_token stop_;
    const ExportEnvironment& environment_;
    photos::Library& library_;
    int imageConcurrency_ = 1;

    bool accessStarted_ = false;
    fs::path work_;
    ExportWorkFolderRecord record_;
    // Source file that the run's thread is responsible for at the moment; empty when there is none
    // or a worker has taken it over.
    fs::path temporarySource_;
    AssetUserMetaEntries userMeta_;
    // Full paths given out by freeDestination, whether or not the file exists yet. Entries are not
    // taken back during the run.
    std::set<std::string> claimed_;
    // Items in list order. Entries are added at the back by exportItem and leave at the front in
    // completeReady.
    std::deque<PendingItem> pending_;
    std::optional<SingleThreadedImagePipelines> singleThreadedImages_;  // outlives the workers
    std::unique_ptr<platform::ThreadPool> workers_;
    int written_ = 0;
    std::vector<ExportReport::Skipped> skipped_;
};

}  // namespace

std::string exportFolderTitle(std::string_view title) { return sanitizeFileName(title, "Export", kTitleByteLimit); }

platform::Result<ExportReport> exportAssets(const std::vector<ExportItem>& items, std::string_view title,
                                            const fs::path& folder, bool organizeByYearMonth,
                                            const SocialExportOptions& options, const ExportProgress& progress,
                                            std::stop_token stop, const ExportEnvironment& environment) {
    // The run lives only for this call, so the references it keeps to the arguments stay valid.
    ExportRun run(items, title, folder, organizeByYearMonth, options, progress, std::move(stop), environment);
    return run.run();
}

platform::Result<ExportReport> exportAssets(const PhotoAssetList& assets, std::string_view title,
                                            const fs::path& folder, bool organizeByYearMonth,
                                            const SocialExportOptions& options, const ExportProgress& progress,
                                            std::stop_token stop, const ExportEnvironment& environment) {
    std::vector<ExportItem> items;
    items.reserve(assets.count());
    for (std::size_t i = 0; i < assets.count(); ++i) items.push_back(ExportItem{assets.at(i), std::nullopt});
    return exportAssets(items, title, folder, organizeByYearMonth, options, progress, std::move(stop), environment);
}

platform::Result<ExportReport> exportSelections(const std::vector<ExportSelection>& selections, std::string_view title,
                                                const fs::path& folder, bool organizeByYearMonth,
                                                const SocialExportOptions& options, const ExportProgress& progress,
                                                std::stop_token stop, const ExportEnvironment& environment) {
    const auto status = photos::Library::authorizationStatus(photos::AccessLevel::readWrite);
    if (!photos::accessGranted(status))
        return photosAccessDeniedError();
    photos::Library& library = environment.library != nullptr ? *environment.library : photos::Library::shared();
    std::vector<std::string> identifiers;
    identifiers.reserve(selections.size());
    for (const auto& selection : selections) identifiers.push_back(selection.assetIdentifier);
    // The answer is matched by identifier and not by position, so neither its order nor a missing
    // asset can shift a name onto another item.
    const auto fetched = library.fetchAssets(identifiers);
    std::unordered_map<std::string, photos::Asset> byIdentifier;
    for (std::size_t i = 0; i < fetched.count(); ++i) {
        photos::Asset asset = fetched.at(i);
        // Copied out before the asset is moved into the map, so that the stored asset keeps its
        // own identifier.
        std::string identifier = asset.localIdentifier;
        byIdentifier.emplace(std::move(identifier), std::move(asset));
    }
    std::vector<std::pair<std::optional<photos::Asset>, std::string>> pairs;
    pairs.reserve(selections.size());
    for (const auto& selection : selections) {
        auto found = byIdentifier.find(selection.assetIdentifier);
        // The asset is copied, not moved, as two selections may name the same one. A selection
        // that was not found goes on without an asset and ends up in the report as unavailable,
        // under its name.
        pairs.emplace_back(found != byIdentifier.end() ? std::optional<photos::Asset>(found->second) : std::nullopt,
                           selection.name);
    }
    return exportAssets(makeExportItems(std::move(pairs)), title, folder, organizeByYearMonth, options, progress,
                        std::move(stop), environment);
}

std::vector<ExportItem> makeExportItems(std::vector<std::pair<std::optional<photos::Asset>, std::string>> pairs) {
    std::vector<ExportItem> items;
    items.reserve(pairs.size());
    for (auto& [asset, name] : pairs) items.push_back(ExportItem{std::move(asset), std::move(name)});
    return items;
}

std::string yearMonthFolderName(const std::optional<platform::Date>& date) {
    if (!date) return platform::localized("Bez data");
    const auto secondsSinceEpoch =
        std::chrono::floor<std::chrono::seconds>(date->time_since_epoch()).count();
    const time_t t = time_t(secondsSinceEpoch);
    struct tm local {};
    // A date whose year does not fit the calendar structure goes into the same folder as an item
    // without a date.
    if (::localtime_r(&t, &local) == nullptr) return platform::localized("Bez data");
    char text[32];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 6 give "2024/07".
    std::snprintf(text, sizeof text, "%04d/%02d", local.tm_year + 1900, local.tm_mon + 1);
    return text;
}

platform::Result<fs::path> moveToUniqueName(const fs::path& workFolder, const fs::path& folder, std::string_view title) {
    // Tries the rename itself instead of looking for a free name first; something created between
    // a look and the move could otherwise get in the way.
    for (long long n = 1;; ++n) {
        std::string name(title);
        if (n >= 2) {
            // The suffix is measured in bytes: " (2)" takes 4 and leaves 251 for the title, "
            // (10)" takes 5 and leaves 250.
            const std::string suffix = " (" + std::to_string(n) + ")";
            // A title at the byte limit gives up characters of its own for the number.
            name = sanitizeFileName(title, "Export", kTitleByteLimit - suffix.size()) + suffix;
        }
        const fs::path destination = folder / name;
        platform::Status moved = platform::renameNoReplace(workFolder, destination);
        if (moved) return destination;
        // Only a taken name is worth another number. Any other error would come back for each
        // number, so it ends the loop.
        if (!moved.error().is(platform::kCocoaErrorDomain, platform::cocoa_error::fileWriteFileExists))
            return moved.error();
    }
}

}  // namespace quillmere
