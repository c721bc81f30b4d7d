#pragma once
// The texts of the main window's index card.
#include <string>

#include "app/catalog_server/catalog_server.hpp"

namespace quillmere {

// "1 234 zaindexovaných položek · 5,6 MB", or while a pass runs
// "Indexování na pozadí… (1 234 položek, 5,6 MB)"; grouped and sized in the formatting locale.
std::string indexStatsText(const CatalogServer::IndexStats& stats);

}  // namespace quillmere
