// Change requests: recorded by the block, then applied in one SQLite transaction.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

#include "platform/core/localization.hpp"
#include "platform/core/text.hpp"
#include "platform/core/uuid.hpp"

#include "platform/photos/library_impl.hpp"

namespace platform::photos {

using detail::CommitMarks;
using detail::Connection;
using detail::Statement;

namespace {

// The rights a new ordinary album gets, used twice: handed to its creation request, where
// requireEdit checks them while the block records, and stored in allowed_edits, where
// retitleCollection and deleteCollections check them again. A shared album gets neither: its row
// stores 0 and its creation request holds addContent alone.
constexpr CollectionEdits kAlbumEdits = editBit(CollectionEditOperation::addContent) |
                                        editBit(CollectionEditOperation::removeContent) |
                                        editBit(CollectionEditOperation::rename) |
                                        editBit(CollectionEditOperation::deleteCollection);
// Folders have no removeContent right. A child leaves a folder when moveIntoFolder gives it
// another parent or when it is deleted.
constexpr CollectionEdits kFolderEdits = editBit(CollectionEditOperation::addContent) |
                                         editBit(CollectionEditOperation::rename) |
                                         editBit(CollectionEditOperation::deleteCollection);

// Inside the catalog objects are keyed by the bare UUID; outside it the identifier is the UUID
// plus a suffix that tells the kind. These three build the outer form and detail::uuidWithSuffix
// takes it apart again, so both sides must use the same suffix constants.
std::string assetId(const std::string& uuid) { return uuid + std::string(detail::kAssetSuffix); }
std::string albumId(const std::string& uuid) { return uuid + std::string(detail::kAlbumSuffix); }
std::string folderId(const std::string& uuid) { return uuid + std::string(detail::kFolderSuffix); }

std::vector<std::string> identifiersOf(const std::vector<ObjectPlaceholder>& placeholders) {
    std::vector<std::string> out;
    for (const auto& p : placeholders) out.push_back(p.localIdentifier);
    return out;
}

template <typename T>
std::vector<std::string> identifiersOf(const std::vector<T>& objects) {
    std::vector<std::string> out;
    for (const auto& o : objects) out.push_back(o.localIdentifier);
    return out;
}

// The message names only the last path component, not the folder, and adds the reason in brackets
// when there is one.
Error invalidFileError(const std::filesystem::path& file, const std::string& reason) {
    return makeError(kPhotosErrorDomain, photos_error::invalidResource,
                     localized("Soubor nelze přidat do knihovny fotek: ") + file.filename().string() +
                         (reason.empty() ? std::string() : " (" + reason + ")"));
}

// Copies a file into originals/ under a new name; the name on success.
Result<std::string> copyIntoOriginals(int originalsFd, const std::filesystem::path& source, std::int64_t& size) {
    // The stored name is a fresh UUID, so two sources with the same file name cannot collide, and
    // O_EXCL makes a clash fail instead of overwriting an original. Every failure after the file
    // is created removes the partial copy, so the caller has to clean up only names it was given
    // back.
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return fileReadError(errno);
    struct stat st;
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fileReadError(errno ? errno : EINVAL);
    const std::string name = newUuidString();
    auto out = openAtNoFollow(originalsFd, name, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!out) return out.error();
    std::vector<char> buffer(1 << 20);
    size = 0;
    for (;;) {
        ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // errno is saved first because removeAt makes system calls of its own that may
            // overwrite it.
            int err = errno;
            (void)removeAt(originalsFd, name);
            return fileReadError(err);
        }
        if (n == 0) break;
        // write may take fewer bytes than offered, so the rest is offered again from `done`. With
        // 1000 bytes read and 600 written, the second round writes 400 from offset 600. An
        // interrupted call is repeated without moving `done`.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out->get(), buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                int err = errno;
                (void)removeAt(originalsFd, name);
                return fileWriteError(err);
            }
            done += w;
        }
        size += n;
    }
    // The content is flushed before the name is returned, hence before the catalog row that refers
    // to it can be committed. Delayed write errors can also show up here, and they count as a
    // failed copy.
    if (::fsync(out->get()) != 0) {
        int err = errno;
        (void)removeAt(originalsFd, name);
        return fileWriteError(err);
    }
    return name;
}

}  // namespace

// ---- the block's side ----

LibraryChanges::LibraryChanges(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here, where State is a complete type, as destroying a unique_ptr to it requires.
LibraryChanges::~LibraryChanges() = default;

// Reads the metadata at once, so an unsuitable file is refused inside the block, but stores only
// the path. The bytes are copied later by ChangeTransaction::createAsset, so the source file must
// stay in place until the change has been applied. A refusal is returned to the block and does not
// fail the other recorded changes.
Result<AssetCreationRequest> LibraryChanges::creationRequestForAssetFromFile(const std::filesystem::path& file) {
    const std::string originalName = repairUtf8(file.filename().string());
    auto metadata = readMediaMetadata(file, originalName);
    if (!metadata) return invalidFileError(file, metadata.error().message);
    if (metadata->mediaType != media_type::image && metadata->mediaType != media_type::video) {
        return invalidFileError(file, localized("není to fotka ani video"));
    }
    CreationOp op;
    op.uuid = newUuidString();
    op.file = file;
    op.originalFilename = originalName;
    op.metadata = *metadata;
    op.creationDate = metadata->creationDate;
    // Without a date in the metadata the file's modification time is used. If that cannot be read
    // either, the date stays empty and is stored as NULL.
    if (!op.creationDate) {
        std::error_code ec;
        auto t = std::filesystem::last_write_time(file, ec);
        if (!ec) {
            auto sys = std::chrono::file_clock::to_sys(t);
            op.creationDate = std::chrono::time_point_cast<std::chrono::nanoseconds>(sys);
        }
    }
    // A location needs both coordinates; one alone is dropped.
    if (metadata->latitude && metadata->longitude) op.location = Location{*metadata->latitude, *metadata->longitude};
    op.subtypes = metadata->subtypes;
    state_->creations.push_back(std::move(op));
    // The op and the request both refer to the creation by index, not by pointer, because a later
    // push_back may move the vector's elements. The op reads the entry only when it is applied, so
    // setters called on the request later in the block still count.
    ChangeOp change(ChangeOp::createAsset);
    change.creation = state_->creations.size() - 1;
    state_->ops.push_back(change);
    return AssetCreationRequest(this, state_->creations.size() - 1);
}

// Gives no request when the asset does not allow property edits or its identifier lacks the asset
// suffix. Only the UUID is kept: the asset is looked up again when the change is applied, and if
// it has been trashed by then the update touches no row.
std::optional<AssetChangeRequest> LibraryChanges::changeRequest(const Asset& asset) {
    if (!asset.canPerform(AssetEditOperation::properties)) return std::nullopt;
    auto uuid = detail::uuidWithSuffix(asset.localIdentifier, detail::kAssetSuffix);
    if (!uuid) return std::nullopt;
    return AssetChangeRequest(this, *uuid);
}

// Records the identifiers as given. Unknown, malformed and repeated ones are sorted out by
// trashAssets, and performChangesAndWait collects them from the ops to ask for confirmation.
void LibraryChanges::deleteAssets(const std::vector<std::string>& ids) {
    ChangeOp op(ChangeOp::deleteAssets);
    op.identifiers = ids;
    state_->ops.push_back(std::move(op));
}
void LibraryChanges::deleteAssets(const FetchResult<Asset>& assets) { deleteAssets(assets.localIdentifiers()); }
void LibraryChanges::deleteAssets(const std::vector<Asset>& assets) { deleteAssets(identifiersOf(assets)); }

// The UUID is chosen while recording, so the request can hand out a placeholder and later ops can
// name the album before its row exists. This works because ops are applied in the order recorded,
// creation first.
AssetCollectionChangeRequest LibraryChanges::creationRequestForAssetCollection(std::string title) {
    ChangeOp op(ChangeOp::createAlbum);
    op.uuid = newUuidString();
    op.title = std::move(title);
    state_->ops.push_back(op);
    return AssetCollectionChangeRequest(this, op.uuid, kAlbumEdits, true);
}

AssetCollectionChangeRequest LibraryChanges::creationRequestForSharedAlbum(std::string title) {
    ChangeOp op(ChangeOp::createAlbum);
    op.uuid = newUuidString();
    op.title = std::move(title);
    op.flag = true;  // shared
    state_->ops.push_back(op);
    // Only its creation request may add assets.
    return AssetCollectionChangeRequest(this, op.uuid, editBit(CollectionEditOperation::addContent), true);
}

std::optional<AssetCollectionChangeRequest> LibraryChanges::changeRequest(const AssetCollection& album) {
    if (album.assetCollectionType != AssetCollectionType::album) return std::nullopt;
    // A right to delete alone is not enough for a change request, since the request could do
    // nothing with it; deletion goes through deleteAssetCollections.
    if (!album.canPerform(CollectionEditOperation::addContent) && !album.canPerform(CollectionEditOperation::removeContent) &&
        !album.canPerform(CollectionEditOperation::rename)) {
        return std::nullopt;
    }
    auto uuid = detail::uuidWithSuffix(album.localIdentifier, detail::kAlbumSuffix);
    if (!uuid) return std::nullopt;
    // The request carries the rights as they were when the album was fetched. Passing false for
    // `created_` makes setTitle record a rename op and leaves the request without a placeholder.
    return AssetCollectionChangeRequest(this, *uuid, album.allowedEdits, false);
}

void LibraryChanges::deleteAssetCollections(const std::vector<std::string>& ids) {
    ChangeOp op(ChangeOp::deleteAlbums);
    op.identifiers = ids;
    state_->ops.push_back(std::move(op));
}
void LibraryChanges::deleteAssetCollections(const std::vector<AssetCollection>& albums) {
    deleteAssetCollections(identifiersOf(albums));
}
void LibraryChanges::deleteAssetCollections(const FetchResult<AssetCollection>& albums) {
    deleteAssetCollections(albums.localIdentifiers());
}

CollectionListChangeRequest LibraryChanges::creationRequestForCollectionList(std::string title) {
    ChangeOp op(ChangeOp::createFolder);
    op.uuid = newUuidString();
    op.title = std::move(title);
    state_->ops.push_back(op);
    return CollectionListChangeRequest(this, op.uuid, kFolderEdits, true);
}

// Works like the album overload, with the folder suffix. Only adding and renaming count here, the
// two edits a folder request offers.
std::optional<CollectionListChangeRequest> LibraryChanges::changeRequest(const CollectionList& folder) {
    if (!folder.canPerform(CollectionEditOperation::addContent) && !folder.canPerform(CollectionEditOperation::rename)) {
        return std::nullopt;
    }
    auto uuid = detail::uuidWithSuffix(folder.localIdentifier, detail::kFolderSuffix);
    if (!uuid) return std::nullopt;
    return CollectionListChangeRequest(this, *uuid, folder.allowedEdits, false);
}

void LibraryChanges::deleteCollectionLists(const std::vector<std::string>& ids) {
    ChangeOp op(ChangeOp::deleteFolders);
    op.identifiers = ids;
    state_->ops.push_back(std::move(op));
}
void LibraryChanges::deleteCollectionLists(const std::vector<CollectionList>& folders) {
    deleteCollectionLists(identifiersOf(folders));
}
void LibraryChanges::deleteCollectionLists(const FetchResult<CollectionList>& folders) {
    deleteCollectionLists(folders.localIdentifiers());
}

// ---- request objects ----

ObjectPlaceholder AssetCreationRequest::placeholderForCreatedAsset() const {
    // Known before anything is stored, so the block can put the new asset into an album in the
    // same change. The identifier resolves only if the creation op stands before the op that uses
    // it.
    return {assetId(owner_->state_->creations[index_].uuid)};
}
// The setters of a creation request write straight into the recorded creation instead of adding
// ops. The last value set wins, and an empty date or location replaces the one found in the file.
void AssetCreationRequest::setCreationDate(std::optional<Date> date) { owner_->state_->creations[index_].creationDate = date; }
void AssetCreationRequest::setLocation(std::optional<Location> location) {
    owner_->state_->creations[index_].location = location;
}
void AssetCreationRequest::setFavorite(bool favorite) { owner_->state_->creations[index_].favorite = favorite; }
void AssetCreationRequest::setHidden(bool hidden) { owner_->state_->creations[index_].hidden = hidden; }
void AssetCreationRequest::setMediaSubtypes(MediaSubtypes subtypes) { owner_->state_->creations[index_].subtypes = subtypes; }
// Only these three single values are taken. Any other value, including a combination of them, is
// ignored and the earlier source type stays.
void AssetCreationRequest::setSourceType(SourceTypes sourceType) {
    if (sourceType == source_type::userLibrary || sourceType == source_type::cloudShared ||
        sourceType == source_type::itunesSynced) {
        owner_->state_->creations[index_].sourceType = sourceType;
    }
}
void AssetCreationRequest::setBurst(std::string burstIdentifier, bool representative) {
    auto& op = owner_->state_->creations[index_];
    op.burstIdentifier = std::move(burstIdentifier);
    op.burstRepresentative = representative;
}
// Checks that the file is a regular one now but copies it only when the change is applied, like
// the main file. A type that cannot be recognised becomes "public.data". On failure nothing is
// recorded and only the returned status tells of it; the rest of the change still goes ahead.
Status AssetCreationRequest::addResource(ResourceType type, const std::filesystem::path& file) {
    const std::string name = repairUtf8(file.filename().string());
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return invalidFileError(file, localized("soubor nelze číst"));
    std::string uti = sniffUniformTypeIdentifier(file, name).value_or("public.data");
    owner_->state_->creations[index_].extraResources.push_back({type, file, name, uti});
    return okStatus();
}

// Unlike a creation request, each call adds an op of its own. Setting true and then false
// therefore runs two updates in that order, and the second one stays.
void AssetChangeRequest::setFavorite(bool favorite) {
    ChangeOp op(ChangeOp::setFavorite);
    op.uuid = uuid_;
    op.flag = favorite;
    owner_->state_->ops.push_back(std::move(op));
}
void AssetChangeRequest::setMediaSubtypes(MediaSubtypes subtypes) {
    ChangeOp op(ChangeOp::setSubtypes);
    op.uuid = uuid_;
    op.value = subtypes;
    owner_->state_->ops.push_back(std::move(op));
}

namespace {
// Notes the first edit that is not allowed and lets the block run on, since the recording
// functions return nothing. The caller still records its op, but Impl::apply looks at `error`
// before it opens a transaction, so one refused edit makes the whole change fail with nothing
// applied.
void requireEdit(LibraryChanges::State& state, CollectionEdits edits, CollectionEditOperation op) {
    if (!(edits & editBit(op)) && !state.error) state.error = changeNotAllowedError();
}
}  // namespace

void AssetCollectionChangeRequest::addAssets(const std::vector<std::string>& ids) {
    requireEdit(owner_->state(), edits_, CollectionEditOperation::addContent);
    ChangeOp op(ChangeOp::albumAdd);
    op.uuid = uuid_;
    op.identifiers = ids;
    owner_->state().ops.push_back(std::move(op));
}
void AssetCollectionChangeRequest::addAssets(const FetchResult<Asset>& assets) { addAssets(assets.localIdentifiers()); }
void AssetCollectionChangeRequest::addAssets(const std::vector<ObjectPlaceholder>& placeholders) {
    addAssets(identifiersOf(placeholders));
}
void AssetCollectionChangeRequest::removeAssets(const std::vector<std::string>& ids) {
    requireEdit(owner_->state(), edits_, CollectionEditOperation::removeContent);
    ChangeOp op(ChangeOp::albumRemove);
    op.uuid = uuid_;
    op.identifiers = ids;
    owner_->state().ops.push_back(std::move(op));
}
void AssetCollectionChangeRequest::removeAssets(const FetchResult<Asset>& assets) { removeAssets(assets.localIdentifiers()); }
void AssetCollectionChangeRequest::setTitle(std::string title) {
    // The title is written into the recorded creation op, so no rename op and no rename right are
    // needed. That matters for a new shared album, whose request holds addContent only: a rename
    // op would be refused. The title is copied, not moved, because it is assigned inside a loop.
    if (created_) {
        // A new album takes the title as its own.
        for (auto& op : owner_->state().ops)
            if (op.kind == ChangeOp::createAlbum && op.uuid == uuid_) op.title = title;
        return;
    }
    requireEdit(owner_->state(), edits_, CollectionEditOperation::rename);
    ChangeOp op(ChangeOp::albumTitle);
    op.uuid = uuid_;
    op.title = std::move(title);
    owner_->state().ops.push_back(std::move(op));
}
std::optional<ObjectPlaceholder> AssetCollectionChangeRequest::placeholderForCreatedAssetCollection() const {
    if (!created_) return std::nullopt;
    return ObjectPlaceholder{albumId(uuid_)};
}

void CollectionListChangeRequest::addChildCollections(const std::vector<std::string>& ids) {
    requireEdit(owner_->state(), edits_, CollectionEditOperation::addContent);
    ChangeOp op(ChangeOp::folderAdd);
    op.uuid = uuid_;
    op.identifiers = ids;
    owner_->state().ops.push_back(std::move(op));
}
void CollectionListChangeRequest::addChildCollections(const std::vector<ObjectPlaceholder>& placeholders) {
    addChildCollections(identifiersOf(placeholders));
}
void CollectionListChangeRequest::setTitle(std::string title) {
    // As with a new album, the recorded creation op gets the new title and no second op is added.
    if (created_) {
        for (auto& op : owner_->state().ops)
            if (op.kind == ChangeOp::createFolder && op.uuid == uuid_) op.title = title;
        return;
    }
    requireEdit(owner_->state(), edits_, CollectionEditOperation::rename);
    ChangeOp op(ChangeOp::folderTitle);
    op.uuid = uuid_;
    op.title = std::move(title);
    owner_->state().ops.push_back(std::move(op));
}
std::optional<ObjectPlaceholder> CollectionListChangeRequest::placeholderForCreatedCollectionList() const {
    if (!created_) return std::nullopt;
    return ObjectPlaceholder{folderId(uuid_)};
}

// ---- the transaction ----

namespace {

// A collection's row as it stands inside the transaction, including what earlier ops of the same
// change did to it. An empty `parent` means the top level.
struct CollectionRow {
    std::int64_t id = 0;
    int kind = 0;
    std::int64_t subtype = 0;
    std::optional<std::int64_t> parent;
    CollectionEdits edits = 0;
    std::string uuid;
};

std::optional<CollectionRow> collectionByUuid(Connection& c, const std::string& uuid) {
    Statement q = c.prepare("SELECT id, kind, subtype, parent_id, allowed_edits FROM collections WHERE uuid = ?1");
    q.bind(1, uuid);
    if (!q.step()) return std::nullopt;
    return CollectionRow{q.int64(0), q.integer(1), q.int64(2), q.optionalInt64(3),
                         static_cast<CollectionEdits>(q.int64(4)), uuid};
}

std::optional<std::string> collectionUuidById(Connection& c, std::int64_t id) {
    Statement q = c.prepare("SELECT uuid FROM collections WHERE id = ?1");
    q.bind(1, id);
    if (!q.step()) return std::nullopt;
    return q.text(0);
}

struct AssetRow {
    std::int64_t id = 0;
    SourceTypes source = 0;
};

// A live (not trashed) asset by UUID.
std::optional<AssetRow> liveAsset(Connection& c, const std::string& uuid) {
    Statement q = c.prepare("SELECT id, source_type FROM assets WHERE uuid = ?1 AND trashed_date IS NULL");
    q.bind(1, uuid);
    if (!q.step()) return std::nullopt;
    return AssetRow{q.int64(0), static_cast<SourceTypes>(q.int64(1))};
}

// One past the highest position among the children of `parent`: positions 0, 1 and 4 give 5, and
// no children give 0. Albums and folders under one parent share the numbering. The query says IS,
// not =, because the top level is a NULL parent and = never matches NULL.
std::int64_t nextPosition(Connection& c, std::optional<std::int64_t> parent) {
    Statement q = c.prepare("SELECT coalesce(max(position), -1) + 1 FROM collections WHERE parent_id IS ?1");
    q.bind(1, parent);
    return q.step() ? q.int64(0) : 0;
}

// Moves the modification date of a collection forward.
bool touchCollection(Connection& c, std::int64_t id, std::int64_t now) {
    Statement q = c.prepare(
        "UPDATE collections SET modification_date = max(?1, coalesce(modification_date, 0) + 1) WHERE id = ?2");
    q.bind(1, now);
    q.bind(2, id);
    return q.run() == SQLITE_DONE;
}

// One change transaction's steps: each applies one kind of recorded change inside the open
// transaction, noting what changed in the marks and the files it copied.
struct ChangeTransaction {
    Connection& c;
    CommitMarks& marks;
    std::vector<std::string>& copied;  // files to remove if the transaction fails
    // One time for the whole change, so everything it creates or trashes carries the same date.
    const std::int64_t now;
    const int originalsFd;

    Status apply(const LibraryChanges::State& state, const ChangeOp& op);
    Status createAsset(const CreationOp& cr);
    Status setAssetValue(const ChangeOp& op);
    Status trashAssets(const ChangeOp& op);
    Status createCollection(const ChangeOp& op);
    Status changeAlbumMembers(const ChangeOp& op);
    Status retitleCollection(const ChangeOp& op);
    Status moveIntoFolder(const ChangeOp& op);
    Status deleteCollections(const ChangeOp& op);

    Error dbFail() const { return detail::catalogError(c.lastErrorMessage()); }
};

// The state is passed along because a createAsset op holds only an index into state.creations; the
// other ops carry their own data.
Status ChangeTransaction::apply(const LibraryChanges::State& state, const ChangeOp& op) {
    switch (op.kind) {
        case ChangeOp::createAsset: return createAsset(state.creations[op.creation]);
        case ChangeOp::setFavorite:
        case ChangeOp::setSubtypes: return setAssetValue(op);
        case ChangeOp::deleteAssets: return trashAssets(op);
        case ChangeOp::createAlbum:
        case ChangeOp::createFolder: return createCollection(op);
        case ChangeOp::albumAdd:
        case ChangeOp::albumRemove: return changeAlbumMembers(op);
        case ChangeOp::albumTitle:
        case ChangeOp::folderTitle: return retitleCollection(op);
        case ChangeOp::folderAdd: return moveIntoFolder(op);
        case ChangeOp::deleteAlbums:
        case ChangeOp::deleteFolders: return deleteCollections(op);
    }
    return okStatus();
}

// Copies the asset's files into originals/ and adds its row and its resources.
Status ChangeTransaction::createAsset(const CreationOp& cr) {
    std::int64_t size = 0;
    auto stored = copyIntoOriginals(originalsFd, cr.file, size);
    if (!stored) return stored.error();
    // Noted straight after the copy, so any later failure, even in another op of the change, gets
    // the file removed.
    copied.push_back(*stored);
    MediaSubtypes subtypes = cr.subtypes;
    // These two flags follow from what was recorded and are added to the mask, so a mask given to
    // setMediaSubtypes cannot lose them: a paired video among the extra resources gives photoLive,
    // and a burst identifier gives photoBurst.
    bool hasPairedVideo = false;
    for (const auto& extra : cr.extraResources)
        if (extra.type == ResourceType::pairedVideo) hasPairedVideo = true;
    if (hasPairedVideo) subtypes |= media_subtype::photoLive;
    if (cr.burstIdentifier) subtypes |= media_subtype::photoBurst;
    Statement ins = c.prepare(
        "INSERT INTO assets (uuid, media_type, subtypes, creation_date, modification_date, added_date, "
        "favorite, hidden, source_type, pixel_width, pixel_height, duration, latitude, longitude, burst_id, "
        "burst_representative) VALUES (?1, ?2, ?3, ?4, ?5, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
    ins.bind(1, cr.uuid);
    ins.bind(2, cr.metadata.mediaType);
    ins.bind(3, static_cast<std::int64_t>(subtypes));
    ins.bind(4, cr.creationDate);
    // Parameter 5 fills both modification_date and added_date, so the two are equal for a new
    // asset.
    ins.bind(5, now);
    ins.bind(6, cr.favorite);
    ins.bind(7, cr.hidden);
    ins.bind(8, static_cast<std::int64_t>(cr.sourceType));
    ins.bind(9, cr.metadata.pixelWidth);
    ins.bind(10, cr.metadata.pixelHeight);
    ins.bind(11, cr.metadata.duration);
    ins.bind(12, cr.location ? std::optional<double>(cr.location->latitude) : std::nullopt);
    ins.bind(13, cr.location ? std::optional<double>(cr.location->longitude) : std::nullopt);
    ins.bind(14, cr.burstIdentifier);
    ins.bind(15, cr.burstRepresentative);
    if (ins.run() != SQLITE_DONE) return dbFail();
    // Must be read before any resource is inserted, because each insert on this connection
    // replaces the last row id.
    const std::int64_t assetRow = sqlite3_last_insert_rowid(c.handle());
    Statement res = c.prepare(
        "INSERT INTO resources (asset_id, position, type, original_filename, filename, uti, data_size, "
        "stored_name) VALUES (?1, ?2, ?3, ?4, ?4, ?5, ?6, ?7)");
    auto addResource = [&](int position, ResourceType type, const std::string& name, const std::string& uti,
                           std::int64_t bytes, const std::string& storedName) {
        // The prepared statement is used again for each resource, and SQLite accepts new bindings
        // only after a reset.
        res.reset();
        res.bind(1, assetRow);
        res.bind(2, position);
        res.bind(3, static_cast<int>(type));
        res.bind(4, name);
        res.bind(5, uti);
        res.bind(6, bytes);
        res.bind(7, storedName);
        return res.run() == SQLITE_DONE;
    };
    const ResourceType mainType =
        cr.metadata.mediaType == media_type::video ? ResourceType::video : ResourceType::photo;
    const std::string uti = cr.metadata.uniformTypeIdentifier.empty() ? std::string("public.data")
                                                                      : cr.metadata.uniformTypeIdentifier;
    if (!addResource(0, mainType, cr.originalFilename, uti, size, *stored)) return dbFail();
    // The main file holds position 0 and the extra ones follow in the order they were added, so
    // two extras get 1 and 2.
    int position = 1;
    for (const auto& extra : cr.extraResources) {
        std::int64_t extraSize = 0;
        auto extraStored = copyIntoOriginals(originalsFd, extra.file, extraSize);
        if (!extraStored) return extraStored.error();
        copied.push_back(*extraStored);
        if (!addResource(position++, extra.type, extra.originalFilename, extra.uti, extraSize, *extraStored))
            return dbFail();
    }
    // The mark carries the full identifier with its suffix, the same string as the placeholder.
    // changeAlbumMembers relies on this form when it looks for a new album among the marks.
    marks.insert(ObjectType::asset, assetId(cr.uuid));
    return okStatus();
}

// Sets an asset's favorite mark or its subtypes; shared assets stay as they are.
Status ChangeTransaction::setAssetValue(const ChangeOp& op) {
    Statement q = c.prepare(
        op.kind == ChangeOp::setFavorite
            ? "UPDATE assets SET favorite = ?1, modification_date = max(?2, coalesce(modification_date, 0) + 1) "
              "WHERE uuid = ?3 AND trashed_date IS NULL AND source_type != 2"
            : "UPDATE assets SET subtypes = ?1, modification_date = max(?2, coalesce(modification_date, 0) + 1) "
              "WHERE uuid = ?3 AND trashed_date IS NULL AND source_type != 2");
    // Parameter 1 is the flag or the subtype mask, depending on which statement was prepared;
    // parameters 2 and 3 mean the same in both.
    if (op.kind == ChangeOp::setFavorite) q.bind(1, op.flag);
    else q.bind(1, static_cast<std::int64_t>(op.value));
    q.bind(2, now);
    q.bind(3, op.uuid);
    if (q.run() != SQLITE_DONE) return dbFail();
    // A missing or trashed asset changes no row and so leaves no mark. SQLite counts a matched row
    // even when the new value equals the old one, so marking a favorite as favorite again is still
    // reported as an update.
    if (sqlite3_changes(c.handle()) > 0) marks.update(ObjectType::asset, assetId(op.uuid));
    return okStatus();
}

// Moves live assets to the trash.
Status ChangeTransaction::trashAssets(const ChangeOp& op) {
    for (const auto& identifier : op.identifiers) {
        auto uuid = detail::uuidWithSuffix(identifier, detail::kAssetSuffix);
        if (!uuid) continue;
        auto row = liveAsset(c, *uuid);
        // Also covers an identifier given twice: the first pass sets trashed_date, so the second
        // finds no live asset and the removal is marked once.
        if (!row) continue;
        // One shared asset among the identifiers fails the whole change, including the assets
        // already trashed by this loop.
        if (row->source == source_type::cloudShared) return changeNotAllowedError();
        // Only the date is set. Resources, files and album memberships stay until deleteAssetRows
        // removes them.
        Statement q = c.prepare("UPDATE assets SET trashed_date = ?1 WHERE id = ?2");
        q.bind(1, now);
        q.bind(2, row->id);
        if (q.run() != SQLITE_DONE) return dbFail();
        marks.remove(ObjectType::asset, identifier);
    }
    return okStatus();
}

// Adds a new album or folder at the top level.
Status ChangeTransaction::createCollection(const ChangeOp& op) {
    const bool folder = op.kind == ChangeOp::createFolder;
    const bool shared = !folder && op.flag;
    Statement q = c.prepare(
        "INSERT INTO collections (uuid, kind, title, subtype, modification_date, parent_id, position, "
        "allowed_edits) VALUES (?1, ?2, ?3, ?4, ?5, NULL, ?6, ?7)");
    // Read before the insert, so the new row goes behind everything now at the top level.
    const std::int64_t position = nextPosition(c, std::nullopt);
    q.bind(1, op.uuid);
    q.bind(2, folder ? detail::kKindFolder : detail::kKindAlbum);
    q.bind(3, op.title);
    q.bind(4, folder ? std::int64_t{0}
                     : static_cast<std::int64_t>(shared ? AssetCollectionSubtype::albumCloudShared
                                                        : AssetCollectionSubtype::albumRegular));
    q.bind(5, now);
    q.bind(6, position);
    // With 0 stored, a shared album can later be neither renamed nor deleted, as those steps test
    // these bits.
    q.bind(7, static_cast<std::int64_t>(folder ? kFolderEdits : (shared ? 0 : kAlbumEdits)));
    if (q.run() != SQLITE_DONE) return dbFail();
    if (folder) marks.insert(ObjectType::collectionList, folderId(op.uuid));
    else marks.insert(ObjectType::assetCollection, albumId(op.uuid));
    return okStatus();
}

// Adds assets to an album or removes them from it.
Status ChangeTransaction::changeAlbumMembers(const ChangeOp& op) {
    auto album = collectionByUuid(c, op.uuid);
    if (!album || album->kind != detail::kKindAlbum) return okStatus();  // gone meanwhile
    const bool adding = op.kind == ChangeOp::albumAdd;
    const bool sharedAlbum = album->subtype == static_cast<std::int64_t>(AssetCollectionSubtype::albumCloudShared);
    // A shared album takes assets only from the request that creates it.
    const bool createdHere = marks.inserted[CommitMarks::index(ObjectType::assetCollection)].count(albumId(op.uuid)) > 0;
    if (sharedAlbum && !(adding && createdHere)) return changeNotAllowedError();
    bool changed = false;
    for (const auto& identifier : op.identifiers) {
        auto uuid = detail::uuidWithSuffix(identifier, detail::kAssetSuffix);
        if (!uuid) continue;
        auto asset = liveAsset(c, *uuid);
        if (!asset) continue;
        if (adding) {
            // An asset goes behind the last member: positions 0 to 2 give 3. A row that breaks a
            // uniqueness rule is ignored, not an error, and sqlite3_changes is then 0, so it
            // counts as no change.
            Statement q = c.prepare(
                "INSERT OR IGNORE INTO members (collection_id, asset_id, position) VALUES (?1, ?2, "
                "(SELECT coalesce(max(position), -1) + 1 FROM members WHERE collection_id = ?1))");
            q.bind(1, album->id);
            q.bind(2, asset->id);
            if (q.run() != SQLITE_DONE) return dbFail();
        } else {
            Statement q = c.prepare("DELETE FROM members WHERE collection_id = ?1 AND asset_id = ?2");
            q.bind(1, album->id);
            q.bind(2, asset->id);
            if (q.run() != SQLITE_DONE) return dbFail();
        }
        if (sqlite3_changes(c.handle()) > 0) {
            changed = true;
            // The asset counts as updated too, although only the membership row changed.
            marks.update(ObjectType::asset, identifier);
        }
    }
    // The album is dated and marked once for the whole list, and not at all when no membership
    // changed.
    if (changed) {
        if (!touchCollection(c, album->id, now)) return dbFail();
        marks.update(ObjectType::assetCollection, albumId(op.uuid));
    }
    return okStatus();
}

// Renames an album or a folder.
Status ChangeTransaction::retitleCollection(const ChangeOp& op) {
    const bool folder = op.kind == ChangeOp::folderTitle;
    auto row = collectionByUuid(c, op.uuid);
    if (!row || row->kind != (folder ? detail::kKindFolder : detail::kKindAlbum)) return okStatus();
    // The right is checked again on the stored row, since requireEdit saw only what the request
    // was given.
    if (!(row->edits & editBit(CollectionEditOperation::rename))) return changeNotAllowedError();
    Statement q = c.prepare("UPDATE collections SET title = ?1 WHERE id = ?2");
    q.bind(1, op.title);
    q.bind(2, row->id);
    if (q.run() != SQLITE_DONE || !touchCollection(c, row->id, now)) return dbFail();
    if (folder) marks.update(ObjectType::collectionList, folderId(op.uuid));
    else marks.update(ObjectType::assetCollection, albumId(op.uuid));
    return okStatus();
}

// Moves albums and folders into a folder.
Status ChangeTransaction::moveIntoFolder(const ChangeOp& op) {
    auto folder = collectionByUuid(c, op.uuid);
    if (!folder || folder->kind != detail::kKindFolder) return okStatus();
    bool changed = false;
    for (const auto& identifier : op.identifiers) {
        // The suffix decides what the identifier claims to be, and the row found must be of that
        // same kind. Anything else is passed over.
        std::optional<std::string> uuid = detail::uuidWithSuffix(identifier, detail::kAlbumSuffix);
        int kind = detail::kKindAlbum;
        if (!uuid) {
            uuid = detail::uuidWithSuffix(identifier, detail::kFolderSuffix);
            kind = detail::kKindFolder;
        }
        if (!uuid) continue;
        auto child = collectionByUuid(c, *uuid);
        if (!child || child->kind != kind) continue;
        if (child->subtype == static_cast<std::int64_t>(AssetCollectionSubtype::albumCloudShared))
            return changeNotAllowedError();
        // A child that is already here keeps its position, and nothing is marked for it. A child
        // at the top level has an empty parent, which never equals an id.
        if (child->parent == folder->id) continue;
        // A folder cannot go into itself or into one of its own folders.
        for (std::optional<std::int64_t> up = folder->id; up;) {
            if (*up == child->id) return changeNotAllowedError();
            Statement p = c.prepare("SELECT parent_id FROM collections WHERE id = ?1");
            p.bind(1, *up);
            up = p.step() ? p.optionalInt64(0) : std::nullopt;
        }
        const std::int64_t position = nextPosition(c, folder->id);
        Statement q = c.prepare("UPDATE collections SET parent_id = ?1, position = ?2 WHERE id = ?3");
        q.bind(1, folder->id);
        q.bind(2, position);
        q.bind(3, child->id);
        if (q.run() != SQLITE_DONE) return dbFail();
        changed = true;
        // The folder that loses the child has changed as well, so it gets a new date and a mark. A
        // child from the top level has no such folder.
        if (child->parent) {
            if (auto old = collectionUuidById(c, *child->parent)) {
                if (!touchCollection(c, *child->parent, now)) return dbFail();
                marks.update(ObjectType::collectionList, folderId(*old));
            }
        }
        marks.update(kind == detail::kKindFolder ? ObjectType::collectionList : ObjectType::assetCollection,
                     identifier);
    }
    if (changed) {
        if (!touchCollection(c, folder->id, now)) return dbFail();
        marks.update(ObjectType::collectionList, folderId(op.uuid));
    }
    return okStatus();
}

// Deletes albums or folders with everything inside them.
Status ChangeTransaction::deleteCollections(const ChangeOp& op) {
    const bool folders = op.kind == ChangeOp::deleteFolders;
    for (const auto& identifier : op.identifiers) {
        auto uuid = detail::uuidWithSuffix(identifier, folders ? detail::kFolderSuffix : detail::kAlbumSuffix);
        if (!uuid) {
            // A smart album cannot be deleted, and asking for it fails the change; any other
            // identifier of the wrong form is skipped.
            if (!folders && detail::smartAlbumSubtypeOf(identifier)) return changeNotAllowedError();
            continue;
        }
        auto row = collectionByUuid(c, *uuid);
        // Also skips a collection that is already gone, such as a folder listed after the folder
        // that contained it, or an identifier given twice.
        if (!row || row->kind != (folders ? detail::kKindFolder : detail::kKindAlbum)) continue;
        if (!(row->edits & editBit(CollectionEditOperation::deleteCollection))) return changeNotAllowedError();
        // The collection and everything inside it (for a folder), never the assets.
        std::vector<CollectionRow> doomed{*row};
        // The list grows while it is walked, so each folder found is searched in turn. For folder
        // F with album X and folder G, where G holds album Y, it becomes F, X, G, Y. Indexing is
        // needed because push_back may move the elements and end iterators or references.
        for (std::size_t i = 0; i < doomed.size(); ++i) {
            if (doomed[i].kind != detail::kKindFolder) continue;
            Statement q = c.prepare("SELECT id, kind, subtype, parent_id, allowed_edits, uuid FROM collections WHERE parent_id = ?1");
            q.bind(1, doomed[i].id);
            while (q.step()) {
                doomed.push_back(CollectionRow{q.int64(0), q.integer(1), q.int64(2), q.optionalInt64(3),
                                               static_cast<CollectionEdits>(q.int64(4)), q.text(5)});
            }
        }
        for (const auto& d : doomed) {
            // The memberships go before the collection they belong to. For a folder the first
            // statement normally finds nothing.
            for (const char* sql : {"DELETE FROM members WHERE collection_id = ?1", "DELETE FROM collections WHERE id = ?1"}) {
                Statement q = c.prepare(sql);
                q.bind(1, d.id);
                if (q.run() != SQLITE_DONE) return dbFail();
            }
            // Every collection inside gets its own removal mark, not just the folder that was
            // named.
            if (d.kind == detail::kKindFolder) marks.remove(ObjectType::collectionList, folderId(d.uuid));
            else marks.remove(ObjectType::assetCollection, albumId(d.uuid));
        }
    }
    return okStatus();
}

}  // namespace

// Deletes the rows for good but only collects the stored names in `files`. The caller must run it
// inside a transaction and remove the files after the commit; removed earlier, they would be
// missing for rows that a rollback brings back.
Status Library::Impl::deleteAssetRows(Connection& c, const std::vector<std::int64_t>& ids, std::vector<std::string>& files) {
    for (std::int64_t id : ids) {
        {
            // The names must be read before the resource rows are deleted. The inner block ends
            // the SELECT before those deletes run, and resources without a stored file are left
            // out.
            Statement q = c.prepare("SELECT stored_name FROM resources WHERE asset_id = ?1 AND stored_name IS NOT NULL");
            q.bind(1, id);
            while (q.step()) files.push_back(q.text(0));
        }
        for (const char* sql : {"DELETE FROM resources WHERE asset_id = ?1", "DELETE FROM members WHERE asset_id = ?1",
                                "DELETE FROM assets WHERE id = ?1"}) {
            Statement d = c.prepare(sql);
            d.bind(1, id);
            if (d.run() != SQLITE_DONE) return detail::catalogError(c.lastErrorMessage());
        }
    }
    return okStatus();
}

Status Library::Impl::purgeExpiredTrash(Connection& c, Date now, std::vector<std::string>& files) {
    std::vector<std::int64_t> ids;
    {
        Statement q = c.prepare("SELECT id FROM assets WHERE trashed_date IS NOT NULL AND trashed_date < ?1");
        // Only dates strictly before the limit match, so an asset exactly as old as the retention
        // time stays until a later commit. One trashed in this same transaction carries the
        // current time and is not touched.
        q.bind(1, nanosecondsSinceEpoch(now) - detail::kTrashRetentionNanoseconds);
        while (q.step()) ids.push_back(q.int64(0));
        // step() gives false both at the end and on an error, so failed() tells a complete list
        // from one cut short.
        if (q.failed()) return detail::catalogError(c.lastErrorMessage());
    }
    return deleteAssetRows(c, ids, files);
}

// Applies the recorded ops in order, purges old trash and records the commit, all in one
// transaction. Gives the commit's sequence number, which may be empty, or the first error, after
// which neither the catalog nor originals/ keeps anything of the change.
Result<std::optional<std::int64_t>> Library::Impl::apply(LibraryChanges::State& state) {
    if (state.error) return *state.error;
    Connection* cp = db();
    if (!cp) return detail::damagedCatalogError();
    Connection& c = *cp;

    // The mutex makes the writing threads of this process take turns. BEGIN IMMEDIATE then takes
    // SQLite's write lock at the start, so no other process can write between the checks the steps
    // make and the updates that depend on them.
    std::lock_guard writer(writeMutex);
    if (c.exec("BEGIN IMMEDIATE") != SQLITE_OK) return detail::catalogError(c.lastErrorMessage());

    std::vector<std::string> copied;      // files to remove if the transaction fails
    std::vector<std::string> toRemove;    // files to remove once it has committed
    CommitMarks marks;
    const Date nowDate = now();
    const std::int64_t now = nanosecondsSinceEpoch(nowDate);

    auto fail = [&](Error e) -> Result<std::optional<std::int64_t>> {
        c.exec("ROLLBACK");
        removeStoredFiles(copied);
        return e;
    };
    // The message is read while the argument is built, before fail runs ROLLBACK, which would
    // replace the connection's last error.
    auto dbFail = [&]() { return fail(detail::catalogError(c.lastErrorMessage())); };

    ChangeTransaction transaction{c, marks, copied, now, catalog->originalsFd()};
    for (const ChangeOp& op : state.ops) {
        if (Status s = transaction.apply(state, op); !s) return fail(s.error());
    }

    // Runs after the recorded changes and inside their transaction, so a purge error undoes them
    // as well. Purged assets get no mark here; trashAssets marked their removal when they were
    // trashed.
    if (Status s = purgeExpiredTrash(c, nowDate, toRemove); !s) return fail(s.error());
    auto sequence = recordCommit(c, marks);
    if (!sequence) return fail(sequence.error());
    if (c.exec("COMMIT") != SQLITE_OK) return dbFail();
    // These files belong to purged rows and may go only now. Had the commit failed, the rows would
    // still be there and need them.
    removeStoredFiles(toRemove);
    return *sequence;
}

// ---- performing ----

Status Library::performChangesAndWait(const std::function<void(LibraryChanges&)>& block) {
    if (Status s = impl_->usable(); !s) return s;
    LibraryChanges changes(std::make_unique<LibraryChanges::State>());
    changes.state().impl = impl_.get();
    // Nothing has been applied while the block runs, so an exception from it simply drops the
    // recorded changes. An ErrorException keeps its own error, and other standard exceptions
    // become an internal error with their text.
    try {
        if (block) block(changes);
    } catch (const ErrorException& e) {
        return e.error();
    } catch (const std::exception& e) {
        return makeError(kPhotosErrorDomain, photos_error::internalError, e.what());
    }
    // A deletion is confirmed by the person first (when the program asks); the assets it names are
    // counted once each.
    std::set<std::string> deleting;
    for (const ChangeOp& op : changes.state().ops) {
        if (op.kind == ChangeOp::deleteAssets) deleting.insert(op.identifiers.begin(), op.identifiers.end());
    }
    // Asked before apply takes the write lock, so a slow answer holds up no other writer. The
    // count comes from the recorded identifiers, without a look at the catalog: A, A and B give 2.
    // A change that already holds an error is not worth a question, as apply will refuse it.
    if (!deleting.empty() && !changes.state().error) {
        if (auto refused = impl_->confirmDeletion(deleting.size())) return *refused;
    }
    auto sequence = impl_->apply(changes.state());
    if (!sequence) return sequence.error();
    // Runs after apply has returned and released the write mutex. Without a sequence number there
    // is no commit to announce, and the change still counts as successful.
    if (*sequence) impl_->didCommit(**sequence);
    return okStatus();
}

// Returns at once. On the library thread the block, the commit and the completion follow each
// other in one task, so the completion sees the change already committed or failed. Both functions
// are moved into the task, so whatever they refer to must live until it has run.
void Library::performChanges(std::function<void(LibraryChanges&)> block, std::function<void(Status)> completion) {
    Library* self = this;
    impl_->libraryThread->post([self, block = std::move(block), completion = std::move(completion)] {
        Status s = self->performChangesAndWait(block);
        if (completion) completion(s);
    });
}

}  // namespace platform::photos
