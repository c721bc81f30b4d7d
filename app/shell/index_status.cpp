/*
 * Builds the index card's line by joining the formatted count and size with separately localised
 * fragments, whose own leading and trailing spaces keep the parts apart.
 */
#include "app/shell/index_status.hpp"

#include "platform/core/locale_format.hpp"
#include "platform/core/localization.hpp"

namespace quillmere {

std::string indexStatsText(const CatalogServer::IndexStats& stats) {
    const std::string count = platform::formatInteger(stats.count);
    const std::string size = platform::formatByteCount(stats.byteSize);
    if (!stats.indexing) return count + platform::localized(" zaindexovaných položek · ") + size;
    return platform::localized("Indexování na pozadí… (") + count + platform::localized(" položek, ") + size + ")";
}

}  // namespace quillmere
