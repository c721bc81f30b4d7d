// A request is read by the catalog server from a file that any program of the user can write: the
// decoder must take any text without crashing, and a request it accepts must encode to text that
// decodes to the same request.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shared/catalog_request.hpp"
#include "tests/shared/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto request = quillmere::decodeCatalogRequest(text);
    if (!request.ok()) {
        FUZZ_CHECK(platform::isDecodingError(request.error()));
        return 0;
    }
    (void)quillmere::workClass(*request);
    const std::string encoded = quillmere::encodeCatalogRequest(*request);
    auto again = quillmere::decodeCatalogRequest(encoded);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(*again == *request);
    FUZZ_CHECK(quillmere::encodeCatalogRequest(*again) == encoded);
    return 0;
}
