/*
 * Checks what readMediaMetadata reports for photos and videos whose properties are known because
 * the tests generate them. Each file is written to a temporary folder by the generators or
 * libvips, in some tests cut or edited byte by byte, then read back and compared with the values
 * that went in. The path supplies the content while a separately passed name helps to decide type
 * and subtypes, so the two may differ on purpose. Files that are not whole pictures or videos must
 * fail, and several tests fix the exact message shown to the user. Code that calls libvips
 * directly needs the library to be initialised first.
 */
#include "platform/photos/media_metadata.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include <vips/vips.h>

#include "platform/core/error.hpp"
#include "platform/core/type_registry.hpp"
#include "platform/photos/image_renderer.hpp"
#include "platform/photos/demo_library.hpp"
#include "tests/support/temporary_home.hpp"

namespace platform::photos {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

class MediaMetadataTest : public ::testing::Test {
protected:
    // Must stay declared before dir_, which is initialised from it. GoogleTest builds a new
    // fixture for each test, so tests can reuse names such as good.jpg without meeting each
    // other's files.
    quillmere::testing::TemporaryFolder folder_{"media-metadata"};
    const fs::path dir_ = folder_.path();
};

// An unreadable file gives an empty string. Binary mode and the iterator pair keep zero bytes and
// line ends, which the byte offsets used below depend on.
std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
// Replaces an existing file, so a loop may write case after case under one name. The view's length
// is used, so zero bytes inside do not end the output.
void writeAll(const fs::path& file, std::string_view bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

// 2021-07-14 16:30:05.250 UTC
const Date kTaken = dateFromNanosecondsSinceEpoch(1626280205'250'000'000LL);

// The shown size is the one after the orientation is applied. Every photo is stored as 64 x 32;
// orientations 6 and 8 turn it by a quarter and so give 32 x 64, while 1 and 3 keep the sides.
struct PhotoCase {
    const char* name;
    int orientation;
    // Empty means that no offset is written at all, which differs from 0, a written offset equal
    // to UTC.
    std::optional<int> offsetMinutes;
    double latitude, longitude;
    int shownWidth, shownHeight;
};

TEST_F(MediaMetadataTest, ReadsDateSizeOrientationAndPlaceOfJpegs) {
    const PhotoCase cases[] = {
        {"upright, east of UTC", 1, 120, 50.0875, 14.4213, 64, 32},
        {"rotated right", 6, -300, -33.8688, -151.2093, 32, 64},
        {"rotated left", 8, 0, 60.1699, 24.9384, 32, 64},
        {"upside down, no offset", 3, std::nullopt, 38.7223, -9.1393, 64, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GeneratedPhoto photo;
        photo.width = 64;
        photo.height = 32;
        photo.orientation = c.orientation;
        photo.dateTaken = kTaken;
        // The instant is the same in each case while the local clock differs: 16:30:05 UTC is
        // 18:30:05 at 120 minutes and 11:30:05 at -300. The reader has to subtract the offset to
        // get back to kTaken.
        photo.utcOffsetMinutes = c.offsetMinutes;
        photo.latitude = c.latitude;
        photo.longitude = c.longitude;
        fs::path file = dir_ / "IMG_0001.JPG";
        ASSERT_TRUE(writeGeneratedPhoto(file, photo));

        auto m = readMediaMetadata(file, "IMG_0001.JPG");
        ASSERT_TRUE(m) << m.error().message;
        EXPECT_EQ(m->mediaType, media_type::image);
        EXPECT_EQ(m->uniformTypeIdentifier, "public.jpeg");
        EXPECT_EQ(m->orientation, c.orientation);
        EXPECT_EQ(m->pixelWidth, c.shownWidth);
        EXPECT_EQ(m->pixelHeight, c.shownHeight);
        // With an offset the instant is exact; without one the local time is read as UTC, which is the
        // instant the generator wrote as local time.
        ASSERT_TRUE(m->creationDate.has_value());
        // Exact equality, so the quarter of a second in kTaken has to survive the round trip as
        // well.
        EXPECT_EQ(*m->creationDate, kTaken);
        ASSERT_TRUE(m->latitude && m->longitude);
        // EXIF keeps a place as unsigned degrees, minutes and seconds with a letter for the
        // hemisphere, so a small rounding error is allowed. The southern and western cases catch a
        // lost sign.
        EXPECT_NEAR(*m->latitude, c.latitude, 1e-6);
        EXPECT_NEAR(*m->longitude, c.longitude, 1e-6);
        EXPECT_EQ(m->subtypes, 0u);
        EXPECT_EQ(m->duration, 0);
    }
}

// A phone's HEIC: a generated JPEG with EXIF (date, offset, place) saved again as HEIF by libvips,
// which hands the EXIF block over to libheif.
fs::path heifWithExif(const fs::path& dir, const std::string& name, const GeneratedPhoto& photo) {
    // The generator chooses the format by extension, so the intermediate file ends in .jpg, and
    // its longer name keeps it apart from the result.
    const fs::path jpeg = dir / (name + ".source.jpg");
    EXPECT_TRUE(writeGeneratedPhoto(jpeg, photo));
    // libvips may decode lazily, so the JPEG has to stay in place until the save below has
    // finished.
    VipsImage* image = vips_image_new_from_file(jpeg.c_str(), nullptr);
    EXPECT_NE(image, nullptr) << vips_error_buffer();
    // ASSERT macros cannot be used in a function that returns a value, so a failed load is
    // recorded above and ends here with an empty path.
    if (image == nullptr) return {};
    const fs::path file = dir / name;
    // The options are a variable argument list of name and value pairs, which must end with a null
    // pointer.
    EXPECT_EQ(vips_heifsave(image, file.c_str(), "Q", 50, nullptr), 0) << vips_error_buffer();
    g_object_unref(image);
    return file;
}

TEST_F(MediaMetadataTest, ReadsTheExifDateAndPlaceOfHeifPhotos) {
    GeneratedPhoto photo;
    photo.width = 64;
    photo.height = 48;
    photo.dateTaken = kTaken;
    photo.utcOffsetMinutes = 120;
    photo.latitude = 50.0875;
    photo.longitude = 14.4213;
    for (const char* name : {"IMG_0001.HEIC", "IMG_0002.heif"}) {
        SCOPED_TRACE(name);
        const fs::path file = heifWithExif(dir_, name, photo);
        auto m = readMediaMetadata(file, name);
        ASSERT_TRUE(m) << m.error().message;
        // Asks for conformance, not equality, so any more specific type within the HEIF family is
        // accepted for either extension.
        EXPECT_TRUE(platform::typeConforms(m->uniformTypeIdentifier, "public.heif-standard")) << m->uniformTypeIdentifier;
        EXPECT_EQ(m->pixelWidth, 64);
        EXPECT_EQ(m->pixelHeight, 48);
        ASSERT_TRUE(m->creationDate.has_value()) << "the capture date was not read";
        EXPECT_EQ(*m->creationDate, kTaken);
        ASSERT_TRUE(m->latitude && m->longitude);
        EXPECT_NEAR(*m->latitude, 50.0875, 1e-6);
        EXPECT_NEAR(*m->longitude, 14.4213, 1e-6);
    }
}

TEST_F(MediaMetadataTest, PhotoWithoutExifHasNoDateOrPlace) {
    fs::path file = dir_ / "plain.png";
    GeneratedPhoto photo;
    photo.width = 40;
    photo.height = 30;
    ASSERT_TRUE(writeGeneratedPhoto(file, photo));
    auto m = readMediaMetadata(file, "plain.png");
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->uniformTypeIdentifier, "public.png");
    EXPECT_EQ(m->pixelWidth, 40);
    EXPECT_EQ(m->pixelHeight, 30);
    // A photo without a capture date must leave the field empty; falling back to the time of the
    // file would fail here.
    EXPECT_FALSE(m->creationDate.has_value());
    EXPECT_FALSE(m->latitude.has_value());
}

TEST_F(MediaMetadataTest, ReadsDurationSizeRotationDateAndPlaceOfVideos) {
    // A whole second, so the exact comparison below does not depend on the container storing
    // fractions.
    const Date created = dateFromNanosecondsSinceEpoch(1600000000'000'000'000LL);
    struct VideoCase {
        const char* name;
        int rotation;
        bool withPlace;
        const char* uti;
        // Size and orientation as they are to be reported. A clockwise rotation of 90 becomes
        // orientation 6, 270 becomes 8 and 0 stays 1. The frames are stored as 128 x 96, so both
        // quarter turns give 96 x 128.
        int orientation, width, height;
    };
    const VideoCase cases[] = {
        {"clip.mov", 90, true, "com.apple.quicktime-movie", 6, 96, 128},
        {"clip.mp4", 0, false, "public.mpeg-4", 1, 128, 96},
        {"turned.mp4", 270, false, "public.mpeg-4", 8, 96, 128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GeneratedVideo video;
        video.width = 128;
        video.height = 96;
        video.duration = 1.5;
        video.framesPerSecond = 20;
        video.rotationClockwise = c.rotation;
        video.creationDate = created;
        if (c.withPlace) {
            video.latitude = 49.1951;
            video.longitude = 16.6068;
        }
        fs::path file = dir_ / c.name;
        ASSERT_TRUE(writeGeneratedVideo(file, video));
        auto m = readMediaMetadata(file, c.name);
        ASSERT_TRUE(m) << m.error().message;
        EXPECT_EQ(m->mediaType, media_type::video);
        EXPECT_EQ(m->uniformTypeIdentifier, c.uti);
        // At 20 frames per second a frame lasts 0.05 s, so the tolerance lets the reported length
        // be off by one frame but not by two.
        EXPECT_NEAR(m->duration, 1.5, 0.06);
        EXPECT_EQ(m->orientation, c.orientation);
        EXPECT_EQ(m->pixelWidth, c.width);
        EXPECT_EQ(m->pixelHeight, c.height);
        ASSERT_TRUE(m->creationDate.has_value());
        EXPECT_EQ(*m->creationDate, created);
        // Checks both directions: a place that was written must be found, and a video without one
        // must not report any.
        EXPECT_EQ(m->latitude.has_value(), c.withPlace);
        if (c.withPlace) {
            // A hundred times wider than the tolerance for photos; 1e-4 of a degree of latitude is
            // about 11 metres.
            EXPECT_NEAR(*m->latitude, 49.1951, 1e-4);
            EXPECT_NEAR(*m->longitude, 16.6068, 1e-4);
        }
    }
}

TEST_F(MediaMetadataTest, RefusesFilesThatAreNotCompletePhotosOrVideos) {
    GeneratedPhoto photo;
    ASSERT_TRUE(writeGeneratedPhoto(dir_ / "good.jpg", photo));
    ASSERT_TRUE(writeGeneratedPhoto(dir_ / "good.png", photo));
    GeneratedVideo video;
    ASSERT_TRUE(writeGeneratedVideo(dir_ / "good.mp4", video));
    // The whole files are read once and the broken ones are cut from these copies, so they begin
    // with valid content.
    std::string jpeg = readAll(dir_ / "good.jpg");
    std::string png = readAll(dir_ / "good.png");
    std::string mp4 = readAll(dir_ / "good.mp4");

    struct Bad {
        const char* name;
        std::string bytes;
    };
    // Text under a picture's name shows that the extension alone is not enough. The cut files
    // still start with the right signature, so recognising the format is not enough either: the
    // reader has to notice that the rest is absent.
    const Bad cases[] = {
        {"notes.txt", "Nákupní seznam: mléko, chléb\n"},
        {"notes.jpg", "not a picture at all\n"},
        {"empty.jpg", ""},
        {"cut.jpg", jpeg.substr(0, jpeg.size() * 2 / 3)},
        {"cut-before-scan.jpg", jpeg.substr(0, 200)},
        {"cut.png", png.substr(0, png.size() / 2)},
        {"cut.mp4", mp4.substr(0, mp4.size() / 2)},
        {"header-only.mp4", mp4.substr(0, 40)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = dir_ / c.name;
        writeAll(file, c.bytes);
        auto m = readMediaMetadata(file, c.name);
        ASSERT_FALSE(m);
        EXPECT_TRUE(m.error().is(kCocoaErrorDomain, cocoa_error::fileReadCorruptFile)) << m.error().message;
        EXPECT_FALSE(m.error().message.empty());
    }
    auto missing = readMediaMetadata(dir_ / "missing.jpg", "missing.jpg");
    ASSERT_FALSE(missing);
    // An absent file has its own code, so callers can tell it from a corrupt one.
    EXPECT_TRUE(missing.error().is(kCocoaErrorDomain, cocoa_error::fileReadNoSuchFile));
    // The name looks like a picture but the path is a folder. Only failure is required here, not a
    // particular code.
    auto folder = readMediaMetadata(dir_, "folder.jpg");
    EXPECT_FALSE(folder);
}

// The CRC-32 that PNG uses, computed bit by bit. It covers a chunk's type and data but not its
// length field; for the bytes "IEND" alone it gives 0xAE426082.
std::uint32_t pngCrc(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= b;
        // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
        // polynomial is applied only when the bit shifted out was 1.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}
// Overwrites size bytes in place, most significant first, and never grows the string, so at + size
// must lie within it. With size 4, 100000 becomes 00 01 86 A0; with size 2, 65500 becomes FF DC.
void putBe(std::string& bytes, std::size_t at, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes[at + i] = char((value >> (8 * (size - 1 - i))) & 0xFF);
}

TEST_F(MediaMetadataTest, RefusesPicturesWhoseHeaderLiesOrThatHoldNoPicture) {
    GeneratedPhoto photo;
    ASSERT_TRUE(writeGeneratedPhoto(dir_ / "good.jpg", photo));
    ASSERT_TRUE(writeGeneratedPhoto(dir_ / "good.png", photo));
    const std::string jpeg = readAll(dir_ / "good.jpg");
    const std::string png = readAll(dir_ / "good.png");

    // The PNG's header made to claim 100000 x 100000 pixels over its few bytes of data, its checksum mended.
    std::string hugePng = png;
    // The 8-byte signature is followed by the header chunk: length at 8, type at 12, width at 16,
    // height at 20, five more bytes, and the checksum at 29.
    putBe(hugePng, 16, 100000, 4);
    putBe(hugePng, 20, 100000, 4);
    // Has to come after both sizes are changed, as it covers the 17 bytes of type and data from 12
    // to 28. With the old checksum the file could be refused for that and not for its size.
    putBe(hugePng, 29, pngCrc(std::string_view(hugePng).substr(12, 17)), 4);
    // The signature, the header and the end, without any picture data.
    const std::string emptyPng = png.substr(0, 33) + png.substr(png.size() - 12);
    // The JPEG's frame header made to claim 65500 x 65500.
    std::string hugeJpeg = jpeg;
    // FF C0 marks the frame header of a baseline JPEG. After the marker come two bytes of length
    // and one of precision, so the height is at +5 and the width at +7, two bytes each.
    const std::size_t frame = hugeJpeg.find("\xFF\xC0");
    ASSERT_NE(frame, std::string::npos);
    putBe(hugeJpeg, frame + 5, 65500, 2);
    putBe(hugeJpeg, frame + 7, 65500, 2);
    // Its tables and frame header, then at once the end: no scan.
    const std::string emptyJpeg = jpeg.substr(0, jpeg.find("\xFF\xDA")) + "\xFF\xD9";

    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    // Both claimed sizes are far above the limit of 200 million: 100000 squared is 10 billion and
    // 65500 squared is about 4.29 billion. The full text is compared, so the message must carry
    // the claimed size or name the format.
    const Case cases[] = {
        {"huge.png", hugePng, "Obrázek má podle hlavičky 100000 × 100000 pixelů, víc, než lze zobrazit (nejvýš 200 milionů)."},
        {"huge.jpg", hugeJpeg, "Obrázek má podle hlavičky 65500 × 65500 pixelů, víc, než lze zobrazit (nejvýš 200 milionů)."},
        {"empty.png", emptyPng, "V souboru PNG chybí obrazová data."},
        {"empty.jpg", emptyJpeg, "V souboru JPEG chybí obrazová data."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeAll(dir_ / c.name, c.bytes);
        auto m = readMediaMetadata(dir_ / c.name, c.name);
        ASSERT_FALSE(m) << m->pixelWidth << " x " << m->pixelHeight;
        EXPECT_TRUE(m.error().is(kCocoaErrorDomain, cocoa_error::fileReadCorruptFile));
        EXPECT_EQ(m.error().message, c.reason);
    }
}

// A HEIC cut short is incomplete; one of full length whose box headers are damaged is damaged.
TEST_F(MediaMetadataTest, HeifBoxesTellACutFileFromADamagedOne) {
    GeneratedPhoto photo;
    const std::string heic = readAll(heifWithExif(dir_, "IMG_0001.HEIC", photo));
    // A box starts with a four-byte size followed by its type, so the box begins four bytes before
    // its name.
    const std::size_t meta = heic.find("meta") - 4;
    // Also catches a name that was not found: npos - 4 is a huge number and fails this limit.
    ASSERT_LT(meta, 64u);
    // Inverts the bits of count bytes in a copy, so the length stays the same and each case starts
    // from the whole file.
    auto flipped = [&](std::size_t at, std::size_t count) {
        std::string bytes = heic;
        for (std::size_t i = at; i < at + count; ++i) bytes[i] = char(~bytes[i]);
        return bytes;
    };
    // The box with the enlarged size also reaches past the end of the file, yet it must be called
    // damaged, so running past the end is not by itself a sign of a cut file. In the last case the
    // letter m (0x6D) becomes 0x92, which is outside ASCII.
    const std::pair<std::string, const char*> cases[] = {
        {heic.substr(0, heic.size() * 2 / 3), "Soubor je neúplný."},
        {flipped(meta, 2), "Poškozená struktura souboru."},      // the item box now claims gigabytes
        {flipped(meta + 4, 1), "Poškozená struktura souboru."},  // its type is no name
    };
    for (const auto& [bytes, reason] : cases) {
        SCOPED_TRACE(reason);
        writeAll(dir_ / "case.heic", bytes);
        auto m = readMediaMetadata(dir_ / "case.heic", "case.heic");
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error().message, reason);
    }
}

TEST_F(MediaMetadataTest, ProgressiveAndRestartMarkedJpegsAreCompleteUntilCut) {
    GeneratedPhoto photo;
    photo.width = 96;
    photo.height = 64;
    ASSERT_TRUE(writeGeneratedPhoto(dir_ / "base.jpg", photo));
    // libvips is called directly below, so it has to be set up before the first image is opened.
    ASSERT_TRUE(initializeImageRendering());
    VipsImage* image = vips_image_new_from_file((dir_ / "base.jpg").c_str(), nullptr);
    ASSERT_NE(image, nullptr);
    // A progressive JPEG holds several scans, so the end of the first one is not the end of the
    // picture.
    ASSERT_EQ(vips_jpegsave(image, (dir_ / "progressive.jpg").c_str(), "interlace", TRUE, nullptr), 0);
    // An interval of 1 places restart markers throughout the scan data; the reader must pass over
    // them and not take them for the end.
    ASSERT_EQ(vips_jpegsave(image, (dir_ / "restarts.jpg").c_str(), "restart_interval", 1, nullptr), 0);
    g_object_unref(image);
    for (const char* name : {"progressive.jpg", "restarts.jpg"}) {
        SCOPED_TRACE(name);
        auto whole = readMediaMetadata(dir_ / name, name);
        ASSERT_TRUE(whole) << whole.error().message;
        EXPECT_EQ(whole->pixelWidth, 96);
        std::string bytes = readAll(dir_ / name);
        // Cutting 40 bytes removes the end marker while nearly all the picture data stays, so this
        // fails only if the reader looks for the true end.
        writeAll(dir_ / "cut.jpg", bytes.substr(0, bytes.size() - 40));
        EXPECT_FALSE(readMediaMetadata(dir_ / "cut.jpg", "cut.jpg"));
    }
}

TEST_F(MediaMetadataTest, TypeComesFromContentBeforeName) {
    GeneratedPhoto photo;
    photo.width = 48;
    photo.height = 32;
    ASSERT_TRUE(writeGeneratedPhoto(dir_ / "photo.jpg", photo));
    ASSERT_TRUE(writeGeneratedPhoto(dir_ / "scan.tif", photo));
    // The two copies set content against name: a JPEG called PNG must stay a JPEG, while a TIFF
    // with a camera's extension takes the camera's type.
    fs::copy_file(dir_ / "photo.jpg", dir_ / "misnamed.png");
    fs::copy_file(dir_ / "scan.tif", dir_ / "DSC_0001.NEF");

    auto misnamed = readMediaMetadata(dir_ / "misnamed.png", "misnamed.png");
    ASSERT_TRUE(misnamed) << misnamed.error().message;
    EXPECT_EQ(misnamed->uniformTypeIdentifier, "public.jpeg");

    auto tiff = readMediaMetadata(dir_ / "scan.tif", "scan.tif");
    ASSERT_TRUE(tiff) << tiff.error().message;
    EXPECT_EQ(tiff->uniformTypeIdentifier, "public.tiff");
    EXPECT_EQ(tiff->subtypes & media_subtype::photoRAW, 0u);

    // Camera RAW files are TIFF inside; the name tells which camera type they are.
    auto raw = readMediaMetadata(dir_ / "DSC_0001.NEF", "DSC_0001.NEF");
    ASSERT_TRUE(raw) << raw.error().message;
    EXPECT_EQ(raw->uniformTypeIdentifier, "com.nikon.raw-image");
    // The RAW flag follows the name as well: the same bytes read as scan.tif must not have it.
    EXPECT_NE(raw->subtypes & media_subtype::photoRAW, 0u);
    EXPECT_EQ(raw->pixelWidth, 48);
}

// Writes stacked frames as one multi-page image (GIF or WebP by extension). The frames differ (a vertical
// gradient), since encoders merge identical ones.
void writeFrames(const fs::path& file, int frames) {
    ASSERT_TRUE(initializeImageRendering());
    // vips_xyz makes two bands, holding each pixel's column and row. Band 1, the row number, is
    // the gradient: the first frame holds 0 to 29, the second 30 to 59. Up to eight frames stay
    // below 256, above which the cast to uchar would clip.
    VipsImage* xyz = nullptr;
    ASSERT_EQ(vips_xyz(&xyz, 40, 30 * frames, nullptr), 0);
    VipsImage* y = nullptr;
    ASSERT_EQ(vips_extract_band(xyz, &y, 1, nullptr), 0);
    // The operation holds its own reference to its input, so each intermediate image can be
    // released as soon as the next one exists.
    g_object_unref(xyz);
    VipsImage* grey = nullptr;
    ASSERT_EQ(vips_cast_uchar(y, &grey, nullptr), 0);
    g_object_unref(y);
    VipsImage* image = nullptr;
    VipsImage* bands[3] = {grey, grey, grey};
    ASSERT_EQ(vips_bandjoin(bands, &image, 3, nullptr), 0);
    g_object_unref(grey);
    // Tells the saver where to cut the tall image into frames. Without it, three frames would be
    // saved as one picture of 40 x 90.
    vips_image_set_int(image, "page-height", 30);
    EXPECT_EQ(vips_image_write_to_file(image, file.c_str(), nullptr), 0) << vips_error_buffer();
    g_object_unref(image);
}

TEST_F(MediaMetadataTest, OtherImageFormats) {
    GeneratedPhoto photo;
    photo.width = 64;
    photo.height = 40;
    ASSERT_TRUE(writeGeneratedPhoto(dir_ / "photo.heic", photo));
    writeFrames(dir_ / "moving.gif", 3);
    writeFrames(dir_ / "still.gif", 1);
    writeFrames(dir_ / "moving.webp", 2);
    struct Case {
        const char* name;
        const char* uti;
        int width, height;
        std::uint64_t subtypes;
    };
    // The GIF with a single frame must not count as animated, so the flag depends on the number of
    // frames, not on the format. The height is that of one frame, 30, not of the whole stack.
    const Case cases[] = {
        {"photo.heic", "public.heic", 64, 40, 0},
        {"moving.gif", "com.compuserve.gif", 40, 30, media_subtype::photoAnimated},
        {"still.gif", "com.compuserve.gif", 40, 30, 0},
        {"moving.webp", "org.webmproject.webp", 40, 30, media_subtype::photoAnimated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = readMediaMetadata(dir_ / c.name, c.name);
        ASSERT_TRUE(m) << m.error().message;
        EXPECT_EQ(m->uniformTypeIdentifier, c.uti);
        EXPECT_EQ(m->mediaType, media_type::image);
        EXPECT_EQ(m->pixelWidth, c.width);
        EXPECT_EQ(m->pixelHeight, c.height);
        EXPECT_EQ(m->subtypes, c.subtypes);
        // With a width and height of 0 the picture is expected at its own size, so the renderer
        // must agree with the metadata and also give one frame, not the stack.
        auto rendered = renderImage(dir_ / c.name, media_type::image, 0, 0, ContentMode::fit);
        ASSERT_TRUE(rendered) << rendered.error().message;
        EXPECT_EQ(rendered->width, c.width);
        EXPECT_EQ(rendered->height, c.height);
    }
}

// The phrase must open the last component of the path: "folder/Screenshot 1.png" counts and "My
// Screenshot.png" does not. Letter case is ignored, and the kind of media must fit, so a video
// called Screenshot gets no flag. No fixture is needed, as only names are examined.
TEST(MediaSubtypesFromName, ScreenshotsAndScreenRecordings) {
    struct Case {
        const char* name;
        int mediaType;
        std::uint64_t subtypes;
    };
    const Case cases[] = {
        {"Screenshot from 2024-03-01 10-15-22.png", media_type::image, media_subtype::photoScreenshot},
        {"screenshot_20240301.jpg", media_type::image, media_subtype::photoScreenshot},
        {"Screen Shot 2019-05-01 at 10.00.00.png", media_type::image, media_subtype::photoScreenshot},
        {"Snímek obrazovky 2024-03-01 v 10.15.22.png", media_type::image, media_subtype::photoScreenshot},
        // The same name with decomposed letters, as some file systems hand it over.
        {"Sni\xcc\x81mek obrazovky.png", media_type::image, media_subtype::photoScreenshot},
        {"Screen Recording 2024-03-01 at 10.15.22.mov", media_type::video, media_subtype::videoScreenRecording},
        {"Záznam obrazovky 2024-03-01.mp4", media_type::video, media_subtype::videoScreenRecording},
        {"Screenshot.mov", media_type::video, 0},
        {"Screen Recording.png", media_type::image, 0},
        {"IMG_0001.JPG", media_type::image, 0},
        {"My Screenshot.png", media_type::image, 0},
        {"folder/Screenshot 1.png", media_type::image, media_subtype::photoScreenshot},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(subtypesFromFilename(c.name, c.mediaType), c.subtypes);
    }
}

TEST_F(MediaMetadataTest, ScreenshotSubtypeComesWithTheMetadata) {
    GeneratedPhoto photo;
    ASSERT_TRUE(writeGeneratedPhoto(dir_ / "stored.png", photo));
    // The path and the passed name differ: the file is stored under a plain name, so the flag can
    // come only from the second argument.
    auto m = readMediaMetadata(dir_ / "stored.png", "Snímek obrazovky 2024-03-01 v 10.15.22.png");
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->subtypes, media_subtype::photoScreenshot);
}

}  // namespace
}  // namespace platform::photos
