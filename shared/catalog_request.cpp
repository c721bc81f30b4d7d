/*
 * Turns a CatalogRequest into JSON text and back, and sorts requests into work classes. Encoding
 * visits the variant, lets the matching `fields` overload build the inner object and stores it
 * under the case name. Decoding finds the one case name among the keys and hands its index to
 * readCase, which fills the struct for that index. The index is the only link between the name
 * table, the switch in readCase and the order of the variant's alternatives, so the three must
 * change together. The keys written by `fields` must also stay spelled as readCase reads them.
 */
#include "shared/catalog_request.hpp"

#include <array>
#include <type_traits>

namespace quillmere {

namespace {

using platform::Json;
using platform::JsonObjectReader;
using platform::Result;
using namespace catalog_request;

// Indexed by the variant's alternative index.
constexpr std::array<std::string_view, std::variant_size_v<CatalogRequest>> kCaseNames{
    "page", "changes", "item", "setFolderColor", "setFolderTags",
    "createFolder", "renameFolder", "moveAsset", "original", "thumbnail",
};

// An absent value leaves its key out of the object instead of writing null. Bytes take the
// jsonBytes route, to match the byte readers used in readCase; other types are assigned as they
// are.
template <typename T>
void putOptional(Json& json, const char* key, const std::optional<T>& value) {
    if (!value) return;
    if constexpr (std::is_same_v<T, platform::Bytes>) {
        json[key] = platform::jsonBytes(*value);
    } else {
        json[key] = *value;
    }
}

Json fields(const Page& r) {
    Json j = Json::object();
    j["folder"] = r.folder;
    // Written even when 0, because readCase reads it with the plain integer reader and not an
    // optional one.
    j["offset"] = r.offset;
    putOptional(j, "anchor", r.anchor);
    return j;
}
Json fields(const Changes& r) {
    Json j = Json::object();
    j["folder"] = r.folder;
    j["anchor"] = r.anchor;
    return j;
}
Json fields(const Item& r) {
    Json j = Json::object();
    j["identifier"] = r.identifier;
    return j;
}
Json fields(const SetFolderColor& r) {
    Json j = Json::object();
    j["identifier"] = r.identifier;
    // The colour travels as its raw text, such as "gray", so the numeric order of the enum does
    // not show in the JSON.
    j["color"] = std::string(r.color.rawValue());
    return j;
}
Json fields(const SetFolderTags& r) {
    Json j = Json::object();
    j["identifier"] = r.identifier;
    putOptional(j, "data", r.data);
    putOptional(j, "metadataVersion", r.metadataVersion);
    return j;
}
Json fields(const CreateFolder& r) {
    Json j = Json::object();
    j["requestID"] = r.requestID;
    j["parent"] = r.parent;
    j["name"] = r.name;
    return j;
}
Json fields(const RenameFolder& r) {
    Json j = Json::object();
    j["identifier"] = r.identifier;
    j["name"] = r.name;
    putOptional(j, "tags", r.tags);
    return j;
}
Json fields(const MoveAsset& r) {
    Json j = Json::object();
    j["identifier"] = r.identifier;
    j["parent"] = r.parent;
    j["filename"] = r.filename;
    // This version is not optional, unlike the one in SetFolderTags, so it is converted directly
    // and its key is present even for empty bytes.
    j["metadataVersion"] = platform::jsonBytes(r.metadataVersion);
    return j;
}
Json fields(const Original& r) {
    Json j = Json::object();
    j["identifier"] = r.identifier;
    putOptional(j, "contentVersion", r.contentVersion);
    return j;
}
Json fields(const Thumbnail& r) {
    Json j = Json::object();
    j["identifier"] = r.identifier;
    j["width"] = r.width;
    j["height"] = r.height;
    return j;
}

// Moves a read value into a field, or leaves the error in `failure`.
template <typename T, typename F>
bool take(Result<T> result, F& field, std::optional<platform::Error>& failure) {
    if (!result) {
        failure = result.error();
        return false;
    }
    // `result` is taken by value, so its content can be moved out without touching anything the
    // caller holds.
    field = std::move(*result);
    return true;
}

// Fills the struct for case `index` from the inner object. The takes are chained with &&, so
// reading stops at the first field that fails and that field's error is the one returned. With
// both "folder" and "offset" bad in a page, only the error for "folder" is reported.
Result<CatalogRequest> readCase(std::size_t index, const JsonObjectReader& in) {
    std::optional<platform::Error> e;
    switch (index) {
        case 0: {
            Page r;
            if (take(in.string("folder"), r.folder, e) && take(in.integer("offset"), r.offset, e) &&
                take(in.optionalString("anchor"), r.anchor, e)) {
                return CatalogRequest(std::move(r));
            }
            break;
        }
        case 1: {
            Changes r;
            if (take(in.string("folder"), r.folder, e) && take(in.string("anchor"), r.anchor, e)) {
                return CatalogRequest(std::move(r));
            }
            break;
        }
        case 2: {
            Item r;
            if (take(in.string("identifier"), r.identifier, e)) return CatalogRequest(std::move(r));
            break;
        }
        case 3: {
            SetFolderColor r;
            // Read into a local text first, because a well-formed string can still name no colour,
            // and that needs an error of its own which take does not produce.
            std::string color;
            if (take(in.string("identifier"), r.identifier, e) && take(in.string("color"), color, e)) {
                auto parsed = FinderFolderColor::fromRawValue(color);
                if (!parsed) {
                    return platform::decodingDataCorrupted("Cannot initialize FinderFolderColor from invalid String value " +
                                                           color);
                }
                r.color = *parsed;
                return CatalogRequest(std::move(r));
            }
            break;
        }
        case 4: {
            SetFolderTags r;
            if (take(in.string("identifier"), r.identifier, e) && take(in.optionalBytes("data"), r.data, e) &&
                take(in.optionalBytes("metadataVersion"), r.metadataVersion, e)) {
                return CatalogRequest(std::move(r));
            }
            break;
        }
        case 5: {
            CreateFolder r;
            if (take(in.string("requestID"), r.requestID, e) && take(in.string("parent"), r.parent, e) &&
                take(in.string("name"), r.name, e)) {
                return CatalogRequest(std::move(r));
            }
            break;
        }
        case 6: {
            RenameFolder r;
            if (take(in.string("identifier"), r.identifier, e) && take(in.string("name"), r.name, e) &&
                take(in.optionalBytes("tags"), r.tags, e)) {
                return CatalogRequest(std::move(r));
            }
            break;
        }
        case 7: {
            MoveAsset r;
            if (take(in.string("identifier"), r.identifier, e) && take(in.string("parent"), r.parent, e) &&
                take(in.string("filename"), r.filename, e) && take(in.bytes("metadataVersion"), r.metadataVersion, e)) {
                return CatalogRequest(std::move(r));
            }
            break;
        }
        case 8: {
            Original r;
            if (take(in.string("identifier"), r.identifier, e) &&
                take(in.optionalBytes("contentVersion"), r.contentVersion, e)) {
                return CatalogRequest(std::move(r));
            }
            break;
        }
        case 9: {
            Thumbnail r;
            if (take(in.string("identifier"), r.identifier, e) && take(in.integer("width"), r.width, e) &&
                take(in.integer("height"), r.height, e)) {
                return CatalogRequest(std::move(r));
            }
            break;
        }
        // catalogRequestFromJson passes only indexes of the name table, 0 to 9, so this answers an
        // index that has a name but no case above.
        default:
            return platform::decodingDataCorrupted("Unknown request case.");
    }
    // A case reaches its break only after a failed take, which has set `e`. A new case must keep
    // to this, since dereferencing an empty optional is undefined.
    return *e;
}

}  // namespace

// The view points at a string literal, so it stays valid after the request is gone.
std::string_view caseName(const CatalogRequest& request) { return kCaseNames[request.index()]; }

// The branch is picked at compile time from the alternative's type. The last branch takes every
// type not named before it, so a new alternative counts as a mutation, and is held to canStart's
// limit for those, until it is listed here.
CatalogWorkClass workClass(const CatalogRequest& request) {
    return std::visit(
        [](const auto& r) -> CatalogWorkClass {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, Page> || std::is_same_v<T, Changes> || std::is_same_v<T, Item>) {
                return CatalogWorkClass::metadata;
            } else if constexpr (std::is_same_v<T, Original> || std::is_same_v<T, Thumbnail>) {
                return CatalogWorkClass::transfer;
            } else {
                return CatalogWorkClass::mutation;
            }
        },
        request);
}

Json toJson(const CatalogRequest& request) {
    Json json = Json::object();
    // Overload resolution picks `fields`, so an alternative without an overload does not compile.
    // An Item with identifier "a" becomes {"item":{"identifier":"a"}}.
    json[std::string(caseName(request))] = std::visit([](const auto& r) { return fields(r); }, request);
    return json;
}

Result<CatalogRequest> catalogRequestFromJson(const Json& json) {
    auto top = JsonObjectReader::make(json);
    if (!top) return top.error();
    // Keys that are not case names do not count; a null value still names its case.
    std::optional<std::size_t> found;
    // The loop runs through all names instead of stopping at the first hit, so that a second case
    // name is noticed. {"item":{},"x":1} counts 1 and goes on, while {} counts 0 and
    // {"item":{},"page":{}} counts 2, and both are refused. `found` is used only when the count is
    // 1.
    std::size_t count = 0;
    for (std::size_t i = 0; i < kCaseNames.size(); ++i) {
        if (json.contains(std::string(kCaseNames[i]))) {
            found = i;
            ++count;
        }
    }
    if (count != 1) return platform::decodingTypeMismatch("Invalid number of keys found, expected one.");
    auto inner = JsonObjectReader::make(json.at(std::string(kCaseNames[*found])));
    if (!inner) return inner.error();
    return readCase(*found, *inner);
}

std::string encodeCatalogRequest(const CatalogRequest& request) { return platform::jsonDump(toJson(request)); }

// Text that does not parse returns the parser's error; parsed JSON of the wrong shape returns the
// error from catalogRequestFromJson.
Result<CatalogRequest> decodeCatalogRequest(std::string_view text) {
    auto json = platform::jsonParse(text);
    if (!json) return json.error();
    return catalogRequestFromJson(*json);
}

}  // namespace quillmere
