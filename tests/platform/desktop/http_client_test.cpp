/*
 * Runs the HTTPS client against a local test server whose reply depends on the requested path. The
 * tests cover plain answers, redirects, the limit on the body size, the time limit, cancellation
 * and refused connections. Failures come back as error values with a domain and code, so each test
 * first looks at ok() and then at the kind of error. The server records what it was asked, which
 * lets a test prove that a request was not made.
 */
#include "platform/desktop/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/https_client_fixture.hpp"

namespace {

using quillmere::testing::HttpsTestServer;
using Clock = std::chrono::steady_clock;

class HttpClientTest : public quillmere::testing::HttpsClientTest {
protected:
    void SetUp() override {
        HttpsClientTest::SetUp();
        server_ = std::make_unique<HttpsTestServer>(certificates().trustedServer(),
                                                    [](const std::string& path, const std::string&) {
                                                        return reply(path);
                                                    });
    }

    // The sizes here belong to the 4096-byte cap in request(): /exact just fits and
    // /declared-too-long is one byte over. Change them together.
    static HttpsTestServer::Reply reply(const std::string& path) {
        if (path == "/hello") {
            auto r = HttpsTestServer::ok("{\"hello\":1}");
            // The header goes two bytes before the end, ahead of the CRLF that closes the head;
            // after it, the line would be part of the body.
            r.head.insert(r.head.size() - 2, "Set-Cookie: session=abc\r\n");
            return r;
        }
        if (path == "/moved") return HttpsTestServer::status(302, "Found", "Location: /hello\r\n");
        if (path == "/exact") return HttpsTestServer::ok(std::string(4096, 'x'));
        if (path == "/declared-too-long") return HttpsTestServer::ok(std::string(4097, 'x'));
        // No length announced: the cap can only be applied while the bytes arrive, and the server
        // then goes quiet, so waiting for the end would run into the time limit.
        if (path == "/streamed-too-long")
            return {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n",
                    std::string(5000, ' '), true};
        // Nothing is sent and the server stays quiet, so the wait ends by the time limit or by a
        // stop request.
        if (path == "/silent") return {"", "", true};
        return HttpsTestServer::status(404, "Not Found");
    }

    // The default limit of 8 seconds is well above the 5 seconds that the streaming test allows,
    // so the two ways of ending can be told apart.
    platform::HttpRequest request(const std::string& path, std::chrono::milliseconds timeout = std::chrono::seconds(8)) {
        return {server_->url(path), timeout, 4096};
    }

    // Made anew for each test, so the recorded requests are those of one test alone.
    std::unique_ptr<HttpsTestServer> server_;
};

TEST_F(HttpClientTest, AnswersKeepTheirStatusAndRedirectsAreNotFollowed) {
    auto hello = client_->get(request("/hello"));
    ASSERT_TRUE(hello.ok()) << hello.error().message;
    EXPECT_EQ(hello->status, 200);
    EXPECT_EQ(hello->body, "{\"hello\":1}");

    auto missing = client_->get(request("/nothing-here"));
    // A 404 is still an answer: ok() tells that a response arrived, and the status is left for the
    // caller to judge.
    ASSERT_TRUE(missing.ok());
    EXPECT_EQ(missing->status, 404);

    auto moved = client_->get(request("/moved"));
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ(moved->status, 302);

    // The redirect's target was never asked for, and the cookie set by the first answer was never sent.
    EXPECT_EQ(server_->requestedPaths(), (std::vector<std::string>{"/hello", "/nothing-here", "/moved"}));
    for (const auto& r : server_->requests()) EXPECT_EQ(r.find("Cookie"), std::string::npos) << r;
}

TEST_F(HttpClientTest, TheBodyCapHoldsWhileTheBodyStreams) {
    auto exact = client_->get(request("/exact"));
    ASSERT_TRUE(exact.ok());
    EXPECT_EQ(exact->body.size(), 4096u);

    auto declared = client_->get(request("/declared-too-long"));
    ASSERT_FALSE(declared.ok());
    EXPECT_TRUE(declared.error().is(platform::kUrlErrorDomain, platform::url_error::dataLengthExceedsMaximum));

    const auto started = Clock::now();
    auto streamed = client_->get(request("/streamed-too-long"));
    ASSERT_FALSE(streamed.ok());
    EXPECT_TRUE(streamed.error().is(platform::kUrlErrorDomain, platform::url_error::dataLengthExceedsMaximum))
        << streamed.error().message;
    // Ended by the cap, not by the 8-second limit.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
}

TEST_F(HttpClientTest, ASilentServerEndsAtTheTimeLimit) {
    const auto started = Clock::now();
    auto silent = client_->get(request("/silent", std::chrono::milliseconds(700)));
    ASSERT_FALSE(silent.ok());
    EXPECT_TRUE(silent.error().is(platform::kUrlErrorDomain, platform::url_error::timedOut));
    // The lower bound rules out an early failure, such as a refused connection, that would also
    // end the request. It lies 50 ms under the limit to leave room for timer differences.
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(650));
}

TEST_F(HttpClientTest, AStopRequestEndsAWaitingRequest) {
    // get() blocks this thread, so the stop has to come from another one, after 200 ms and long
    // before the 8-second limit.
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.request_stop();
    });
    auto silent = client_->get(request("/silent"), stop.get_token());
    // Joined before the assertions, because a failing ASSERT returns from the test, and destroying
    // a thread that is still joinable ends the program.
    stopper.join();
    ASSERT_FALSE(silent.ok());
    EXPECT_TRUE(platform::isCancellation(silent.error()));
}

TEST_F(HttpClientTest, CertificatesThatDoNotVerifyAndOtherSchemesAreRefused) {
    // This server would answer any path with success, so a failure can be put down to its
    // certificate.
    HttpsTestServer impostor(certificates().untrustedServer(),
                             [](const std::string&, const std::string&) { return HttpsTestServer::ok("{}"); });
    auto untrusted = client_->get({impostor.url("/hello"), std::chrono::seconds(8), 4096});
    ASSERT_FALSE(untrusted.ok());
    EXPECT_TRUE(untrusted.error().is(platform::kUrlErrorDomain, platform::url_error::serverCertificateUntrusted))
        << untrusted.error().message;
    // The connection ends before the request is sent, so the server does not even learn the path.
    EXPECT_TRUE(impostor.requestedPaths().empty());

    // The port is one that really listens, so the error comes from the scheme and not from a
    // failed connection.
    auto plain = client_->get({"http://127.0.0.1:" + std::to_string(server_->port()) + "/hello",
                               std::chrono::seconds(8), 4096});
    ASSERT_FALSE(plain.ok());
    EXPECT_TRUE(plain.error().is(platform::kUrlErrorDomain, platform::url_error::unsupportedURL));
}

}  // namespace
