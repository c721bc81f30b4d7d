/*
 * Provides the basic values of the two-pane window: what a pane shows, what a row holds, and the
 * text forms in which locations are stored and drags are carried. save writes a pane's location to
 * the settings as a type and a value, and saved reads it back, checking a local folder again
 * because it may have gone in the meantime. ManagerFolderAccess ties access to a local folder to
 * the lifetime of an object. ManagerTransferPayload turns a drag into JSON and back, and the hash
 * at the end covers the fields of a row.
 */
#include "app/twinfold/manager_item.hpp"

#include <sys/stat.h>

#include "app/library/photo_collection_tree.hpp"
#include "app/twinfold/twinfold_environment.hpp"
#include "app/twinfold/twinfold_texts.hpp"
#include "platform/core/json.hpp"
#include "platform/core/localization.hpp"

namespace quillmere {

namespace fs = std::filesystem;
namespace photos = platform::photos;

// These texts are stored data: they end the settings keys made by storageKey and travel in the
// drag payload. Changing one loses that pane's saved location, and managerPaneSideFromRawValue has
// to change with it.
std::string_view rawValue(ManagerPaneSide side) { return side == ManagerPaneSide::left ? "left" : "right"; }

std::optional<ManagerPaneSide> managerPaneSideFromRawValue(std::string_view text) {
    if (text == "left") return ManagerPaneSide::left;
    if (text == "right") return ManagerPaneSide::right;
    return std::nullopt;
}

ManagerLocation ManagerLocation::local(const fs::path& directory) {
    // Works on the text alone and resolves no links. "/a/b/../c/" becomes "/a/c/" and, once the
    // slash is cut, "/a/c", so two spellings of a path compare equal as locations. The length test
    // in the loop keeps "/" itself.
    std::string text = directory.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    // An empty path ends up as the root directory.
    if (text.empty()) text = "/";
    return ManagerLocation(fs::path(text));
}

std::optional<std::string> ManagerLocation::albumIdentifier() const {
    const PhotoFolder* folder = photoFolder();
    // photoFolder() is null for a local location, so that test has to come before the one on the
    // kind.
    if (!folder || folder->kind() != PhotoFolder::Kind::album) return std::nullopt;
    return folder->localIdentifier();
}

ManagerLocation ManagerLocation::defaultLocation(const TwinfoldEnvironment& env) {
    // The tree is read only once access is granted; without access, or with no albums in it, the
    // pane starts at the albums root.
    if (env.photosAccessGranted()) {
        const auto tree = PhotoCollectionTree::load(*env.library);
        const auto children = tree.children(PhotoFolder::albums());
        if (!children.empty()) return photos(children.front().folder);
    }
    return photos(PhotoFolder::albums());
}

std::string ManagerLocation::storageKey(ManagerPaneSide side) {
    return "twinfold.location." + std::string(rawValue(side));
}

void ManagerLocation::save(const ManagerLocation& location, ManagerPaneSide side, platform::SettingsStore& settings) {
    platform::SettingsStore::Value value = platform::SettingsStore::Value::object();
    if (const auto* url = location.localURL()) {
        value["type"] = "local";
        value["value"] = url->string();
    } else {
        value["type"] = "photos";
        // A location holds either a path or a Photos folder, so the pointer is not null in this
        // branch.
        value["value"] = location.photoFolder()->itemIdentifier();
    }
    // A failed write keeps the value for this run; nothing a pane could do about it.
    (void)settings.setValue(storageKey(side), std::move(value));
}

std::optional<ManagerLocation> ManagerLocation::saved(ManagerPaneSide side, const platform::SettingsStore& settings) {
    const auto stored = settings.value(storageKey(side));
    // A missing, malformed or outdated value reads as nothing saved and not as an error.
    if (!stored || !stored->is_object()) return std::nullopt;
    const auto type = stored->find("type");
    const auto value = stored->find("value");
    if (type == stored->end() || value == stored->end() || !type->is_string() || !value->is_string()) {
        return std::nullopt;
    }
    const std::string text = value->get<std::string>();
    if (*type == "photos") {
        // The identifier is only parsed here, not looked up. An album deleted since then still
        // comes back as a location, and title shows its identifier.
        auto folder = parseFolderIdentifier(text);
        if (!folder) return std::nullopt;
        return photos(std::move(*folder));
    }
    if (*type == "local") {
        if (text.empty() || text.front() != '/') return std::nullopt;
        struct stat st;
        // The folder must exist at this moment. stat follows links, so a link to a directory is
        // accepted.
        if (::stat(text.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
        return local(text);
    }
    return std::nullopt;
}

std::string ManagerLocation::title(photos::Library& library) const {
    if (const auto* url = localURL()) return url->string();
    const PhotoFolder& folder = *photoFolder();
    switch (folder.kind()) {
        case PhotoFolder::Kind::album: {
            const std::string id = *folder.localIdentifier();
            const auto album = library.fetchAssetCollections(std::vector<std::string>{id}).first();
            // The bare identifier stands in when the album is not found or has no title.
            const std::string name = album && album->localizedTitle ? *album->localizedTitle : id;
            return localizedFormat("Album › %@", {name});
        }
        case PhotoFolder::Kind::albumFolder: {
            const std::string id = *folder.localIdentifier();
            const auto list = library.fetchCollectionLists(std::vector<std::string>{id}).first();
            const std::string name = list && list->localizedTitle ? *list->localizedTitle : id;
            return localizedFormat("Složka › %@", {name});
        }
        case PhotoFolder::Kind::library: return platform::localized("Fotky › Kompletní knihovna");
        case PhotoFolder::Kind::albums: return platform::localized("Fotky › Alba");
        case PhotoFolder::Kind::favorites: return platform::localized("Fotky › Oblíbené");
        case PhotoFolder::Kind::recent: return platform::localized("Fotky › Nedávno přidané");
        default: return platform::localized("Knihovna Fotek");
    }
}

// The pointer leads into this item, so it is valid only while the item lives and its kind is not
// replaced. The same holds for photoAsset and localURL.
const PhotoFolder* ManagerItem::photoFolder() const {
    const auto* k = std::get_if<PhotoFolderKind>(&kind);
    return k ? &k->folder : nullptr;
}

const ManagerItem::PhotoAssetKind* ManagerItem::photoAsset() const { return std::get_if<PhotoAssetKind>(&kind); }

const fs::path* ManagerItem::localURL() const {
    if (const auto* d = std::get_if<LocalDirectoryKind>(&kind)) return &d->url;
    if (const auto* f = std::get_if<LocalFileKind>(&kind)) return &f->url;
    return nullptr;
}

bool managerItemsEqual(const std::vector<ManagerItem>& a, const std::vector<ManagerItem>& b) { return a == b; }

std::optional<ManagerColor> displayColor(FinderFolderColor color) {
    switch (color.value()) {
        case FinderFolderColor::gray: return ManagerColor{142, 142, 147};
        case FinderFolderColor::green: return ManagerColor{52, 199, 89};
        case FinderFolderColor::purple: return ManagerColor{175, 82, 222};
        case FinderFolderColor::blue: return ManagerColor{0, 122, 255};
        case FinderFolderColor::yellow: return ManagerColor{255, 204, 0};
        case FinderFolderColor::red: return ManagerColor{255, 59, 48};
        case FinderFolderColor::orange: return ManagerColor{255, 149, 0};
        case FinderFolderColor::clear: return std::nullopt;
    }
    // Catches a value that none of the cases names; it gets no colour, like clear.
    return std::nullopt;
}

ManagerFolderAccess::ManagerFolderAccess(const ManagerLocation& location, const TwinfoldEnvironment& env) {
    if (const auto* url = location.localURL()) {
        // When access is not granted nothing is kept, and the destructor then makes no stop call.
        // Starts and stops stay paired this way.
        if (env.startAccess(*url)) {
            scopedURL_ = *url;
            // A copy of the function, so the destructor does not need env to be alive.
            stop_ = env.stopAccess;
        }
    }
}

ManagerFolderAccess::~ManagerFolderAccess() {
    if (scopedURL_ && stop_) stop_(*scopedURL_);
}

std::string ManagerTransferPayload::encode() const {
    platform::Json json = platform::Json::object();
    json["source"] = std::string(rawValue(source));
    json["ids"] = ids;
    return platform::jsonDump(json);
}

// Reads the two keys that encode writes. The first id that is not a text fails the whole payload,
// while an empty array gives a payload without rows. The ids are not matched against the rows of a
// pane here.
platform::Result<ManagerTransferPayload> ManagerTransferPayload::decode(std::string_view text) {
    auto json = platform::jsonParse(text);
    if (!json) return json.error();
    auto reader = platform::JsonObjectReader::make(*json);
    if (!reader) return reader.error();
    auto source = reader->string("source");
    if (!source) return source.error();
    auto side = managerPaneSideFromRawValue(*source);
    // A text other than left or right is an error, so a payload does not fall back to the default
    // side.
    if (!side) return platform::decodingDataCorrupted("Cannot initialize ManagerPaneSide from invalid value " + *source);
    const platform::Json* ids = reader->find("ids");
    if (!ids) return platform::decodingKeyNotFound("ids");
    if (!ids->is_array()) return platform::decodingTypeMismatch("ids is not an array");
    ManagerTransferPayload payload;
    payload.source = *side;
    for (const auto& id : *ids) {
        if (!id.is_string()) return platform::decodingTypeMismatch("ids holds a value that is not a text");
        payload.ids.push_back(id.get<std::string>());
    }
    return payload;
}

}  // namespace quillmere

namespace {
inline void combine(std::size_t& seed, std::size_t value) {
    // Shifting the running seed makes the result depend on the order of the calls, so exchanging
    // the texts of two fields generally changes the hash.
    seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}
}  // namespace

std::size_t std::hash<quillmere::ManagerItem>::operator()(const quillmere::ManagerItem& item) const noexcept {
    std::size_t seed = 0;
    std::hash<std::string> text;
    combine(seed, text(item.id));
    combine(seed, text(item.name));
    combine(seed, text(item.detail));
    // Presence goes in ahead of the value to keep an absent size apart from a size of 0: the first
    // mixes in 0 alone, the second mixes in 1 and then the hash of 0. The date and the folder
    // colour follow the same pattern.
    combine(seed, item.byteSize.has_value());
    if (item.byteSize) combine(seed, std::hash<std::int64_t>{}(*item.byteSize));
    combine(seed, item.modifiedDate.has_value());
    if (item.modifiedDate) combine(seed, std::hash<std::int64_t>{}(item.modifiedDate->time_since_epoch().count()));
    combine(seed, text(item.icon));
    combine(seed, item.isDirectory);
    combine(seed, item.folderColor.has_value());
    if (item.folderColor) combine(seed, text(std::string(item.folderColor->rawValue())));
    // The index separates rows whose contents agree: a directory and a file with the same path mix
    // in 2 and 3. Reordering the variant's cases would change the hashes.
    combine(seed, item.kind.index());
    std::visit(
        [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            // The branches must be chosen at compile time because the Photos kinds have no url
            // member. The last branch serves both local kinds, and a new kind without a url would
            // not compile there.
            if constexpr (std::is_same_v<K, quillmere::ManagerItem::PhotoFolderKind>) {
                combine(seed, std::hash<quillmere::PhotoFolder>{}(k.folder));
            } else if constexpr (std::is_same_v<K, quillmere::ManagerItem::PhotoAssetKind>) {
                combine(seed, text(k.localID));
                combine(seed, k.isVideo);
            } else {
                combine(seed, text(k.url.string()));
            }
        },
        item.kind);
    return seed;
}
