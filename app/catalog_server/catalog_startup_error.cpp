/*
 * Turns the reasons for a failed catalog start into platform errors and recognises them again. The
 * enumerator's number becomes the error code under one shared domain, and the localized sentence
 * is only its description.
 */
#include "app/catalog_server/catalog_startup_error.hpp"

#include "platform/core/localization.hpp"

namespace quillmere {

std::string errorDescription(CatalogStartupError error) {
    switch (error) {
        case CatalogStartupError::appGroupUnavailable:
            return platform::localized(
                "Tato instalace nemá přístup ke sdílenému úložišti Finderu. Otevři podepsanou verzi Quillmereu.");
        case CatalogStartupError::alreadyRunning:
            return platform::localized(
                "Finder už obsluhuje jiná spuštěná kopie Quillmereu. Ukonči ji a zkus připojení znovu.");
    }
    // Reached only by a value outside the listed enumerators, which gets an empty description.
    return {};
}

platform::Error makeCatalogStartupError(CatalogStartupError error) {
    return platform::makeError(kCatalogStartupErrorDomain, static_cast<long>(error), errorDescription(error));
}

// Compares domain and code, so rewording or translating a message does not affect the match.
bool isCatalogStartupError(const platform::Error& error, CatalogStartupError which) {
    return error.is(kCatalogStartupErrorDomain, static_cast<long>(which));
}

}  // namespace quillmere
