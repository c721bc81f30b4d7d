#pragma once
// A small HTTPS GET client for talking to the product website. Only what a careful client of an
// untrusted server needs: certificate verification, no cookies, no cache, redirects returned rather
// than followed, one total time limit, and a body cap enforced while the body arrives.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"

namespace platform {

inline constexpr std::string_view kUrlErrorDomain = "NSURLErrorDomain";

// Error codes of the client, in the URL-loading domain.
namespace url_error {
inline constexpr long cancelled = -999;
inline constexpr long badURL = -1000;
inline constexpr long timedOut = -1001;
inline constexpr long unsupportedURL = -1002;
inline constexpr long cannotFindHost = -1003;
inline constexpr long cannotConnectToHost = -1004;
inline constexpr long networkConnectionLost = -1005;
inline constexpr long dataLengthExceedsMaximum = -1103;
inline constexpr long secureConnectionFailed = -1200;
inline constexpr long serverCertificateUntrusted = -1202;
inline constexpr long unknown = -1;
}  // namespace url_error

struct HttpRequest {
    std::string url;  // absolute https address
    std::chrono::milliseconds timeout{8000};  // for the whole exchange, connecting included
    std::size_t maxBodyBytes = 4096;           // a longer body fails with dataLengthExceedsMaximum
};

struct HttpResponse {
    long status = 0;  // a 3xx answer is the final response: redirects are never followed
    std::string body;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Performs a GET. A stop request ends it early with `cancelled`.
    virtual Result<HttpResponse> get(const HttpRequest& request, std::stop_token stop = {}) = 0;
};

// The libcurl client. Each request uses a handle of its own, so nothing (connections, cookies,
// TLS sessions) carries over from one request to the next.
class CurlHttpClient final : public HttpClient {
public:
    struct Options {
        // Trusted certificates instead of the system's store (tests trust a certificate of their own).
        std::filesystem::path caFile;
        std::string userAgent = "Quillmere";
    };
    CurlHttpClient();
    explicit CurlHttpClient(Options options);
    Result<HttpResponse> get(const HttpRequest& request, std::stop_token stop = {}) override;

    // The process's client over the system's certificate store.
    static CurlHttpClient& shared();

private:
    Options options_;
};

}  // namespace platform
