#include "app/search/finder_reveal.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QThread>

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "app/search/photo_search_result.hpp"
#include "platform/desktop/workspace.hpp"
#include "tests/support/file_manager_stand_in.hpp"
#include "tests/support/session_bus.hpp"

namespace quillmere {
namespace {

namespace fp = platform::fileprovider;
namespace fs = std::filesystem;

// A location that knows some identifiers at once and others only after their folder was requested.
class FakeLocation final : public RevealLocation {
public:
    // Identifiers that resolve at once; requestDownload adds entries from knownAfterMaterialize.
    std::map<std::string, fs::path> known;
    std::map<std::string, fs::path> knownAfterMaterialize;  // keyed by item, appear when its folder is asked for
    // Looked up before known, so an identifier listed here fails even if it has a path as well.
    std::map<std::string, platform::Error> failures;
    // One entry for each call in the order made: url, signal or download, a space and the
    // identifier. waitForDownloads counts the download entries.
    std::vector<std::string> calls;

    platform::Result<fs::path> userVisibleURL(const std::string& id) override {
        std::lock_guard lock(mutex);
        calls.push_back("url " + id);
        if (auto f = failures.find(id); f != failures.end()) return f->second;
        if (auto k = known.find(id); k != known.end()) return k->second;
        // This error counts as not found, which makes the reveal request the folder and later try
        // the next candidate instead of giving up.
        return platform::noSuchItemError(id);
    }
    void signalEnumerator(const std::string& id) override {
        std::lock_guard lock(mutex);
        calls.push_back("signal " + id);
    }
    void requestDownload(const std::string& id) override {
        std::lock_guard lock(mutex);
        calls.push_back("download " + id);
        // erase returns the next iterator, so the loop steps forward itself only when it keeps an
        // entry.
        for (auto it = knownAfterMaterialize.begin(); it != knownAfterMaterialize.end();) {
            // The folder has to stand between two slashes: a request for library looks for
            // /library/ and so releases file/library/..., but not a folder whose identifier merely
            // contains that word.
            if (it->first.find("/" + id + "/") != std::string::npos) {
                // Copied before the erase, which invalidates the iterator.
                known.insert(*it);
                it = knownAfterMaterialize.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Guards the log and the maps while the reveal thread uses the location and waitForDownloads
    // reads the log. Tests read calls without it only when no reveal thread is running.
    std::mutex mutex;
};

// Builds file/, the folder identifier, a slash and the encoded local identifier.
// FakeLocation::requestDownload relies on the slashes around the folder.
std::string assetId(const PhotoFolder& folder, const std::string& local) {
    return "file/" + folder.itemIdentifier() + "/" + encodeLocalIdentifier(local);
}

class Reveal : public ::testing::Test {
protected:
    Reveal() : clock_(std::make_shared<platform::ManualClock>()), location_(std::make_shared<FakeLocation>()) {
        // The three flags are hidden, enabled and disconnected, in that order; this combination
        // counts as connected.
        domains_ = {fp::Domain{"cz.kelvo.quillmere", "Quillmere Web", false, true, false}};
        // The callbacks read the members when they are called, so a test can change domains_
        // afterwards or replace a single callback.
        env_.domains = [this] { return platform::Result<std::vector<fp::Domain>>(domains_); };
        env_.location = [this](const fp::Domain&) -> std::shared_ptr<RevealLocation> { return location_; };
        env_.itemIdentifier = [](const std::string& local, const PhotoFolder& folder) { return assetId(folder, local); };
        env_.clock = clock_;
        // Each call is kept as a list of its own, so one selection of two files differs from two
        // selections of one file.
        env_.showItems = [this](const std::vector<fs::path>& items) {
            shown_.push_back(items);
            return platform::okStatus();
        };
    }
    // Waits until the reveal has requested n folders (each is followed by one pause on the clock).
    bool waitForDownloads(std::size_t n) {
        // Measured in real time, because the manual clock stands still until a test moves it. When
        // the time is up the result is false instead of an endless wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                // Held for this block only, so that the reveal thread can log its next call
                // between two looks.
                std::lock_guard lock(location_->mutex);
                std::size_t count = 0;
                // rfind from position 0 matches at the start only: "download library" adds 1, "url
                // ..." adds 0.
                for (const auto& c : location_->calls) count += c.rfind("download ", 0) == 0;
                if (count >= n) return true;
            }
            std::this_thread::yield();
        }
        return false;
    }
    std::shared_ptr<platform::ManualClock> clock_;
    std::shared_ptr<FakeLocation> location_;
    std::vector<fp::Domain> domains_;
    RevealEnvironment env_;
    std::vector<std::vector<fs::path>> shown_;
};

TEST_F(Reveal, Candidates) {
    const std::string local = "A1B2C3D4-0000-0000-0000-000000000001/L0/001";
    // An item already in the library folder has no other place to look, so it is its own single
    // candidate. An item in an album or a year gets the library identifier as a second one, and an
    // album identifier stands for itself alone.
    EXPECT_EQ(revealIdentifiers(assetId(PhotoFolder::library(), local)).size(), 1u);
    const auto two = revealIdentifiers(assetId(PhotoFolder::album("X/L0/040"), local));
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], assetId(PhotoFolder::album("X/L0/040"), local));
    EXPECT_EQ(two[1], "file/library/" + encodeLocalIdentifier(local));
    EXPECT_EQ(revealIdentifiers(assetId(*PhotoFolder::year(2020), local)).size(), 2u);
    EXPECT_EQ(revealIdentifiers("album:" + encodeLocalIdentifier("X/L0/040")).size(), 1u);

    // The answer decides how a reveal goes on: after a not-found error it requests the folder and
    // tries further, after another error it ends.
    EXPECT_TRUE(isItemNotFoundError(platform::fileProviderError(-1005)));
    EXPECT_TRUE(isItemNotFoundError(platform::cocoaError(4)));
    EXPECT_TRUE(isItemNotFoundError(platform::cocoaError(260)));
    EXPECT_TRUE(isItemNotFoundError(platform::posixError(2)));
    EXPECT_FALSE(isItemNotFoundError(platform::cocoaError(257)));
    EXPECT_FALSE(isItemNotFoundError(platform::posixError(13)));
}

TEST_F(Reveal, EmptyListTouchesNothing) {
    // Fails the test when called, so an empty list has to return before the domains are looked up.
    // ADD_FAILURE does not leave the lambda, hence the value returned after it.
    env_.domains = [] () -> platform::Result<std::vector<fp::Domain>> {
        ADD_FAILURE() << "domains asked for";
        return std::vector<fp::Domain>{};
    };
    EXPECT_TRUE(revealMany({}, {}, env_).ok());
    EXPECT_TRUE(shown_.empty());
}

TEST_F(Reveal, NotConnected) {
    const std::string id = assetId(PhotoFolder::library(), "A/L0/001");
    // manager tells whether the location callback hands out a location or a null pointer, which
    // must be reported just like a missing domain.
    struct Case { std::vector<fp::Domain> domains; bool manager; };
    const Case cases[] = {
        {{}, true},
        {{fp::Domain{"cz.kelvo.quillmere", "Quillmere Web", true, true, false}}, true},   // hidden
        {{fp::Domain{"cz.kelvo.quillmere", "Quillmere Web", false, false, false}}, true}, // not enabled
        {{fp::Domain{"cz.kelvo.quillmere", "Quillmere Web", false, true, true}}, true},   // disconnected
        {{fp::Domain{"other", "Other", false, true, false}}, true},
        {{fp::Domain{"cz.kelvo.quillmere", "Quillmere Web", false, true, false}}, false},  // no manager
    };
    for (const auto& c : cases) {
        domains_ = c.domains;
        // Captures the loop variable by reference, which holds because the callback is replaced in
        // each round and not called after the loop.
        env_.location = [&](const fp::Domain&) -> std::shared_ptr<RevealLocation> {
            return c.manager ? location_ : nullptr;
        };
        auto s = revealMany({id}, {}, env_);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(searchFinderRevealError(s.error()), SearchFinderRevealError::notConnected);
    }
    // shown_ collects over all rounds, so one check after the loop covers every case.
    EXPECT_TRUE(shown_.empty());
}

TEST_F(Reveal, SelectsEveryItemOnceInOrder) {
    const auto a = assetId(PhotoFolder::library(), "A/L0/001");
    const auto b = assetId(PhotoFolder::favorites(), "B/L0/001");
    location_->known[a] = "/mnt/Q/a.jpg";
    location_->known[b] = "/mnt/Q/b.jpg";
    // b resolves in its own folder, so this second candidate must not be used.
    location_->known["file/library/" + encodeLocalIdentifier("B/L0/001")] = "/mnt/Q/b-library.jpg";
    // b, a, a becomes b, a: the order given is kept and the repeated identifier dropped.
    ASSERT_TRUE(revealMany({b, a, a}, {}, env_).ok());
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0], (std::vector<fs::path>{"/mnt/Q/b.jpg", "/mnt/Q/a.jpg"}));
}

TEST_F(Reveal, UnknownItemIsRetriedAfterItsFolderWasRequested) {
    const auto album = PhotoFolder::album("ALBUM/L0/040");
    const auto id = assetId(album, "A/L0/001");
    location_->knownAfterMaterialize[id] = "/mnt/Q/Alba/a.jpg";
    // Starts as an error, so that success after the join can only come from the reveal.
    platform::Status result = platform::cancellationError();
    std::thread reveal([&] { result = revealMany({id}, {}, env_); });
    // The reveal waits on the clock for the pause after the folder was requested.
    ASSERT_TRUE(clock_->waitForWaiters(1));
    // Without this step the thread would stay in its pause and join would not return.
    clock_->advance(kRevealMaterializePause);
    reveal.join();
    ASSERT_TRUE(result.ok()) << result.error().message;
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0], std::vector<fs::path>{"/mnt/Q/Alba/a.jpg"});
    // The folder is signalled before it is requested, then the same identifier is asked again.
    // That succeeds, so no library candidate appears in the log.
    const std::vector<std::string> expected{"url " + id, "signal " + album.itemIdentifier(),
                                            "download " + album.itemIdentifier(), "url " + id};
    EXPECT_EQ(location_->calls, expected);
}

TEST_F(Reveal, FallsBackToTheWholeLibraryAndFailsWhenNothingIsFound) {
    const auto a = assetId(PhotoFolder::library(), "A/L0/001");
    const auto b = assetId(PhotoFolder::screenshots(), "B/L0/001");
    const auto bLibrary = "file/library/" + encodeLocalIdentifier("B/L0/001");
    location_->known[a] = "/mnt/Q/a.jpg";
    // The identifier of b in the screenshots folder stays unknown throughout; only the library one
    // appears, and not before the library folder is requested.
    location_->knownAfterMaterialize[bLibrary] = "/mnt/Q/b.jpg";
    platform::Status result;
    std::thread reveal([&] { result = revealMany({a, b}, {}, env_); });
    // One pause for the screenshots folder, one for the library folder.
    for (std::size_t i = 1; i <= 2; ++i) {
        // The requests are counted from the start, so round 2 waits for the second one. A waiter
        // on the clock alone would not tell which of the two pauses it belongs to.
        ASSERT_TRUE(waitForDownloads(i));
        ASSERT_TRUE(clock_->waitForWaiters(1));
        clock_->advance(kRevealMaterializePause);
    }
    reveal.join();
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(shown_.at(0), (std::vector<fs::path>{"/mnt/Q/a.jpg", "/mnt/Q/b.jpg"}));

    // A folder identifier is used as it is and never materialised.
    const std::string folderId = PhotoFolder::album("GONE/L0/040").itemIdentifier();
    // Called on the test thread, where nothing would move the clock: returning at all shows that
    // no pause was made for the folder.
    auto s = revealMany({a, folderId}, {}, env_);
    ASSERT_FALSE(s.ok());
    // a can be found, but one missing item fails the whole call instead of giving a partial
    // selection.
    EXPECT_EQ(searchFinderRevealError(s.error()), SearchFinderRevealError::selectionFailed);
    EXPECT_EQ(shown_.size(), 1u);  // nothing shown for the failed call
}

TEST_F(Reveal, OtherErrorsEndTheRevealAtOnce) {
    const auto b = assetId(PhotoFolder::favorites(), "B/L0/001");
    location_->failures[b] = platform::cocoaError(platform::cocoa_error::fileReadNoPermission);
    auto s = revealMany({b}, {}, env_);
    ASSERT_FALSE(s.ok());
    // The location's error reaches the caller as it is, not turned into selectionFailed.
    EXPECT_EQ(s.error().code, platform::cocoa_error::fileReadNoPermission);
    EXPECT_EQ(location_->calls.size(), 1u);  // no fallback candidate was tried

    std::stop_source stop;
    stop.request_stop();
    // The failure of b is still set, yet a stop requested beforehand gives a cancellation instead.
    s = revealMany({b}, stop.get_token(), env_);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(platform::isCancellation(s.error()));
}

TEST_F(Reveal, ShowsTheItemsInTheFileManagerOnTheSessionBus) {
    // Qt keeps the first session bus it connects to, so the program has one bus, kept until it ends.
    static testing::TemporaryHome busHome("quillmere-bus");
    static testing::SessionBus bus(busHome);
    if (!bus.running()) GTEST_SKIP() << bus.problem();
    // QCoreApplication keeps referring to argc and argv, so they are static like the application,
    // which is not deleted.
    static int argc = 1;
    static char name[] = "app_search_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;

    testing::FileManagerStandIn standIn(bus.address());
    ASSERT_TRUE(standIn.registered());

    const std::vector<fs::path> items{"/mnt/Q/Alba/Léto 2024.jpg", "/mnt/Q/b.jpg"};
    EXPECT_TRUE(platform::showItemsInFileManager(items));
    {
        const auto calls = standIn.calls();
        ASSERT_EQ(calls.size(), 1u);
        // Paths travel as percent-encoded file URLs: é becomes its two UTF-8 bytes, %C3%A9, and
        // the space %20.
        EXPECT_EQ(calls[0], (QStringList{"file:///mnt/Q/Alba/L%C3%A9to%202024.jpg", "file:///mnt/Q/b.jpg"}));
    }

    // The whole reveal, with an item the location learns of only after its folder was requested.
    const auto album = PhotoFolder::album("ALBUM/L0/040");
    const auto id = assetId(album, "A/L0/001");
    location_->knownAfterMaterialize[id] = "/mnt/Q/Alba/a.jpg";
    // Replaces the recording callback, so the paths go through the workspace to the bus and shown_
    // stays empty.
    env_.showItems = [](const std::vector<fs::path>& paths) { return platform::Workspace::current().reveal(paths); };
    platform::Status result = platform::cancellationError();
    std::thread reveal([&] { result = revealMany({id}, {}, env_); });
    ASSERT_TRUE(clock_->waitForWaiters(1));
    clock_->advance(kRevealMaterializePause);
    reveal.join();
    ASSERT_TRUE(result.ok());
    {
        const auto calls = standIn.calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1], QStringList{"file:///mnt/Q/Alba/a.jpg"});
    }

    standIn.withdraw();
    // Without a file manager on the bus the call reports that nobody took it.
    EXPECT_FALSE(platform::showItemsInFileManager(items, std::chrono::milliseconds(2000)));
}

}  // namespace
}  // namespace quillmere
