// The library object: opening the folder, authorization, resources, smart-album table and test hooks.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "platform/core/files.hpp"
#include "platform/core/localization.hpp"
#include "platform/core/paths.hpp"
#include "platform/core/text.hpp"
#include "platform/core/uuid.hpp"
#include "platform/photos/library_impl.hpp"

namespace platform::photos {

using detail::Connection;
using detail::Statement;

// The operation argument is ignored, so the answer is the same for every edit: refused when
// sourceType equals cloudShared, allowed otherwise.
bool Asset::canPerform(AssetEditOperation) const { return sourceType != source_type::cloudShared; }

std::optional<std::string> uuidOfLocalIdentifier(std::string_view localIdentifier) {
    // The suffix tells asset, album and folder identifiers apart. The first one that
    // uuidWithSuffix accepts decides, and an identifier with none of the three gives nullopt.
    for (auto suffix : {detail::kAssetSuffix, detail::kAlbumSuffix, detail::kFolderSuffix}) {
        if (auto uuid = detail::uuidWithSuffix(localIdentifier, suffix)) return uuid;
    }
    return std::nullopt;
}

Error accessDeniedError() {
    return makeError(kPhotosErrorDomain, photos_error::accessUserDenied,
                     localized("Quillmere potřebuje přístup ke knihovně Fotky."));
}

Error changeNotAllowedError() {
    return makeError(kPhotosErrorDomain, photos_error::changeNotSupported,
                     localized("Tuto změnu knihovna fotek u daného objektu nedovoluje."));
}

namespace detail {

// A stored name must be a bare UUID string, so it holds no path separator. Impl::storedName relies
// on this to drop any other text found in the catalog.
bool isStoredName(std::string_view name) { return isUuidString(name); }

// Reads 18 consecutive columns, c to c + 17, purely by position. A query that feeds this must
// select them in exactly this order; the offset c lets it put columns of its own in front.
Asset assetFromRow(const Statement& row, int c) {
    Asset a;
    const std::string_view uuid = row.textView(c);
    a.localIdentifier.reserve(uuid.size() + kAssetSuffix.size());
    a.localIdentifier.append(uuid).append(kAssetSuffix);
    a.mediaType = static_cast<MediaType>(row.integer(c + 1));
    a.mediaSubtypes = static_cast<MediaSubtypes>(row.int64(c + 2));
    a.creationDate = row.optionalDate(c + 3);
    a.modificationDate = row.optionalDate(c + 4);
    a.addedDate = row.optionalDate(c + 5);
    a.adjustmentTimestamp = row.optionalDate(c + 6);
    a.hasAdjustments = row.int64(c + 7) != 0;
    a.favorite = row.int64(c + 8) != 0;
    a.hidden = row.int64(c + 9) != 0;
    a.sourceType = static_cast<SourceTypes>(row.int64(c + 10));
    a.pixelWidth = row.integer(c + 11);
    a.pixelHeight = row.integer(c + 12);
    a.duration = row.real(c + 13);
    // A location needs both coordinates. If either column is NULL the asset has none, rather than
    // one with a zero latitude or longitude.
    if (!row.isNull(c + 14) && !row.isNull(c + 15)) a.location = Location{row.real(c + 14), row.real(c + 15)};
    a.burstIdentifier = row.optionalText(c + 16);
    a.representsBurst = row.int64(c + 17) != 0;
    return a;
}

// Built once, on first use, and shared by reference afterwards. smartAlbumSubtypeOf searches only
// this table, so a subtype left out of it is not recognised even though smartAlbumIdentifier can
// still form an identifier for it.
const std::vector<SmartAlbumInfo>& smartAlbums() {
    static const std::vector<SmartAlbumInfo> table = {
        {AssetCollectionSubtype::smartAlbumFavorites, "Oblíbené"},
        {AssetCollectionSubtype::smartAlbumVideos, "Videa"},
        {AssetCollectionSubtype::smartAlbumScreenshots, "Snímky obrazovky"},
        {AssetCollectionSubtype::smartAlbumRecentlyAdded, "Nedávno přidané"},
        {AssetCollectionSubtype::smartAlbumSelfPortraits, "Selfie"},
        {AssetCollectionSubtype::smartAlbumLivePhotos, "Živé fotky"},
        {AssetCollectionSubtype::smartAlbumDepthEffect, "Portréty"},
        {AssetCollectionSubtype::smartAlbumPanoramas, "Panoramata"},
        {AssetCollectionSubtype::smartAlbumTimelapses, "Časosběrná videa"},
        {AssetCollectionSubtype::smartAlbumSlomoVideos, "Zpomalená videa"},
        {AssetCollectionSubtype::smartAlbumBursts, "Sekvence"},
        {AssetCollectionSubtype::smartAlbumScreenRecordings, "Záznamy obrazovky"},
        {AssetCollectionSubtype::smartAlbumAnimated, "Animované"},
        {AssetCollectionSubtype::smartAlbumRAW, "RAW"},
        {AssetCollectionSubtype::smartAlbumCinematic, "Filmový režim"},
        {AssetCollectionSubtype::smartAlbumSpatial, "Prostorové"},
        {AssetCollectionSubtype::smartAlbumLongExposures, "Dlouhé expozice"},
    };
    return table;
}

// Fixed identifiers: a constant UUID whose last digits are the subtype's number.
std::string smartAlbumIdentifier(AssetCollectionSubtype subtype) {
    std::string digits = std::to_string(static_cast<std::int64_t>(subtype));
    // Zeros pad the number to the 12 digits of the last UUID group: a subtype numbered 203 gets
    // nine zeros and ends in 000000000203. The number must not exceed 12 characters, because the
    // subtraction is unsigned.
    std::string uuid = "00000000-0000-4000-8000-" + std::string(12 - digits.size(), '0') + digits;
    return uuid + std::string(kAlbumSuffix);
}

// Works backwards by building each album's identifier and comparing whole strings, so padding and
// suffix must match exactly. No digits are parsed, and an ordinary album's identifier falls
// through to nullopt.
std::optional<AssetCollectionSubtype> smartAlbumSubtypeOf(std::string_view localIdentifier) {
    for (const auto& info : smartAlbums()) {
        if (smartAlbumIdentifier(info.subtype) == localIdentifier) return info.subtype;
    }
    return std::nullopt;
}

}  // namespace detail

// ---- Impl helpers ----

Date Library::Impl::now() const {
    // The replacement clock runs with hookMutex held, so setNowForTesting on another thread waits
    // until a running call has returned.
    std::lock_guard lock(hookMutex);
    return nowFunction ? nowFunction() : platform::now();
}

// Nothing is cached here: the status is looked up again on each call, so a changed answer takes
// effect without reopening the library.
bool Library::Impl::hasReadAccess() {
    return accessGranted(Library::authorizationStatus(AccessLevel::readWrite));
}

// A failed open is reported before missing access, so the caller sees the original open error even
// when access is denied as well.
Status Library::Impl::usable() const {
    if (!status) return status;
    if (!hasReadAccess()) return accessDeniedError();
    return okStatus();
}

// The value is kept as text and converted here. The result is also 0 when there is no connection,
// no such row or no leading number, so 0 does not prove that nothing was ever committed.
std::int64_t Library::Impl::currentSequence() const {
    Connection* c = db();
    if (!c) return 0;
    Statement q = c->prepare("SELECT value FROM library WHERE key = 'sequence'");
    if (q.step()) return std::atoll(q.text(0).c_str());
    return 0;
}

void Library::Impl::removeStoredFiles(const std::vector<std::string>& names) const {
    if (!catalog) return;
    // Names are resolved against the open descriptor of the originals folder. Each result is
    // dropped on purpose, so one file that cannot be removed does not stop the others.
    for (const auto& name : names) (void)removeAt(catalog->originalsFd(), name);
}

// ---- construction ----

namespace {

// Fixes a relative path against the current directory at the time of the call, so a later change
// of directory does not move the library. If that fails, the path is used as given.
std::filesystem::path absolutePath(const std::filesystem::path& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute;
}

bool libraryFolderFromEnvironment() {
    const char* env = std::getenv("QUILLMERE_PHOTO_LIBRARY");
    // A variable that is set but empty counts as not set.
    return env && *env;
}

}  // namespace

std::filesystem::path Library::defaultLibraryFolder() {
    if (libraryFolderFromEnvironment()) return absolutePath(std::getenv("QUILLMERE_PHOTO_LIBRARY"));
    return absolutePath(picturesDirectory() / "Photo Library");
}

// The environment is read only on the first call; later changes to it have no effect on this
// object. A folder named there is opened with creation turned off, while the default folder may be
// created when missing.
Library& Library::shared() {
    // Kept for the life of the process and never destroyed, so that no exit-time order can break it.
    static Library* library = new Library(
        defaultLibraryFolder(), libraryFolderFromEnvironment() ? LibraryCreation::never : LibraryCreation::whenMissing);
    return *library;
}

// A failed open does not throw. The error is kept in status and catalog stays empty, so methods
// must check usable() or status before relying on the catalog. Both pools are created either way.
Library::Library(std::filesystem::path folder, LibraryCreation creation) : impl_(std::make_shared<Impl>()) {
    impl_->folder = absolutePath(folder);
    auto opened = detail::Catalog::open(impl_->folder, creation == LibraryCreation::whenMissing);
    if (opened) {
        impl_->catalog = std::move(*opened);
        // Starts from the sequence already in the catalog, so commits made before this object
        // existed count as already notified.
        impl_->lastNotifiedSequence = impl_->currentSequence();
    } else {
        impl_->status = opened.error();
    }
    // With a single thread, the tasks given to this pool run one at a time; the I/O pool can run
    // two side by side.
    impl_->libraryThread = std::make_unique<ThreadPool>(1, "photos-library");
    impl_->ioPool = std::make_unique<ThreadPool>(2, "photos-io");
}

// Tears down in a fixed order: observers and the file watch first, then the cancel flags, and the
// pools last, so that work still running can notice the cancellation.
Library::~Library() {
    std::optional<FileWatcher::WatchId> watch;
    {
        std::lock_guard lock(impl_->observerMutex);
        impl_->observers.clear();
        watch = impl_->watch;
        impl_->watch.reset();
    }
    // Called after observerMutex is released, so a watch callback that needs that mutex cannot
    // deadlock with the removal.
    if (watch) FileWatcher::shared().unwatch(*watch);
    {
        std::lock_guard lock(impl_->requestMutex);
        // Data requests also get a wake-up, because a thread sleeping on cv would not otherwise
        // look at the flag. Image requests are only flagged.
        for (auto& [id, r] : impl_->dataRequests) {
            r->cancelled = true;
            r->cv.notify_all();
        }
        for (auto& [id, r] : impl_->imageRequests) r->cancelled = true;
    }
    // The I/O pool goes first, so libraryThread still exists for as long as ioPool does.
    impl_->ioPool.reset();
    impl_->libraryThread.reset();
}

Status Library::openStatus() const { return impl_->status; }
const std::filesystem::path& Library::folder() const { return impl_->folder; }
// Empty when the catalog could not be opened.
std::string Library::libraryIdentifier() const { return impl_->catalog ? impl_->catalog->libraryIdentifier() : std::string(); }

// ---- authorization ----

namespace {

std::filesystem::path authorizationFile() { return configHome() / "photo-library" / "authorization"; }

// Accepts a status name, matched with case, or a single digit from 0 to 4, after trimming white
// space. "3\n" becomes "3" and then the enumerator with value 3; "5", "12" and empty text give
// nullopt.
std::optional<AuthorizationStatus> parseStatus(std::string_view text) {
    std::string t = trimWhitespace(text);
    static const std::pair<const char*, AuthorizationStatus> names[] = {
        {"notDetermined", AuthorizationStatus::notDetermined}, {"restricted", AuthorizationStatus::restricted},
        {"denied", AuthorizationStatus::denied},               {"authorized", AuthorizationStatus::authorized},
        {"limited", AuthorizationStatus::limited},
    };
    for (const auto& [name, value] : names) {
        if (t == name) return value;
    }
    // The digit is cast straight to the enum, so files already written depend on the enumerators
    // keeping their numeric values.
    if (t.size() == 1 && t[0] >= '0' && t[0] <= '4') return static_cast<AuthorizationStatus>(t[0] - '0');
    return std::nullopt;
}

// Unset, empty and unrecognised values all give nullopt, so a misspelt override falls back to the
// stored answer.
std::optional<AuthorizationStatus> overrideStatus() {
    const char* env = std::getenv("PHOTO_LIBRARY_AUTHORIZATION");
    if (!env || !*env) return std::nullopt;
    return parseStatus(env);
}

}  // namespace

// The access level is ignored. The environment comes first, then the stored file; a missing,
// unreadable or unrecognised file counts as notDetermined, never as access.
AuthorizationStatus Library::authorizationStatus(AccessLevel) {
    if (auto o = overrideStatus()) return *o;
    auto text = readFile(authorizationFile(), 64);
    if (!text) return AuthorizationStatus::notDetermined;
    return parseStatus(*text).value_or(AuthorizationStatus::notDetermined);
}

namespace {

// Guards the two process-wide callbacks below. It is separate from the hookMutex that each library
// has for its own test hooks.
std::mutex hooksMutex;
Library::AuthorizationPrompter authorizationPrompter;
Library::DeletionConfirmer deletionConfirmer;

}  // namespace

// Changes only the stored answer. While a valid environment override is set, authorizationStatus
// keeps returning the override.
Status Library::setAuthorizationStatus(AuthorizationStatus status) {
    const auto file = authorizationFile();
    if (status == AuthorizationStatus::notDetermined) {
        // notDetermined is stored as the absence of the file. A file that is already gone is
        // success, so resetting twice works.
        if (::unlink(file.c_str()) != 0 && errno != ENOENT) return posixError(errno);
        return okStatus();
    }
    if (Status s = createDirectories(file.parent_path(), 0700); !s) return s;
    // Writes the numeric value and a newline, which parseStatus trims when reading it back. The
    // parent folder has to exist by now, hence the step before.
    return atomicWriteFile(file, std::to_string(static_cast<int>(status)) + "\n", 0600);
}

void Library::setAuthorizationPrompter(AuthorizationPrompter prompter) {
    std::lock_guard lock(hooksMutex);
    authorizationPrompter = std::move(prompter);
}

void Library::setDeletionConfirmer(DeletionConfirmer confirmer) {
    std::lock_guard lock(hooksMutex);
    deletionConfirmer = std::move(confirmer);
}

// Returns nullopt to go ahead and an error to stop. Without a confirmer, or with nothing to
// delete, it goes ahead without asking.
std::optional<Error> Library::Impl::confirmDeletion(std::size_t count) {
    DeletionConfirmer confirm;
    {
        std::lock_guard lock(hooksMutex);
        // Copied so that the confirmer runs without the lock; it may take its time or install
        // another confirmer without blocking on hooksMutex.
        confirm = deletionConfirmer;
    }
    if (!confirm || count == 0 || confirm(count)) return std::nullopt;
    return cocoaError(cocoa_error::userCancelled);
}

// The handler is posted to the shared pool on every path, never called directly, so it can run on
// another thread and after this function has returned. An empty handler is allowed.
void Library::requestAuthorization(AccessLevel level, std::function<void(AuthorizationStatus)> handler) {
    AuthorizationStatus status = authorizationStatus(level);
    // The status alone is not enough: the override itself may say notDetermined. In that case
    // nobody is prompted, nothing is stored and the handler receives notDetermined.
    if (status == AuthorizationStatus::notDetermined && !overrideStatus()) {
        AuthorizationPrompter prompt;
        {
            std::lock_guard lock(hooksMutex);
            prompt = authorizationPrompter;
        }
        if (prompt) {
            // The prompter takes over the handler, which runs only once the prompter calls this
            // callback with an answer.
            prompt([handler = std::move(handler)](bool allowed) {
                // The answer is kept only when it can be stored; otherwise the next request asks again.
                const auto answer = allowed ? AuthorizationStatus::authorized : AuthorizationStatus::denied;
                const auto stored = setAuthorizationStatus(answer) ? answer : AuthorizationStatus::notDetermined;
                if (handler) ThreadPool::shared().post([handler, stored] { handler(stored); });
            });
            return;
        }
        // With no prompter installed, access is granted by storing authorized. If the write fails,
        // status stays notDetermined and that is what the handler gets.
        if (setAuthorizationStatus(AuthorizationStatus::authorized)) status = AuthorizationStatus::authorized;
    }
    if (handler) ThreadPool::shared().post([handler = std::move(handler), status] { handler(status); });
}

// ---- resources ----

std::vector<AssetResource> Library::resources(const Asset& asset) const {
    // The empty list has several meanings: an unusable library, an identifier that is not an
    // asset's, a trashed asset, or an asset without resources. Callers cannot tell them apart.
    std::vector<AssetResource> out;
    if (!impl_->usable()) return out;
    auto uuid = detail::uuidWithSuffix(asset.localIdentifier, detail::kAssetSuffix);
    Connection* c = impl_->db();
    if (!uuid || !c) return out;
    Statement q = c->prepare(
        "SELECT r.position, r.type, r.original_filename, r.filename, r.uti, r.data_size FROM resources r "
        "JOIN assets a ON a.id = r.asset_id WHERE a.uuid = ?1 AND a.trashed_date IS NULL ORDER BY r.position");
    q.bind(1, *uuid);
    while (q.step()) {
        AssetResource r;
        r.assetLocalIdentifier = asset.localIdentifier;
        r.position = q.integer(0);
        r.type = static_cast<ResourceType>(q.integer(1));
        r.originalFilename = q.text(2);
        r.filename = q.text(3);
        r.uniformTypeIdentifier = q.text(4);
        r.dataSize = q.int64(5);
        out.push_back(std::move(r));
    }
    return out;
}

namespace {

// Sets both the number of placeholders in the query and the step of the loop that fills them, so
// the two always agree. It must stay within SQLite's limit on bound parameters.
constexpr std::size_t kResourceChunk = 256;

// The resources of up to kResourceChunk assets: fixed text, so that the connection's cache keeps one
// statement; unused places are bound to NULL, which matches nothing.
const std::string& resourceChunkQuery() {
    static const std::string sql = [] {
        std::string s =
            "SELECT a.uuid, r.position, r.type, r.original_filename, r.filename, r.uti, r.data_size FROM assets a "
            "JOIN resources r ON r.asset_id = a.id WHERE a.trashed_date IS NULL AND a.uuid IN (";
        for (std::size_t i = 0; i < kResourceChunk; ++i) s += i ? ",?" : "?";
        s += ") ORDER BY a.id, r.position";
        return s;
    }();
    return sql;
}

}  // namespace

// The result runs parallel to the input: out[i] belongs to assets[i]. An asset that is trashed,
// unknown or has a foreign identifier keeps an empty list, so positions never shift.
std::vector<std::vector<AssetResource>> Library::resources(std::span<const Asset> assets) const {
    std::vector<std::vector<AssetResource>> out(assets.size());
    if (assets.empty() || !impl_->usable()) return out;
    Connection* c = impl_->db();
    if (!c) return out;
    for (std::size_t begin = 0; begin < assets.size(); begin += kResourceChunk) {
        // For 600 assets the ranges are 0 to 256, 256 to 512 and 512 to 600, with the end
        // excluded.
        const std::size_t end = std::min(assets.size(), begin + kResourceChunk);
        // An asset may be asked for more than once (one listing shows it in several folders).
        std::unordered_map<std::string, std::vector<std::size_t>> where;
        for (std::size_t i = begin; i < end; ++i) {
            if (auto uuid = detail::uuidWithSuffix(assets[i].localIdentifier, detail::kAssetSuffix)) {
                where[*uuid].push_back(i);
            }
        }
        // No identifier in this chunk was usable, so there is nothing to query; later chunks are
        // still tried.
        if (where.empty()) continue;
        Statement q = c->prepare(resourceChunkQuery());
        // Lists filled by earlier chunks are kept, so a failure here can leave a partial result.
        if (!q.valid()) return out;
        int place = 1;
        // Repeated assets share one key, so at most kResourceChunk places are used. If the last 88
        // of 600 assets are distinct, places 1 to 88 get UUIDs and 89 to 256 get NULL.
        for (const auto& [uuid, indexes] : where) q.bind(place++, uuid);
        for (; place <= static_cast<int>(kResourceChunk); ++place) q.bindNull(place);
        while (q.step()) {
            // Rows come back in catalog order, not in the order asked for, so each is matched by
            // its UUID. The sort by position within an asset keeps every list in resource order.
            auto it = where.find(q.text(0));
            if (it == where.end()) continue;
            AssetResource r;
            r.position = q.integer(1);
            r.type = static_cast<ResourceType>(q.integer(2));
            r.originalFilename = q.text(3);
            r.filename = q.text(4);
            r.uniformTypeIdentifier = q.text(5);
            r.dataSize = q.int64(6);
            // Each place that asked for this asset gets its own copy of the resource, carrying the
            // identifier from that place.
            for (std::size_t i : it->second) {
                r.assetLocalIdentifier = assets[i].localIdentifier;
                out[i].push_back(r);
            }
        }
    }
    return out;
}

// Gives nullopt for an unknown resource, a NULL name or a name that is not a UUID. Unlike
// resources(), the query does not exclude trashed assets, so their files can still be found.
std::optional<std::string> Library::Impl::storedName(const AssetResource& resource) const {
    auto uuid = detail::uuidWithSuffix(resource.assetLocalIdentifier, detail::kAssetSuffix);
    Connection* c = db();
    if (!uuid || !c) return std::nullopt;
    Statement q = c->prepare(
        "SELECT r.stored_name FROM resources r JOIN assets a ON a.id = r.asset_id "
        "WHERE a.uuid = ?1 AND r.position = ?2");
    q.bind(1, *uuid);
    q.bind(2, resource.position);
    if (!q.step()) return std::nullopt;
    auto name = q.optionalText(0);
    if (name && !detail::isStoredName(*name)) return std::nullopt;
    return name;
}

// ---- hooks ----

void Library::setDataDeliveryHookForTesting(DataDeliveryHook hook) {
    std::lock_guard lock(impl_->hookMutex);
    impl_->dataHook = hook;
}

void Library::setImageRendererForTesting(ImageRendererFunction renderer) {
    std::lock_guard lock(impl_->hookMutex);
    impl_->renderer = std::move(renderer);
}

void Library::setAlwaysDeliverDegradedFirstForTesting(bool on) {
    std::lock_guard lock(impl_->hookMutex);
    impl_->degradedFirst = on;
}

// Passing an empty function brings back the real clock, because Impl::now tests for one.
void Library::setNowForTesting(std::function<Date()> now) {
    std::lock_guard lock(impl_->hookMutex);
    impl_->nowFunction = std::move(now);
}

// Inserts all the assets in one transaction, or none of them, and returns their identifiers in
// input order. It needs an opened library but does not check read access.
Result<std::vector<std::string>> Library::insertAssetsForTesting(std::vector<Asset> assets, bool withResource) {
    if (!impl_->status) return impl_->status.error();
    std::lock_guard writer(impl_->writeMutex);
    Connection* c = impl_->db();
    if (!c) return detail::damagedCatalogError();
    // IMMEDIATE takes SQLite's write lock at once, so a conflict with another writer shows up here
    // and not halfway through the inserts.
    if (c->exec("BEGIN IMMEDIATE") != SQLITE_OK) return detail::catalogError(c->lastErrorMessage());
    const Date now = impl_->now();
    std::vector<std::string> ids;
    ids.reserve(assets.size());
    detail::CommitMarks marks;
    Statement ins = c->prepare(
        "INSERT INTO assets (uuid, media_type, subtypes, creation_date, modification_date, added_date, "
        "adjustment_date, has_adjustments, favorite, hidden, source_type, pixel_width, pixel_height, duration, "
        "latitude, longitude, burst_id, burst_representative) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)");
    Statement res = c->prepare(
        "INSERT INTO resources (asset_id, position, type, original_filename, filename, uti, data_size, stored_name) "
        "VALUES (?1, 0, ?2, ?3, ?3, ?4, 0, NULL)");
    bool ok = ins.valid() && res.valid();
    for (auto& a : assets) {
        if (!ok) break;
        std::string uuid;
        // A valid asset identifier keeps its UUID; anything else, including an empty one, gets a
        // new UUID.
        if (auto u = detail::uuidWithSuffix(a.localIdentifier, detail::kAssetSuffix)) uuid = *u;
        else uuid = newUuidString();
        a.localIdentifier = uuid + std::string(detail::kAssetSuffix);
        ins.bind(1, uuid);
        ins.bind(2, static_cast<int>(a.mediaType));
        ins.bind(3, static_cast<std::int64_t>(a.mediaSubtypes));
        ins.bind(4, a.creationDate);
        // Missing modification and added dates become the single time read above, the same for the
        // whole batch. A missing creation date stays NULL.
        ins.bind(5, a.modificationDate ? a.modificationDate : std::optional<Date>(now));
        ins.bind(6, a.addedDate ? a.addedDate : std::optional<Date>(now));
        ins.bind(7, a.adjustmentTimestamp);
        ins.bind(8, a.hasAdjustments);
        ins.bind(9, a.favorite);
        ins.bind(10, a.hidden);
        ins.bind(11, static_cast<std::int64_t>(a.sourceType));
        ins.bind(12, a.pixelWidth);
        ins.bind(13, a.pixelHeight);
        ins.bind(14, a.duration);
        ins.bind(15, a.location ? std::optional<double>(a.location->latitude) : std::nullopt);
        ins.bind(16, a.location ? std::optional<double>(a.location->longitude) : std::nullopt);
        ins.bind(17, a.burstIdentifier);
        ins.bind(18, a.representsBurst);
        ok = ins.run() == SQLITE_DONE;
        // SQLite does not accept new bindings on a statement that has been stepped until it is
        // reset, so this must happen before the next asset.
        ins.reset();
        if (ok && withResource) {
            // The row id has to be read before the resource is inserted, since that insert
            // replaces the connection's last row id.
            res.bind(1, static_cast<std::int64_t>(sqlite3_last_insert_rowid(c->handle())));
            res.bind(2, a.mediaType == MediaType::video ? 2 : 1);
            res.bind(3, a.mediaType == MediaType::video ? "IMG_0001.MOV" : "IMG_0001.JPG");
            res.bind(4, a.mediaType == MediaType::video ? "com.apple.quicktime-movie" : "public.jpeg");
            // The row has size 0 and a NULL stored_name, so resources() lists it while
            // Impl::storedName finds no file for it.
            ok = res.run() == SQLITE_DONE;
            res.reset();
        }
        marks.insert(ObjectType::asset, a.localIdentifier);
        ids.push_back(a.localIdentifier);
    }
    std::optional<std::int64_t> sequence;
    if (ok) {
        // Recorded inside the transaction, so the new rows and their change record are committed
        // or rolled back together.
        auto recorded = impl_->recordCommit(*c, marks);
        ok = recorded.ok();
        if (ok) sequence = *recorded;
    }
    if (!ok || c->exec("COMMIT") != SQLITE_OK) {
        // The message is copied before ROLLBACK, which would overwrite the connection's last
        // error.
        std::string message = c->lastErrorMessage();
        c->exec("ROLLBACK");
        return detail::catalogError(message);
    }
    // Runs only after COMMIT has succeeded, so no one is told of rows that could still be rolled
    // back. writeMutex is still held at this point.
    if (sequence) impl_->didCommit(*sequence);
    return ids;
}

}  // namespace platform::photos
