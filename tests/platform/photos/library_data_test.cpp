#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "platform/core/files.hpp"
#include "platform/photos/image_renderer.hpp"
#include "photo_library_fixture.hpp"

namespace platform::photos {
namespace {

using testing::at;
using testing::LibraryFixture;
using testing::Signal;
namespace fs = std::filesystem;

class DataTest : public LibraryFixture {
protected:
    // An asset whose second resource holds `bytes` random bytes; gives that resource.
    AssetResource assetWithData(std::size_t bytes) {
        // The fixed seed gives the same bytes on every run. Varied bytes make a swapped or
        // repeated chunk show in the comparison, which a constant fill would hide.
        std::mt19937 random(7);
        content_.resize(bytes);
        for (auto& c : content_) c = static_cast<char>(random());
        const fs::path blob = root_ / "media" / "blob.bin";
        // The temporary stream closes at the end of this statement, so the whole blob is written
        // before the change below reads it.
        std::ofstream(blob, std::ios::binary).write(content_.data(), static_cast<std::streamsize>(content_.size()));
        const fs::path photo = photoFile("p.jpg");
        EXPECT_TRUE(library().performChangesAndWait([&](LibraryChanges& c) {
            auto r = c.creationRequestForAssetFromFile(photo);
            // A failed ASSERT leaves just this lambda, and the code after the change still runs.
            ASSERT_TRUE(r.ok());
            ASSERT_TRUE(r->addResource(ResourceType::adjustmentData, blob).ok());
        }).ok());
        auto resources = library().resources(*library().fetchAssets().first());
        EXPECT_EQ(resources.size(), 2u);
        // An import with another number of resources gives an empty resource instead of an index
        // past the end; the EXPECT above has failed the test by then.
        return resources.size() == 2 ? resources[1] : AssetResource{};
    }

    // Collects what one request delivers. The chunk fields are filled inside chunks.notify and the
    // result inside done.notify, so a reader takes the mutex_ of the matching signal.
    struct Stream {
        Signal chunks;
        Signal done;
        std::string data;
        std::size_t largest = 0;
        std::optional<Status> result;
        std::thread::id thread;
    };
    // Gives the id that a cancel needs. Both callbacks hold a reference to s, so s has to live
    // until the request has ended.
    DataRequestId start(const AssetResource& resource, Stream& s) {
        return library().requestData(
            resource,
            [&s](std::string_view chunk) {
                s.chunks.notify([&] {
                    // The bytes are copied within the callback, so the test does not depend on how
                    // long the view stays valid.
                    s.data.append(chunk);
                    s.largest = std::max(s.largest, chunk.size());
                    s.thread = std::this_thread::get_id();
                });
            },
            [&s](Status status) { s.done.notify([&] { s.result = status; }); });
    }

    std::string content_;
};

TEST_F(DataTest, StreamsTheStoredFileInOrderInChunksOfAtMostOneMebibyte) {
    const AssetResource resource = assetWithData((5u << 19) + 3);  // 2.5 MiB and a little
    EXPECT_EQ(resource.type, ResourceType::adjustmentData);
    EXPECT_EQ(resource.dataSize, static_cast<std::int64_t>(content_.size()));
    Stream s;
    start(resource, s);
    ASSERT_TRUE(s.done.waitFor(1));
    // The size is 5 * 524,288 + 3 = 2,621,443 bytes. Two chunks of 1,048,576 leave 524,291 bytes
    // over, so at least three chunks are needed.
    EXPECT_GE(s.chunks.count(), 3);
    std::lock_guard lock(s.done.mutex_);
    std::lock_guard lock2(s.chunks.mutex_);
    ASSERT_TRUE(s.result.has_value());
    EXPECT_TRUE(s.result->ok());
    EXPECT_EQ(s.data, content_);
    EXPECT_LE(s.largest, 1u << 20);
    // The last chunk came on a thread other than the test's, which is why callers have to guard
    // what their callbacks touch.
    EXPECT_TRUE(s.thread != std::this_thread::get_id());
}

TEST_F(DataTest, CancellingStopsASlowStreamAtOnce) {
    const AssetResource resource = assetWithData(1 << 20);
    DataDeliveryHook hook;
    // 1 MiB in chunks of 1024 bytes makes 1024 chunks, and at 200 ms each the full stream would
    // take over three minutes. A prompt end can therefore be put down to the cancel.
    hook.chunkSize = 1024;
    hook.delayPerChunk = std::chrono::milliseconds(200);
    library().setDataDeliveryHookForTesting(hook);
    Stream s;
    const DataRequestId id = start(resource, s);
    // Waiting for a chunk makes sure that the cancel meets a stream already under way.
    ASSERT_TRUE(s.chunks.waitFor(1));
    library().cancelDataRequest(id);
    // Read after the cancel has returned, so a chunk that slipped in while it ran is already
    // counted and only a later one breaks the equality below.
    const int chunksAtCancel = s.chunks.count();
    ASSERT_TRUE(s.done.waitFor(1));
    EXPECT_EQ(s.chunks.count(), chunksAtCancel);  // nothing after the cancel returned
    EXPECT_LT(chunksAtCancel, 1024);
    std::lock_guard lock(s.done.mutex_);
    ASSERT_TRUE(s.result.has_value());
    ASSERT_FALSE(s.result->ok());
    // A cancelled request still completes, with an error that callers can tell from a real
    // failure.
    EXPECT_TRUE(isCancellation(s.result->error()));
}

TEST_F(DataTest, TheHookFailsAfterTheGivenNumberOfBytes) {
    const AssetResource resource = assetWithData(300'000);
    DataDeliveryHook hook;
    hook.chunkSize = 65536;
    // The limit falls inside the second chunk: 100,000 - 65,536 leaves 34,464 bytes. The prefix
    // compared below is thus exact to the byte and not rounded to whole chunks.
    hook.failAfterBytes = 100'000;
    library().setDataDeliveryHookForTesting(hook);
    Stream s;
    start(resource, s);
    ASSERT_TRUE(s.done.waitFor(1));
    std::lock_guard lock(s.done.mutex_);
    std::lock_guard lock2(s.chunks.mutex_);
    ASSERT_TRUE(s.result.has_value());
    EXPECT_FALSE(s.result->ok());
    EXPECT_EQ(s.data, content_.substr(0, 100'000));
}

TEST_F(DataTest, AResourceWithoutDataFails) {
    // With true as second argument the asset gets a resource entry, but there is no stored file
    // behind it.
    auto ids = insert({image(at(1))}, true);
    auto resources = library().resources(*library().fetchAssets(ids).first());
    ASSERT_EQ(resources.size(), 1u);
    Stream s;
    start(resources[0], s);
    ASSERT_TRUE(s.done.waitFor(1));
    std::lock_guard lock(s.done.mutex_);
    EXPECT_FALSE(s.result->ok());
    EXPECT_FALSE(s.result->error().message.empty());
}

TEST_F(DataTest, TheStoredDataCanBeOpenedForKernelCopies) {
    const AssetResource resource = assetWithData(70'000);
    auto fd = library().openResourceData(resource);
    ASSERT_TRUE(fd.ok());
    // The buffer is larger than the file, so a count of exactly 70,000 also shows that the file
    // holds nothing after the data.
    std::string read(100'000, '\0');
    const ssize_t n = ::pread(fd->get(), read.data(), read.size(), 0);
    ASSERT_EQ(n, 70'000);
    read.resize(70'000);
    EXPECT_EQ(read, content_);
    auto ids = insert({image(at(1))}, true);
    EXPECT_FALSE(library().openResourceData(library().resources(*library().fetchAssets(ids).first())[0]).ok());
}

TEST_F(DataTest, AHookThatShapesTheStreamIsKnownToCopiers) {
    // The answer follows the hook that is set at the moment: false without one, true once a
    // failure is asked for, false again after a default hook replaces it.
    EXPECT_FALSE(library().shapesDataDeliveryForTesting());
    DataDeliveryHook hook;
    hook.failAfterBytes = 10;
    library().setDataDeliveryHookForTesting(hook);
    EXPECT_TRUE(library().shapesDataDeliveryForTesting());
    library().setDataDeliveryHookForTesting({});
    EXPECT_FALSE(library().shapesDataDeliveryForTesting());
}

// ---- images ----

class ImageTest : public LibraryFixture {
protected:
    void SetUp() override {
        // The base class goes first, because the import below needs the library and the folder it
        // prepares.
        LibraryFixture::SetUp();
        asset_ = *library().fetchAssets(importFiles({photoFile("p.jpg", 3, 64, 48)})).first();
    }
    // A renderer that makes an image of exactly the asked size and notes each call.
    void installCountingRenderer() {
        // The image has just the size the library asks for, whatever the source or content mode,
        // so its width reveals that request. The library may call this on its own threads, hence
        // the lock around the counter.
        library().setImageRendererForTesting([this](const fs::path&, int, int w, int h, ContentMode) -> Result<DecodedImage> {
            std::lock_guard lock(mutex_);
            ++renders_;
            DecodedImage image;
            image.width = w;
            image.height = h;
            image.pixels.assign(static_cast<std::size_t>(w * h * 3), 0);
            return image;
        });
    }
    struct Results {
        Signal signal;
        std::vector<ImageResult> results;
    };
    // The callback keeps a reference to r, so r has to outlive the last result of the request, of
    // which there may be two.
    std::function<void(const ImageResult&)> collect(Results& r) {
        return [&r](const ImageResult& result) { r.signal.notify([&] { r.results.push_back(result); }); };
    }

    Asset asset_;
    std::mutex mutex_;
    int renders_ = 0;
};

TEST_F(ImageTest, RendersTheOriginalScaledToFitWithoutUpscaling) {
    struct Case {
        int width, height;
        int expectedWidth, expectedHeight;
    };
    // The original is 64 by 48. Fitting it into 32 by 32 takes the smaller of 32/64 and 32/48, so
    // it is halved to 32 by 24; a box of 1000 would enlarge it, so it stays as it is.
    for (const Case c : {Case{32, 32, 32, 24}, Case{1000, 1000, 64, 48}}) {
        SCOPED_TRACE(c.width);
        ImageRequestOptions options;
        options.synchronous = true;
        std::optional<ImageResult> result;
        library().requestImage(asset_, c.width, c.height, ContentMode::fit, options,
                               [&](const ImageResult& r) { result = r; });
        ASSERT_TRUE(result.has_value());  // synchronous: delivered before the call returned
        ASSERT_TRUE(result->image.has_value()) << (result->error ? result->error->message : "");
        EXPECT_FALSE(result->degraded);
        EXPECT_EQ(result->image->width, c.expectedWidth);
        EXPECT_EQ(result->image->height, c.expectedHeight);
    }
}

TEST_F(ImageTest, OpportunisticRequestsDeliverADegradedResultFirst) {
    installCountingRenderer();
    struct Case {
        const char* name;
        ImageDeliveryMode mode;
        bool forceDegraded;
        std::size_t expectedResults;
    };
    // Only the opportunistic mode gives a preliminary image by itself. The last case shows that
    // the test switch adds one to a mode that otherwise delivers a single result.
    const Case cases[] = {
        {"opportunistic", ImageDeliveryMode::opportunistic, false, 2},
        {"high quality", ImageDeliveryMode::highQualityFormat, false, 1},
        {"high quality with the test double", ImageDeliveryMode::highQualityFormat, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set in each round, also to false, because the cases share one library and the switch
        // would carry over.
        library().setAlwaysDeliverDegradedFirstForTesting(c.forceDegraded);
        Results r;
        ImageRequestOptions options;
        options.deliveryMode = c.mode;
        library().requestImage(asset_, 400, 200, ContentMode::fit, options, collect(r));
        ASSERT_TRUE(r.signal.waitFor(static_cast<int>(c.expectedResults)));
        std::lock_guard lock(r.signal.mutex_);
        ASSERT_EQ(r.results.size(), c.expectedResults);
        if (c.expectedResults == 2) {
            EXPECT_TRUE(r.results[0].degraded);
            // The renderer obeys the asked size, so a smaller width means that the library itself
            // asked for a smaller first image.
            EXPECT_LT(r.results[0].image->width, 400);
        }
        EXPECT_FALSE(r.results.back().degraded);
        ASSERT_TRUE(r.results.back().image.has_value());
        EXPECT_EQ(r.results.back().image->width, 400);
    }
}

TEST_F(ImageTest, ACancelledRequestEndsWithOneCancelledResult) {
    std::mutex gate;
    // Locked before the request starts, so the render cannot finish ahead of the cancel.
    std::unique_lock closed(gate);
    Signal rendering;
    library().setImageRendererForTesting([&](const fs::path&, int, int w, int h, ContentMode) -> Result<DecodedImage> {
        rendering.notify();
        std::lock_guard wait(gate);  // held until the test has cancelled
        DecodedImage image;
        image.width = w;
        image.height = h;
        image.pixels.assign(static_cast<std::size_t>(w * h * 3), 0);
        return image;
    });
    Results r;
    ImageRequestOptions options;
    // This mode delivers one result, so no degraded image can arrive before the cancelled one and
    // upset the count.
    options.deliveryMode = ImageDeliveryMode::highQualityFormat;
    const ImageRequestId id = library().requestImage(asset_, 10, 10, ContentMode::fill, options, collect(r));
    // The renderer has been entered, so the cancel hits a request in the middle of its work and
    // not one still queued.
    ASSERT_TRUE(rendering.waitFor(1));
    library().cancelImageRequest(id);
    // Opened only after the cancel; the other way round the render could complete as an ordinary
    // success.
    closed.unlock();
    ASSERT_TRUE(r.signal.waitFor(1));
    // A second request afterwards goes through the same I/O threads, so the first has finished by its end.
    Results after;
    library().requestImage(asset_, 10, 10, ContentMode::fill, options, collect(after));
    ASSERT_TRUE(after.signal.waitFor(1));
    std::lock_guard lock(r.signal.mutex_);
    // The render still returns an image once the gate opens, and that image must not turn into a
    // second result.
    ASSERT_EQ(r.results.size(), 1u);
    EXPECT_TRUE(r.results[0].cancelled);
    EXPECT_FALSE(r.results[0].image.has_value());
}

TEST_F(ImageTest, AnAssetWithoutAnOriginalGivesAnError) {
    auto ids = insert({image(at(1))}, true);
    ImageRequestOptions options;
    options.synchronous = true;
    std::optional<ImageResult> result;
    library().requestImage(*library().fetchAssets(ids).first(), 10, 10, ContentMode::fit, options,
                           [&](const ImageResult& r) { result = r; });
    // The failure comes through the same callback as an image would, before the synchronous call
    // returns.
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->image.has_value());
    EXPECT_TRUE(result->error.has_value());
}

// ---- hostile stored files ----

// What a library copied from someone else may hold in place of a stored original: a FIFO (whose open
// would wait for a writer for ever), a link to a picture outside the library, a folder.
class HostileOriginalTest : public LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        asset_ = *library().fetchAssets(importFiles({photoFile("p.jpg", 3, 64, 48)})).first();
        resource_ = library().resources(asset_).at(0);
        // The loop keeps the last entry it visits. With more than one photo imported here it would
        // be open which original gets replaced.
        for (const auto& e : fs::directory_iterator(library().folder() / "originals")) stored_ = e.path();
        ASSERT_FALSE(stored_.empty());
        outside_ = photoFile("outside.jpg", 9, 80, 60);
    }
    // Swaps the stored file for the given kind while the library's own records stay as they are.
    // From the second kind on the path is already free, and removing a missing path does nothing.
    void plant(const std::string& kind) {
        fs::remove(stored_);
        if (kind == "fifo") {
            ASSERT_EQ(::mkfifo(stored_.c_str(), 0600), 0);
        }
        if (kind == "link") fs::create_symlink(outside_, stored_);
        if (kind == "folder") fs::create_directory(stored_);
    }
    // Lets a reader that waits in open() of the FIFO go on, so that a failing test does not hang.
    void releaseWaitingReader() {
        // A non-blocking open for writing fails at once if nobody is reading the FIFO, so this
        // call cannot hang itself. With a reader waiting it succeeds and wakes that reader, and
        // the close then gives it end of file.
        const int fd = ::open(stored_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
    // The three ways to reach the file must report the same error as for a missing one.
    static void expectNoData(const Error& error) {
        EXPECT_EQ(error.domain, kCocoaErrorDomain);
        EXPECT_EQ(error.code, cocoa_error::fileReadNoSuchFile) << error.message;
    }

    Asset asset_;
    AssetResource resource_;
    fs::path stored_;
    fs::path outside_;
};

TEST_F(HostileOriginalTest, NeitherReadNorRenderedAndNoReadWaits) {
    for (const std::string kind : {"fifo", "link", "folder"}) {
        SCOPED_TRACE(kind);
        plant(kind);

        Signal opened;
        std::optional<Result<UniqueFd>> direct;
        // The open runs on a thread of its own, so that one which blocks on the FIFO leaves the
        // test able to notice and release it.
        std::thread opener([&] {
            auto fd = library().openResourceData(resource_);
            opened.notify([&] { direct.emplace(std::move(fd)); });
        });
        const bool promptly = opened.waitFor(1);
        if (!promptly) releaseWaitingReader();
        // Joined before any ASSERT can leave the test, since destroying a joinable std::thread
        // ends the program. The release has to come earlier, or the join would wait for a reader
        // that is stuck.
        opener.join();
        EXPECT_TRUE(promptly);
        ASSERT_FALSE(direct->ok());
        expectNoData(direct->error());

        Signal done;
        std::optional<Status> streamed;
        std::string data;
        library().requestData(
            resource_, [&](std::string_view chunk) { data.append(chunk); },
            [&](Status s) { done.notify([&] { streamed = s; }); });
        const bool streamedPromptly = done.waitFor(1);
        if (!streamedPromptly) releaseWaitingReader();
        // After a release the completion is awaited once more, because the callbacks refer to
        // locals of this round. The EXPECT that follows still reports the delay.
        ASSERT_TRUE(streamedPromptly || done.waitFor(1));
        EXPECT_TRUE(streamedPromptly);
        ASSERT_FALSE(streamed->ok());
        expectNoData(streamed->error());
        EXPECT_TRUE(data.empty());

        ImageRequestOptions options;
        options.synchronous = true;
        std::optional<ImageResult> image;
        library().requestImage(asset_, 100, 100, ContentMode::fit, options, [&](const ImageResult& r) { image = r; });
        ASSERT_TRUE(image.has_value());
        EXPECT_FALSE(image->image.has_value());  // never the picture from outside
        ASSERT_TRUE(image->error.has_value());
        expectNoData(*image->error);
        // Clears the path for the next kind, whether a pipe, a link or a folder lies there; a link
        // is removed without touching its target.
        fs::remove_all(stored_);
    }
}

TEST(ImageRendererLinks, ALinkInTheFilesPlaceIsNotFollowed) {
    quillmere::testing::TemporaryFolder folder;
    GeneratedPhoto p;
    ASSERT_TRUE(writeGeneratedPhoto(folder.path() / "real.jpg", p).ok());
    fs::create_symlink(folder.path() / "real.jpg", folder.path() / "link.jpg");
    // The control: the same picture renders under its own name, so the failure on the next line is
    // due to the link.
    EXPECT_TRUE(renderImage(folder.path() / "real.jpg", media_type::image, 32, 32, ContentMode::fit).ok());
    EXPECT_FALSE(renderImage(folder.path() / "link.jpg", media_type::image, 32, 32, ContentMode::fit).ok());
}

// ---- authorization ----

class AuthorizationTest : public LibraryFixture {};

TEST_F(AuthorizationTest, TheEnvironmentOverridesTheStoredState) {
    struct Case {
        const char* value;
        AuthorizationStatus expected;
    };
    using A = AuthorizationStatus;
    // Numbers and names are both accepted, and an unknown word counts as notDetermined, which
    // grants no access.
    const Case cases[] = {{"0", A::notDetermined}, {"1", A::restricted},  {"2", A::denied},
                          {"3", A::authorized},    {"4", A::limited},     {"notDetermined", A::notDetermined},
                          {"restricted", A::restricted}, {"denied", A::denied}, {"authorized", A::authorized},
                          {"limited", A::limited},  {"nonsense", A::notDetermined}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ::setenv("PHOTO_LIBRARY_AUTHORIZATION", c.value, 1);
        // The variable changes between rounds in one process, so the status has to be worked out
        // anew on each call.
        EXPECT_EQ(Library::authorizationStatus(AccessLevel::readWrite), c.expected);
    }
}

TEST(AccessGranted, OnlyAuthorizedAndLimitedAccessReadTheLibrary) {
    using A = AuthorizationStatus;
    const std::pair<A, bool> cases[] = {
        {A::notDetermined, false}, {A::restricted, false}, {A::denied, false}, {A::authorized, true}, {A::limited, true}};
    for (const auto& [status, granted] : cases) EXPECT_EQ(accessGranted(status), granted) << static_cast<int>(status);
}

TEST_F(AuthorizationTest, ARequestAuthorizesAnUndeterminedUserAndIsRemembered) {
    ::unsetenv("PHOTO_LIBRARY_AUTHORIZATION");
    // With the variable gone the stored state decides, and at this point nothing has been stored.
    EXPECT_EQ(Library::authorizationStatus(AccessLevel::readWrite), AuthorizationStatus::notDetermined);
    // Turns the callback into a plain return value by waiting for it, then reads the status under
    // the signal's lock.
    auto request = [] {
        Signal done;
        AuthorizationStatus seen = AuthorizationStatus::notDetermined;
        Library::requestAuthorization(AccessLevel::readWrite, [&](AuthorizationStatus s) { done.notify([&] { seen = s; }); });
        EXPECT_TRUE(done.waitFor(1));
        std::lock_guard lock(done.mutex_);
        return seen;
    };
    EXPECT_EQ(request(), AuthorizationStatus::authorized);
    EXPECT_EQ(Library::authorizationStatus(AccessLevel::readWrite), AuthorizationStatus::authorized);
    EXPECT_TRUE(fs::exists(root_ / "home/.config/photo-library/authorization"));

    // A user who said no stays denied.
    ASSERT_TRUE(atomicWriteFile(root_ / "home/.config/photo-library/authorization", "2").ok());
    // The file has changed behind the library's back, so the request must read it again, and it
    // must leave a denial as it is instead of authorizing.
    EXPECT_EQ(request(), AuthorizationStatus::denied);
    EXPECT_TRUE(library().fetchAssets().empty());
}

}  // namespace
}  // namespace platform::photos
