/*
 * Formats the index count and size as one line, with a separate wording while indexing runs.
 */
#include "app/shell/index_status.hpp"

#include "platform/core/locale_format.hpp"
#include "platform/core/localization.hpp"

namespace quillmere {

std::string indexStatsText(const CatalogServer::IndexStats& stats) {
    const std::string count = platform::formatInteger(stats.count);
    const std::string size = platform::formatByteCount(stats.byteSize);
    // The plural form is chosen from the number itself, because `count` is already grouped text
    // such as "1 234".
    const auto n = static_cast<double>(stats.count);
    if (!stats.indexing) return count + platform::localizedPlural(" zaindexovaných položek · ", n) + size;
    return platform::localized("Indexování na pozadí… (") + count + platform::localizedPlural(" položek, ", n) + size +
           ")";
}

}  // namespace quillmere
