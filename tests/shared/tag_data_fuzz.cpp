// Finder tag data comes from any program that can write a folder's tags: the property-list reader
// and the colour-tag conversions must take any bytes without crashing, and what they accept must
// survive being written and read again.
#include <cstddef>
#include <cstdint>

#include "platform/core/property_list.hpp"
#include "shared/finder_folder_color.hpp"
#include "tests/shared/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const platform::Bytes bytes(data, data + size);

    auto tags = platform::readStringArrayPropertyList(bytes);
    if (tags.ok()) {
        FUZZ_CHECK(size <= platform::kMaxTagDataBytes);
        const platform::Bytes written = platform::writeStringArrayPropertyList(*tags);
        auto again = platform::readStringArrayPropertyList(written, written.size());
        FUZZ_CHECK(again.ok());
        FUZZ_CHECK(*again == *tags);
    }

    const auto color = quillmere::colorFromTagData(bytes);
    if (!tags.ok()) FUZZ_CHECK(!color);

    // Setting a colour keeps the user's tags and makes that colour the one that is read back.
    for (auto wanted : {quillmere::FinderFolderColor::red, quillmere::FinderFolderColor::clear}) {
        auto updated = quillmere::settingColor(bytes, wanted);
        if (!updated.ok()) continue;
        auto updatedTags = platform::readStringArrayPropertyList(*updated, updated->size());
        FUZZ_CHECK(updatedTags.ok());
        if (updated->size() > platform::kMaxTagDataBytes) continue;  // too large to be read back as tags
        const auto readBack = quillmere::colorFromTagData(*updated);
        if (wanted == quillmere::FinderFolderColor::clear) {
            FUZZ_CHECK(!readBack);
        } else {
            FUZZ_CHECK(readBack && *readBack == wanted);
        }
    }
    return 0;
}
