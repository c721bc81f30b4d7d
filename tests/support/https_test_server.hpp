/*
 * Makes short-lived certificates in memory and serves HTTPS with them on a loopback port chosen by
 * the kernel. One thread accepts connections and gives each its own thread, which completes the
 * TLS handshake, reads up to the end of the headers, records the request and sends what the
 * handler returns. A single event descriptor tells the threads to stop: it is written once and
 * never read, so it stays readable for each poll that includes it. One mutex guards the thread
 * list and the recorded requests. The certificates come first, since the server takes one of their
 * identities when it is built.
 */
#pragma once
// A loopback HTTPS server for tests, with certificates made by the test: a certificate authority
// that the client is told to trust, a server certificate it signed for 127.0.0.1 and localhost, and a
// second server certificate signed by an authority nobody trusts. Each connection is answered by the
// test's handler on a thread of its own; a reply can stall (keep the connection open, sending
// nothing more) until the server is destroyed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quillmere::testing {

// A certificate and its private key as PEM text, the form in which loadIdentity() takes them.
struct PemIdentity {
    std::string certificatePem;
    std::string keyPem;
};

class TestCertificates {
public:
    // The authorities and their private keys live only in this constructor. What remains is the
    // PEM text of both servers and of the first authority, so nothing more can be signed later.
    TestCertificates() {
        auto trustedCa = makeAuthority("Quillmere Test CA");
        auto otherCa = makeAuthority("Somebody Else's CA");
        trustedServer_ = makeServer(trustedCa);
        untrustedServer_ = makeServer(otherCa);
        caPem_ = certificatePem(trustedCa.certificate.get());
    }
    // PEM of the authority the client trusts.
    const std::string& caPem() const { return caPem_; }
    const PemIdentity& trustedServer() const { return trustedServer_; }
    const PemIdentity& untrustedServer() const { return untrustedServer_; }

    // Writes the trusted authority to `path` for a client's CA file.
    void writeCaFile(const std::filesystem::path& path) const {
        // An existing file is replaced; a path that cannot be opened throws.
        std::FILE* f = std::fopen(path.c_str(), "w");
        if (!f) throw std::runtime_error("cannot write CA file");
        std::fwrite(caPem_.data(), 1, caPem_.size(), f);
        std::fclose(f);
    }

private:
    // These let unique_ptr free the OpenSSL objects, also when a later step throws.
    struct KeyDeleter { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
    struct CertDeleter { void operator()(X509* c) const { X509_free(c); } };
    struct Identity {
        std::unique_ptr<EVP_PKEY, KeyDeleter> key;
        std::unique_ptr<X509, CertDeleter> certificate;
    };

    static std::unique_ptr<EVP_PKEY, KeyDeleter> makeKey() {
        std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_EC_gen("P-256"));
        if (!key) throw std::runtime_error("key generation failed");
        return key;
    }

    // Adds one extension given in OpenSSL's configuration syntax. The context supplies the
    // certificates that values such as "hash" and "keyid" are computed from, so the public key has
    // to be set beforehand.
    static void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        if (!ext) throw std::runtime_error("bad certificate extension");
        // The certificate stores a copy, placed last because of the -1, so the extension made here
        // is still ours to free.
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }

    // Builds and signs an X.509 certificate. A null issuer makes it self-signed, in which case
    // `issuerKey` has to be the certificate's own key.
    static std::unique_ptr<X509, CertDeleter> makeCertificate(const char* commonName, EVP_PKEY* key, X509* issuer,
                                                               EVP_PKEY* issuerKey, bool authority) {
        // Shared by all calls, so the certificates made in one process get different serial
        // numbers, whichever authority signs them.
        static std::atomic<long> serial{1};
        std::unique_ptr<X509, CertDeleter> cert(X509_new());
        // The field counts from zero: 2 means version 3, the version that allows extensions.
        X509_set_version(cert.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
        // Valid from an hour ago until a day from now, which leaves room for a clock that is
        // slightly behind.
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
        X509_set_pubkey(cert.get(), key);
        // The name still belongs to the certificate and is changed in place. It is filled before
        // the issuer is set, because a self-signed certificate copies its own subject there.
        X509_NAME* name = X509_get_subject_name(cert.get());
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1,
                                   -1, 0);
        X509* signer = issuer ? issuer : cert.get();
        X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
        addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
        if (authority) {
            addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
            addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        } else {
            // Copies the issuer's subject key identifier, and fails if the issuer has none;
            // authorities get theirs from the call above.
            addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
            addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
            addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
            addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
            addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        }
        // Signing comes last because the signature covers all fields and extensions set before it.
        if (!X509_sign(cert.get(), issuerKey, EVP_sha256())) throw std::runtime_error("signing failed");
        return cert;
    }

    static Identity makeAuthority(const char* name) {
        Identity id;
        id.key = makeKey();
        // The same key is passed twice: once as the certified key and once as the signing key.
        id.certificate = makeCertificate(name, id.key.get(), nullptr, id.key.get(), true);
        return id;
    }

    static PemIdentity makeServer(const Identity& authority) {
        auto key = makeKey();
        auto cert = makeCertificate("127.0.0.1", key.get(), authority.certificate.get(), authority.key.get(), false);
        PemIdentity pem;
        pem.certificatePem = certificatePem(cert.get());
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        pem.keyPem = bioText(bio);
        BIO_free(bio);
        return pem;
    }

    static std::string certificatePem(X509* cert) {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, cert);
        std::string text = bioText(bio);
        BIO_free(bio);
        return text;
    }

    static std::string bioText(BIO* bio) {
        char* data = nullptr;
        // The pointer leads into the BIO's own memory, so the text is copied before the caller
        // frees the BIO.
        const long size = BIO_get_mem_data(bio, &data);
        return std::string(data, static_cast<std::size_t>(size));
    }

    std::string caPem_;
    PemIdentity trustedServer_;
    PemIdentity untrustedServer_;
};

// The constructor returns with the port already listening, so a client can connect at once. The
// handler runs on connection threads, possibly several at a time, and state it shares with the
// test needs its own locking.
class HttpsTestServer {
public:
    struct Reply {
        std::string head;  // status line and headers, ending in an empty line
        std::string body;
        bool stall = false;  // after sending, keep the connection open until the server stops
    };
    // Called with the request line and headers as received.
    using Handler = std::function<Reply(const std::string& path, const std::string& request)>;

    static Reply ok(std::string body, std::string contentType = "application/json") {
        // Braced initialisers are evaluated from left to right, so the size is read before the
        // body is moved away.
        return {"HTTP/1.1 200 OK\r\nContent-Type: " + contentType + "\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n",
                std::move(body), false};
    }
    // Each line in `extraHeaders` has to end in a line break (\r\n), because Content-Length
    // follows it directly.
    static Reply status(int code, const std::string& reason, std::string extraHeaders = {}) {
        return {"HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\n" + extraHeaders +
                    "Content-Length: 0\r\nConnection: close\r\n\r\n",
                {}, false};
    }

    HttpsTestServer(const PemIdentity& identity, Handler handler) : handler_(std::move(handler)) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (!ctx_) throw std::runtime_error("SSL_CTX_new failed");
        loadIdentity(identity);
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free port, which getsockname() reports below; parallel
        // tests do not collide.
        addr.sin_port = 0;
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 16) != 0)
            throw std::runtime_error("cannot listen on the loopback interface");
        socklen_t len = sizeof addr;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        stopFd_ = ::eventfd(0, EFD_CLOEXEC);
        // Started last, because the loop uses both descriptors from its first step.
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    ~HttpsTestServer() {
        std::uint64_t one = 1;
        (void)!::write(stopFd_, &one, sizeof one);
        // With the acceptor gone no further connection can be added, so the list taken below is
        // complete.
        acceptor_.join();
        std::vector<std::thread> connections;
        {
            std::lock_guard lock(mutex_);
            connections.swap(connections_);
        }
        // Joined without the mutex, since a connection still in respond() may need it to record
        // its request. The descriptors are closed only afterwards, as the threads poll them.
        for (auto& t : connections) t.join();
        ::close(listenFd_);
        ::close(stopFd_);
        SSL_CTX_free(ctx_);
    }

    int port() const { return port_; }
    // "https://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path = {}) const {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }
    // The paths requested so far, in order of arrival.
    std::vector<std::string> requestedPaths() const {
        std::lock_guard lock(mutex_);
        return paths_;
    }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void loadIdentity(const PemIdentity& identity) {
        BIO* certBio = BIO_new_mem_buf(identity.certificatePem.data(), static_cast<int>(identity.certificatePem.size()));
        // The context sends this one certificate without a chain, which is enough because the
        // authority signed it directly.
        X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
        BIO_free(certBio);
        BIO* keyBio = BIO_new_mem_buf(identity.keyPem.data(), static_cast<int>(identity.keyPem.size()));
        EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
        BIO_free(keyBio);
        if (!cert || !key || SSL_CTX_use_certificate(ctx_, cert) != 1 || SSL_CTX_use_PrivateKey(ctx_, key) != 1)
            throw std::runtime_error("cannot load the server identity");
        // The context holds its own references, so these are released.
        X509_free(cert);
        EVP_PKEY_free(key);
    }

    bool stopping() const {
        pollfd p{stopFd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

    void acceptLoop() {
        for (;;) {
            pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            // Stop is looked at first, so a waiting connection does not delay the end.
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard lock(mutex_);
            // The mutex is held because connections_ is shared with the destructor. Finished
            // threads stay in the list until they are joined there.
            connections_.emplace_back([this, fd] { serve(fd); });
        }
    }

    // Waits until the socket is readable or the server stops; false on stop.
    bool waitReadable(int fd) const {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return false;
            // Hang-up and error count as readable too, so the SSL call that follows reports the
            // end of the connection.
            if (fds[0].revents) return true;
        }
    }

    void serve(int fd) {
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        if (waitReadable(fd) && SSL_accept(ssl) == 1) {
            std::string request;
            char buffer[4096];
            // Reading stops at the empty line that ends the headers. A request that reaches 65536
            // bytes without one is closed unanswered. Body bytes are kept only if they arrived
            // with the headers.
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
                // Bytes OpenSSL has already decrypted no longer show on the socket. After a
                // 6000-byte record, the first read takes 4096 and 1904 are pending, so polling
                // here could wait for data that is already at hand.
                if (SSL_pending(ssl) == 0 && !waitReadable(fd)) break;
                const int n = SSL_read(ssl, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            if (request.find("\r\n\r\n") != std::string::npos) respond(ssl, fd, request);
        }
        SSL_free(ssl);
        ::close(fd);
    }

    void respond(SSL* ssl, int fd, const std::string& request) {
        const auto firstSpace = request.find(' ');
        const auto secondSpace = request.find(' ', firstSpace + 1);
        // For "GET /v1/items HTTP/1.1" the spaces are at 3 and 13, so nine characters from
        // position 4 give "/v1/items". A query string stays part of the path.
        const std::string path = request.substr(firstSpace + 1, secondSpace - firstSpace - 1);
        {
            // Recorded before the handler runs, so a client holding a reply finds its request
            // listed. The lock ends before the call, which lets a handler use requestedPaths().
            std::lock_guard lock(mutex_);
            paths_.push_back(path);
            requests_.push_back(request);
        }
        Reply reply = handler_(path, request);
        const std::string bytes = reply.head + reply.body;
        // An empty reply is not written at all: the client sees the connection close, or stay
        // silent when `stall` is set.
        if (!bytes.empty() && SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) <= 0) return;
        if (reply.stall) {
            // Nothing more is sent; the client's limits decide when the exchange ends.
            while (waitReadable(fd)) {
                char sink[1024];
                // Whatever the client still sends is dropped; the loop ends when it closes the
                // connection or the server stops.
                if (SSL_read(ssl, sink, sizeof sink) <= 0) break;
            }
            return;
        }
        SSL_shutdown(ssl);
    }

    Handler handler_;
    SSL_CTX* ctx_ = nullptr;
    int listenFd_ = -1;
    int stopFd_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    // Guards connections_, paths_ and requests_; mutable so that the const getters can lock it.
    mutable std::mutex mutex_;
    std::vector<std::thread> connections_;
    std::vector<std::string> paths_;
    std::vector<std::string> requests_;
};

}  // namespace quillmere::testing
