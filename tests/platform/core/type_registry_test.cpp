/*
 * Checks the registry of type identifiers: which type conforms to which, and how types map to
 * filename extensions and MIME types. Conformance is followed through several levels of parents,
 * and an identifier the registry does not know is treated as plain data instead of failing.
 */
#include "platform/core/type_registry.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(TypeRegistry, ConformanceThroughTheGraph) {
    // Conformance goes upwards: a JPEG is an image, but an image is not a JPEG. A folder is an
    // item without being data. The unknown identifier conforms to itself and, by way of
    // public.data, to public.item.
    const struct {
        const char* type;
        const char* parent;
        bool conforms;
    } cases[] = {
        {"public.jpeg", "public.image", true},
        {"public.jpeg", "public.data", true},
        {"public.jpeg", "public.item", true},
        {"public.jpeg", "public.content", true},
        {"public.heic", "public.image", true},
        {"com.sony.arw-raw-image", "public.camera-raw-image", true},
        {"com.adobe.raw-image", "public.image", true},
        {"com.apple.quicktime-movie", "public.movie", true},
        {"public.mpeg-4", "public.image", false},
        {"public.mp3", "public.audio", true},
        {"public.mpeg-4-audio", "public.movie", false},
        {"public.folder", "public.data", false},
        {"public.folder", "public.item", true},
        {"public.image", "public.jpeg", false},
        {"com.example.unknown", "public.data", true},
        {"com.example.unknown", "public.item", true},
        {"com.example.unknown", "public.image", false},
        {"com.example.unknown", "com.example.unknown", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " -> " + c.parent);
        EXPECT_EQ(typeConforms(c.type, c.parent), c.conforms);
    }
}

TEST(TypeRegistry, ExtensionsAndMimeTypes) {
    EXPECT_EQ(preferredFilenameExtension("public.jpeg"), "jpeg");
    EXPECT_EQ(preferredMimeType("public.jpeg"), "image/jpeg");
    EXPECT_EQ(preferredFilenameExtension("com.apple.quicktime-movie"), "mov");
    // The lookup ignores case and accepts more than the preferred spelling: "JPG" finds the type
    // whose preferred extension is "jpeg".
    EXPECT_EQ(typeForFilenameExtension("JPG"), "public.jpeg");
    EXPECT_EQ(typeForFilenameExtension("heic"), "public.heic");
    EXPECT_EQ(typeForFilenameExtension("Cr3"), "com.canon.cr3-raw-image");
    EXPECT_EQ(typeForFilenameExtension("xyz"), std::nullopt);
    // public.image stands for many formats, so there is no single extension to offer.
    EXPECT_EQ(preferredFilenameExtension("public.image"), std::nullopt);
    // Unknown identifiers behave as public.data.
    EXPECT_EQ(typeInfo("com.example.unknown")->identifier, "public.data");
    EXPECT_EQ(preferredFilenameExtension("com.example.unknown"), std::nullopt);
}

}  // namespace
}  // namespace platform
