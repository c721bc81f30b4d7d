/*
 * Builds error values and chooses the localized text that a person may see with them. The short
 * constructors for each domain go through makeError, which asks fallbackDescription for a text by
 * domain and code unless the caller brings its own. Nothing here fails on an unknown domain or
 * code; it only gets a more general text.
 */
#include "platform/core/error.hpp"

#include <cerrno>

#include "platform/core/localization.hpp"

namespace platform {

// The domain is checked first because a code has meaning only within it. Each known domain ends in
// its own generic text, and the last line serves every other domain.
std::string fallbackDescription(std::string_view domain, long code) {
    if (domain == kFileProviderErrorDomain) {
        switch (code) {
            case fp_error::notAuthenticated: return localized("Quillmere potřebuje přístup ke knihovně Fotky.");
            case fp_error::syncAnchorExpired: return localized("Výpis složky vypršel, načtěte ji znovu.");
            case fp_error::serverUnreachable: return localized("Spusť Quillmere, aby Finder mohl načíst knihovnu Fotky.");
            case fp_error::noSuchItem: return localized("Položka neexistuje.");
            case fp_error::providerNotFound: return localized("Umístění Quillmere není zaregistrováno.");
            case fp_error::versionNoLongerAvailable: return localized("Položka se mezitím změnila.");
            default: break;
        }
        // Reached by codes without a case above, such as versionOutOfDate (-1006) and
        // cannotSynchronize (-2005).
        return localized("Operace se souborem se nezdařila.");
    }
    if (domain == kCocoaErrorDomain) {
        switch (code) {
            // The write-side code 4 and the read-side code 260 differ for callers but read the
            // same to a person.
            case cocoa_error::fileNoSuchFile:
            case cocoa_error::fileReadNoSuchFile: return localized("Soubor neexistuje.");
            case cocoa_error::fileReadUnknown: return localized("Soubor nelze přečíst.");
            case cocoa_error::fileReadNoPermission: return localized("Ke čtení souboru chybí oprávnění.");
            case cocoa_error::fileReadCorruptFile: return localized("Soubor je poškozený.");
            case cocoa_error::fileWriteUnknown: return localized("Soubor nelze zapsat.");
            case cocoa_error::fileWriteNoPermission: return localized("K této změně chybí oprávnění.");
            case cocoa_error::fileWriteInvalidFileName: return localized("Název není platný.");
            case cocoa_error::fileWriteFileExists: return localized("Položka s tímto názvem už existuje.");
            case cocoa_error::fileWriteUnsupportedScheme: return localized("Toto umístění není podporováno.");
            case cocoa_error::fileWriteOutOfSpace: return localized("Na disku není dost místa.");
            case cocoa_error::userCancelled: return localized("Operace byla zrušena.");
            case cocoa_error::coderReadCorrupt: return localized("Data jsou poškozená.");
            case cocoa_error::coderValueNotFound: return localized("V datech chybí hodnota.");
            default: break;
        }
        return localized("Operace se nezdařila.");
    }
    if (domain == kPosixErrorDomain) {
        switch (code) {
            case ENOENT: return localized("Soubor neexistuje.");
            case EACCES:
            case EPERM: return localized("K této operaci chybí oprávnění.");
            case EEXIST: return localized("Položka s tímto názvem už existuje.");
            case ENOSPC: return localized("Na disku není dost místa.");
            // Shares its text with serverUnreachable, so both domains give the same advice.
            case ENOTCONN: return localized("Spusť Quillmere, aby Finder mohl načíst knihovnu Fotky.");
            default: break;
        }
        return localized("Systémová operace se nezdařila.");
    }
    return localized("Operace se nezdařila.");
}

Error makeError(std::string_view domain, long code) {
    return Error{std::string(domain), code, fallbackDescription(domain, code), {}};
}

// Takes the message as it is: the code is not looked up, so the caller must pass text that is
// already localized.
Error makeError(std::string_view domain, long code, std::string message) {
    return Error{std::string(domain), code, std::move(message), {}};
}

Error fileProviderError(long code) { return makeError(kFileProviderErrorDomain, code); }
Error cocoaError(long code) { return makeError(kCocoaErrorDomain, code); }
Error posixError(int errnoValue) { return makeError(kPosixErrorDomain, errnoValue); }

// The identifier goes into userInfo only; the message stays the general one for noSuchItem.
Error noSuchItemError(std::string_view identifier) {
    Error e = fileProviderError(fp_error::noSuchItem);
    e.userInfo["NSFileProviderErrorNonExistentItemIdentifier"] = std::string(identifier);
    return e;
}

Error cancellationError() { return cocoaError(cocoa_error::userCancelled); }

// Compares domain and code but not the message or userInfo, so a cancellation with its own text
// still counts. ECANCELED in the POSIX domain does not.
bool isCancellation(const Error& error) { return error.is(kCocoaErrorDomain, cocoa_error::userCancelled); }

}  // namespace platform
