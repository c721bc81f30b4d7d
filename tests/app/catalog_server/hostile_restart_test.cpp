// Stopping the server (as a restart does) while a metadata pass that a newer one replaced is still
// ending: the server must outlive every pass that may still use it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "server_test_support.hpp"

namespace quillmere::testing {
namespace {

// Holds the first batch it sees until released; later batches pass.
struct FirstBatchGate {
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool released = false;

    void operator()(std::size_t) {
        std::unique_lock lock(mutex);
        if (entered) return;
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
    }
    bool waitEntered() {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 10s, [&] { return entered; });
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        cv.notify_all();
    }
};

class RestartTest : public CatalogServerFixture {};

TEST_F(RestartTest, StoppingWaitsForAReplacedMetadataPass) {
    std::vector<photos::Asset> assets(300);
    for (std::size_t i = 0; i < assets.size(); ++i) {
        assets[i].mediaType = photos::MediaType::image;
        assets[i].creationDate = platform::dateFromSecondsSinceReferenceDate(700000000.0 - static_cast<double>(i));
        assets[i].modificationDate = assets[i].creationDate;
    }
    ASSERT_TRUE(library().insertAssetsForTesting(assets, true).ok());

    auto gate = std::make_shared<FirstBatchGate>();
    server_ = std::make_unique<CatalogServer>(environment());
    server_->setMetadataBatchObserverForTesting([gate](std::size_t n) { (*gate)(n); });
    ASSERT_TRUE(server_->start().ok());
    ASSERT_TRUE(gate->waitEntered());  // the first pass holds after its first batch

    // A newer pass replaces it and completes; the old one is still inside the server.
    server().resetMetadataIndex();
    ASSERT_TRUE(server().waitForMetadataPass(10s));

    std::mutex mutex;
    std::condition_variable cv;
    bool stopped = false;
    std::thread stopper([&] {
        server_.reset();
        std::lock_guard lock(mutex);
        stopped = true;
        cv.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        EXPECT_FALSE(cv.wait_for(lock, 500ms, [&] { return stopped; }))
            << "the server went while a replaced metadata pass still runs on it";
    }
    gate->release();
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return stopped; }));
    }
    stopper.join();
}

}  // namespace
}  // namespace quillmere::testing
