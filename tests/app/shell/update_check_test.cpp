#include "app/shell/update_check.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "platform/core/app_info.hpp"
#include "tests/support/https_client_fixture.hpp"
#include "tests/support/temporary_home.hpp"

namespace {

using quillmere::WebsiteUpdateInfo;
using quillmere::testing::HttpsTestServer;

std::optional<std::string> text(const std::optional<QUrl>& url) {
    if (!url) return std::nullopt;
    return url->toString(QUrl::FullyEncoded).toStdString();
}

class InfoDictionary {
public:
    explicit InfoDictionary(std::map<std::string, std::string> values) {
        platform::setInfoDictionaryForTesting(std::move(values));
    }
    ~InfoDictionary() { platform::setInfoDictionaryForTesting(std::nullopt); }
};

WebsiteUpdateInfo update(std::string version, std::int64_t build, std::optional<std::string> download = {}) {
    return {std::move(version), build, std::move(download), std::nullopt};
}

TEST(WebsiteAddress, OnlyHttpsWithAHostIsTheWebsite) {
    const struct {
        std::optional<std::string> stored;
        std::optional<std::string> url;
    } cases[] = {
        {"https://quillmere.example/quillmere", "https://quillmere.example/quillmere"},
        {"https://quillmere.example", "https://quillmere.example"},
        {"HTTPS://quillmere.example/quillmere", std::nullopt},  // the scheme as written, not its lower case
        {"http://quillmere.example/quillmere", std::nullopt},
        {"ftp://quillmere.example/", std::nullopt},
        {"https:/quillmere", std::nullopt},
        {"https://bad host/", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("(absent)"));
        std::map<std::string, std::string> values;
        if (c.stored) values["QuillmereWebsiteURL"] = *c.stored;
        InfoDictionary info(values);
        EXPECT_EQ(text(quillmere::websiteURL()), c.url);
    }
}

TEST(WebsiteAddress, ThePageOfTheUsersLanguage) {
    const auto base = std::optional<QUrl>(QUrl("https://quillmere.example/quillmere"));
    const auto localized = [&](const std::optional<QUrl>& url, std::string_view language,
                               const QString& path = QStringLiteral("/quillmere"), const QString& suffix = {}) {
        return text(quillmere::localizedWebsiteURL(url, path, suffix, "quillmere.example", language));
    };
    for (std::string_view language : quillmere::kWebsiteLanguages) {
        SCOPED_TRACE(language);
        EXPECT_EQ(localized(base, language), "https://quillmere.example/" + std::string(language) + "/quillmere");
    }
    EXPECT_EQ(localized(base, "en", QStringLiteral("/quillmere"), QStringLiteral("/privacy")),
              "https://quillmere.example/en/quillmere/privacy");
    // Czech is the page itself; a language the website does not have leaves it too.
    EXPECT_EQ(localized(base, "cs"), "https://quillmere.example/quillmere");
    EXPECT_EQ(localized(base, "sk"), "https://quillmere.example/quillmere");
    EXPECT_EQ(localized(base, "pt"), "https://quillmere.example/quillmere");
    // Another host or another path is not the product page.
    EXPECT_EQ(localized(QUrl("https://elsewhere.example/quillmere"), "en"), "https://elsewhere.example/quillmere");
    EXPECT_EQ(localized(QUrl("https://quillmere.example/quillmere/"), "en"), "https://quillmere.example/quillmere/");
    EXPECT_EQ(localized(QUrl("https://quillmere.example/other"), "en"), "https://quillmere.example/other");
    EXPECT_EQ(localized(QUrl("file:///quillmere"), "en"), "file:///quillmere");
    EXPECT_EQ(localized(std::nullopt, "en"), std::nullopt);
}

TEST(WebsiteAddress, TheLanguageComesFromTheEnvironment) {
    quillmere::testing::ScopedEnvironment env;
    for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) env.unset(var);
    EXPECT_EQ(quillmere::preferredWebsiteLanguage(), "cs");
    env.set("LANG", "de_AT.UTF-8");
    EXPECT_EQ(quillmere::preferredWebsiteLanguage(), "de");
    env.set("LANGUAGE", "pt_BR:en");
    EXPECT_EQ(quillmere::preferredWebsiteLanguage(), "pt-BR");
    env.set("LANGUAGE", "cs_CZ");
    EXPECT_EQ(quillmere::preferredWebsiteLanguage(), "cs");
}

TEST(WebsiteAddress, DownloadAddressesMustBePlainHttps) {
    const struct {
        std::optional<std::string> download;
        bool valid;
    } cases[] = {
        {"https://quillmere.example/Quillmere-1.1.tar.zst", true},
        {"https://cdn.example:8443/q?file=1#x", true},
        {"http://quillmere.example/Quillmere.tar.zst", false},
        {"HTTPS://quillmere.example/Quillmere.tar.zst", false},
        {"https://user@quillmere.example/q", false},
        {"https://user:secret@quillmere.example/q", false},
        {"https://:secret@quillmere.example/q", false},
        {"https://@quillmere.example/q", false},
        {"https:///q", false},
        {"javascript:alert(1)", false},
        {"not an address", false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.download.value_or("(absent)"));
        auto url = quillmere::validatedDownloadURL(update("1.1", 2, c.download));
        EXPECT_EQ(url.has_value(), c.valid);
        if (c.valid) {
            EXPECT_EQ(text(url), c.download);
        }
    }
}

TEST(Versions, ComponentsAreNonNegativeIntegers) {
    const struct {
        std::string text;
        std::vector<std::int64_t> components;
    } cases[] = {
        {"1.2.3", {1, 2, 3}},
        {" 1.10\n", {1, 10}},
        {"1..2", {1, 2}},
        {".1.", {1}},
        {"+1.-0", {1, 0}},
        {"007", {7}},
        {"9223372036854775807", {INT64_MAX}},
        {"9223372036854775808", {}},  // overflow
        {"1.-1", {}},
        {"2.0-beta", {}},
        {"1.2a", {}},
        {"1. 2", {}},
        {"+", {}},
        {"", {}},
        {"...", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(quillmere::versionComponents(c.text), c.components);
    }
}

TEST(Versions, NewerIsDecidedByTheVersionThenTheBuild) {
    const struct {
        std::string remote;
        std::int64_t remoteBuild;
        std::string running;
        std::int64_t runningBuild;
        bool newer;
    } cases[] = {
        {"1.0.1", 1, "1.0", 1, true},
        {"1.10", 1, "1.2", 1, true},
        {"1.0.0", 6, "1.0", 5, true},   // equal versions, the build decides
        {"1.0.0", 5, "1.0", 5, false},
        {"1.1", 1, "1.0", 9, true},     // the build is not consulted
        {"0.9", 100, "1.0", 1, false},
        {"2.0-beta", 7, "1.0", 3, true},  // unreadable version: the build decides
        {"2.0-beta", 3, "1.0", 3, false},
        {"1.0", 2, "", 1, true},
        {"0.1", 0, "0", 0, true},       // the running version "0" of a bundle without one
        {"0", 0, "0", 0, false},
        {"1.0", 1, "1.0", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remote + " (" + std::to_string(c.remoteBuild) + ") vs " + c.running + " (" +
                     std::to_string(c.runningBuild) + ")");
        EXPECT_EQ(quillmere::compareVersions(update(c.remote, c.remoteBuild), c.running, c.runningBuild), c.newer);
    }
}

TEST(UpdateInfo, OnlyAnObjectWithTheRequiredKeysAndTypesDecodes) {
    auto full = quillmere::decodeWebsiteUpdateInfo(
        R"({"version":"1.2.3","build":12,"download":"https://q.example/d","sha256":"ab12","extra":[1]})");
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, (WebsiteUpdateInfo{"1.2.3", 12, "https://q.example/d", "ab12"}));
    EXPECT_EQ(quillmere::decodeWebsiteUpdateInfo(R"({"build":3,"version":"1.0","download":null})"),
              update("1.0", 3));

    for (const char* body : {R"({"version":"1.2.3"})", R"({"build":3})", R"({"version":1.2,"build":3})",
                             R"({"version":"1.2","build":"3"})", R"({"version":"1.2","build":3.5})",
                             R"({"version":"1.2","build":true})", R"({"version":"1.2","build":3,"download":5})",
                             R"({"version":"1.2","build":3,"sha256":false})", R"([{"version":"1.2","build":3}])",
                             R"("1.2")", "", "<html>", R"({"version":"1.2","build":3)"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(quillmere::decodeWebsiteUpdateInfo(body), std::nullopt);
    }
    // Equal only when all four fields are.
    EXPECT_NE(update("1.0", 3), (WebsiteUpdateInfo{"1.0", 3, std::nullopt, "x"}));
}

TEST(RunningVersion, MissingOrUnreadableValuesFallBack) {
    {
        InfoDictionary info({{"CFBundleShortVersionString", "1.4"}, {"CFBundleVersion", "17"}});
        EXPECT_EQ(quillmere::runningVersionText(), "1.4");
        EXPECT_EQ(quillmere::runningBuildNumber(), 17);
    }
    {
        InfoDictionary info(std::map<std::string, std::string>{{"CFBundleVersion", "17b"}});
        EXPECT_EQ(quillmere::runningVersionText(), "0");
        EXPECT_EQ(quillmere::runningBuildNumber(), 0);
    }
}

// A client that answers from a script and remembers what it was asked.
class FakeHttpClient : public platform::HttpClient {
public:
    platform::Result<platform::HttpResponse> get(const platform::HttpRequest& request, std::stop_token) override {
        requests.push_back(request);
        return answer;
    }
    platform::Result<platform::HttpResponse> answer = platform::HttpResponse{404, ""};
    std::vector<platform::HttpRequest> requests;
};

TEST(FetchUpdateInfo, AsksTheEndpointWithTheLimits) {
    FakeHttpClient client;
    client.answer = platform::HttpResponse{200, R"({"version":"1.1","build":2})"};
    auto found = quillmere::fetchUpdateInfo(QUrl("https://q.example/quillmere"), "1.0", 1, client);
    EXPECT_EQ(found, update("1.1", 2));
    ASSERT_EQ(client.requests.size(), 1u);
    EXPECT_EQ(client.requests[0].url, "https://q.example/quillmere/api/version");
    EXPECT_EQ(client.requests[0].timeout, std::chrono::seconds(8));
    EXPECT_EQ(client.requests[0].maxBodyBytes, 4096u);

    for (const char* base : {"https://q.example", "https://q.example/", "https://q.example/quillmere/"}) {
        quillmere::fetchUpdateInfo(QUrl(base), "1.0", 1, client);
        EXPECT_EQ(client.requests.back().url, std::string(base).substr(0, std::string(base).find_last_not_of('/') + 1) +
                                                  "/api/version");
    }
}

TEST(FetchUpdateInfo, RefusedBasesMakeNoRequest) {
    FakeHttpClient client;
    client.answer = platform::HttpResponse{200, R"({"version":"9","build":9})"};
    for (const char* base : {"https://q.example/quillmere?x=1", "https://q.example/quillmere?",
                             "https://q.example/quillmere#top", "https://me@q.example/quillmere",
                             "https://me:pw@q.example/quillmere", "http://q.example/quillmere", "https:///quillmere"}) {
        SCOPED_TRACE(base);
        EXPECT_EQ(quillmere::fetchUpdateInfo(QUrl(base), "1.0", 1, client), std::nullopt);
    }
    EXPECT_TRUE(client.requests.empty());
}

TEST(FetchUpdateInfo, EveryOtherAnswerIsNoUpdate) {
    const std::string padded = R"({"version":"1.1","build":2})";
    const struct {
        const char* what;
        platform::Result<platform::HttpResponse> answer;
        bool found;
    } cases[] = {
        {"newer", platform::HttpResponse{200, padded}, true},
        {"exactly 4096 bytes", platform::HttpResponse{200, padded + std::string(4096 - padded.size(), ' ')}, true},
        {"4097 bytes", platform::HttpResponse{200, padded + std::string(4097 - padded.size(), ' ')}, false},
        {"the same version", platform::HttpResponse{200, R"({"version":"1.0","build":1})"}, false},
        {"an older one", platform::HttpResponse{200, R"({"version":"0.9","build":100})"}, false},
        {"not JSON", platform::HttpResponse{200, "<html>Wartung</html>"}, false},
        {"201", platform::HttpResponse{201, padded}, false},
        {"a redirect", platform::HttpResponse{301, padded}, false},
        {"404", platform::HttpResponse{404, padded}, false},
        {"a transport error", platform::makeError(platform::kUrlErrorDomain, platform::url_error::timedOut), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHttpClient client;
        client.answer = c.answer;
        EXPECT_EQ(quillmere::fetchUpdateInfo(QUrl("https://q.example/quillmere"), "1.0", 1, client).has_value(),
                  c.found);
    }
}

TEST(UpdateBanner, TextsAndTheLinkFallBackToTheWebsitePage) {
    EXPECT_EQ(quillmere::updateNoteText("1.0"), "Používáš aktuální verzi Quillmere 1.0.");
    EXPECT_EQ(quillmere::updateBannerText(update("1.2", 3)), "Je dostupná nová verze Quillmere 1.2.");
    {
        InfoDictionary info(std::map<std::string, std::string>{{"QuillmereWebsiteURL", "https://q.example/quillmere"}});
        EXPECT_EQ(text(quillmere::updateDownloadLink(update("1.2", 3, "https://q.example/d.tar"))),
                  "https://q.example/d.tar");
        // A plain-http download links to the product page instead.
        const auto page = text(quillmere::updateDownloadLink(update("1.2", 3, "http://q.example/d.tar")));
        ASSERT_TRUE(page);
        EXPECT_NE(page->find("q.example"), std::string::npos);
        EXPECT_NE(page->find("/quillmere"), std::string::npos);
    }
    InfoDictionary none(std::map<std::string, std::string>{});
    EXPECT_EQ(quillmere::updateDownloadLink(update("1.2", 3, "http://q.example/d.tar")), std::nullopt);
}

// The real client against a server of the test's own, with a certificate the test made.
class UpdateEndpointTest : public quillmere::testing::HttpsClientTest {
protected:
    static HttpsTestServer::Reply reply(const std::string& path) {
        const std::string newer = R"({"version":"1.1","build":2,"download":"https://q.example/d"})";
        if (path == "/update/api/version") return HttpsTestServer::ok(newer);
        if (path == "/same/api/version") return HttpsTestServer::ok(R"({"version":"1.0","build":1})");
        if (path == "/moved/api/version")
            return HttpsTestServer::status(302, "Found", "Location: /update/api/version\r\n");
        // Valid JSON of an update, but longer than the limit, sent without a length; the server then
        // keeps the connection open.
        if (path == "/big/api/version")
            return {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n",
                    newer + std::string(5000 - newer.size(), ' '), true};
        if (path == "/stall/api/version")
            return {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 200\r\n\r\n", "{", true};
        return HttpsTestServer::status(404, "Not Found");
    }

    std::optional<WebsiteUpdateInfo> fetch(const HttpsTestServer& server, const std::string& path) {
        return quillmere::fetchUpdateInfo(QUrl(QString::fromStdString(server.url(path))), "1.0", 1, *client_);
    }
};

TEST_F(UpdateEndpointTest, AnswersOfTheServer) {
    HttpsTestServer server(certificates().trustedServer(),
                           [](const std::string& path, const std::string&) { return reply(path); });
    EXPECT_EQ(fetch(server, "/update"), (WebsiteUpdateInfo{"1.1", 2, "https://q.example/d", std::nullopt}));
    EXPECT_EQ(fetch(server, "/same"), std::nullopt);
    EXPECT_EQ(fetch(server, "/missing"), std::nullopt);
    EXPECT_EQ(fetch(server, "/moved"), std::nullopt);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch(server, "/big"), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));  // the cap, not the clock

    // The redirect's target was asked for only by the first check.
    auto paths = server.requestedPaths();
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/update/api/version"), 1);
}

TEST_F(UpdateEndpointTest, AServerThatStallsIsGivenUpAfterEightSeconds) {
    HttpsTestServer server(certificates().trustedServer(),
                           [](const std::string& path, const std::string&) { return reply(path); });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch(server, "/stall"), std::nullopt);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, std::chrono::milliseconds(7900));
    EXPECT_LT(took, std::chrono::seconds(12));
}

TEST_F(UpdateEndpointTest, ACertificateThatDoesNotVerifyIsNoUpdate) {
    HttpsTestServer impostor(certificates().untrustedServer(),
                             [](const std::string& path, const std::string&) { return reply(path); });
    EXPECT_EQ(fetch(impostor, "/update"), std::nullopt);
    EXPECT_TRUE(impostor.requestedPaths().empty());
}

}  // namespace
