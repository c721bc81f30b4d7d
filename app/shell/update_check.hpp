#pragma once
// Asking the product website whether a newer version exists, and the website's addresses: the base
// address of the build, its page in the user's language, and a download address checked before it is
// offered as a link.
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/http_client.hpp"

namespace quillmere {

inline constexpr std::string_view kWebsiteURLKey = "QuillmereWebsiteURL";
// The website's languages, in its order; Czech is the page without a language prefix.
inline constexpr std::string_view kWebsiteLanguages[] = {"en", "de", "fr", "es", "pl", "pt-BR", "ja"};
inline constexpr std::chrono::milliseconds kUpdateCheckTimeout{8000};
inline constexpr std::size_t kUpdateBodyLimit = 4096;

// The update endpoint's answer.
struct WebsiteUpdateInfo {
    std::string version;
    std::int64_t build = 0;
    std::optional<std::string> download;
    std::optional<std::string> sha256;

    bool operator==(const WebsiteUpdateInfo&) const = default;
};

// A JSON object with `version` (text) and `build` (integer), and optionally `download` and `sha256`
// (texts); other keys are ignored. Anything else is none.
std::optional<WebsiteUpdateInfo> decodeWebsiteUpdateInfo(std::string_view body);

// The https address stored under the information key, when it has a host.
std::optional<QUrl> websiteURL(std::string_view key = kWebsiteURLKey);
// The host name of the product website, a setting of the build (empty when the build has none).
std::string_view productWebHost();
// The page of the website in the user's language: "/<language>/quillmere<suffix>" for an address of
// the product host whose path is `expectedPath`; any other address, or Czech, unchanged.
std::optional<QUrl> localizedWebsiteURL(const std::optional<QUrl>& url, const QString& expectedPath,
                                        const QString& suffix);
std::optional<QUrl> localizedWebsiteURL(const std::optional<QUrl>& url, const QString& expectedPath,
                                        const QString& suffix, std::string_view productHost,
                                        std::string_view preferredLanguage);
// The user's first preferred language as a website language tag ("en", "pt-BR", "cs", ...).
std::string preferredWebsiteLanguage();
// The download address of an update, when it is https with a host and no user or password.
std::optional<QUrl> validatedDownloadURL(const WebsiteUpdateInfo& info);

// The non-negative integers of a dotted version text; empty when any piece is not one.
std::vector<std::int64_t> versionComponents(std::string_view text);
// True when `remote` is newer than the running version and build.
bool compareVersions(const WebsiteUpdateInfo& remote, std::string_view runningVersion, std::int64_t runningBuild);

// The endpoint "<base>/api/version"; none for a base that is not plain https (a user, password,
// query or fragment).
std::optional<QUrl> updateEndpoint(const QUrl& base);
// Asks the endpoint; a newer version's description, or none for every other outcome. Never throws.
std::optional<WebsiteUpdateInfo> fetchUpdateInfo(const QUrl& base, std::string_view runningVersion,
                                                 std::int64_t runningBuild, platform::HttpClient& client,
                                                 std::stop_token stop = {});

// "CFBundleShortVersionString", or "0" without one.
std::string runningVersionText();
// "CFBundleVersion" as a decimal integer, or 0.
std::int64_t runningBuildNumber();

// What the window shows: the note of a user-started check that found nothing, the banner's text,
// and the banner's link (the checked download address, else the website's page, else none).
std::string updateNoteText(std::string_view runningVersion);
std::string updateBannerText(const WebsiteUpdateInfo& info);
std::optional<QUrl> updateDownloadLink(const WebsiteUpdateInfo& info);

}  // namespace quillmere
