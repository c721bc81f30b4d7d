/*
 * Checks video export from the layout arithmetic up to finished MP4 files. The layout tests call
 * the frame rate and size functions directly, while the fixture tests create short clips, run
 * processVideo on them and probe the output's streams, timing, metadata and box order. A second
 * group covers the ways an export ends early, by cancellation or by an unusable source, and
 * requires a matching error and no output file. Clips are made when the tests run, so the ffmpeg
 * program has to be available, and the HDR test is skipped if its clip cannot be encoded.
 */
#include "app/export/video_export.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>

#include "app/export/filter_library.hpp"
#include "export_test_support.hpp"
#include "tests/support/eventually.hpp"
#include "platform/core/error.hpp"
#include "platform/core/files.hpp"

namespace quillmere {
namespace {

using namespace quillmere::testing;
using P = SocialExportPreset;

// Zero, negative and NaN rates fall back to 30, and the others are limited to the range 1 to 60. A
// frame's duration is counted in ticks of 1/60000 s: 60000 / 25 = 2400 exactly, while 60000 /
// 29.97 = 2002.002 is rounded to 2002.
TEST(VideoLayoutTest, FrameRatesAndTheirDurations) {
    struct Case {
        double nominal;
        double fps;
        int ticks;
    };
    const Case cases[] = {
        {0, 30, 2000}, {std::nan(""), 30, 2000}, {-5, 30, 2000}, {120, 60, 1000},
        {0.5, 1, 60000}, {25, 25, 2400}, {60, 60, 1000}, {29.97, 29.97, 2002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nominal);
        EXPECT_DOUBLE_EQ(exportFrameRate(c.nominal), c.fps);
        EXPECT_EQ(frameDurationTicks(c.nominal), c.ticks);
    }
}

TEST(VideoLayoutTest, UprightSizeCoversTheCanvas) {
    // A portrait phone video stored 1920 × 1080, turned a quarter: 1080 × 1920, unscaled by webHD.
    VideoLayout portrait = videoLayout(P::webHD, 1920, 1080, 90, false);
    // The extra parentheses are needed because the macro would otherwise split its arguments at
    // the comma inside the braces.
    EXPECT_EQ(portrait.display, (PixelSize{1080, 1920}));
    EXPECT_EQ(portrait.renderWidth, 1080);
    EXPECT_EQ(portrait.renderHeight, 1920);
    EXPECT_EQ(portrait.scaledWidth, 1080);
    EXPECT_EQ(portrait.scaledHeight, 1920);

    // The long side is brought down to 2048, and 2160 × 2048 / 3840 gives 1152.
    VideoLayout uhd = videoLayout(P::webHD, 3840, 2160, 0, false);
    EXPECT_EQ(uhd.renderWidth, 2048);
    EXPECT_EQ(uhd.renderHeight, 1152);

    // 4:2:0 video stores chroma at half size in both directions, so odd sizes are brought down to
    // even ones: 1001 becomes 1000.
    VideoLayout odd = videoLayout(P::webHD, 1001, 1001, 0, false);
    EXPECT_EQ(odd.renderWidth, 1000);
    EXPECT_EQ(odd.renderHeight, 1000);

    // Landscape into a 9:16 canvas: scaled by 1920 / 1080 to about 3413 wide, the sides cut evenly.
    VideoLayout tiktok = videoLayout(P::tiktok, 1920, 1080, 0, false);
    EXPECT_EQ(tiktok.renderWidth, 1080);
    EXPECT_EQ(tiktok.renderHeight, 1920);
    EXPECT_EQ(tiktok.scaledWidth, 3413);
    EXPECT_EQ(tiktok.scaledHeight, 1920);

    // Rotations are brought to a quarter turn between 0 and 270: -90 wraps round to 270, and 181,
    // as a slightly inexact matrix might give, snaps to 180.
    EXPECT_EQ(videoLayout(P::webHD, 10, 20, -90, false).rotation, 270);
    EXPECT_EQ(videoLayout(P::webHD, 10, 20, 181, false).rotation, 180);
}

class VideoExportTest : public ::testing::Test {
protected:
    TemporaryFolder folder{"quillmere-export"};
};

// Covers the combination a phone recording brings: a stored rotation, sound that starts after the
// picture, and a place in the metadata.
TEST_F(VideoExportTest, TurnedClipWithLateAudioBecomesAnUprightFaststartMp4) {
    const fs::path plain = folder.path() / "plain.mov";
    // Arguments in order: with audio, audio starting at 0.5 s, the frame size, 25 frames per
    // second, one second long, then extra ffmpeg options.
    writeClip(plain, true, 0.5, "320x180", 25, 1, {"-metadata", "location=+50.0833+014.4167/"});
    const fs::path source = folder.path() / "turned.mov";
    remuxWithRotation(plain, source, 90);
    auto in = probe(source);
    ASSERT_TRUE(in.has_value());
    // Without a rotation in the source, the upright checks below would be testing an ordinary
    // clip.
    ASSERT_TRUE(in->video.at(0).displayMatrix);

    const fs::path out = folder.path() / "out.mp4";
    platform::Status status = processVideo(source, out, SocialExportOptions{P::webHD, false, 0.88});
    ASSERT_TRUE(status.ok()) << status.error().message;
    auto info = probe(out);
    ASSERT_TRUE(info.has_value());
    ASSERT_EQ(info->video.size(), 1u);
    const StreamInfo& video = info->video[0];
    EXPECT_EQ(video.codec, "h264");
    EXPECT_EQ(video.width, 180);  // upright
    EXPECT_EQ(video.height, 320);
    // The frames themselves were turned, so a matrix left in the output would make players turn
    // them again.
    EXPECT_FALSE(video.displayMatrix);
    // Compares the rates as fractions by value, so 50/2 would count as equal to 25/1.
    EXPECT_EQ(av_cmp_q(video.frameRate, AVRational{25, 1}), 0) << video.frameRate.num << "/" << video.frameRate.den;
    // The same clock that frameDurationTicks counts in; at 25 frames per second each frame lasts
    // 2400 of these ticks.
    EXPECT_EQ(video.timeBase.den, 60000);
    EXPECT_NEAR(video.duration, 1.0, 0.05);

    ASSERT_EQ(info->audio.size(), 1u);
    const StreamInfo& audio = info->audio[0];
    EXPECT_EQ(audio.codec, "aac");
    EXPECT_EQ(audio.sampleRate, 48000);
    // The tone keeps its place half a second after the picture starts and ends with the picture.
    EXPECT_NEAR(audio.startTime, 0.5, 0.06);
    EXPECT_NEAR(audio.startTime + audio.duration, 1.0, 0.06);
    EXPECT_EQ(info->metadata.count("location"), 1u);

    const auto boxes = topLevelBoxes(out);
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    // Both boxes have to be found first, since a missing one would give the end iterator and make
    // the order comparison meaningless.
    ASSERT_NE(moov, boxes.end());
    ASSERT_NE(mdat, boxes.end());
    // A player can begin before the whole file has arrived only if moov, which describes the
    // samples, precedes mdat, which holds them.
    EXPECT_LT(moov, mdat) << "the index must come first";
}

TEST_F(VideoExportTest, EveryFrameOfTheTimeRangeIsKept) {
    struct Case {
        int rate;
        double seconds;
        bool audio;
        int frames;  // expected at the export's rate
    };
    // 120 fps is halved to 60: every second frame goes, and still the whole second is there.
    const Case cases[] = {{30, 3, true, 90}, {25, 3, false, 75}, {120, 1, false, 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const fs::path source = folder.path() / ("clip" + std::to_string(c.rate) + ".mp4");
        writeClip(source, c.audio, 0, "160x90", c.rate, c.seconds);
        const fs::path out = folder.path() / ("out" + std::to_string(c.rate) + ".mp4");
        platform::Status status = processVideo(source, out, SocialExportOptions{P::webHD, false, 0.88});
        ASSERT_TRUE(status.ok()) << status.error().message;
        auto info = probe(out);
        ASSERT_TRUE(info.has_value());
        ASSERT_EQ(info->video.size(), 1u);
        EXPECT_EQ(info->video[0].frames, c.frames);
        // One millisecond is far less than a frame, which lasts about 17 ms even at 60 fps, so a
        // single lost or added frame at either end is noticed.
        EXPECT_NEAR(info->video[0].duration, c.seconds, 0.001);
        if (c.audio) {
            ASSERT_EQ(info->audio.size(), 1u);
            // Sound is coded in whole AAC frames of about 21 ms, so its end may miss the end of
            // the picture by up to roughly one of them.
            EXPECT_NEAR(info->audio[0].startTime + info->audio[0].duration, info->video[0].duration, 0.025);
        }
    }
}

TEST_F(VideoExportTest, ClipWithoutAudioAndStrippedMetadata) {
    const fs::path source = folder.path() / "silent.mp4";
    writeClip(source, false, 0, "320x240", 30, 1,
              {"-metadata", "location=+50.0833+014.4167/", "-metadata", "creation_time=2023-07-01T10:00:00Z"});
    const fs::path out = folder.path() / "square.mp4";
    platform::Status status = processVideo(source, out, SocialExportOptions{P::instagramSquare, true, 0.88});
    ASSERT_TRUE(status.ok()) << status.error().message;
    auto info = probe(out);
    ASSERT_TRUE(info.has_value());
    ASSERT_EQ(info->video.size(), 1u);
    EXPECT_EQ(info->video[0].width, 1080);
    EXPECT_EQ(info->video[0].height, 1080);
    EXPECT_EQ(av_cmp_q(info->video[0].frameRate, AVRational{30, 1}), 0);
    // A silent source must not gain an empty audio track.
    EXPECT_TRUE(info->audio.empty());
    EXPECT_EQ(info->metadata.count("location"), 0u);
    EXPECT_EQ(info->metadata.count("creation_time"), 0u);
    // FFmpeg's MP4 muxer normally writes its own name under this key, so stripping has to suppress
    // a tag that never was in the source.
    EXPECT_EQ(info->metadata.count("encoder"), 0u);
}

TEST_F(VideoExportTest, MetadataItemsGoAlongUnlessGpsIsStripped) {
    using Items = std::vector<std::pair<std::string, std::string>>;
    // One source clip with its metadata. The same items are expected back unchanged when kept and
    // gone completely when stripped.
    struct Case {
        const char* name;
        Items items;
        bool quickTimeKeys;  // written as QuickTime metadata keys only, as phone cameras write them
        const char* keptAs;  // a box that the kept items are written in
    };
    const Case cases[] = {
        {"phone.mov",
         {{"com.apple.quicktime.location.ISO6709", "+50.0833+014.4167+250.000/"},
          {"com.apple.quicktime.make", "Telefon"},
          {"com.apple.quicktime.model", "Telefon 15"},
          {"com.apple.quicktime.creationdate", "2023-07-01T12:00:00+0200"}},
         true, "mdta"},
        {"camera.mov",
         {{"location", "+50.0833+014.4167/"}, {"make", "Kamera"}, {"model", "K-1"}, {"title", "Výlet"}},
         false, "mdta"},
        // Items that the iTunes form holds stay in it, where every player looks for them.
        {"titled.mov", {{"title", "Kamera na výletě"}, {"comment", "Léto"}}, false, "\xa9nam"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> extra;
        // Makes FFmpeg's muxer store the items as QuickTime keys; by default it writes the fixed
        // set of tags it knows.
        if (c.quickTimeKeys) extra = {"-movflags", "use_metadata_tags"};
        for (const auto& [key, value] : c.items) extra.insert(extra.end(), {"-metadata", key + "=" + value});
        const fs::path source = folder.path() / c.name;
        writeClip(source, false, 0, "160x90", 30, 0.5, extra);
        auto in = probe(source);
        ASSERT_TRUE(in.has_value());
        // Confirms that the fixture carries the items, since the stripped pass would otherwise
        // succeed with nothing to strip. Indexing a missing key yields an empty string, which
        // fails the comparison.
        for (const auto& [key, value] : c.items) ASSERT_EQ(in->metadata[key], value) << key << " in the fixture";

        for (bool strip : {false, true}) {
            SCOPED_TRACE(strip ? "stripped" : "kept");
            const fs::path out = folder.path() / (std::string(c.name) + (strip ? ".strip.mp4" : ".mp4"));
            platform::Status status = processVideo(source, out, SocialExportOptions{P::webHD, strip, 0.88});
            ASSERT_TRUE(status.ok()) << status.error().message;
            auto info = probe(out);
            ASSERT_TRUE(info.has_value());
            auto bytes = platform::readFile(out);
            ASSERT_TRUE(bytes.ok());
            if (!strip) {
                for (const auto& [key, value] : c.items) EXPECT_EQ(info->metadata[key], value) << key;
                // Looks for the box type in the raw bytes, because the probe reports the same key
                // and value whichever form the item is stored in.
                EXPECT_NE(bytes->find(c.keptAs), std::string::npos) << c.keptAs;
                continue;
            }
            // These entries come from the file type box that every MP4 of this kind starts with,
            // not from the source's metadata, so they are taken out before the check for
            // emptiness.
            for (const char* brand : {"major_brand", "minor_version", "compatible_brands"}) info->metadata.erase(brand);
            // The message is evaluated only when the check fails, so begin() is not dereferenced
            // on an empty map.
            EXPECT_TRUE(info->metadata.empty()) << info->metadata.begin()->first;
            // No trace of the place in the file, in whatever box it might hide.
            for (const char* trace : {"+50.0833", "ISO6709", "\xa9xyz", "Telefon", "Kamera"})
                EXPECT_EQ(bytes->find(trace), std::string::npos) << trace;
        }
    }
}

// The source is 10-bit BT.2020 with the PQ transfer curve; the result has to be 8-bit 4:2:0 that
// an ordinary player shows correctly.
TEST_F(VideoExportTest, HdrClipIsToneMappedToSdr) {
    const fs::path source = folder.path() / "hdr.mp4";
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                                     "testsrc2=size=256x144:rate=30:duration=0.5", "-pix_fmt", "yuv420p10le",
                                     "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc",
                                     "-c:v", "libx265", "-x265-params", "log-level=error", "-tag:v", "hvc1",
                                     source.string()};
    if (!runProgram(args)) GTEST_SKIP() << "no HEVC encoder to make the HDR fixture";
    const fs::path out = folder.path() / "sdr.mp4";
    platform::Status status = processVideo(source, out, SocialExportOptions{P::webHD, true, 0.88});
    ASSERT_TRUE(status.ok()) << status.error().message;
    AVFormatContext* in = nullptr;
    // Opened directly with libavformat, because the checks need the codec parameters for pixel
    // format and transfer curve. The clip has no sound, so stream 0 is the picture.
    ASSERT_EQ(avformat_open_input(&in, out.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(in, nullptr), 0);
    const AVCodecParameters* par = in->streams[0]->codecpar;
    EXPECT_EQ(par->format, AV_PIX_FMT_YUV420P);
    const FilterLibrary* filters = filterLibrary();
    ASSERT_NE(filters, nullptr);
    // Both filters are optional in FFmpeg builds. The BT.709 curve is therefore required only
    // where they exist, while the 8-bit format above is required everywhere.
    if (filters->getByName("zscale") != nullptr && filters->getByName("tonemap") != nullptr) {
        EXPECT_EQ(par->color_trc, AVCOL_TRC_BT709);
    }
    // Also frees the streams, so par must not be used after this call.
    avformat_close_input(&in);
}

TEST_F(VideoExportTest, CancellingDuringTheEncodeStopsItAndLeavesNoFile) {
    const fs::path source = folder.path() / "long.mp4";
    writeClip(source, true, 0, "640x360", 30, 8);
    const fs::path out = folder.path() / "long-out.mp4";
    std::stop_source stop;
    // Stops as soon as the encode has begun writing its file.
    std::thread canceller([&] {
        eventually([&] { return fs::exists(out); }, std::chrono::seconds(30), std::chrono::milliseconds(1));
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    platform::Status status = processVideo(source, out, SocialExportOptions{P::tiktok, false, 0.88}, stop.get_token());
    const auto took = std::chrono::steady_clock::now() - started;
    // Joined before the first assertion that can leave the test: destroying a running std::thread
    // ends the process, and the thread refers to local variables here.
    canceller.join();
    ASSERT_FALSE(status.ok());
    EXPECT_TRUE(platform::isCancellation(status.error())) << status.error().message;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_LT(took, std::chrono::seconds(20));
}

TEST_F(VideoExportTest, CancelledAndDamagedSourcesLeaveNoFile) {
    const fs::path source = folder.path() / "clip.mp4";
    writeClip(source, true);
    const fs::path out = folder.path() / "out.mp4";

    std::stop_source stop;
    // The stop is requested before the call, so the export has to notice it without any encoding
    // under way.
    stop.request_stop();
    platform::Status cancelled = processVideo(source, out, SocialExportOptions{P::webHD, false, 0.88}, stop.get_token());
    ASSERT_FALSE(cancelled.ok());
    EXPECT_TRUE(platform::isCancellation(cancelled.error()));
    EXPECT_FALSE(fs::exists(out));

    auto bytes = platform::readFile(source);
    ASSERT_TRUE(bytes.ok());
    // A perfectly readable file, but without a picture track; the export has to report it with the
    // same error as a damaged one.
    const fs::path audioOnly = folder.path() / "tone.m4a";
    ASSERT_TRUE(runProgram({"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i", "sine=duration=0.5", "-c:a",
                            "aac", audioOnly.string()}));
    struct Case {
        const char* name;
        // No value means that the file already exists in the folder, as the sound-only clip does,
        // and must not be overwritten.
        std::optional<std::string> contents;
    };
    const Case cases[] = {
        {"text.mp4", std::string("no movie here")},
        {"truncated.mp4", bytes->substr(0, bytes->size() / 3)},
        {"tone.m4a", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path damaged = folder.path() / c.name;
        if (c.contents) {
            ASSERT_TRUE(platform::atomicWriteFile(damaged, *c.contents, 0644).ok());
        }
        // All cases share one output path, so a file left by one failure would also show up in the
        // checks of the next.
        platform::Status status = processVideo(damaged, out, SocialExportOptions{P::tiktok, false, 0.88});
        ASSERT_FALSE(status.ok());
        EXPECT_TRUE(status.error().is(platform::kCocoaErrorDomain, platform::cocoa_error::fileReadCorruptFile))
            << status.error().code << " " << status.error().message;
        EXPECT_FALSE(fs::exists(out));
    }
}

}  // namespace
}  // namespace quillmere
