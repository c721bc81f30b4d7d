/*
 * Builds small images and clips with known colours, tags and streams, and reads files back into
 * plain values that a test can compare. The image writers go through libvips, and their files can
 * then be given EXIF data; a clip made by the ffmpeg program can be remuxed to carry a rotation.
 * For checking, readImage() yields a ReadBack whose pixel() result goes to near(), while probe()
 * and topLevelBoxes() look at movies. Helpers that use ASSERT macros return void, and a failure
 * there leaves only the helper, so the calling test runs on unless it checks for a fatal failure.
 */
#pragma once
// Fixtures of the export tests, made in the test: images through libvips (metadata through exiv2),
// clips through the ffmpeg program, and readers of what an export wrote.
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <vips/vips.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include "platform/photos/image_renderer.hpp"
#include "platform/photos/media_metadata.hpp"
#include "tests/support/temporary_home.hpp"

extern char** environ;

namespace quillmere::testing {

namespace fs = std::filesystem;

// Channels are meant to lie in 0 to 255: the writers narrow them to uint8_t, so 256 would be
// stored as 0.
struct Rgb {
    int r = 0, g = 0, b = 0;
};
// Red and blue differ by 210 in two channels, far more than the default tolerance of near(), so
// lossy compression can shift a pixel without one colour passing for the other.
inline constexpr Rgb kRed{230, 20, 20};
inline constexpr Rgb kBlue{20, 20, 230};

// An image whose left half is red and right half blue, stored as it is (orientation tags describe how to
// show it); `alpha` adds a band that is transparent on the right half.
inline void writeHalvesImage(const fs::path& file, int width, int height, int orientation = 1, bool alpha = false,
                             const char* options = "") {
    ASSERT_TRUE(platform::photos::initializeImageRendering().ok());
    const int bands = alpha ? 4 : 3;
    // Widening the first factor makes the whole product a size_t calculation, so a large picture
    // does not overflow int.
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * bands);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Integer division gives the odd column to blue: at width 5, columns 0 and 1 are red
            // and 2 to 4 are blue.
            const Rgb c = x < width / 2 ? kRed : kBlue;
            std::uint8_t* p = &pixels[(std::size_t(y) * width + x) * bands];
            p[0] = std::uint8_t(c.r);
            p[1] = std::uint8_t(c.g);
            p[2] = std::uint8_t(c.b);
            if (alpha) p[3] = x < width / 2 ? 255 : 0;
        }
    }
    VipsImage* image = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), width, height, bands,
                                                       VIPS_FORMAT_UCHAR);
    ASSERT_NE(image, nullptr);
    VipsImage* tagged = nullptr;
    // Raw memory carries no colour meaning, so the copy labels the bands as sRGB. The copy holds
    // its own reference to the source, which is why the source can be released straight after.
    ASSERT_EQ(vips_copy(image, &tagged, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), 0);
    g_object_unref(image);
    // Only the tag is set and the pixels stay unturned, so a reader that ignores orientation still
    // finds red on the left.
    if (orientation != 1) vips_image_set_int(tagged, "orientation", orientation);
    // libvips picks the saver from the file suffix and takes save options in square brackets after
    // the name, so `options` must be in that form, such as "[Q=90]".
    const std::string target = file.string() + options;
    const int rc = vips_image_write_to_file(tagged, target.c_str(), nullptr);
    // Released before the result is asserted, because a failing ASSERT returns at once and would
    // leak the image.
    g_object_unref(tagged);
    ASSERT_EQ(rc, 0) << vips_error_buffer();
}

// A picture whose top half is `top` and bottom half `bottom` (sRGB values), stored converted into the
// colour space of the ICC profile file with that profile embedded, or as plain untagged sRGB when
// `profile` is empty. False when it cannot be written (a format without an encoder here).
inline bool writeTwoColourImage(const fs::path& file, Rgb top, Rgb bottom, const fs::path& profile,
                                const char* options = "") {
    if (!platform::photos::initializeImageRendering().ok()) return false;
    const int width = 64;
    const int height = 64;
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        const Rgb c = y < height / 2 ? top : bottom;
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &pixels[(std::size_t(y) * width + x) * 3];
            p[0] = std::uint8_t(c.r);
            p[1] = std::uint8_t(c.g);
            p[2] = std::uint8_t(c.b);
        }
    }
    VipsImage* image = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), width, height, 3, VIPS_FORMAT_UCHAR);
    VipsImage* tagged = nullptr;
    if (image == nullptr || vips_copy(image, &tagged, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
        if (image != nullptr) g_object_unref(image);
        return false;
    }
    g_object_unref(image);
    // The pixels are converted as well as labelled: `top` and `bottom` stay the colours seen
    // through the profile, while the stored numbers may differ from them.
    if (!profile.empty()) {
        VipsImage* converted = nullptr;
        // The source has no embedded profile, so sRGB is named as the input. The depth of 8 keeps
        // the result at 8 bits per channel.
        const int rc = vips_icc_transform(tagged, &converted, profile.c_str(), "input_profile", "srgb", "embedded",
                                          FALSE, "intent", VIPS_INTENT_RELATIVE, "depth", 8, nullptr);
        g_object_unref(tagged);
        if (rc != 0) {
            // Failure is an ordinary answer here, so the libvips error text is dropped; the buffer
            // accumulates, and the text would otherwise turn up in the message of a later,
            // unrelated failure.
            vips_error_clear();
            return false;
        }
        tagged = converted;
    }
    const std::string target = file.string() + options;
    const int rc = vips_image_write_to_file(tagged, target.c_str(), nullptr);
    g_object_unref(tagged);
    if (rc != 0) vips_error_clear();
    return rc == 0;
}

// Adds a GPS position and a camera make to an image's EXIF data.
inline void addGpsAndMake(const fs::path& file) {
    platform::photos::initializeMediaMetadata();
    auto image = Exiv2::ImageFactory::open(file.string());
    // The existing metadata is loaded first so that writing it back adds to the file's tags
    // instead of replacing them. The file must already exist, as exiv2 throws when it cannot open
    // it.
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    Exiv2::URationalValue latitude;
    // EXIF stores an angle as three rationals, degrees, minutes and seconds: 50 + 5/60 + 0/3600 is
    // about 50.083, and the Ref tag gives the hemisphere.
    latitude.read("50/1 5/1 0/1");
    exif["Exif.GPSInfo.GPSLatitude"] = latitude;
    exif["Exif.GPSInfo.GPSLongitudeRef"] = "E";
    Exiv2::URationalValue longitude;
    longitude.read("14/1 25/1 0/1");
    exif["Exif.GPSInfo.GPSLongitude"] = longitude;
    exif["Exif.Image.Make"] = "Kamera";
    image->writeMetadata();
}

// The EXIF keys of a file (empty when it has none).
inline std::map<std::string, std::string> exifKeys(const fs::path& file) {
    platform::photos::initializeMediaMetadata();
    std::map<std::string, std::string> keys;
    auto image = Exiv2::ImageFactory::open(file.string());
    image->readMetadata();
    // The map holds each key with its value as text; if a key occurs twice, the later value wins.
    for (const auto& datum : image->exifData()) keys[datum.key()] = datum.toString();
    return keys;
}

struct ReadBack {
    int width = 0;
    int height = 0;
    int bands = 0;
    bool hasOrientation = false;
    // Loads from the stored path when called, so the file must still be there and unchanged. The
    // result has one value per band, as stored and without applying orientation, and is empty when
    // the file cannot be opened or the point lies outside the image.
    std::vector<double> pixel(int x, int y) const {
        std::vector<double> out;
        VipsImage* image = vips_image_new_from_file(file.c_str(), nullptr);
        if (image == nullptr) return out;
        double* values = nullptr;
        int n = 0;
        if (vips_getpoint(image, &values, &n, x, y, nullptr) == 0) {
            // vips_getpoint allocates the array and leaves it to the caller, so the values are
            // copied out before it is freed.
            out.assign(values, values + n);
            g_free(values);
        }
        g_object_unref(image);
        return out;
    }
    std::string file;
};

inline std::optional<ReadBack> readImage(const fs::path& file) {
    VipsImage* image = vips_image_new_from_file(file.c_str(), nullptr);
    if (image == nullptr) {
        vips_error_clear();
        return std::nullopt;
    }
    ReadBack back;
    back.file = file.string();
    back.width = vips_image_get_width(image);
    back.height = vips_image_get_height(image);
    back.bands = vips_image_get_bands(image);
    // A type of 0 means the field is absent. An orientation of 1 still counts as present, so this
    // tells whether a tag exists, not whether the picture is turned.
    back.hasOrientation = vips_image_get_typeof(image, "orientation") != 0;
    g_object_unref(image);
    return back;
}

// Compares the first three bands and ignores alpha. The limit is exclusive: against kRed, {200,
// 40, 30} is off by 30, 20 and 10 and passes, while a red of 190 is off by exactly 40 and fails.
// An empty or single-band pixel is never near, so a failed read cannot match.
inline bool near(const std::vector<double>& pixel, Rgb c, double tolerance = 40) {
    return pixel.size() >= 3 && std::abs(pixel[0] - c.r) < tolerance && std::abs(pixel[1] - c.g) < tolerance &&
           std::abs(pixel[2] - c.b) < tolerance;
}

// Runs a program found on PATH with the arguments and waits for it; true when it exited with 0.
inline bool runProgram(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    // The pointers borrow from `arguments`, which outlives the call. The list must not be empty,
    // since its first entry is the program name, and the closing null ends the array.
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    // A program ended by a signal has no exit code and counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A clip of `seconds` of a test picture at `rate` fps (320 × 180 unless given), with a tone starting at
// `audioOffset` when `audio`.
inline void writeClip(const fs::path& file, bool audio, double audioOffset = 0, const std::string& size = "320x180",
                      int rate = 30, double seconds = 1, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                                     "testsrc2=size=" + size + ":rate=" + std::to_string(rate) +
                                         ":duration=" + std::to_string(seconds)};
    if (audio) {
        // ffmpeg applies an option to the next file named, so the offset has to come before the
        // tone's own input. The tone is shortened to match: with 1 second and an offset of 0.25 it
        // lasts 0.75 and ends with the picture.
        if (audioOffset > 0) args.insert(args.end(), {"-itsoffset", std::to_string(audioOffset)});
        args.insert(args.end(), {"-f", "lavfi", "-i",
                                 "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds - audioOffset)});
        args.insert(args.end(), {"-map", "0:v", "-map", "1:a", "-c:a", "aac"});
    }
    // The yuv420p format halves the chroma in both directions, so `size` needs an even width and
    // height.
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    // Placed after the defaults and before the output name, so an extra option applies to the
    // output and can override an earlier one.
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(file.string());
    ASSERT_TRUE(runProgram(args)) << "ffmpeg could not make " << file;
}

// Copies a movie's streams into a new file whose video stream carries a display matrix that turns it
// by `degrees` clockwise.
inline void remuxWithRotation(const fs::path& from, const fs::path& to, int degrees) {
    AVFormatContext* in = nullptr;
    ASSERT_EQ(avformat_open_input(&in, from.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(in, nullptr), 0);
    AVFormatContext* out = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&out, nullptr, "mov", to.c_str()), 0);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream* s = avformat_new_stream(out, nullptr);
        avcodec_parameters_copy(s->codecpar, in->streams[i]->codecpar);
        // A codec tag belongs to its container; zero lets the mov muxer choose one that it
        // accepts.
        s->codecpar->codec_tag = 0;
        // Only a hint: writing the header may change the output time base, which is why packets
        // are rescaled with the value read after that.
        s->time_base = in->streams[i]->time_base;
        if (in->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            auto* matrix = reinterpret_cast<std::int32_t*>(
                av_stream_new_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
            av_display_rotation_set(matrix, -degrees);
        }
    }
    av_dict_copy(&out->metadata, in->metadata, 0);
    ASSERT_GE(avio_open(&out->pb, to.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(out, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(in, packet) >= 0) {
        av_packet_rescale_ts(packet, in->streams[packet->stream_index]->time_base,
                             out->streams[packet->stream_index]->time_base);
        // The byte position refers to the source file and means nothing in the new one; -1 marks
        // it unknown.
        packet->pos = -1;
        // This call takes over the packet's reference and leaves the packet blank, so the loop
        // needs no unref before the next read.
        av_interleaved_write_frame(out, packet);
    }
    av_packet_free(&packet);
    // The trailer still writes through `pb`, so it must come before the close, and freeing the
    // context does not close `pb` itself.
    av_write_trailer(out);
    avio_closep(&out->pb);
    avformat_free_context(out);
    avformat_close_input(&in);
}

struct StreamInfo {
    std::string codec;
    int width = 0;
    int height = 0;
    int sampleRate = 0;
    // Start and duration are in seconds; 0 also stands for a value that the container does not
    // give.
    double startTime = 0;
    double duration = 0;
    AVRational frameRate{0, 1};
    AVRational timeBase{0, 1};
    bool displayMatrix = false;
    int frames = 0;  // packets read from the stream
};
struct MovieInfo {
    std::vector<StreamInfo> video;
    std::vector<StreamInfo> audio;
    std::map<std::string, std::string> metadata;
};

inline std::optional<MovieInfo> probe(const fs::path& file) {
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, file.c_str(), nullptr, nullptr) != 0) return std::nullopt;
    avformat_find_stream_info(in, nullptr);
    MovieInfo info;
    // An empty key with the ignore-suffix flag matches every entry, and passing the previous entry
    // back moves on to the next; null ends the walk.
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(in->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr)
        info.metadata[entry->key] = entry->value;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVStream* s = in->streams[i];
        StreamInfo si;
        si.codec = avcodec_get_name(s->codecpar->codec_id);
        si.width = s->codecpar->width;
        si.height = s->codecpar->height;
        si.sampleRate = s->codecpar->sample_rate;
        si.timeBase = s->time_base;
        si.frameRate = s->avg_frame_rate;
        // Timestamps count in units of the time base: 11025 at 1/44100 is 0.25 seconds.
        si.startTime = s->start_time == AV_NOPTS_VALUE ? 0 : double(s->start_time) * av_q2d(s->time_base);
        si.duration = s->duration == AV_NOPTS_VALUE ? 0 : double(s->duration) * av_q2d(s->time_base);
        si.displayMatrix = av_stream_get_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, nullptr) != nullptr;
        AVPacket* packet = av_packet_alloc();
        // Each stream gets its own pass over the whole file, and the previous pass stopped at the
        // end, so reading has to go back to the start first.
        av_seek_frame(in, -1, 0, AVSEEK_FLAG_BACKWARD);
        while (packet != nullptr && av_read_frame(in, packet) >= 0) {
            if (packet->stream_index == int(i)) ++si.frames;
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        // Streams that are neither video nor audio are left out, so an index in these lists is not
        // the stream index of the file.
        if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) info.video.push_back(si);
        if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) info.audio.push_back(si);
    }
    avformat_close_input(&in);
    return info;
}

// The top-level box types of an MPEG-4 file, in file order.
inline std::vector<std::string> topLevelBoxes(const fs::path& file) {
    std::vector<std::string> boxes;
    std::ifstream in(file, std::ios::binary);
    for (;;) {
        unsigned char header[8];
        if (!in.read(reinterpret_cast<char*>(header), 8)) break;
        // The size is big-endian and includes the 8 header bytes: 00 00 00 20 means 32, which
        // leaves 24 to skip.
        std::uint64_t size = (std::uint64_t(header[0]) << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
        boxes.emplace_back(reinterpret_cast<char*>(header + 4), 4);
        std::uint64_t skip = size - 8;
        // A size of 1 announces a 64-bit size after the type, so 16 bytes have been read by then
        // and are taken off.
        if (size == 1) {
            unsigned char large[8];
            if (!in.read(reinterpret_cast<char*>(large), 8)) break;
            size = 0;
            for (unsigned char b : large) size = (size << 8) | b;
            skip = size - 16;
        } else if (size == 0) {
            // Size 0 means that the box runs to the end of the file, so none can follow; its type
            // is already in the list.
            break;
        }
        in.seekg(std::streamoff(skip), std::ios::cur);
    }
    return boxes;
}

}  // namespace quillmere::testing
