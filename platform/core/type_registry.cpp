/*
 * Answers questions about file types from one fixed table: the details of an identifier, the type
 * of an extension, and whether one type descends from another. Two indexes are built from the
 * table on first use, one holding pointers into it and the other mapping extensions to
 * identifiers. An unknown identifier is treated as public.data, so typeInfo gives its callers a
 * non-null pointer, while an unknown extension gives no result. The table and indexes are constant
 * once built and can be read from several threads.
 */
#include "platform/core/type_registry.hpp"

#include <map>
#include <set>

namespace platform {

namespace {

// Each row holds identifier, extensions, MIME type and parents. A parent must have a row of its
// own, because typeInfo would resolve a missing one to public.data. Extensions are written in
// lower case to match the lookup. The vector does not change after construction, which keeps the
// pointers in byIdentifier valid.
const std::vector<UTTypeInfo>& allTypes() {
    static const std::vector<UTTypeInfo> types = {
        {"public.item", {}, "", {}},
        {"public.content", {}, "", {"public.item"}},
        {"public.data", {}, "application/octet-stream", {"public.item"}},
        {"public.directory", {}, "", {"public.item"}},
        {"public.folder", {}, "", {"public.directory"}},

        {"public.image", {}, "", {"public.data", "public.content"}},
        {"public.jpeg", {"jpeg", "jpg", "jpe"}, "image/jpeg", {"public.image"}},
        {"public.png", {"png"}, "image/png", {"public.image"}},
        {"public.heif-standard", {}, "", {"public.image"}},
        {"public.heic", {"heic"}, "image/heic", {"public.heif-standard"}},
        {"public.heif", {"heif", "hif"}, "image/heif", {"public.heif-standard"}},
        {"public.tiff", {"tiff", "tif"}, "image/tiff", {"public.image"}},
        {"com.compuserve.gif", {"gif"}, "image/gif", {"public.image"}},
        {"org.webmproject.webp", {"webp"}, "image/webp", {"public.image"}},

        {"public.camera-raw-image", {}, "", {"public.image"}},
        {"com.adobe.raw-image", {"dng"}, "image/x-adobe-dng", {"public.camera-raw-image"}},
        {"com.canon.cr2-raw-image", {"cr2"}, "image/x-canon-cr2", {"public.camera-raw-image"}},
        {"com.canon.cr3-raw-image", {"cr3"}, "image/x-canon-cr3", {"public.camera-raw-image"}},
        {"com.canon.crw-raw-image", {"crw"}, "image/x-canon-crw", {"public.camera-raw-image"}},
        {"com.nikon.raw-image", {"nef"}, "image/x-nikon-nef", {"public.camera-raw-image"}},
        {"com.nikon.nrw-raw-image", {"nrw"}, "image/x-nikon-nrw", {"public.camera-raw-image"}},
        {"com.sony.arw-raw-image", {"arw"}, "image/x-sony-arw", {"public.camera-raw-image"}},
        {"com.fuji.raw-image", {"raf"}, "image/x-fuji-raf", {"public.camera-raw-image"}},
        {"com.olympus.raw-image", {"orf"}, "image/x-olympus-orf", {"public.camera-raw-image"}},
        {"com.panasonic.rw2-raw-image", {"rw2"}, "image/x-panasonic-rw2", {"public.camera-raw-image"}},
        {"com.pentax.raw-image", {"pef"}, "image/x-pentax-pef", {"public.camera-raw-image"}},

        {"public.audiovisual-content", {}, "", {"public.data", "public.content"}},
        {"public.movie", {}, "", {"public.audiovisual-content"}},
        {"public.video", {}, "", {"public.movie"}},
        {"public.mpeg-4", {"mp4", "mpeg4"}, "video/mp4", {"public.movie"}},
        {"com.apple.quicktime-movie", {"mov", "qt"}, "video/quicktime", {"public.movie"}},
        {"public.avi", {"avi", "vfw"}, "video/avi", {"public.movie"}},
        {"public.audio", {}, "", {"public.audiovisual-content"}},
        {"public.mp3", {"mp3"}, "audio/mpeg", {"public.audio"}},
        // An MPEG-4 file of sound only: kept apart from public.mpeg-4 so that it is never taken for a movie.
        {"public.mpeg-4-audio", {"m4a"}, "audio/mp4", {"public.audio"}},
        {"com.microsoft.waveform-audio", {"wav", "wave"}, "audio/vnd.wave", {"public.audio"}},
    };
    return types;
}

// The transparent comparator lets a string_view be looked up without building a std::string.
const std::map<std::string, const UTTypeInfo*, std::less<>>& byIdentifier() {
    static const auto map = [] {
        std::map<std::string, const UTTypeInfo*, std::less<>> m;
        for (const auto& t : allTypes()) m.emplace(t.identifier, &t);
        return m;
    }();
    return map;
}

// Changes only A to Z and leaves other bytes as they are, so the result does not depend on the C
// locale.
std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

const std::map<std::string, std::string, std::less<>>& byExtension() {
    static const auto map = [] {
        std::map<std::string, std::string, std::less<>> m;
        for (const auto& t : allTypes()) {
            for (const auto& e : t.extensions) m.emplace(e, t.identifier);  // the first registered wins
        }
        return m;
    }();
    return map;
}

}  // namespace

const UTTypeInfo* typeInfo(std::string_view identifier) {
    const auto& map = byIdentifier();
    auto it = map.find(identifier);
    // The fallback relies on the table having a public.data row; without it the dereference below
    // would be invalid.
    if (it == map.end()) it = map.find(std::string_view("public.data"));
    return it->second;
}

// "public.jpeg" gives "jpeg". Abstract types such as public.image have no extension, and neither
// does public.data, so an unknown identifier gives nothing.
std::optional<std::string> preferredFilenameExtension(std::string_view identifier) {
    const UTTypeInfo* info = typeInfo(identifier);
    if (info->extensions.empty()) return std::nullopt;
    return info->extensions.front();
}

// An unknown identifier gets "application/octet-stream" from public.data, so an absent result
// means a registered type without a MIME type.
std::optional<std::string> preferredMimeType(std::string_view identifier) {
    const UTTypeInfo* info = typeInfo(identifier);
    if (info->mimeType.empty()) return std::nullopt;
    return info->mimeType;
}

std::optional<std::string> typeForFilenameExtension(std::string_view extension) {
    // One leading dot is accepted: ".JPG" is cut to "JPG", lowered to "jpg" and found as
    // public.jpeg.
    if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
    const auto& map = byExtension();
    auto it = map.find(lowerAscii(extension));
    if (it == map.end()) return std::nullopt;
    return it->second;
}

bool typeConforms(std::string_view identifier, std::string_view parent) {
    // Compared before any lookup, so that even an unregistered identifier conforms to itself.
    if (identifier == parent) return true;
    // The walk starts from the registered type (public.data for an unknown one).
    std::vector<const UTTypeInfo*> pending = {typeInfo(identifier)};
    // Parents can share ancestors: public.image reaches public.item through both public.data and
    // public.content. The set keeps a type from being expanded twice and would also end a cycle.
    // Its views point into the static table.
    std::set<std::string_view> seen;
    while (!pending.empty()) {
        const UTTypeInfo* t = pending.back();
        pending.pop_back();
        if (t->identifier == parent) return true;
        if (!seen.insert(t->identifier).second) continue;
        // Parents are taken from the back, so the last one listed is followed first. For
        // public.png against public.data the walk visits public.image, public.content and
        // public.item before it reaches public.data.
        for (const auto& p : t->conformsTo) pending.push_back(typeInfo(p));
    }
    return false;
}

}  // namespace platform
