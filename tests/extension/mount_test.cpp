// Both programs end to end over a real FUSE mount in a private home: "quillmere" serves a generated
// photo library and registers the domain, the File Provider manager starts "quillmere-extension",
// and the test works through the mounted folder as any program would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "platform/core/files.hpp"
#include "platform/core/property_list.hpp"
#include "platform/core/tasks.hpp"
#include "platform/fileprovider/manager.hpp"
#include "platform/fileprovider/registry.hpp"
#include "platform/photos/image_renderer.hpp"
#include "platform/photos/library.hpp"
#include "shared/catalog_bridge.hpp"
#include "shared/finder_folder_color.hpp"
#include "tests/platform/core/test_support.hpp"

extern char** environ;

namespace quillmere::testing {
namespace {

namespace fs = std::filesystem;
namespace photos = platform::photos;
using namespace std::chrono_literals;

const fs::path kProgramDir = QUILLMERE_PROGRAM_DIR;

using platform::testing::eventually;

bool isMountPoint(const fs::path& path) {
    struct stat self {}, parent {};
    if (::stat(path.c_str(), &self) != 0 || ::stat(path.parent_path().c_str(), &parent) != 0) return false;
    return self.st_dev != parent.st_dev;
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    EXPECT_FALSE(ec) << folder << ": " << ec.message();
    return names;
}

std::optional<std::string> xattr(const fs::path& path, const char* name) {
    char buffer[9000];
    const ssize_t n = ::getxattr(path.c_str(), name, buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

class MountTest : public ::testing::Test {
protected:
    void SetUp() override {
        const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fd < 0) GTEST_SKIP() << "FUSE is not available: /dev/fuse cannot be opened (" << std::strerror(errno) << ")";
        ::close(fd);
        if (!fs::exists(kProgramDir / "quillmere") || !fs::exists(kProgramDir / "quillmere-extension")) {
            GTEST_SKIP() << "the programs are not built in " << kProgramDir;
        }
        home_ = temp_.path() / "home";
        env_.set("HOME", home_.string());
        env_.set("XDG_DATA_HOME", (home_ / ".local/share").string());
        env_.set("XDG_CONFIG_HOME", (home_ / ".config").string());
        env_.set("XDG_CACHE_HOME", (home_ / ".cache").string());
        env_.set("XDG_RUNTIME_DIR", (temp_.path() / "run").string());
        env_.set("QUILLMERE_PHOTO_LIBRARY", (temp_.path() / "library").string());
        env_.set("PHOTO_LIBRARY_AUTHORIZATION", "authorized");
        env_.set("LANGUAGE", "cs");
        env_.unset("QUILLMERE_FILE_PROVIDER_HOST");
        for (const fs::path& dir : {home_, temp_.path() / "run", temp_.path() / "media"}) {
            ASSERT_TRUE(platform::createDirectories(dir, 0700).ok());
        }
        mount_ = home_ / "CloudStorage" / "Quillmere Web";
        makeLibrary();
    }

    void TearDown() override {
        stopApplication();
        if (!home_.empty()) {
            // The host goes with its domain; a lazy unmount makes sure no mount outlives the test.
            platform::OneShot<bool> removed;
            platform::fileprovider::Manager::removeDomain({"cz.kelvo.quillmere", "Quillmere Web"},
                                                           [removed](platform::Status) { removed.resume(true); });
            (void)removed.waitFor(30s);
            if (!eventually([&] { return !isMountPoint(mount_); }, 10s)) unmountLazily();
            (void)platform::fileprovider::Manager::waitForBackgroundStarts(10s);
        }
    }

    void makeLibrary() {
        photos::Library library(temp_.path() / "library");
        ASSERT_TRUE(library.openStatus().ok());
        std::vector<std::string> ids;
        ASSERT_TRUE(library.performChangesAndWait([&](photos::LibraryChanges& changes) {
            for (int i = 0; i < 3; ++i) {
                auto request = changes.creationRequestForAssetFromFile(jpeg("IMG_00" + std::to_string(i) + ".jpg", i + 1));
                ASSERT_TRUE(request.ok());
                ids.push_back(request->placeholderForCreatedAsset().localIdentifier);
            }
        }).ok());
        ASSERT_TRUE(library.performChangesAndWait([&](photos::LibraryChanges& changes) {
            auto summer = changes.creationRequestForAssetCollection("Léto");
            summer.addAssets({ids[0], ids[1]});
            summerId_ = summer.placeholderForCreatedAssetCollection()->localIdentifier;
            auto winter = changes.creationRequestForAssetCollection("Zima");
            winter.addAssets({ids[2]});
            winterId_ = winter.placeholderForCreatedAssetCollection()->localIdentifier;
        }).ok());
        assetIds_ = ids;
    }

    fs::path jpeg(const std::string& name, unsigned seed) {
        photos::DecodedImage image;
        image.width = 64;
        image.height = 48;
        image.bands = 3;
        image.pixels.resize(64 * 48 * 3);
        std::mt19937 random(seed);
        for (auto& p : image.pixels) p = static_cast<std::uint8_t>(random());
        const fs::path file = temp_.path() / "media" / name;
        auto bytes = photos::encodeJpeg(image, 90);
        EXPECT_TRUE(bytes.ok() && platform::atomicWriteFile(file, *bytes, 0644).ok());
        originals_[name] = bytes ? *bytes : std::string();
        return file;
    }

    // Starts "quillmere" and waits until it says where the location is mounted and the mount serves.
    void startApplication() {
        const fs::path out = temp_.path() / ("quillmere-" + std::to_string(++starts_) + ".out");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string program = (kProgramDir / "quillmere").string();
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ASSERT_EQ(::posix_spawn(&app_, program.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_TRUE(eventually([&] { return platform::readFile(out).valueOr("").find("CloudStorage") != std::string::npos; }, 90s))
            << "quillmere never reported its location";
        EXPECT_EQ(platform::readFile(out).valueOr(""), mount_.string() + "\n");
        ASSERT_TRUE(eventually([&] { return isMountPoint(mount_); }, 30s)) << "nothing is mounted at " << mount_;
    }

    void stopApplication() {
        if (app_ <= 0) return;
        ::kill(app_, SIGTERM);
        int status = 0;
        const bool ended = eventually([&] { return ::waitpid(app_, &status, WNOHANG) == app_; }, 20s);
        if (!ended) {
            ::kill(app_, SIGKILL);
            ::waitpid(app_, &status, 0);
        }
        EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "quillmere did not end cleanly";
        app_ = -1;
    }

    void unmountLazily() {
        const std::string target = mount_.string();
        char* argv[] = {const_cast<char*>("fusermount3"), const_cast<char*>("-u"), const_cast<char*>("-z"),
                        const_cast<char*>(target.c_str()), nullptr};
        pid_t pid = -1;
        if (::posix_spawnp(&pid, "fusermount3", nullptr, nullptr, argv, environ) == 0) ::waitpid(pid, nullptr, 0);
    }

    std::set<std::string> topLevelTitles() {
        photos::Library library(temp_.path() / "library");
        std::set<std::string> titles;
        auto top = library.fetchTopLevelUserCollections();
        for (std::size_t i = 0; i < top.count(); ++i) {
            std::visit([&](const auto& c) { titles.insert(c.localizedTitle.value_or("")); }, top.at(i));
        }
        return titles;
    }
    std::vector<std::string> members(const std::string& albumId) {
        photos::Library library(temp_.path() / "library");
        auto album = library.fetchAssetCollections(std::vector<std::string>{albumId}).first();
        return album ? library.fetchAssets(*album).localIdentifiers() : std::vector<std::string>{};
    }
    // The server's own record of an item, asked through the bridge from this process.
    std::optional<CatalogRecord> serverRecord(const std::string& identifier) {
        auto bridge = bridgeDirectory();
        if (!bridge) return std::nullopt;
        auto reply = exchange(catalog_request::Item{identifier}, *bridge, std::nullopt, 20s);
        if (!reply || reply->records.empty()) return std::nullopt;
        return reply->records.front();
    }

    platform::testing::TemporaryFolder temp_;
    platform::testing::ScopedEnvironment env_;
    fs::path home_;
    fs::path mount_;
    pid_t app_ = -1;
    int starts_ = 0;
    std::string summerId_, winterId_;
    std::vector<std::string> assetIds_;
    std::map<std::string, std::string> originals_;
};

TEST_F(MountTest, TheLocationShowsTheLibrary) {
    // Access that was never decided is asked for at start.
    env_.unset("PHOTO_LIBRARY_AUTHORIZATION");
    ASSERT_EQ(photos::Library::authorizationStatus(photos::AccessLevel::readWrite),
              photos::AuthorizationStatus::notDetermined);
    startApplication();
    EXPECT_EQ(photos::Library::authorizationStatus(photos::AccessLevel::readWrite),
              photos::AuthorizationStatus::authorized);
    EXPECT_EQ(namesIn(mount_), (std::vector<std::string>{"Alba", "Další alba", "Kompletní knihovna", "Sdílená alba", "Typy médií"}));
    const auto albums = namesIn(mount_ / "Alba");
    EXPECT_EQ(std::set<std::string>(albums.begin(), albums.end()), (std::set<std::string>{"Léto", "Zima"}));

    const auto photosInSummer = namesIn(mount_ / "Alba" / "Léto");
    ASSERT_EQ(photosInSummer.size(), 2u);
    for (const auto& name : photosInSummer) {
        SCOPED_TRACE(name);
        const std::string original = name.substr(0, name.find(" · ")) + ".jpg";
        ASSERT_TRUE(originals_.count(original)) << "unexpected file name";
        const fs::path file = mount_ / "Alba" / "Léto" / name;
        EXPECT_EQ(fs::file_size(file), originals_[original].size());
        EXPECT_EQ(platform::readFile(file).valueOr(""), originals_[original]);
        EXPECT_TRUE(fs::is_regular_file(file));
    }
}

TEST_F(MountTest, ChangesMadeInTheMountReachTheLibraryAndOutliveARestart) {
    startApplication();
    const fs::path albums = mount_ / "Alba";

    // A new folder under the albums, then renamed.
    ASSERT_EQ(::mkdir((albums / "Výlety").c_str(), 0755), 0) << std::strerror(errno);
    EXPECT_TRUE(fs::is_directory(albums / "Výlety"));
    EXPECT_TRUE(topLevelTitles().count("Výlety"));
    ASSERT_EQ(::rename((albums / "Výlety").c_str(), (albums / "Cesty").c_str()), 0) << std::strerror(errno);
    EXPECT_TRUE(fs::is_directory(albums / "Cesty"));
    EXPECT_TRUE(topLevelTitles().count("Cesty"));
    EXPECT_FALSE(topLevelTitles().count("Výlety"));

    // A photo moved from one album to another under its own name.
    const auto winterFiles = namesIn(albums / "Zima");
    ASSERT_EQ(winterFiles.size(), 1u);
    ASSERT_EQ(::rename((albums / "Zima" / winterFiles[0]).c_str(), (albums / "Léto" / winterFiles[0]).c_str()), 0)
        << std::strerror(errno);
    EXPECT_TRUE(members(winterId_).empty());
    EXPECT_EQ(members(summerId_).size(), 3u);
    EXPECT_TRUE(fs::exists(albums / "Léto" / winterFiles[0]));

    // A tag on an album, then its colour (the tag list written through user.xdg.tags is the whole
    // list, so the colour comes second).
    const fs::path summer = albums / "Léto";
    const std::string tag = "Dovolená";
    ASSERT_EQ(::setxattr(summer.c_str(), "user.xdg.tags", tag.data(), tag.size(), 0), 0) << std::strerror(errno);
    ASSERT_EQ(::setxattr(summer.c_str(), "user.quillmere.color", "red", 3, 0), 0) << std::strerror(errno);
    EXPECT_EQ(xattr(summer, "user.quillmere.color"), "red");

    // Without the application, what the host has not cached fails at once after the first wait (that
    // one waits out the bridge's acceptance deadline, once per request it needs).
    stopApplication();
    const auto before = std::chrono::steady_clock::now();
    struct stat st {};
    EXPECT_EQ(::stat((mount_ / "Typy médií" / "Videa").c_str(), &st), -1);
    EXPECT_EQ(errno, ENOTCONN);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);
    const auto second = std::chrono::steady_clock::now();
    EXPECT_EQ(::stat((mount_ / "Další alba" / "Oblíbené").c_str(), &st), -1);
    EXPECT_EQ(errno, ENOTCONN);
    EXPECT_LT(std::chrono::steady_clock::now() - second, 3s);

    // A new run of the application still knows the colour and the tag.
    startApplication();
    auto record = serverRecord(PhotoFolder::album(summerId_).itemIdentifier());
    ASSERT_TRUE(record);
    EXPECT_EQ(colorFromTagData(record->tagData), FinderFolderColor::red);
    ASSERT_TRUE(record->tagData);
    auto tags = platform::readStringArrayPropertyList(*record->tagData);
    ASSERT_TRUE(tags.ok());
    EXPECT_NE(std::find(tags->begin(), tags->end(), tag), tags->end());
    EXPECT_EQ(xattr(summer, "user.quillmere.color"), "red");
    EXPECT_TRUE(xattr(summer, "user.xdg.tags").value_or("").find(tag) != std::string::npos);
    EXPECT_TRUE(fs::is_directory(albums / "Cesty"));
}

TEST_F(MountTest, ADomainUnderAnotherNameIsRenamed) {
    platform::fileprovider::Registry registry;
    ASSERT_TRUE(registry.addOrRename("cz.kelvo.quillmere", "Fotky").ok());
    startApplication();
    auto record = registry.find("cz.kelvo.quillmere");
    ASSERT_TRUE(record.ok() && record->has_value());
    EXPECT_EQ((*record)->displayName, "Quillmere Web");
    EXPECT_FALSE(isMountPoint(home_ / "CloudStorage" / "Fotky"));
    EXPECT_FALSE(namesIn(mount_).empty());
}

TEST_F(MountTest, ASecondCopyOfTheApplicationRefusesToStart) {
    startApplication();
    const fs::path err = temp_.path() / "second.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string program = (kProgramDir / "quillmere").string();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t second = -1;
    ASSERT_EQ(::posix_spawn(&second, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_TRUE(eventually([&] { return ::waitpid(second, &status, WNOHANG) == second; }, 30s));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
    EXPECT_NE(platform::readFile(err).valueOr("").find(
                  "Finder už obsluhuje jiná spuštěná kopie Quillmereu. Ukonči ji a zkus připojení znovu."),
              std::string::npos);
    // The first copy still serves.
    EXPECT_FALSE(namesIn(mount_ / "Alba").empty());
}

}  // namespace
}  // namespace quillmere::testing
