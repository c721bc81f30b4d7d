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
#include "platform/fileprovider/control_socket.hpp"
#include "platform/fileprovider/registry.hpp"
#include "platform/photos/image_renderer.hpp"
#include "platform/photos/library.hpp"
#include "shared/catalog_bridge.hpp"
#include "tests/platform/core/test_support.hpp"

namespace quillmere::testing {

namespace fs = std::filesystem;
namespace photos = platform::photos;
using namespace std::chrono_literals;

// Polls a condition that another thread makes true, until it holds or the deadline passes.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    return platform::testing::eventually(condition, limit);
}

// A JPEG of noisy pixels, so that it does not compress to nothing.
inline void writeNoisyJpeg(const fs::path& file, int width, int height, unsigned seed = 1, int quality = 90) {
    photos::DecodedImage image;
    image.width = width;
    image.height = height;
    image.bands = 3;
    image.pixels.resize(static_cast<std::size_t>(width) * height * 3);
    std::mt19937 random(seed);
    for (auto& p : image.pixels) p = static_cast<std::uint8_t>(random());
    auto bytes = photos::encodeJpeg(image, quality);
    ASSERT_TRUE(bytes.ok());
    ASSERT_TRUE(platform::atomicWriteFile(file, *bytes, 0644).ok());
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
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "quillmere-server-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        setEnv("HOME", (root_ / "home").string());
        setEnv("XDG_DATA_HOME", (root_ / "home/.local/share").string());
        setEnv("XDG_CONFIG_HOME", (root_ / "home/.config").string());
        setEnv("XDG_CACHE_HOME", (root_ / "home/.cache").string());
        setEnv("XDG_RUNTIME_DIR", (root_ / "run").string());
        setEnv("PHOTO_LIBRARY_AUTHORIZATION", "authorized");
        // The manager never starts a real host from a test.
        setEnv("QUILLMERE_FILE_PROVIDER_HOST", (root_ / "no-such-host").string());
        for (const char* dir : {"home", "run", "bridge", "media", "out"}) {
            ASSERT_TRUE(platform::createDirectories(root_ / dir, 0700).ok());
        }
        bridge_ = root_ / "bridge";
        library_ = std::make_unique<photos::Library>(root_ / "library");
        ASSERT_TRUE(library_->openStatus().ok());
        capture_ = std::make_shared<platform::CaptureLogSink>();
        previousSink_ = platform::setLogSink(capture_);
    }

    void TearDown() override {
        server_.reset();
        library_.reset();
        platform::setLogSink(previousSink_);
        for (auto it = savedEnv_.rbegin(); it != savedEnv_.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    void setEnv(const char* name, const std::string& value) {
        const char* old = ::getenv(name);
        savedEnv_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name, value.c_str(), 1);
    }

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
        writeNoisyJpeg(file, width, height, seed);
        return file;
    }

    std::vector<std::string> importFiles(const std::vector<fs::path>& files) {
        std::vector<std::string> ids;
        platform::Status s = library_->performChangesAndWait([&](photos::LibraryChanges& changes) {
            for (const auto& f : files) {
                auto request = changes.creationRequestForAssetFromFile(f);
                EXPECT_TRUE(request.ok()) << f;
                if (request) ids.push_back(request->placeholderForCreatedAsset().localIdentifier);
            }
        });
        EXPECT_TRUE(s.ok());
        return ids;
    }

    std::string createAlbum(const std::string& title, const std::vector<std::string>& assets = {},
                            const std::optional<std::string>& folder = std::nullopt) {
        std::string id;
        platform::Status s = library_->performChangesAndWait([&](photos::LibraryChanges& changes) {
            auto request = changes.creationRequestForAssetCollection(title);
            id = request.placeholderForCreatedAssetCollection()->localIdentifier;
            if (!assets.empty()) request.addAssets(assets);
            if (folder) addToFolder(changes, *folder, id);
        });
        EXPECT_TRUE(s.ok());
        return id;
    }

    std::string createFolder(const std::string& title, const std::optional<std::string>& parent = std::nullopt) {
        std::string id;
        platform::Status s = library_->performChangesAndWait([&](photos::LibraryChanges& changes) {
            auto request = changes.creationRequestForCollectionList(title);
            id = request.placeholderForCreatedCollectionList()->localIdentifier;
            if (parent) addToFolder(changes, *parent, id);
        });
        EXPECT_TRUE(s.ok());
        return id;
    }

    std::vector<std::string> albumMembers(const std::string& albumId) {
        auto album = library_->fetchAssetCollections(std::vector<std::string>{albumId}).first();
        if (!album) return {};
        return library_->fetchAssets(*album).localIdentifiers();
    }

    bool logged(std::string_view text) const { return capture_->contains(text); }
    std::size_t countLogged(std::string_view text) const {
        std::size_t n = 0;
        for (const auto& r : capture_->records()) n += r.message.find(text) != std::string::npos;
        return n;
    }

    photos::Library& library() { return *library_; }

    fs::path root_;
    fs::path bridge_;
    std::unique_ptr<photos::Library> library_;
    std::unique_ptr<CatalogServer> server_;
    std::shared_ptr<platform::Clock> clock_;
    std::atomic<int> authorization_{static_cast<int>(photos::AuthorizationStatus::authorized)};
    std::shared_ptr<platform::CaptureLogSink> capture_;
    std::shared_ptr<platform::LogSink> previousSink_;

private:
    void addToFolder(photos::LibraryChanges& changes, const std::string& folderId, const std::string& child) {
        auto folder = library_->fetchCollectionLists(std::vector<std::string>{folderId}).first();
        ASSERT_TRUE(folder.has_value());
        auto request = changes.changeRequest(*folder);
        ASSERT_TRUE(request.has_value());
        request->addChildCollections(std::vector<photos::ObjectPlaceholder>{photos::ObjectPlaceholder{child}});
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv_;
};

}  // namespace quillmere::testing
