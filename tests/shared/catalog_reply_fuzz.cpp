// A reply is read by the client from a mailbox file: the decoder must take any text without
// crashing, and a reply it accepts must encode to text that decodes to the same reply, with the
// same version digests for its records.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shared/catalog_reply.hpp"
#include "tests/shared/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto reply = quillmere::decodeCatalogReply(text);
    if (!reply.ok()) {
        FUZZ_CHECK(platform::isDecodingError(reply.error()));
        return 0;
    }
    if (reply->failure) (void)reply->failure->nsError();
    const std::string encoded = quillmere::encodeCatalogReply(*reply);
    auto again = quillmere::decodeCatalogReply(encoded);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(*again == *reply);
    FUZZ_CHECK(quillmere::encodeCatalogReply(*again) == encoded);
    for (std::size_t i = 0; i < reply->records.size(); ++i) {
        FUZZ_CHECK(reply->records[i].contentVersion() == again->records[i].contentVersion());
        FUZZ_CHECK(reply->records[i].metadataVersion() == again->records[i].metadataVersion());
    }
    return 0;
}
