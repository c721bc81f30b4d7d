#pragma once
// A catalog server on a small generated photo library, in a private temporary home: a bridge directory
// of its own, the File Provider registry and control sockets inside the home, the log captured, and a
// stand-in File Provider host that records what the server signals.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/catalog_server/catalog_server.hpp"
#include "platform/core/files.hpp"
#include "platform/core/logger.hpp"
#include "platform/fileprovider/manager/control_socket.hpp"
#include "platform/fileprovider/manager/registry.hpp"
#include "platform/photos/image_renderer.hpp"
#include "platform/photos/library.hpp"
#include "shared/catalog_bridge.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/generated_library.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temporary_home.hpp"

namespace quillmere::testing {

namespace fs = std::filesystem;
namespace photos = platform::photos;
using namespace std::chrono_literals;

// Polls a condition that another thread makes true, until it holds or the deadline passes.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    return testing::eventually(condition, limit);
}

// The File Provider host of the application's domain as the manager sees it: registered, connected,
// answering on its control socket. Records the containers signalled and the errors resolved; the
// signals of a container can be made to fail a number of times.
class FakeFinderHost {
public:
    static constexpr const char* kDomain = "cz.kelvo.quillmere";

    FakeFinderHost() {
        namespace fp = platform::fileprovider;
        fp::Registry registry;
        EXPECT_TRUE(registry.addOrRename(kDomain, "Quillmere Web").ok());
        EXPECT_TRUE(registry.setHostState(kDomain, fp::HostState::connected).ok());
        fp::ControlHandlers handlers;
        handlers.onSignal = [this](const std::string& container) -> platform::Status {
            std::lock_guard lock(mutex_);
            if (auto it = failures_.find(container); it != failures_.end() && it->second > 0) {
                --it->second;
                failed_.push_back(container);
                return platform::fileProviderError(platform::fp_error::cannotSynchronize);
            }
            signalled_.push_back(container);
            return {};
        };
        handlers.onErrorResolved = [this](const platform::Error& error) -> platform::Status {
            std::lock_guard lock(mutex_);
            resolved_.push_back(error.code);
            return {};
        };
        auto server = fp::ControlServer::start(fp::controlSocketPath(kDomain), std::move(handlers));
        EXPECT_TRUE(server.ok());
        if (server) server_ = std::move(*server);
    }
    ~FakeFinderHost() {
        if (server_) server_->stop();
    }

    std::vector<std::string> signalled() {
        std::lock_guard lock(mutex_);
        return signalled_;
    }
    std::vector<std::string> failed() {
        std::lock_guard lock(mutex_);
        return failed_;
    }
    std::vector<long> resolved() {
        std::lock_guard lock(mutex_);
        return resolved_;
    }
    void failNext(const std::string& container, int times) {
        std::lock_guard lock(mutex_);
        failures_[container] = times;
    }
    std::size_t countSignalled(const std::string& container) {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count(signalled_.begin(), signalled_.end(), container));
    }

private:
    std::mutex mutex_;
    std::map<std::string, int> failures_;
    std::vector<std::string> signalled_;
    std::vector<std::string> failed_;
    std::vector<long> resolved_;
    std::unique_ptr<platform::fileprovider::ControlServer> server_;
};

class CatalogServerFixture : public ::testing::Test {
protected:
    // The home (whose QUILLMERE_FILE_PROVIDER_HOST names no program: the manager never starts a real
    // host from a test) and the log capture live from SetUp to TearDown.
    void SetUp() override {
        home_ = std::make_unique<TemporaryHome>("quillmere-server");
        root_ = home_->path();
        setEnv("PHOTO_LIBRARY_AUTHORIZATION", "authorized");
        for (const char* dir : {"bridge", "media", "out"}) home_->folder(dir);
        bridge_ = root_ / "bridge";
        library_ = std::make_unique<photos::Library>(root_ / "library");
        ASSERT_TRUE(library_->openStatus().ok());
        log_ = std::make_unique<LogCapture>();
        capture_ = log_->sink();
    }

    void TearDown() override {
        server_.reset();
        library_.reset();
        log_.reset();
        home_.reset();
    }

    void setEnv(const char* name, const std::string& value) { home_->environment().set(name, value); }

    CatalogServer::Environment environment() {
        CatalogServer::Environment env;
        env.library = library_.get();
        env.bridgeDirectory = [dir = bridge_]() -> platform::Result<fs::path> { return dir; };
        env.authorizationStatus = [this] { return static_cast<photos::AuthorizationStatus>(authorization_.load()); };
        if (clock_) env.clock = clock_;
        return env;
    }

    // Creates and starts the server (once per test unless it is reset).
    CatalogServer& startServer() {
        server_ = std::make_unique<CatalogServer>(environment());
        auto started = server_->start();
        EXPECT_TRUE(started.ok()) << (started ? "" : started.error().message);
        return *server_;
    }
    CatalogServer& server() { return *server_; }

    platform::Result<CatalogReply> send(const CatalogRequest& request,
                                        const std::optional<fs::path>& destination = std::nullopt) {
        return exchange(request, bridge_, destination, std::chrono::seconds(30));
    }

    // The one record of an item request.
    CatalogRecord item(const std::string& identifier) {
        auto reply = send(catalog_request::Item{identifier});
        EXPECT_TRUE(reply.ok()) << identifier << ": " << (reply ? "" : reply.error().message);
        if (!reply || reply->records.empty()) return {};
        return reply->records.front();
    }

    fs::path jpeg(const std::string& name, int width = 64, int height = 48, unsigned seed = 1) {
        const fs::path file = root_ / "media" / name;
        return writeNoisyJpeg(file, width, height, seed);
    }

    std::vector<std::string> importFiles(const std::vector<fs::path>& files) {
        return testing::importFiles(*library_, files);
    }

    std::string createAlbum(const std::string& title, const std::vector<std::string>& assets = {},
                            const std::optional<std::string>& folder = std::nullopt) {
        return testing::createAlbum(*library_, title, assets, folder);
    }
    std::string createFolder(const std::string& title, const std::optional<std::string>& parent = std::nullopt) {
        return testing::createFolder(*library_, title, parent);
    }
    std::vector<std::string> albumMembers(const std::string& albumId) {
        return testing::albumMembers(*library_, albumId);
    }

    bool logged(std::string_view text) const { return log_->contains(text); }
    std::size_t countLogged(std::string_view text) const { return log_->count(text); }

    photos::Library& library() { return *library_; }

    fs::path root_;
    fs::path bridge_;
    std::unique_ptr<photos::Library> library_;
    std::unique_ptr<CatalogServer> server_;
    std::shared_ptr<platform::Clock> clock_;
    std::atomic<int> authorization_{static_cast<int>(photos::AuthorizationStatus::authorized)};
    std::shared_ptr<platform::CaptureLogSink> capture_;

private:
    std::unique_ptr<TemporaryHome> home_;
    std::unique_ptr<LogCapture> log_;
};

}  // namespace quillmere::testing
