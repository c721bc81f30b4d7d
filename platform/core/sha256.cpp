/*
 * Computes SHA-256 and MD5 digests through OpenSSL's EVP interface and writes digests as hex. The
 * one-shot sha256 overloads end in the pointer version, which reuses a context per thread. A
 * Sha256 object owns a context for input that comes in pieces: construct it, update it as often as
 * needed, then finish it once.
 */
#include "platform/core/sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace platform {

namespace {

// The implementation, looked up once: EVP_sha256() makes every initialisation look it up in the
// providers again, which cost three times the digest of a short text.
const EVP_MD* sha256Method() {
    // Initialised once even when several threads arrive together. The fetched method is kept until
    // the process ends, and EVP_sha256() stands in when the fetch fails.
    static const EVP_MD* method = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
        return fetched ? fetched : EVP_sha256();
    }();
    return method;
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), sha256Method(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available");
    }
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::update(const std::uint8_t* data, std::size_t size) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, size);
}

// Finalising ends the computation, and the context is initialised only in the constructor, so one
// object serves one digest.
Sha256Digest Sha256::finish() {
    Sha256Digest d{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), d.data(), &len);
    return d;
}

Sha256Digest sha256(const std::uint8_t* data, std::size_t size) {
    // One context per thread, reset by each initialisation: version digests run by the thousand.
    struct Context {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        ~Context() { EVP_MD_CTX_free(ctx); }
    };
    // Being thread-local, the context needs no lock; its destructor frees it when the thread
    // exits.
    thread_local Context context;
    Sha256Digest d{};
    unsigned int len = 0;
    if (!context.ctx || EVP_DigestInit_ex(context.ctx, sha256Method(), nullptr) != 1 ||
        EVP_DigestUpdate(context.ctx, data, size) != 1 || EVP_DigestFinal_ex(context.ctx, d.data(), &len) != 1) {
        throw std::runtime_error("SHA-256 is not available");
    }
    return d;
}

Sha256Digest sha256(std::string_view bytes) {
    return sha256(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

Sha256Digest sha256(const Bytes& bytes) { return sha256(bytes.data(), bytes.size()); }

std::string hexLower(const std::uint8_t* data, std::size_t size) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High half first: 0xAF gives index 10, "a", then index 15, "f".
        out += kHex[data[i] >> 4];
        out += kHex[data[i] & 15];
    }
    return out;
}

std::string md5HexLower(std::string_view bytes) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // MD5 fills 16 bytes of the buffer, which makes 32 hex characters.
    EVP_Digest(bytes.data(), bytes.size(), d, &len, EVP_md5(), nullptr);
    return hexLower(d, len);
}

}  // namespace platform
