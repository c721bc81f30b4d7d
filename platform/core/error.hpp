#pragma once
// Errors as values: a domain, a code and a description that may reach a person.
#include <exception>
#include <map>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::string_view kFileProviderErrorDomain = "NSFileProviderErrorDomain";
inline constexpr std::string_view kCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr std::string_view kPosixErrorDomain = "NSPOSIXErrorDomain";
// Decoding errors of the JSON and property-list readers.
inline constexpr std::string_view kDecodingErrorDomain = "NSCocoaErrorDomain";

// File Provider error codes.
namespace fp_error {
inline constexpr long notAuthenticated = -1000;
inline constexpr long syncAnchorExpired = -1002;  // also "page expired"
inline constexpr long serverUnreachable = -1004;
inline constexpr long noSuchItem = -1005;
inline constexpr long versionOutOfDate = -1006;
inline constexpr long providerNotFound = -2001;
inline constexpr long cannotSynchronize = -2005;
inline constexpr long versionNoLongerAvailable = -2015;
}  // namespace fp_error

// Cocoa (file) error codes.
namespace cocoa_error {
inline constexpr long fileNoSuchFile = 4;
inline constexpr long fileReadUnknown = 256;
inline constexpr long fileReadNoPermission = 257;
inline constexpr long fileReadCorruptFile = 259;
inline constexpr long fileReadNoSuchFile = 260;
inline constexpr long fileWriteUnknown = 512;
inline constexpr long fileWriteNoPermission = 513;
inline constexpr long fileWriteInvalidFileName = 514;
inline constexpr long fileWriteFileExists = 516;
inline constexpr long fileWriteUnsupportedScheme = 518;
inline constexpr long fileWriteOutOfSpace = 640;
inline constexpr long userCancelled = 3072;
inline constexpr long coderReadCorrupt = 4864;
inline constexpr long coderValueNotFound = 4865;
}  // namespace cocoa_error

struct Error {
    std::string domain;
    long code = 0;
    std::string message;  // the localized description
    // Extra values kept with the error (for example the identifier an item error is about).
    std::map<std::string, std::string> userInfo;

    bool is(std::string_view d, long c) const { return domain == d && code == c; }
    bool operator==(const Error& other) const = default;
};

// Thrown where a whole task fails; carries the error value unchanged.
class ErrorException : public std::exception {
public:
    explicit ErrorException(Error e) : error_(std::move(e)) {}
    const Error& error() const noexcept { return error_; }
    const char* what() const noexcept override { return error_.message.c_str(); }

private:
    Error error_;
};

// An error of a domain and code with its Czech fallback description.
Error makeError(std::string_view domain, long code);
Error makeError(std::string_view domain, long code, std::string message);

Error fileProviderError(long code);
Error cocoaError(long code);
Error posixError(int errnoValue);
// The no-such-item error for an identifier, its text kept exactly as sent.
Error noSuchItemError(std::string_view identifier);

// The one error value for a cancelled task (Cocoa userCancelled, 3072).
Error cancellationError();
bool isCancellation(const Error& error);

// The Czech description for a known domain and code; a generic text otherwise.
std::string fallbackDescription(std::string_view domain, long code);

}  // namespace platform
