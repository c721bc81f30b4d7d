#pragma once
// Change tokens and the persistent change history.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/base64.hpp"
#include "platform/core/result.hpp"
#include "platform/photos/photo_types.hpp"

namespace platform::photos {

// An opaque position in a library's history: the library's identity and a commit sequence number.
class ChangeToken {
public:
    ChangeToken() = default;
    ChangeToken(std::string libraryIdentifier, std::int64_t sequence)
        : libraryIdentifier_(std::move(libraryIdentifier)), sequence_(sequence) {}

    // The versioned byte form, for storing the token.
    platform::Bytes encode() const;
    // Reads the byte form; fails with a decoding error on foreign, damaged or newer-version bytes.
    static Result<ChangeToken> decode(const platform::Bytes& bytes);

    const std::string& libraryIdentifier() const { return libraryIdentifier_; }
    std::int64_t sequence() const { return sequence_; }
    bool operator==(const ChangeToken&) const = default;

private:
    std::string libraryIdentifier_;  // upper-case UUID text
    std::int64_t sequence_ = 0;
};

// What one commit did to the objects of one type; an identifier is in at most one of the three lists.
struct ChangeDetails {
    std::vector<std::string> insertedLocalIdentifiers;
    std::vector<std::string> updatedLocalIdentifiers;
    std::vector<std::string> deletedLocalIdentifiers;
    bool operator==(const ChangeDetails&) const = default;
};

// One commit of the history.
struct PersistentChange {
    ChangeToken changeToken;  // the token right after this commit
    ChangeDetails assets;
    ChangeDetails assetCollections;
    ChangeDetails collectionLists;

    const ChangeDetails& changeDetails(ObjectType type) const {
        switch (type) {
            case ObjectType::asset: return assets;
            case ObjectType::assetCollection: return assetCollections;
            case ObjectType::collectionList: return collectionLists;
        }
        return assets;
    }
    bool operator==(const PersistentChange&) const = default;
};

// What a change observer is told: the library's token after the change(s) it reports.
struct LibraryChange {
    ChangeToken changeToken;
};

}  // namespace platform::photos
