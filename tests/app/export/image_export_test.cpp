/*
 * Checks still-image export in two layers: the pure arithmetic that turns a preset and a source
 * size into a crop, scale and output size, and the full path through processImage. The file-based
 * tests write a small source picture into the fixture's temporary folder, export it, then read the
 * result back and sample pixels far from colour edges, so JPEG loss does not matter. Metadata is
 * checked separately through the EXIF keys of the output. HEIC cases depend on an encoder in the
 * installed libheif and are left out when there is none.
 */
#include "app/export/image_export.hpp"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <libheif/heif.h>

#include "export_test_support.hpp"
#include "platform/core/error.hpp"
#include "platform/core/files.hpp"

namespace quillmere {
namespace {

using namespace quillmere::testing;
using P = SocialExportPreset;

// Expected values list the crop origin and size in source pixels, then the two scales, then the
// output size. For 4000 × 3000 into 1080 × 1350 the ratio is 0.8, so the crop is 3000 × 0.8 = 2400
// wide, starts at (4000 - 2400) / 2 = 800 and is scaled by 1080 / 2400 = 0.45. The webHD rows show
// a limit of 2048 on the long side without enlargement, while the xSquare row shows that a fixed
// canvas does enlarge.
TEST(ImageSizingTest, CentredCropAndScaleOfEachCase) {
    struct Case {
        P preset;
        double w, h;
        ImageSizing expected;
    };
    const Case cases[] = {
        {P::webHD, 4032, 3024, {0, 0, 4032, 3024, 2048.0 / 4032, 2048.0 / 4032, 2048, 1536}},
        {P::webHD, 2048, 1000, {0, 0, 2048, 1000, 1, 1, 2048, 1000}},
        {P::webHD, 1200, 800, {0, 0, 1200, 800, 1, 1, 1200, 800}},
        // Rounded to the nearest pixel, not to an even one.
        {P::webHD, 3000, 1001, {0, 0, 3000, 1001, 2048.0 / 3000, 2048.0 / 3000, 2048, 683}},
        {P::instagramPortrait, 4000, 3000, {800, 0, 2400, 3000, 0.45, 0.45, 1080, 1350}},
        {P::youtubeLandscape, 3000, 4000, {0, 1156.25, 3000, 1687.5, 0.64, 0.64, 1920, 1080}},
        {P::instagramPortrait, 2160, 2700, {0, 0, 2160, 2700, 0.5, 0.5, 1080, 1350}},
        {P::xSquare, 800, 600, {100, 0, 600, 600, 2, 2, 1200, 1200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.preset.rawValue()) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        const ImageSizing s = imageSizing(c.preset, c.w, c.h);
        EXPECT_DOUBLE_EQ(s.cropX, c.expected.cropX);
        EXPECT_DOUBLE_EQ(s.cropY, c.expected.cropY);
        EXPECT_DOUBLE_EQ(s.cropWidth, c.expected.cropWidth);
        EXPECT_DOUBLE_EQ(s.cropHeight, c.expected.cropHeight);
        // The scales are quotients such as 2048 / 4032 that have no exact binary form, so a tiny
        // absolute tolerance leaves the order of the arithmetic free.
        EXPECT_NEAR(s.scaleX, c.expected.scaleX, 1e-12);
        EXPECT_NEAR(s.scaleY, c.expected.scaleY, 1e-12);
        EXPECT_EQ(s.outputWidth, c.expected.outputWidth);
        EXPECT_EQ(s.outputHeight, c.expected.outputHeight);
    }
}

// The option is a fraction and the encoder setting a percentage: 0.3 is raised to 0.5 and gives
// 50, 1.2 is lowered to 1 and gives 100, and 0.88 passes through as 88.
TEST(ImageSizingTest, QualityIsClampedToHalfAndWhole) {
    EXPECT_EQ(jpegQualityPercent(0.3), 50);
    EXPECT_EQ(jpegQualityPercent(1.2), 100);
    EXPECT_EQ(jpegQualityPercent(0.88), 88);
}

class ImageExportTest : public ::testing::Test {
protected:
    // GoogleTest constructs a new fixture for each test, so each test has its own folder object
    // and no test may count on files another one wrote.
    TemporaryFolder folder{"quillmere-export"};
};

TEST_F(ImageExportTest, RotatedPhotoComesOutUprightWithOnlyItsGpsBlock) {
    // Stored 64 × 32, left red and right blue; orientation 6 shows it turned a quarter clockwise, so
    // the upright picture is 32 × 64 with red on top.
    const fs::path source = folder.path() / "rotated.jpg";
    writeHalvesImage(source, 64, 32, 6);
    // Must follow the write above, because it adds tags to the finished file. The Make tag is
    // there to show that the export drops camera data even when GPS is kept.
    addGpsAndMake(source);

    for (bool strip : {false, true}) {
        SCOPED_TRACE(strip ? "stripGPS" : "with GPS");
        // A name for each pass, so that the second pass cannot read back the first one's output.
        const fs::path out = folder.path() / (strip ? "stripped.jpg" : "kept.jpg");
        ASSERT_TRUE(processImage(source, out, SocialExportOptions{P::webHD, strip, 0.88}).ok());
        auto back = readImage(out);
        ASSERT_TRUE(back.has_value());
        // webHD does not enlarge, so the output keeps the upright source size. The colours meet at
        // row 32, and the samples at rows 8 and 56 lie 24 rows away from that edge.
        EXPECT_EQ(back->width, 32);
        EXPECT_EQ(back->height, 64);
        EXPECT_TRUE(near(back->pixel(16, 8), kRed));
        EXPECT_TRUE(near(back->pixel(16, 56), kBlue));
        const auto keys = exifKeys(out);
        // The pixels are already turned, so an orientation tag left in the output would make
        // viewers turn the picture a second time.
        EXPECT_EQ(keys.count("Exif.Image.Orientation"), 0u);
        EXPECT_EQ(keys.count("Exif.Image.Make"), 0u);
        EXPECT_EQ(keys.count("Exif.GPSInfo.GPSLatitude"), strip ? 0u : 1u);
        if (!strip) {
            EXPECT_EQ(keys.at("Exif.GPSInfo.GPSLongitude"), "14/1 25/1 0/1");
        }
    }

    // The preset's size applies to the upright picture: the portrait crop keeps it whole.
    const fs::path portrait = folder.path() / "portrait.jpg";
    // A 2:3 frame centred in 32 × 64 covers rows 8 to 56 and is scaled by 1000 / 32 = 31.25. The
    // colour edge at row 32 therefore lands at (32 - 8) × 31.25 = 750, midway between the two
    // samples below.
    ASSERT_TRUE(processImage(source, portrait, SocialExportOptions{P::pinterestPin, true, 0.88}).ok());
    auto back = readImage(portrait);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->width, 1000);
    EXPECT_EQ(back->height, 1500);
    EXPECT_TRUE(near(back->pixel(500, 300), kRed));
    EXPECT_TRUE(near(back->pixel(500, 1200), kBlue));
}

TEST_F(ImageExportTest, TransparencyIsFlattenedOntoWhite) {
    const fs::path source = folder.path() / "alpha.png";
    writeHalvesImage(source, 40, 20, 1, true);
    const fs::path out = folder.path() / "alpha.jpg";
    ASSERT_TRUE(processImage(source, out, SocialExportOptions{P::instagramSquare, false, 0.9}).ok());
    auto back = readImage(out);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->width, 1080);
    EXPECT_EQ(back->height, 1080);
    // JPEG has no alpha channel, so the transparent half has to be blended with a background
    // before encoding; three bands show that none is left.
    EXPECT_EQ(back->bands, 3);
    // The centred square crop keeps 20 × 20 around the middle: red on the left, white on the right.
    EXPECT_TRUE(near(back->pixel(200, 540), kRed));
    // The crop starts at x = 10 and is scaled by 54, which puts the edge between the halves at x =
    // 540. This sample lies 340 pixels to the right of it.
    EXPECT_TRUE(near(back->pixel(880, 540), Rgb{255, 255, 255}, 10));
}

// A HEIC of the halves picture stored 64 × 32 with a quarter turn clockwise as its transformation box
// (irot) and, as phones write them, the same turn as EXIF orientation 6.
bool writeTurnedHeic(const fs::path& file) {
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    // HEVC encoding is an optional part of libheif. When it is absent no encoder was handed out,
    // so the context is the only thing to free, and the caller skips its test on false.
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code != heif_error_Ok) {
        heif_context_free(context);
        return false;
    }
    heif_image* image = nullptr;
    // Interleaved RGB is a single plane with three bytes per pixel, which is why just one plane is
    // added and the offset below uses x * 3.
    heif_image_create(64, 32, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, 64, 32, 8);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 64; ++x) {
            const Rgb c = x < 32 ? kRed : kBlue;
            // Rows may be padded, so the row offset has to use the stride libheif reports and not
            // 64 × 3 = 192.
            std::uint8_t* p = plane + y * stride + x * 3;
            p[0] = std::uint8_t(c.r);
            p[1] = std::uint8_t(c.g);
            p[2] = std::uint8_t(c.b);
        }
    }
    heif_encoder_set_lossy_quality(encoder, 90);
    heif_encoding_options* options = heif_encoding_options_alloc();
    // Records the turn in the container only; the pixels stay 64 × 32 as filled above, so a reader
    // has to apply it.
    options->image_orientation = heif_orientation_rotate_90_cw;
    heif_image_handle* handle = nullptr;
    // The handle names the encoded image inside the context and is needed to attach the EXIF
    // block. It is set only on success, hence its release inside the branch below.
    bool ok = heif_context_encode_image(context, image, encoder, options, &handle).code == heif_error_Ok;
    if (ok) {
        Exiv2::ExifData exif;
        exif["Exif.Image.Orientation"] = std::uint16_t(6);
        exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
        Exiv2::URationalValue latitude;
        // Three rationals for degrees, minutes and seconds: 50° 5' 0".
        latitude.read("50/1 5/1 0/1");
        exif["Exif.GPSInfo.GPSLatitude"] = latitude;
        Exiv2::Blob blob;
        // Exiv2 produces a bare TIFF block; libheif adds the header that HEIF expects in front of
        // it.
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
        std::string tiff(blob.begin(), blob.end());
        // The metadata has to be attached before the context is written, since the file is a
        // snapshot of the context. The short circuit also keeps a file without EXIF from being
        // written when attaching fails.
        ok = heif_context_add_exif_metadata(context, handle, tiff.data(), int(tiff.size())).code == heif_error_Ok &&
             heif_context_write_to_file(context, file.c_str()).code == heif_error_Ok;
        heif_image_handle_release(handle);
    }
    // Success and a failed encode both come through here, so these releases happen once on either
    // path.
    heif_encoding_options_free(options);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
    return ok;
}

// The same turn is stored twice, as a container property and as an EXIF tag. A decoder that
// applies the first must not be followed by a step that applies the second.
TEST_F(ImageExportTest, HeicOrientationIsAppliedOnce) {
    const fs::path source = folder.path() / "photo.heic";
    if (!writeTurnedHeic(source)) GTEST_SKIP() << "libheif cannot write HEIC here";
    const fs::path out = folder.path() / "heic.jpg";
    ASSERT_TRUE(processImage(source, out, SocialExportOptions{P::webHD, false, 0.88}).ok());
    auto back = readImage(out);
    ASSERT_TRUE(back.has_value());
    // The latitude shows that the EXIF block was really read from the HEIC, so the missing
    // orientation tag below is not just the result of lost metadata.
    EXPECT_EQ(exifKeys(out).count("Exif.GPSInfo.GPSLatitude"), 1u);
    EXPECT_EQ(exifKeys(out).count("Exif.Image.Orientation"), 0u);
    // Turned once: upright 32 × 64 with red on top (turned twice it would lie 64 × 32, upside down).
    EXPECT_EQ(back->width, 32);
    EXPECT_EQ(back->height, 64);
    EXPECT_TRUE(near(back->pixel(16, 8), kRed));
    EXPECT_TRUE(near(back->pixel(16, 56), kBlue));
}

// A Display P3 profile (P3 primaries, D65 white, the sRGB tone curve), as phones embed it.
fs::path writeDisplayP3Profile(const fs::path& file) {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    // Parameters of lcms2 curve type 4 in the order gamma, a, b, c, d: (a·x + b)^gamma from d
    // upwards and c·x below it.
    const cmsFloat64Number srgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
    // One curve serves all three channels. The profile stores its own copies, so the curve is
    // freed once, after the profile is closed.
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    const bool saved = profile != nullptr && cmsSaveProfileToFile(profile, file.c_str());
    if (profile != nullptr) cmsCloseProfile(profile);
    cmsFreeToneCurve(curve);
    // An empty path reports failure; the caller asserts on it, because an empty profile path would
    // otherwise mean an untagged picture.
    return saved ? file : fs::path();
}

TEST_F(ImageExportTest, EmbeddedColourProfilesAreConvertedToSrgb) {
    const fs::path adobe = "/usr/share/color/icc/colord/AdobeRGB1998.icc";
    ASSERT_TRUE(fs::exists(adobe)) << "colord-data is not installed";
    const fs::path p3 = writeDisplayP3Profile(folder.path() / "p3.icc");
    ASSERT_FALSE(p3.empty());
    // The same sRGB colours stored in each space; an export that ignored the profile would show the
    // stored values (green as about (116, 199, 57) from Adobe RGB).
    const Rgb green{30, 200, 30};
    const Rgb red{220, 30, 30};
    struct Case {
        const char* name;
        fs::path profile;  // empty: untagged, taken as sRGB
        const char* options;
    };
    const Case cases[] = {
        {"adobe.jpg", adobe, "[Q=95]"},
        {"p3.png", p3, ""},
        {"p3.heic", p3, "[Q=95]"},
        {"untagged.jpg", {}, "[Q=95]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = folder.path() / c.name;
        // Only HEIC may fail to be written, because its encoder is optional. For the other formats
        // the assertion ends the test, so a broken fixture cannot pass unnoticed.
        if (!writeTwoColourImage(source, green, red, c.profile, c.options)) {
            ASSERT_EQ(source.extension(), ".heic") << "could not write the fixture";
            continue;  // libheif without an encoder
        }
        const fs::path out = folder.path() / (std::string(c.name) + ".out.jpg");
        ASSERT_TRUE(processImage(source, out, SocialExportOptions{P::instagramPortrait, false, 0.95}).ok());
        auto back = readImage(out);
        ASSERT_TRUE(back.has_value());
        // The output is 1080 × 1350 with its middle at row 675, so both samples lie 375 rows from
        // the edge between the colours.
        const auto top = back->pixel(540, 300);
        const auto bottom = back->pixel(540, 1050);
        EXPECT_TRUE(near(top, green, 8)) << top[0] << "," << top[1] << "," << top[2];
        EXPECT_TRUE(near(bottom, red, 8)) << bottom[0] << "," << bottom[1] << "," << bottom[2];
    }
}

TEST_F(ImageExportTest, DamagedSourcesFailAsCorruptFiles) {
    const fs::path good = folder.path() / "good.jpg";
    writeHalvesImage(good, 256, 256);
    auto bytes = platform::readFile(good);
    ASSERT_TRUE(bytes.ok());

    struct Case {
        const char* name;
        std::string contents;
    };
    // The PNG header is built with an explicit length because it contains zero bytes, at which a
    // plain literal would end. At three bytes per pixel its claimed size would need 30 GB, so the
    // claim alone has to be enough for a refusal.
    const Case cases[] = {
        {"text.jpg", "not an image at all"},
        {"empty.jpg", ""},
        {"truncated.jpg", bytes->substr(0, bytes->size() / 2)},
        // A PNG header that claims 100000 × 100000 pixels.
        {"huge.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\x01\x86\xa0\0\x01\x86\xa0\x08\x02\0\0\0", 29) +
                         std::string("\0\0\0\0", 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = folder.path() / c.name;
        ASSERT_TRUE(platform::atomicWriteFile(source, c.contents, 0644).ok());
        const fs::path out = folder.path() / (std::string(c.name) + ".out.jpg");
        platform::Status status = processImage(source, out, SocialExportOptions{P::instagramPortrait, false, 0.88});
        ASSERT_FALSE(status.ok());
        EXPECT_TRUE(status.error().is(platform::kCocoaErrorDomain, platform::cocoa_error::fileReadCorruptFile))
            << status.error().code << " " << status.error().message;
        // A failed export must leave nothing behind that could be taken for a finished picture.
        EXPECT_FALSE(fs::exists(out));
    }
}

// With the original preset the strip flag and the quality have no effect: the bytes stay the same,
// including the orientation tag.
TEST_F(ImageExportTest, OriginalIsCopiedUnchanged) {
    const fs::path source = folder.path() / "source.jpg";
    writeHalvesImage(source, 16, 16, 6);
    const fs::path out = folder.path() / "copy.jpg";
    ASSERT_TRUE(processImage(source, out, SocialExportOptions{P::original, true, 0.88}).ok());
    // The two fallbacks differ on purpose, so that two failed reads do not compare as equal.
    EXPECT_EQ(platform::readFile(out).valueOr(""), platform::readFile(source).valueOr("-"));
    // The copy does not replace what is there.
    EXPECT_FALSE(processImage(source, out, SocialExportOptions{P::original, true, 0.88}).ok());
}

}  // namespace
}  // namespace quillmere
