#pragma once
// The fixture of tests whose real HTTP client talks to an HttpsTestServer: the client trusts the
// test's own certificate authority (and only it), and no proxy of the machine stands between it and
// the loopback server. The certificates are made once per test program, as making keys is slow.
#include <gtest/gtest.h>

#include <memory>

#include "platform/desktop/http_client.hpp"
#include "tests/support/https_test_server.hpp"
#include "tests/support/temporary_home.hpp"

namespace quillmere::testing {

class HttpsClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* var : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) env_.unset(var);
        certificates().writeCaFile(folder_.path() / "ca.pem");
        client_ = std::make_unique<platform::CurlHttpClient>(
            platform::CurlHttpClient::Options{folder_.path() / "ca.pem", "Quillmere"});
    }

    static const TestCertificates& certificates() {
        static const TestCertificates made;
        return made;
    }

    ScopedEnvironment env_;
    TemporaryFolder folder_;
    std::unique_ptr<platform::CurlHttpClient> client_;
};

}  // namespace quillmere::testing
