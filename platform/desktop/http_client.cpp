/*
 * Performs one HTTPS GET per call through libcurl and turns the outcome into a response or an
 * error. A Transfer on the stack of get() links the callbacks to the request: writeBody collects
 * the body and marks an overrun, checkStop reads the stop token. Either callback can end
 * curl_easy_perform early, and errorForCurl then chooses the error from the result code and that
 * mark. Library initialisation happens in the client's constructor, before get() makes a handle.
 */
#include "platform/desktop/http_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "platform/core/localization.hpp"

namespace platform {

namespace {

// call_once makes concurrent constructors wait until the global set-up is done, which older
// libcurl builds do not guard themselves.
void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State of one request, shared by get() and the callbacks; it must outlive curl_easy_perform,
// which is given only a pointer to it.
struct Transfer {
    std::string body;
    std::size_t maxBodyBytes = 0;
    bool tooLarge = false;
    std::stop_token stop;
};

// Stops the transfer as soon as the body would pass the cap, so a server cannot make us read (or
// wait for) more than we would accept.
std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    const std::size_t bytes = size * count;
    // The check comes before the append, so the body never holds more than the cap. With a cap of
    // 4096 and 4000 bytes held, 96 more are accepted and 97 end the transfer, since libcurl takes
    // a short return count as a write error.
    if (transfer->body.size() + bytes > transfer->maxBodyBytes) {
        transfer->tooLarge = true;
        return 0;
    }
    transfer->body.append(data, bytes);
    return bytes;
}

// A non-zero return makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which errorForCurl reports
// as a cancellation.
int checkStop(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(context)->stop.stop_requested() ? 1 : 0;
}

Error urlError(long code, std::string_view czech) { return makeError(kUrlErrorDomain, code, localized(czech)); }

// tooLarge is tested first because a refusal in writeBody surfaces as CURLE_WRITE_ERROR, which
// would otherwise fall through to the unknown error.
Error errorForCurl(CURLcode code, const Transfer& transfer) {
    if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
        return urlError(url_error::dataLengthExceedsMaximum, "Odpověď serveru je příliš dlouhá.");
    switch (code) {
    case CURLE_ABORTED_BY_CALLBACK:
        return cancellationError();
    case CURLE_OPERATION_TIMEDOUT:
        return urlError(url_error::timedOut, "Časový limit požadavku vypršel.");
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return urlError(url_error::cannotFindHost, "Server se zadaným názvem nebyl nalezen.");
    case CURLE_COULDNT_CONNECT:
        return urlError(url_error::cannotConnectToHost, "K serveru se nelze připojit.");
    case CURLE_PEER_FAILED_VERIFICATION:
        return urlError(url_error::serverCertificateUntrusted, "Certifikát serveru není platný.");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
        return urlError(url_error::secureConnectionFailed, "Zabezpečené spojení se serverem se nepodařilo navázat.");
    case CURLE_UNSUPPORTED_PROTOCOL:
        return urlError(url_error::unsupportedURL, "Adresa není podporována.");
    case CURLE_URL_MALFORMAT:
        return urlError(url_error::badURL, "Adresa není platná.");
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return urlError(url_error::networkConnectionLost, "Spojení se serverem bylo přerušeno.");
    default:
        return urlError(url_error::unknown, "Požadavek na server se nezdařil.");
    }
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

}  // namespace

CurlHttpClient::CurlHttpClient() : CurlHttpClient(Options{}) {}
CurlHttpClient::CurlHttpClient(Options options) : options_(std::move(options)) { initialiseCurlOnce(); }

CurlHttpClient& CurlHttpClient::shared() {
    static CurlHttpClient client;
    return client;
}

Result<HttpResponse> CurlHttpClient::get(const HttpRequest& request, std::stop_token stop) {
    // Checked here as well as by libcurl's protocol list, so no other scheme reaches the library.
    if (request.url.rfind("https://", 0) != 0) return urlError(url_error::unsupportedURL, "Adresa není podporována.");
    if (stop.stop_requested()) return cancellationError();

    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) return urlError(url_error::unknown, "Požadavek na server se nezdařil.");
    CURL* curl = handle.get();

    Transfer transfer;
    transfer.maxBodyBytes = request.maxBodyBytes;
    transfer.stop = stop;
    const long timeoutMs = static_cast<long>(request.timeout.count());

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // A redirect is the final answer; its 3xx status is what the caller sees.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to name the requested host; the peer check alone would
    // accept a valid certificate for another one.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options_.caFile.c_str());
    // No cookie engine (no CURLOPT_COOKIEFILE), no .netrc, and libcurl keeps no response cache; the
    // handle is used once, so no connection or TLS session outlives the request.
    curl_easy_setopt(curl, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    // The overall limit already includes connecting. libcurl reads zero here as no limit, so a
    // bounded request needs a positive timeout.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    // Keeps libcurl from using signals for timeouts, which would affect the whole process.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, options_.userAgent.c_str());
    // Lets libcurl refuse by the announced length before the body is read; writeBody catches a
    // body with no announced length.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBodyBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    // Progress reporting is off by default, and checkStop would never be called without this.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, checkStop);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);

    const CURLcode code = curl_easy_perform(curl);
    // An HTTP error status is not a failure here: a 404 gives CURLE_OK and reaches the caller as a
    // response with that status.
    if (code != CURLE_OK) return errorForCurl(code, transfer);

    HttpResponse response;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(transfer.body);
    return response;
}

}  // namespace platform
