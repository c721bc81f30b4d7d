#pragma once
// The version digests that a sender of the catalog protocol sends back were computed from a record
// that crossed the bridge as JSON, whose dates are doubles and may lose the last nanoseconds. A
// version is therefore current when it matches the record either as the server holds it or as it
// reached the sender.
#include "shared/catalog_record.hpp"

namespace quillmere {

// The record as the other program decodes it.
inline CatalogRecord transmittedRecord(const CatalogRecord& record) {
    auto decoded = decodeCatalogRecord(encodeCatalogRecord(record));
    return decoded ? *decoded : record;
}

inline bool isCurrentContentVersion(const platform::Bytes& version, const CatalogRecord& record) {
    return version == record.contentVersion() || version == transmittedRecord(record).contentVersion();
}

inline bool isCurrentMetadataVersion(const platform::Bytes& version, const CatalogRecord& record) {
    return version == record.metadataVersion() || version == transmittedRecord(record).metadataVersion();
}

}  // namespace quillmere
