// A reply is read by the client from a mailbox file: the decoder must take any text without
// crashing and answer as reading it through a JSON document would, and a reply it accepts must
// encode to text that decodes to the same reply, with the same version digests for its records.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shared/catalog_reply.hpp"
#include "tests/shared/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto reply = quillmere::decodeCatalogReply(text);
    // The reader that skips the document answers exactly as the document path does.
    auto json = platform::jsonParse(text);
    auto throughDocument = json ? quillmere::catalogReplyFromJson(*json) : platform::Result<quillmere::CatalogReply>(json.error());
    FUZZ_CHECK(reply.ok() == throughDocument.ok());
    if (!reply.ok()) {
        FUZZ_CHECK(reply.error() == throughDocument.error());
        FUZZ_CHECK(platform::isDecodingError(reply.error()));
        return 0;
    }
    FUZZ_CHECK(*reply == *throughDocument);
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
