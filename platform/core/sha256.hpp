/*
 * Offers SHA-256 in one call or in steps, with helpers that turn the 32-byte digest into hex or a
 * byte vector.
 */
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/base64.hpp"

namespace platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(const std::uint8_t* data, std::size_t size);
Sha256Digest sha256(std::string_view bytes);
Sha256Digest sha256(const Bytes& bytes);

// Incremental hashing for large inputs.
class Sha256 {
public:
    // Throws std::runtime_error when the digest cannot be set up.
    Sha256();
    ~Sha256();
    // A copy would share the context pointer, and both destructors would free it.
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const std::uint8_t* data, std::size_t size);
    void update(std::string_view bytes) { update(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()); }
    Sha256Digest finish();

private:
    // An EVP_MD_CTX, held as void* so that this header needs no OpenSSL include.
    void* ctx_;
};

// Two characters per byte, so a SHA-256 digest gives 64.
std::string hexLower(const std::uint8_t* data, std::size_t size);
inline std::string hexLower(const Sha256Digest& d) { return hexLower(d.data(), d.size()); }
inline Bytes toBytes(const Sha256Digest& d) { return Bytes(d.begin(), d.end()); }

// MD5 in lower-case hex (the freedesktop thumbnail cache names files by it).
std::string md5HexLower(std::string_view bytes);

}  // namespace platform
