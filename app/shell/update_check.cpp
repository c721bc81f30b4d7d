/*
 * Asks a website for its current version and prepares the link and texts that present the answer.
 * In fetchUpdateInfo the base address becomes an endpoint, the client fetches it, the JSON body is
 * decoded and the result is compared with the running version; a failure at any step and an
 * up-to-date build both end as nullopt, so callers cannot tell them apart. updateDownloadLink
 * works on the decoded answer afterwards and falls back to the website's page in the user's
 * language.
 */
#include "app/shell/update_check.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "platform/core/app_info.hpp"
#include "platform/core/app_info_values.hpp"
#include "platform/core/localization.hpp"
#include "platform/core/text.hpp"

namespace quillmere {

namespace {

// QUrl lowers the scheme's case; the rule is the scheme exactly as written.
bool hasExactHttpsScheme(std::string_view text) { return text.rfind("https:", 0) == 0; }

// Strict mode makes QUrl report malformed text as invalid where the tolerant mode would repair it,
// so an address is used as written or not at all.
std::optional<QUrl> parseURL(std::string_view text) {
    QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

// Any "@" in the authority is a user part, even an empty one.
bool hasUserOrPassword(const QUrl& url) {
    return !url.userName().isEmpty() || !url.password().isEmpty() ||
           url.authority(QUrl::FullyEncoded).contains(QLatin1Char('@'));
}

// An optional sign, then decimal digits only; none on anything else or on overflow.
std::optional<std::int64_t> parseDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Checking every character first refuses a second sign, as in "+-5", and trailing text, as in
    // "12a".
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    // The magnitude is read unsigned because that of INT64_MIN, 9223372036854775808, is one more
    // than int64_t can hold as a positive number.
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr auto maxPositive = static_cast<std::uint64_t>(INT64_MAX);
    if (!negative) {
        if (magnitude > maxPositive) return std::nullopt;
        return static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > maxPositive + 1) return std::nullopt;
    // INT64_MIN is returned directly: its magnitude cannot be cast to int64_t and then negated.
    return magnitude == maxPositive + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
}

std::string toStd(const QString& s) { return s.toStdString(); }

}  // namespace

std::optional<WebsiteUpdateInfo> decodeWebsiteUpdateInfo(std::string_view body) {
    // With exceptions turned off, malformed JSON yields a discarded value, which the next line
    // tests.
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    WebsiteUpdateInfo info;
    auto version = json.find("version");
    if (version == json.end() || !version->is_string()) return std::nullopt;
    info.version = version->get<std::string>();
    auto build = json.find("build");
    if (build == json.end()) return std::nullopt;
    // The parser stores non-negative integers as unsigned, and is_number_integer is true for those
    // as well. This branch must therefore come first, so that a value above INT64_MAX is refused
    // and not wrapped to a negative build. A fraction such as 12.0 reaches the last branch and is
    // refused.
    if (build->is_number_unsigned()) {
        if (build->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        info.build = static_cast<std::int64_t>(build->get<std::uint64_t>());
    } else if (build->is_number_integer()) {
        info.build = build->get<std::int64_t>();
    } else {
        return std::nullopt;
    }
    // An optional key that is present must still have its type; null counts as absent.
    for (auto [key, slot] : {std::pair{"download", &info.download}, std::pair{"sha256", &info.sha256}}) {
        auto it = json.find(key);
        if (it == json.end() || it->is_null()) continue;
        // A wrong type here rejects the whole answer, even though version and build were readable.
        if (!it->is_string()) return std::nullopt;
        *slot = it->get<std::string>();
    }
    return info;
}

std::optional<QUrl> websiteURL(std::string_view key) {
    auto text = platform::infoValue(key);
    if (!text || !hasExactHttpsScheme(*text)) return std::nullopt;
    auto url = parseURL(*text);
    if (!url || url->host().isEmpty()) return std::nullopt;
    return url;
}

std::string_view productWebHost() {
    // Computed once, on the first call. The static string owns the characters, so the returned
    // view stays valid while the program runs.
    static const std::string host = [] {
        auto url = parseURL(QUILLMERE_INFO_WEBSITE_URL);
        return url ? toStd(url->host()) : std::string();
    }();
    return host;
}

std::string preferredWebsiteLanguage() {
    for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (!v || !*v) continue;
        std::string value(v);
        // The plain C locale names no language, so the next variable gets its turn.
        if (value == "C" || value == "POSIX" || value.rfind("C.", 0) == 0) continue;
        // Cuts off the encoding, the modifier and later entries of a list: "de_AT.UTF-8" becomes
        // "de_AT", then "de-AT" and finally "de", while "de:en" gives "de".
        std::string tag = value.substr(0, value.find_first_of(".@:"));
        for (char& c : tag)
            if (c == '_') c = '-';
        for (std::string_view language : kWebsiteLanguages)
            if (tag == language) return tag;
        // "de-AT" is German; only Portuguese is told apart by its region.
        std::string base = tag.substr(0, tag.find('-'));
        // "pt-PT" stays whole. It is not among the website's languages, so localizedWebsiteURL
        // leaves the address unchanged, as it does for "cs".
        return base == "pt" ? tag : base;
    }
    return "cs";
}

std::optional<QUrl> localizedWebsiteURL(const std::optional<QUrl>& url, const QString& expectedPath,
                                        const QString& suffix) {
    return localizedWebsiteURL(url, expectedPath, suffix, productWebHost(), preferredWebsiteLanguage());
}

std::optional<QUrl> localizedWebsiteURL(const std::optional<QUrl>& url, const QString& expectedPath,
                                        const QString& suffix, std::string_view productHost,
                                        std::string_view preferredLanguage) {
    if (!url) return std::nullopt;
    if (url->host().isEmpty()) return url;
    // Only the expected page on the product host is rewritten. With the path "/quillmere",
    // language "de" and an empty suffix, the result is "/de/quillmere"; another host or path
    // passes through untouched.
    if (productHost.empty() || toStd(url->host()) != productHost || url->path() != expectedPath) return url;
    bool known = false;
    for (std::string_view language : kWebsiteLanguages) known = known || language == preferredLanguage;
    if (!known) return url;
    QUrl localized = *url;
    localized.setPath(QStringLiteral("/") + QString::fromUtf8(preferredLanguage.data(), preferredLanguage.size()) +
                      QStringLiteral("/quillmere") + suffix);
    if (!localized.isValid()) return std::nullopt;
    return localized;
}

std::optional<QUrl> validatedDownloadURL(const WebsiteUpdateInfo& info) {
    // Same raw scheme test as for the website address; a refused download makes updateDownloadLink
    // fall back to the website's page.
    if (!info.download || !hasExactHttpsScheme(*info.download)) return std::nullopt;
    auto url = parseURL(*info.download);
    if (!url || url->host().isEmpty() || hasUserOrPassword(*url)) return std::nullopt;
    return url;
}

std::vector<std::int64_t> versionComponents(std::string_view text) {
    const std::string trimmed = platform::trimWhitespace(text);
    std::vector<std::int64_t> components;
    std::size_t start = 0;
    while (start <= trimmed.size()) {
        std::size_t dot = trimmed.find('.', start);
        if (dot == std::string::npos) dot = trimmed.size();
        const std::string_view piece(trimmed.data() + start, dot - start);
        // Empty pieces are skipped, not refused: "1..2" gives 1 and 2, and empty text gives an
        // empty list.
        if (!piece.empty()) {
            auto value = parseDecimal(piece);
            if (!value || *value < 0) return {};
            components.push_back(*value);
        }
        // After the last piece start lies one past the size, which ends the loop.
        start = dot + 1;
    }
    return components;
}

bool compareVersions(const WebsiteUpdateInfo& remote, std::string_view runningVersion, std::int64_t runningBuild) {
    const auto r = versionComponents(remote.version);
    const auto c = versionComponents(runningVersion);
    // If either text yields no components, the build numbers alone decide.
    if (!r.empty() && !c.empty()) {
        for (std::size_t i = 0; i < std::max(r.size(), c.size()); ++i) {
            // Missing components count as 0, so "1.2" equals "1.2.0" and the build decides.
            // Comparison is numeric: "1.10" is newer than "1.9" because 10 exceeds 9.
            const std::int64_t a = i < r.size() ? r[i] : 0;
            const std::int64_t b = i < c.size() ? c[i] : 0;
            if (a != b) return a > b;
        }
    }
    return remote.build > runningBuild;
}

std::optional<QUrl> updateEndpoint(const QUrl& base) {
    if (!base.isValid() || base.scheme() != QLatin1String("https") || base.host().isEmpty()) return std::nullopt;
    if (hasUserOrPassword(base) || base.hasQuery() || base.hasFragment()) return std::nullopt;
    QUrl endpoint = base;
    QString path = endpoint.path();
    // Adding the slash only when it is missing gives "/quillmere/api/version" for both
    // "/quillmere" and "/quillmere/".
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    endpoint.setPath(path + QStringLiteral("api/version"));
    return endpoint;
}

std::optional<WebsiteUpdateInfo> fetchUpdateInfo(const QUrl& base, std::string_view runningVersion,
                                                 std::int64_t runningBuild, platform::HttpClient& client,
                                                 std::stop_token stop) {
    auto endpoint = updateEndpoint(base);
    if (!endpoint) return std::nullopt;
    platform::HttpRequest request;
    request.url = endpoint->toString(QUrl::FullyEncoded).toStdString();
    request.timeout = kUpdateCheckTimeout;
    request.maxBodyBytes = kUpdateBodyLimit;
    auto response = client.get(request, stop);
    // Only status 200 counts; any other, another success code included, ends the check without a
    // result.
    if (!response || response->status != 200) return std::nullopt;
    // The client caps the body while it streams; checked again for clients that do not.
    if (response->body.size() > kUpdateBodyLimit) return std::nullopt;
    auto info = decodeWebsiteUpdateInfo(response->body);
    // An equal or older version is dropped here, so a returned value always means an update to
    // offer.
    if (!info || !compareVersions(*info, runningVersion, runningBuild)) return std::nullopt;
    return info;
}

std::string runningVersionText() { return platform::infoValue("CFBundleShortVersionString").value_or("0"); }

std::int64_t runningBuildNumber() {
    auto text = platform::infoValue("CFBundleVersion");
    if (!text) return 0;
    // With 0 as the fallback, a remote of the same version counts as newer as soon as its build is
    // positive.
    return parseDecimal(*text).value_or(0);
}

std::string updateNoteText(std::string_view runningVersion) {
    // Only the fixed sentence is looked up for translation; the version is appended afterwards, so
    // the lookup key stays the same for every version.
    return platform::localized("Používáš aktuální verzi Quillmere ") + std::string(runningVersion) + ".";
}

std::string updateBannerText(const WebsiteUpdateInfo& info) {
    return platform::localized("Je dostupná nová verze Quillmere ") + info.version + ".";
}

std::optional<QUrl> updateDownloadLink(const WebsiteUpdateInfo& info) {
    if (auto download = validatedDownloadURL(info)) return download;
    // This too may be none, when the build has no usable website address.
    return localizedWebsiteURL(websiteURL(), QStringLiteral("/quillmere"), QString());
}

}  // namespace quillmere
