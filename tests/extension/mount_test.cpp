// Both programs end to end over a real FUSE mount in a private home: "quillmere" serves a generated
// photo library and registers the domain, the File Provider manager starts "quillmere-extension",
// and the test works through the mounted folder as any program would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "platform/core/files.hpp"
#include "platform/core/property_list.hpp"
#include "platform/core/tasks.hpp"
#include "platform/fileprovider/manager/manager.hpp"
#include "platform/fileprovider/manager/registry.hpp"
#include "platform/photos/image_renderer.hpp"
#include "platform/photos/library.hpp"
#include "shared/catalog_bridge.hpp"
#include "shared/finder_folder_color.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/generated_library.hpp"
#include "tests/support/programs.hpp"
#include "tests/support/temporary_home.hpp"

namespace quillmere::testing {
namespace {

namespace fs = std::filesystem;
namespace photos = platform::photos;
using namespace std::chrono_literals;

const fs::path kProgramDir = QUILLMERE_PROGRAM_DIR;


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
        if (auto reason = fuseUnavailable()) GTEST_SKIP() << *reason;
        if (!fs::exists(kProgramDir / "quillmere") || !fs::exists(kProgramDir / "quillmere-extension")) {
            GTEST_SKIP() << "the programs are not built in " << kProgramDir;
        }
        home_ = temp_.home();
        env_.set("LANGUAGE", "cs");
        env_.unset("QUILLMERE_FILE_PROVIDER_HOST");
        temp_.folder("media");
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
            if (!eventually([&] { return !isMounted(mount_); }, 10s)) unmountLazily(mount_);
            (void)platform::fileprovider::Manager::waitForBackgroundStarts(10s);
        }
    }

    // The library the programs open; closed here, so that "quillmere" has it alone.
    void makeLibrary() {
        GeneratedLibrary generated(temp_);
        photos::Library& library = generated.library();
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
        const fs::path file = writeNoisyJpeg(temp_.path() / "media" / name, 64, 48, seed);
        originals_[name] = readAll(file);
        return file;
    }

    // Starts "quillmere" and waits until the location is mounted and serves. Asked nothing, it prints
    // nothing; what it logs goes to standard error (or the journal).
    void startApplication() {
        ++starts_;
        app_ = Program::start(kProgramDir / "quillmere", {}, output(), errors());
        ASSERT_TRUE(eventually([&] { return serverRuns() && isMounted(mount_) && ::access(mount_.c_str(), R_OK) == 0; }, 90s))
            << "nothing is mounted at " << mount_;
    }
    // Whether a catalog server holds the bridge's server lock.
    bool serverRuns() {
        auto bridge = bridgeDirectory();
        if (!bridge) return false;
        auto fd = platform::openDirectoryNoFollow(*bridge);
        return fd && serverLockState(fd->get()) == ServerLockState::held;
    }
    fs::path output() const { return temp_.path() / ("quillmere-" + std::to_string(starts_) + ".out"); }
    fs::path errors() const { return temp_.path() / ("quillmere-" + std::to_string(starts_) + ".err"); }

    void stopApplication() {
        if (app_.pid() <= 0) return;
        EXPECT_EQ(app_.stop(20s), 0) << "quillmere did not end cleanly";
    }

    std::set<std::string> topLevelTitles() {
        photos::Library library(temp_.path() / "library");  // as it is on disk now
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

    TemporaryHome temp_{"quillmere-mount"};
    ScopedEnvironment& env_ = temp_.environment();
    fs::path home_;
    fs::path mount_;
    Program app_;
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
    // Asked nothing, it printed nothing; and a first start logs no error (the refresh signals sent
    // before the host is up are no failures).
    stopApplication();
    EXPECT_EQ(readAll(output()), "");
    EXPECT_EQ(readAll(errors()).find(" error: "), std::string::npos) << readAll(errors());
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

    // Without the application (its lock is free), what the host has not cached fails at once: a file
    // never opened, a name never looked up, a listing.
    const auto summerFiles = namesIn(albums / "Léto");
    ASSERT_FALSE(summerFiles.empty());
    stopApplication();
    const auto opening = std::chrono::steady_clock::now();
    EXPECT_EQ(::open((albums / "Léto" / summerFiles[0]).c_str(), O_RDONLY | O_CLOEXEC), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - opening, 3s);
    const auto before = std::chrono::steady_clock::now();
    struct stat st {};
    EXPECT_EQ(::stat((mount_ / "Typy médií" / "Videa").c_str(), &st), -1);
    EXPECT_EQ(errno, ENOTCONN);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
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
    EXPECT_FALSE(isMounted(home_ / "CloudStorage" / "Fotky"));
    EXPECT_FALSE(namesIn(mount_).empty());
}

TEST_F(MountTest, ASecondCopyOfTheApplicationRefusesToStart) {
    startApplication();
    const fs::path err = temp_.path() / "second.err";
    Program second = Program::start(kProgramDir / "quillmere", {}, "/dev/null", err);
    const std::optional<int> code = second.wait(30s);
    ASSERT_TRUE(code.has_value());
    EXPECT_GT(*code, 0);
    EXPECT_NE(platform::readFile(err).valueOr("").find(
                  "Finder už obsluhuje jiná spuštěná kopie Quillmereu. Ukonči ji a zkus připojení znovu."),
              std::string::npos);
    // The first copy still serves.
    EXPECT_FALSE(namesIn(mount_ / "Alba").empty());
}

}  // namespace
}  // namespace quillmere::testing
