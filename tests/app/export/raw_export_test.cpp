/*
 * Builds a small DNG in memory, exports it to JPEG with processImage and reads the result back.
 * makeDng prepares the tag lists and the pixel strip, and TiffWriter turns them into one
 * little-endian byte string, working out the offsets before it writes the first directory. The
 * test saves that string in a temporary folder and exports it from there. Sensor pattern and
 * orientation tag are chosen together, so two sampled pixels check both the colour decoding and
 * the rotation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "app/export/image_export.hpp"
#include "export_test_support.hpp"
#include "platform/core/files.hpp"

namespace quillmere {
namespace {

using namespace quillmere::testing;

// A minimal little-endian TIFF writer, enough for a DNG of a 16-bit RGGB sensor image.
class TiffWriter {
public:
    // One directory entry, with data already in little-endian file order. count is the number of
    // values, not of bytes: a single rational has count 1 but 8 bytes of data.
    struct Entry {
        std::uint16_t tag;
        std::uint16_t type;  // 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 10 SRATIONAL
        std::uint32_t count;
        std::vector<std::uint8_t> data;
    };
    static Entry shorts(std::uint16_t tag, std::vector<std::uint16_t> values) {
        Entry e{tag, 3, std::uint32_t(values.size()), {}};
        for (auto v : values) append16(e.data, v);
        return e;
    }
    static Entry longs(std::uint16_t tag, std::vector<std::uint32_t> values) {
        Entry e{tag, 4, std::uint32_t(values.size()), {}};
        for (auto v : values) append32(e.data, v);
        return e;
    }
    static Entry bytes(std::uint16_t tag, std::vector<std::uint8_t> values) {
        return Entry{tag, 1, std::uint32_t(values.size()), values};
    }
    // The count includes the terminating zero, as TIFF demands, so "N" has count 2 and still fits
    // inside its entry.
    static Entry ascii(std::uint16_t tag, const std::string& text) {
        Entry e{tag, 2, std::uint32_t(text.size() + 1), {}};
        e.data.assign(text.begin(), text.end());
        e.data.push_back(0);
        return e;
    }
    // The caller picks type 5 or 10, since both store a numerator followed by a denominator in 4
    // bytes each. A negative number passes through the unsigned cast as two's complement, which is
    // what type 10 expects.
    static Entry rationals(std::uint16_t tag, std::uint16_t type, std::vector<std::pair<std::int32_t, std::int32_t>> values) {
        Entry e{tag, type, std::uint32_t(values.size()), {}};
        for (auto [n, d] : values) {
            append32(e.data, std::uint32_t(n));
            append32(e.data, std::uint32_t(d));
        }
        return e;
    }

    // Lays out: header, IFD0, GPS IFD, values, then the pixel strip.
    std::string write(std::vector<Entry> ifd0, std::vector<Entry> gps, const std::vector<std::uint8_t>& strip) {
        // Byte order mark, the TIFF number 42, and the offset of IFD0, which follows directly at
        // byte 8.
        std::vector<std::uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
        // A directory takes 2 bytes for its count, 12 per entry and 4 for the next-directory
        // offset. For makeDng's 21 entries that is 2 + 12 × 23 + 4 = 282, so the GPS IFD starts at
        // 290 and, with its 5 entries, the values start at 356.
        const std::uint32_t ifd0Size = 2 + 12 * std::uint32_t(ifd0.size() + 2) + 4;  // + strip offset and GPS entries
        const std::uint32_t gpsOffset = 8 + ifd0Size;
        const std::uint32_t gpsSize = 2 + 12 * std::uint32_t(gps.size()) + 4;
        std::uint32_t valuesOffset = gpsOffset + gpsSize;
        std::uint32_t valuesSize = 0;
        // Adds up just the data too long for an entry, each rounded up to an even size (17 bytes
        // take 18). It must agree with the padding in writeIfd, or the strip offset would point
        // beside the pixels.
        for (const auto* list : {&ifd0, &gps})
            for (const auto& e : *list)
                if (e.data.size() > 4) valuesSize += std::uint32_t((e.data.size() + 1) & ~std::size_t(1));
        const std::uint32_t stripOffset = valuesOffset + valuesSize;
        // Both late entries hold 4 bytes and stay inline, so they leave valuesSize, and with it
        // stripOffset, correct.
        ifd0.push_back(longs(273, {stripOffset}));
        ifd0.push_back(longs(34853, {gpsOffset}));
        // TIFF wants ascending tags, and the two entries just added sit at the end. The GPS list
        // is not sorted here, so callers must pass it in order.
        std::sort(ifd0.begin(), ifd0.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        std::vector<std::uint8_t> values;
        // Appends one directory to out and its long data to values. Since values is shared by both
        // calls, the offsets of the second directory carry on where the first one's ended.
        const auto writeIfd = [&](const std::vector<Entry>& entries) {
            append16(out, std::uint16_t(entries.size()));
            for (const auto& e : entries) {
                append16(out, e.tag);
                append16(out, e.type);
                append32(out, e.count);
                if (e.data.size() <= 4) {
                    std::vector<std::uint8_t> inline4 = e.data;
                    // Short data sits at the start of the 4-byte field and is filled up with
                    // zeros.
                    inline4.resize(4, 0);
                    out.insert(out.end(), inline4.begin(), inline4.end());
                } else {
                    // The offset has to be taken before the data is appended, while values.size()
                    // is still its start.
                    append32(out, valuesOffset + std::uint32_t(values.size()));
                    values.insert(values.end(), e.data.begin(), e.data.end());
                    if (values.size() % 2) values.push_back(0);
                }
            }
            // A next-directory offset of 0 ends the chain; the GPS IFD is reached through tag
            // 34853 instead.
            append32(out, 0);
        };
        // The writing order must match the offsets computed above: IFD0, GPS, values, strip.
        writeIfd(ifd0);
        writeIfd(gps);
        out.insert(out.end(), values.begin(), values.end());
        out.insert(out.end(), strip.begin(), strip.end());
        return std::string(out.begin(), out.end());
    }

private:
    static void append16(std::vector<std::uint8_t>& v, std::uint16_t x) {
        v.push_back(std::uint8_t(x));
        v.push_back(std::uint8_t(x >> 8));
    }
    static void append32(std::vector<std::uint8_t>& v, std::uint32_t x) {
        for (int i = 0; i < 4; ++i) v.push_back(std::uint8_t(x >> (8 * i)));
    }
};

// A DNG of a 128 × 64 RGGB sensor whose left half saw red and right half blue, stored with orientation
// 6 (shown a quarter turn clockwise) and a GPS position.
std::string makeDng() {
    const int width = 128;
    const int height = 64;
    std::vector<std::uint8_t> strip;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Red sites lie on even rows and columns, blue on odd ones. Green sites stay at 3000
            // in both halves, so each half has one bright colour.
            const bool redSite = y % 2 == 0 && x % 2 == 0;
            const bool blueSite = y % 2 == 1 && x % 2 == 1;
            const bool left = x < width / 2;
            const std::uint16_t v = (left && redSite) || (!left && blueSite) ? 60000 : 3000;
            strip.push_back(std::uint8_t(v));
            strip.push_back(std::uint8_t(v >> 8));
        }
    }
    using T = TiffWriter;
    // The strip offset is left out because write() adds it; the byte count is 128 × 64 × 2 =
    // 16384.
    std::vector<T::Entry> ifd0 = {
        T::longs(254, {0}),
        T::longs(256, {std::uint32_t(width)}),
        T::longs(257, {std::uint32_t(height)}),
        T::shorts(258, {16}),
        T::shorts(259, {1}),
        T::shorts(262, {32803}),
        T::ascii(271, "Quillmere"),
        T::ascii(272, "Sensor"),
        T::shorts(274, {6}),
        T::shorts(277, {1}),
        T::longs(278, {std::uint32_t(height)}),
        T::longs(279, {std::uint32_t(strip.size())}),
        T::shorts(284, {1}),
        T::shorts(33421, {2, 2}),
        T::bytes(33422, {0, 1, 1, 2}),
        T::bytes(50706, {1, 4, 0, 0}),
        T::ascii(50708, "Quillmere Sensor"),
        T::longs(50717, {65535}),
        T::rationals(50721, 10, {{1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}}),
        T::rationals(50728, 5, {{1, 1}, {1, 1}, {1, 1}}),
        T::shorts(50778, {21}),
    };
    std::vector<T::Entry> gps = {
        T::bytes(0, {2, 3, 0, 0}),
        T::ascii(1, "N"),
        T::rationals(2, 5, {{50, 1}, {5, 1}, {0, 1}}),
        T::ascii(3, "E"),
        T::rationals(4, 5, {{14, 1}, {25, 1}, {0, 1}}),
    };
    TiffWriter writer;
    return writer.write(ifd0, gps, strip);
}

TEST(RawExportTest, CameraRawIsDecodedUprightWithItsGps) {
    TemporaryFolder folder{"quillmere-export"};
    const fs::path source = folder.path() / "DSC_0001.dng";
    ASSERT_TRUE(platform::atomicWriteFile(source, makeDng(), 0644).ok());
    const fs::path out = folder.path() / "raw.jpg";
    platform::Status status = processImage(source, out, SocialExportOptions{SocialExportPreset::webHD, false, 0.88});
    ASSERT_TRUE(status.ok()) << status.error().message;
    auto back = readImage(out);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->width, 64);  // upright
    EXPECT_EQ(back->height, 128);
    // A clockwise quarter turn brings the stored left edge to the top, so red fills rows 0 to 63
    // and blue the rest. Both samples lie in the middle of their half, away from the border where
    // demosaicing and JPEG compression mix colours.
    const auto top = back->pixel(32, 16);
    const auto bottom = back->pixel(32, 112);
    ASSERT_EQ(top.size(), 3u);
    ASSERT_EQ(bottom.size(), 3u);
    EXPECT_GT(top[0], top[2] + 30) << "red on top";
    EXPECT_GT(bottom[2], bottom[0] + 30) << "blue below";
    // With the second option false the position survives the export, while the camera make is
    // dropped even so.
    const auto keys = exifKeys(out);
    EXPECT_EQ(keys.count("Exif.GPSInfo.GPSLatitude"), 1u);
    EXPECT_EQ(keys.count("Exif.Image.Make"), 0u);
}

}  // namespace
}  // namespace quillmere
