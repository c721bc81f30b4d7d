/*
 * Lets a test play both the photo library and the host application around a real PhotoSearchView.
 * A call on the view ends up as a record in FakeSearchServices or FakeActions, holding its
 * arguments and its done callback. The test calls done, then drains executor_ so that the view
 * takes the answer in. The view works on the fixture's own services, executor, settings and
 * metadata store, so these must outlive it.
 */
#pragma once
// A search window over fakes: every search, date scan, favourite change and host action waits in a
// list until the test completes it, and completions reach the window only when the test drains the
// manual executor.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <tuple>

#include "app/search/photo_search_view.hpp"
#include "platform/core/error.hpp"

namespace quillmere::testing {

namespace fs = std::filesystem;

// Records stay in their vectors after completion, so an index is the order of starting. A test can
// complete searches out of order, or look at the stop token of an older one.
struct FakeSearchServices : PhotoSearchServices {
    struct Search {
        PhotoSearchQuery query;
        PhotoFolder scope;
        std::stop_token stop;
        std::function<void(platform::Result<PhotoSearchHits>)> done;
    };
    struct DateScan {
        PhotoFolder scope;
        std::stop_token stop;
        std::function<void(platform::Result<CaptureDateOptions>)> done;
    };
    struct Favorite {
        std::string asset;
        bool favorite;
        std::function<void(platform::Status)> done;
    };

    // Returned directly by authorization(), without a completion; a test that needs another status
    // sets it before the view asks.
    platform::photos::AuthorizationStatus access = platform::photos::AuthorizationStatus::authorized;
    std::vector<Search> searches;
    std::vector<DateScan> dateScans;
    std::vector<Favorite> favorites;

    platform::photos::AuthorizationStatus authorization() override { return access; }
    void search(const PhotoSearchQuery& query, const PhotoFolder& scope, const SearchCalendar&,
                const std::shared_ptr<const SearchMetadataCache>&, std::stop_token stop,
                std::function<void(platform::Result<PhotoSearchHits>)> done) override {
        // Query and scope arrive as references and are copied into the record, which is read long
        // after the call has returned. The calendar and metadata cache are not recorded.
        searches.push_back({query, scope, stop, std::move(done)});
    }
    void captureDates(const SearchCalendar&, const PhotoFolder& scope, std::stop_token stop,
                      std::function<void(platform::Result<CaptureDateOptions>)> done) override {
        dateScans.push_back({scope, stop, std::move(done)});
    }
    void setFavorite(const std::string& asset, bool favorite, std::function<void(platform::Status)> done) override {
        favorites.push_back({asset, favorite, std::move(done)});
    }
};

// The host's actions, recorded with their completions.
struct FakeActions {
    // One shape serves four actions, and fields an action lacks stay empty. A default stop token,
    // as in reveals, can never report a stop request.
    struct Call {
        std::vector<std::string> ids;
        std::string application;
        std::stop_token stop;
        PhotoSearchActions::Done done;
    };
    std::vector<Call> reveals, revealManys, opens, deletions;
    // Only a counter, because this action has no completion to hold back.
    int homeOpened = 0;
    struct Export {
        std::vector<ExportSelection> selections;
        fs::path folder;
        bool byYearMonth = false;
        SocialExportOptions options;
        std::stop_token stop;
        std::function<void(int, int)> progress;
        std::function<void(platform::Result<ExportReport>)> done;
    };
    std::vector<Export> exports;

    // The function objects capture this, so the FakeActions object must stay in place and outlive
    // every view that was given them.
    PhotoSearchActions make(bool withOptional = true) {
        PhotoSearchActions a;
        a.reveal = [this](const std::string& id, PhotoSearchActions::Done done) {
            reveals.push_back({{id}, {}, {}, std::move(done)});
        };
        // Without the optional actions only reveal is set, which gives a test the window of a host
        // that offers nothing more.
        if (!withOptional) return a;
        a.revealMany = [this](const std::vector<std::string>& ids, PhotoSearchActions::Done done) {
            revealManys.push_back({ids, {}, {}, std::move(done)});
        };
        a.openInApp = [this](const std::vector<std::string>& ids, const std::string& app, std::stop_token stop,
                             PhotoSearchActions::Done done) { opens.push_back({ids, app, stop, std::move(done)}); };
        a.deleteItems = [this](const std::vector<std::string>& ids, PhotoSearchActions::Done done) {
            deletions.push_back({ids, {}, {}, std::move(done)});
        };
        a.openHome = [this] { ++homeOpened; };
        a.exportResults = [this](std::vector<ExportSelection> selections, fs::path folder, bool byYearMonth,
                                 SocialExportOptions options, std::stop_token stop, std::function<void(int, int)> progress,
                                 std::function<void(platform::Result<ExportReport>)> done) {
            exports.push_back({std::move(selections), std::move(folder), byYearMonth, options, stop,
                               std::move(progress), std::move(done)});
        };
        return a;
    }
};

// Capture dates of the given (year, month, day) triples.
inline CaptureDateOptions datesOf(std::initializer_list<std::tuple<int, int, int>> days) {
    CaptureDateOptions o;
    // Missing years and months are created on the way: the triple 2024, 3, 9 puts day 9 under
    // yearsToMonths[2024][3].
    for (auto [y, m, d] : days) o.yearsToMonths[y][m].insert(d);
    return o;
}

// The number makes every identifier predictable: 2 gives "ASSET-2", "file/library/2" and
// "IMG_1002.HEIC", and with a point, latitude 50.02. The two identifiers differ, so a test can
// tell which one was passed on.
inline PhotoSearchResult makeResult(int n, bool withPoint = false) {
    PhotoSearchResult r;
    r.assetLocalIdentifier = "ASSET-" + std::to_string(n);
    r.id = "file/library/" + std::to_string(n);
    r.originalFilename = "IMG_" + std::to_string(1000 + n) + ".HEIC";
    r.name = r.originalFilename;
    r.width = 4032;
    r.height = 3024;
    if (withPoint) r.point = PhotoSearchResult::Coordinate{50.0 + n * 0.01, 14.4};
    return r;
}

inline std::vector<PhotoSearchResult> makeResults(int count, int withPointEvery = 0) {
    std::vector<PhotoSearchResult> out;
    // Zero means no points, and testing it first avoids a division by zero. An interval of 2 over
    // five results gives points to 0, 2 and 4.
    for (int i = 0; i < count; ++i) out.push_back(makeResult(i, withPointEvery > 0 && i % withPointEvery == 0));
    return out;
}

class PhotoSearchViewFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::path(::testing::TempDir()) / "search-view-XXXXXX").string();
        // mkdtemp writes the final name over the X characters, so the pattern must be a writable
        // string and is copied to root_ only afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        settings_ = std::make_unique<platform::SettingsStore>(root_ / "settings.json", false);
        userMeta_ = std::make_unique<AssetUserMetaStore>(root_ / "meta");
    }
    void TearDown() override {
        // The order matters. The view goes first, while everything it was given still exists; the
        // drain then runs completions still queued, now without a view; the folder goes last
        // because the settings and metadata paths lie in it.
        view_.reset();
        executor_.drain();
        fs::remove_all(root_);
    }

    // Builds the window on the scope and shows it.
    PhotoSearchView& open(PhotoFolder scope = PhotoFolder::library(), bool withOptional = true) {
        scope_ = scope;
        PhotoSearchView::Inputs inputs;
        // Plays the host's folder selection: the view reads and writes scope_ through this pair,
        // so a test can change the scope or see the view change it.
        inputs.selectedFolder = {[this] { return scope_; }, [this](const PhotoFolder& f) { scope_ = f; }};
        inputs.canReveal = true;
        inputs.actions = actions_.make(withOptional);
        inputs.calendar = SearchCalendar("cs", "Europe/Prague");
        view_ = std::make_unique<PhotoSearchView>(std::move(inputs), services_, executor_, *settings_, *userMeta_);
        // Set before windowAppeared, so changes_ also counts changes made while the window
        // appears, but none from construction.
        view_->onChange = [this] { ++changes_; };
        view_->windowAppeared();
        return *view_;
    }
    PhotoSearchView& view() { return *view_; }
    const PhotoSearchViewState& state() { return view_->state(); }

    // Completes the last search with hits and lets the window see it.
    void finishSearch(std::size_t index, std::vector<PhotoSearchResult> results, bool truncated = false) {
        services_.searches.at(index).done(PhotoSearchHits{std::move(results), truncated});
        // Without the drain the hits would stay queued and the state would still be that of a
        // running search.
        executor_.drain();
    }
    void finishLastSearch(std::vector<PhotoSearchResult> results, bool truncated = false) {
        // With no search started the index wraps around to a huge value, and at() in finishSearch
        // throws instead of reading past the end.
        finishSearch(services_.searches.size() - 1, std::move(results), truncated);
    }
    // A window showing the results of a finished search.
    void showResults(std::vector<PhotoSearchResult> results, bool truncated = false) {
        // A window the test has already opened is kept, so call open first for another scope or
        // for a host without the optional actions.
        if (!view_) open();
        view().startSearch();
        finishLastSearch(std::move(results), truncated);
    }

    fs::path root_;
    PhotoFolder scope_;
    platform::ManualExecutor executor_;
    FakeSearchServices services_;
    FakeActions actions_;
    std::unique_ptr<platform::SettingsStore> settings_;
    std::unique_ptr<AssetUserMetaStore> userMeta_;
    // Declared after the objects it refers to, so it would be destroyed before them even without
    // the reset in TearDown.
    std::unique_ptr<PhotoSearchView> view_;
    // Never reset, not even by a second open, so compare with a value taken just before the step
    // under test.
    int changes_ = 0;
};

}  // namespace quillmere::testing
