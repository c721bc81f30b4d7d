/*
 * Renders generated photos, videos and hand-built files through the image renderer and checks
 * size, pixels, errors and logging. Fixtures are written into a temporary folder that belongs to
 * each test, then read back through renderImage, while the encoders and scaleImage also work on
 * pictures held in memory. Synthetic pictures have known colours or sizes, so the expected results
 * can be worked out by hand. The last two tests take a reference on one thread first and then
 * compare renders made on many threads with it, exact to the byte for still pictures.
 */
#include "platform/photos/image_renderer.hpp"

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <vips/vips.h>
#include <vips/vector.h>

#include "platform/core/error.hpp"
#include "platform/photos/demo_library.hpp"
#include "platform/photos/media_metadata.hpp"
#include "platform/photos/vector_program_guard.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temporary_home.hpp"

namespace platform::photos {
namespace {

namespace fs = std::filesystem;

class ImageRendererTest : public ::testing::Test {
protected:
    // Must stay declared before dir_, which is initialised from it; members are initialised in
    // declaration order.
    quillmere::testing::TemporaryFolder folder_{"image-renderer"};
    const fs::path dir_ = folder_.path();
};

// Stored pixels with a red left half and a blue right half.
DecodedImage halves(int width, int height) {
    DecodedImage image;
    image.width = width;
    image.height = height;
    image.bands = 3;
    // The cast comes first so that the product is computed in size_t and not in int. New bytes are
    // zero, which is why the green channel is never written below.
    image.pixels.resize(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &image.pixels[(std::size_t(y) * width + x) * 3];
            // With a width of 64, columns 0 to 31 get (230, 0, 20) and columns 32 to 63 get (20,
            // 0, 230). An odd width gives the extra column to the blue half.
            p[0] = x < width / 2 ? 230 : 20;
            p[2] = x < width / 2 ? 20 : 230;
        }
    return image;
}

// The stride comes from the picture's own band count, so this works for RGB and RGBA alike. The
// pointer is into the picture's buffer: x and y must lie inside it, and the picture must outlive
// the pointer.
const std::uint8_t* pixelAt(const DecodedImage& image, int x, int y) {
    return &image.pixels[(std::size_t(y) * image.width + x) * image.bands];
}

// The temporary stream is closed at the end of the statement, so the whole file is on disk before
// a caller opens it.
void writeBytes(const fs::path& file, std::string_view bytes) { std::ofstream(file, std::ios::binary) << bytes; }

void setOrientation(const fs::path& file, int orientation) {
    auto image = Exiv2::ImageFactory::open(file.string());
    image->readMetadata();
    // The tag is assigned as a 16-bit value because EXIF defines orientation as a SHORT. Only
    // metadata changes; the stored pixels keep their 64 x 32 layout, so any turn seen later comes
    // from the renderer.
    image->exifData()["Exif.Image.Orientation"] = std::uint16_t(orientation);
    image->writeMetadata();
}

TEST_F(ImageRendererTest, ExifOrientationTurnsThePicture) {
    auto jpeg = encodeJpeg(halves(64, 32), 90);
    ASSERT_TRUE(jpeg);
    struct Case {
        int orientation;
        int width, height;
        bool redOnTop;  // for turned pictures: the stored left half is shown at the top
    };
    // 6: turn right to show, so the left edge becomes the top; 8: turn left, so it becomes the bottom.
    const Case cases[] = {{1, 64, 32, false}, {6, 32, 64, true}, {8, 32, 64, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        fs::path file = dir_ / "turned.jpg";
        // Written afresh for each case, so no orientation tag is carried over from the case
        // before.
        writeBytes(file, *jpeg);
        setOrientation(file, c.orientation);
        auto image = renderImage(file, media_type::image, 0, 0, ContentMode::fit);
        ASSERT_TRUE(image) << image.error().message;
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        EXPECT_EQ(image->bands, 3);
        ASSERT_EQ(image->pixels.size(), std::size_t(c.width) * c.height * 3);
        // Samples lie two pixels inside the edges, far from the colour border, and 150 sits well
        // between 20 and 230, which leaves room for JPEG loss.
        if (c.orientation == 1) {
            EXPECT_GT(pixelAt(*image, 2, 16)[0], 150);   // red at the left
            EXPECT_GT(pixelAt(*image, 61, 16)[2], 150);  // blue at the right
        } else {
            const std::uint8_t* top = pixelAt(*image, 16, 2);
            const std::uint8_t* bottom = pixelAt(*image, 16, 61);
            // Orientations 6 and 8 give the same size, so only the colours tell a right turn from
            // a left one.
            EXPECT_EQ(top[0] > 150, c.redOnTop);
            EXPECT_EQ(bottom[0] > 150, !c.redOnTop);
        }
    }
}

TEST_F(ImageRendererTest, ScalesIntoTheTargetWithoutUpscaling) {
    GeneratedPhoto photo;
    photo.width = 200;
    photo.height = 100;
    fs::path file = dir_ / "wide.jpg";
    ASSERT_TRUE(writeGeneratedPhoto(file, photo));
    struct Case {
        int targetWidth, targetHeight;
        ContentMode mode;
        int width, height;
    };
    // Fit uses the smaller of the two side ratios and fill the larger, never above 1. For 200 x
    // 100 into 50 x 50 the ratios are 0.25 and 0.5, giving 50 x 25 or 100 x 50; fill covers the
    // target and is not cropped. A zero side sets no limit: 0 x 20 leaves only 20/100 = 0.2, so 40
    // x 20, and 0 x 0 keeps the full size.
    const Case cases[] = {
        {50, 50, ContentMode::fit, 50, 25},     {50, 50, ContentMode::fill, 100, 50},
        {1000, 1000, ContentMode::fit, 200, 100}, {1000, 1000, ContentMode::fill, 200, 100},
        {150, 50, ContentMode::fill, 150, 75},  {0, 0, ContentMode::fit, 200, 100},
        {100, 0, ContentMode::fit, 100, 50},    {0, 20, ContentMode::fill, 40, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.targetWidth << "x" << c.targetHeight << " mode "
                                        << int(c.mode));
        auto image = renderImage(file, media_type::image, c.targetWidth, c.targetHeight, c.mode);
        ASSERT_TRUE(image) << image.error().message;
        EXPECT_NEAR(image->width, c.width, 1);
        EXPECT_NEAR(image->height, c.height, 1);
    }
}

TEST_F(ImageRendererTest, FirstFrameOfAVideoIsTurnedAndScaled) {
    GeneratedVideo video;
    video.width = 160;
    video.height = 120;
    video.duration = 0.5;
    video.rotationClockwise = 90;
    fs::path file = dir_ / "clip.mp4";
    ASSERT_TRUE(writeGeneratedVideo(file, video));

    auto full = renderVideoFrame(file);
    ASSERT_TRUE(full) << full.error().message;
    // The stored frame is 160 x 120; the quarter turn swaps its sides.
    EXPECT_EQ(full->width, 120);
    EXPECT_EQ(full->height, 160);
    bool anyLight = false;
    // A step of 97 is not a multiple of 3, so with three bands the samples move through all the
    // channels instead of staying on one.
    for (std::size_t i = 0; i < full->pixels.size(); i += 97) anyLight = anyLight || full->pixels[i] > 30;
    EXPECT_TRUE(anyLight) << "the frame is black";

    auto small = renderImage(file, media_type::video, 60, 60, ContentMode::fit);
    ASSERT_TRUE(small) << small.error().message;
    // The turned frame is 120 x 160, so the height decides: 60/160 = 0.375, and 120 x 0.375 = 45.
    EXPECT_NEAR(small->width, 45, 1);
    EXPECT_EQ(small->height, 60);
}

TEST_F(ImageRendererTest, EncodesJpegAndPng) {
    DecodedImage rgba;
    rgba.width = 30;
    rgba.height = 20;
    rgba.bands = 4;
    rgba.pixels.assign(30 * 20 * 4, 200);
    // Alpha is every fourth byte, starting at index 3. Its value differs from the colours, so a
    // lost or misplaced alpha shows in the PNG comparison.
    for (std::size_t i = 3; i < rgba.pixels.size(); i += 4) rgba.pixels[i] = 128;

    auto jpeg = encodeJpeg(rgba, 80);
    ASSERT_TRUE(jpeg) << jpeg.error().message;
    ASSERT_GT(jpeg->size(), 3u);
    // FF D8 is the marker that starts every JPEG. The casts matter where char is signed, since
    // 0xFF would otherwise compare as -1.
    EXPECT_EQ(std::uint8_t((*jpeg)[0]), 0xFF);
    EXPECT_EQ(std::uint8_t((*jpeg)[1]), 0xD8);
    writeBytes(dir_ / "out.jpg", *jpeg);
    auto fromJpeg = renderImage(dir_ / "out.jpg", media_type::image, 0, 0, ContentMode::fit);
    ASSERT_TRUE(fromJpeg);
    // JPEG carries no alpha, so four bands go in and three come back.
    EXPECT_EQ(fromJpeg->bands, 3);
    EXPECT_EQ(fromJpeg->width, 30);

    auto png = encodePng(rgba);
    ASSERT_TRUE(png) << png.error().message;
    EXPECT_EQ(png->substr(1, 3), "PNG");
    writeBytes(dir_ / "out.png", *png);
    auto fromPng = renderImage(dir_ / "out.png", media_type::image, 0, 0, ContentMode::fit);
    ASSERT_TRUE(fromPng);
    EXPECT_EQ(*fromPng, rgba);  // lossless, alpha kept

    DecodedImage broken = rgba;
    // Ten bytes cannot back 30 x 20 x 4 = 2400, so the encoder has to compare the buffer with the
    // announced size before reading it.
    broken.pixels.resize(10);
    EXPECT_FALSE(encodeJpeg(broken, 80));
    EXPECT_FALSE(encodePng(DecodedImage{}));
}

// The checksum PNG requires, computed bit by bit without a table. The bytes are read as unsigned
// char so that values above 127 are not sign-extended into the upper bits.
std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        // 0u - 1 is all ones and 0u - 0 is zero, so the polynomial is applied exactly when the bit
        // shifted out is 1, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Builds one chunk: length, type, data, checksum. The big-endian length counts the data alone,
// while the checksum covers type and data; an empty IEND is therefore 12 bytes with length 0. A
// wrong checksum could get the file refused as damaged and hide the size check under test.
std::string pngChunk(std::string_view type, std::string_view data) {
    auto be = [](std::uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    std::string body = std::string(type) + std::string(data);
    return be(std::uint32_t(data.size())) + body + be(crc32(body));
}

TEST_F(ImageRendererTest, RefusesDamagedAndHugeImages) {
    writeBytes(dir_ / "text.jpg", "just some text\n");
    auto text = renderImage(dir_ / "text.jpg", media_type::image, 100, 100, ContentMode::fit);
    ASSERT_FALSE(text);
    EXPECT_TRUE(text.error().is(kCocoaErrorDomain, cocoa_error::fileReadCorruptFile));

    // A valid PNG header announcing 30000 x 30000 pixels: refused before anything is decoded.
    std::string ihdr;
    for (std::uint32_t v : {30000u, 30000u}) ihdr += std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    // The explicit length keeps the zero bytes, at which a plain C string would end.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IEND", "");
    writeBytes(dir_ / "huge.png", png);
    // Even at one byte a pixel, this picture would need 900 MB.
    auto huge = renderImage(dir_ / "huge.png", media_type::image, 100, 100, ContentMode::fit);
    ASSERT_FALSE(huge);
    EXPECT_TRUE(huge.error().is(kCocoaErrorDomain, cocoa_error::fileReadCorruptFile));

    // A name is only a name: libvips must not read load options out of it, FFmpeg no protocol.
    GeneratedPhoto photo;
    photo.width = 40;
    photo.height = 20;
    ASSERT_TRUE(writeGeneratedPhoto(dir_ / "odd[shrink=4].jpg", photo));
    auto odd = renderImage(dir_ / "odd[shrink=4].jpg", media_type::image, 0, 0, ContentMode::fit);
    ASSERT_TRUE(odd) << odd.error().message;
    // Had the bracketed part been taken as a load option, the width would be about 10.
    EXPECT_EQ(odd->width, 40);
    GeneratedVideo video;
    video.duration = 0.2;
    ASSERT_TRUE(writeGeneratedVideo(dir_ / "real.mp4", video));
    fs::create_directories(dir_ / "concat:x");
    fs::copy_file(dir_ / "real.mp4", dir_ / "concat:x" / "clip.mp4");
    EXPECT_TRUE(renderImage(dir_ / "concat:x" / "clip.mp4", media_type::video, 0, 0, ContentMode::fit));

    writeBytes(dir_ / "clip.mp4", "not a movie");
    EXPECT_FALSE(renderImage(dir_ / "clip.mp4", media_type::video, 100, 100, ContentMode::fit));
    EXPECT_FALSE(renderImage(dir_ / "text.jpg", media_type::audio, 100, 100, ContentMode::fit));
}

TEST_F(ImageRendererTest, LibvipsWarningsOnADamagedPictureGoToTheLog) {
    GeneratedPhoto photo;
    photo.width = 320;
    photo.height = 240;
    ASSERT_TRUE(writeGeneratedPhoto(dir_ / "good.jpg", photo));
    std::ifstream in(dir_ / "good.jpg", std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration; the empty
    // braces stand for the end-of-stream iterator.
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Damage in the middle of the picture data: the decoder warns and goes on.
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 300; ++i) bytes[i] = char(bytes[i] ^ 0x55);
    writeBytes(dir_ / "damaged.jpg", bytes);

    quillmere::testing::LogCapture log;
    // Flushed before the switch, so text buffered earlier goes to the real stderr and not into the
    // captured file.
    fflush(stderr);
    // The redirection is made on descriptor 2 itself, which also catches output that C libraries
    // print without going through C++ streams. The duplicate is what restores the terminal
    // afterwards.
    const int saved = ::dup(2);
    const fs::path captured = dir_ / "stderr.txt";
    const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, 2);
    (void)renderImage(dir_ / "damaged.jpg", media_type::image, 64, 64, ContentMode::fit);
    // Flushed again while descriptor 2 still points at the file; otherwise buffered output would
    // escape to the terminal and the check would miss it.
    fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(file);

    std::ifstream err(captured);
    const std::string terminal((std::istreambuf_iterator<char>(err)), {});
    EXPECT_EQ(terminal, "");
    // Both checks are needed: an empty terminal alone would also be seen if the warning were
    // simply dropped.
    EXPECT_TRUE(log.contains("Corrupt JPEG data"));
}

TEST_F(ImageRendererTest, RendersAndReadsMetadataOnSeveralThreadsAtOnce) {
    GeneratedPhoto photo;
    photo.width = 120;
    photo.height = 80;
    // Orientation 6 shows the stored 120 x 80 picture as 80 x 120, which is why the workers expect
    // a pixelWidth of 80.
    photo.orientation = 6;
    photo.dateTaken = dateFromNanosecondsSinceEpoch(1'600'000'000'000'000'000LL);
    ASSERT_TRUE(writeGeneratedPhoto(dir_ / "shared.jpg", photo));
    GeneratedVideo video;
    video.duration = 0.3;
    ASSERT_TRUE(writeGeneratedVideo(dir_ / "shared.mp4", video));
    auto expected = renderImage(dir_ / "shared.jpg", media_type::image, 40, 40, ContentMode::fit);
    ASSERT_TRUE(expected);

    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                auto image = renderImage(dir_ / "shared.jpg", media_type::image, 40, 40, ContentMode::fit);
                auto frame = renderImage(dir_ / "shared.mp4", media_type::video, 40, 40, ContentMode::fit);
                auto meta = readMediaMetadata(dir_ / "shared.jpg", "shared.jpg");
                // Workers only count failures, and the main thread asserts on the total after the
                // joins. The photo must equal the reference, while the video frame only has to
                // render.
                if (!image || *image != *expected || !frame || !meta || meta->pixelWidth != 80) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

// Renders on every core at once, thousands of times, with libvips' run-time compiled vector code on:
// each render builds and releases programs of its own while the others run theirs.
TEST_F(ImageRendererTest, RendersOnEveryCoreAtOnceWithTheVectorCode) {
    GeneratedPhoto photo;
    photo.width = 300;
    photo.height = 200;
    ASSERT_TRUE(writeGeneratedPhoto(dir_ / "stress.jpg", photo));
    const DecodedImage stored = halves(90, 60);
    ASSERT_TRUE(initializeImageRendering());
    // Without this and the next check, the test could pass on plain scalar code and prove nothing
    // about the vector programs.
    ASSERT_TRUE(vectorProgramsGuarded());
    EXPECT_TRUE(vips_vector_isenabled());
    auto expected = renderImage(dir_ / "stress.jpg", media_type::image, 45, 45, ContentMode::fit);
    auto expectedScaled = scaleImage(stored, 35, 35, ContentMode::fit);
    ASSERT_TRUE(expected && expectedScaled);

    // hardware_concurrency() may return 0 when the count is unknown; at least two threads are
    // needed for renders to overlap.
    const int threads = int(std::max(2u, std::thread::hardware_concurrency()));
    // Eight threads do 500 renders each, 4000 in all; with 64 threads, 4000 / 64 = 62 is raised to
    // 200 each.
    const int rendersEach = std::max(200, 4000 / threads);
    const int rounds = [] {
        const char* minutes = std::getenv("QUILLMERE_RENDER_STRESS_MINUTES");
        // Unset or non-numeric text gives 0 minutes, and the do loop then still runs exactly one
        // round. A positive value keeps starting rounds until that time has passed.
        return minutes != nullptr ? std::atoi(minutes) : 0;
    }();
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(rounds);
    std::atomic<long> failures{0};
    std::atomic<long> renders{0};
    // Taken after the reference renders, so their calls do not count towards the difference
    // checked at the end.
    const std::uint64_t programsBefore = guardedVectorProgramCalls();
    do {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            // The index t is captured by value because the loop goes on changing it while the
            // threads run; the rest is shared by reference and outlives the joins.
            workers.emplace_back([&, t] {
                for (int i = 0; i < rendersEach; ++i) {
                    bool ok = false;
                    // Neighbouring threads start on opposite jobs, so decoding from the file and
                    // scaling pixels in memory run side by side, and each thread alternates
                    // between them.
                    if ((i + t) % 2 == 0) {
                        auto image = renderImage(dir_ / "stress.jpg", media_type::image, 45, 45, ContentMode::fit);
                        ok = image && *image == *expected;
                    } else {
                        auto image = scaleImage(stored, 35, 35, ContentMode::fit);
                        ok = image && *image == *expectedScaled;
                    }
                    if (!ok) ++failures;
                    ++renders;
                }
            });
        }
        // The time is checked only between rounds, after every worker has ended, so the last round
        // may run past the limit.
        for (auto& worker : workers) worker.join();
    } while (std::chrono::steady_clock::now() < until);
    EXPECT_EQ(failures.load(), 0) << "of " << renders.load();
    // The renders did run the vector code, its programs compiled and freed through the guard.
    EXPECT_GT(guardedVectorProgramCalls() - programsBefore, std::uint64_t(renders.load()));
}

}  // namespace
}  // namespace platform::photos
