/*
 * Holds the state behind the two panes and tells listeners of changes through notify. Blocking
 * work goes through runInBackground: a job runs on a worker, posts progress, and returns a closure
 * that the main executor runs to apply the result. The view's fields have no lock, so a job leaves
 * them to such closures, which first check a shared alive flag. Bookmark pairs are not cached here
 * but decoded from the settings store at each use.
 */
#include "app/twinfold/twinfold_view.hpp"

#include "app/twinfold/manager_names.hpp"
#include "app/twinfold/twinfold_view_work.hpp"
#include "platform/core/localization.hpp"
#include "platform/core/text.hpp"
#include "platform/core/uuid.hpp"

namespace quillmere {

TwinfoldView::TwinfoldView(std::shared_ptr<TwinfoldEnvironment> env)
    : env_(std::move(env)),
      left_(std::make_unique<ManagerPaneModel>(ManagerPaneSide::left, env_)),
      right_(std::make_unique<ManagerPaneModel>(ManagerPaneSide::right, env_)) {}

// Clearing the flag makes closures already posted do nothing. Jobs hold a bare `this`, so each one
// must end before the members go. The flag is a plain bool, so destruction belongs on the main
// executor's thread.
TwinfoldView::~TwinfoldView() {
    *alive_ = false;
    // All are told to stop before the first wait, so they wind down side by side.
    for (auto& task : tasks_) task.cancel();
    for (auto& task : tasks_) task.wait();
}

bool TwinfoldView::allowDeleteAssets() const { return env_->application->allowDeleteAssets(); }
bool TwinfoldView::showModifiedDate() const { return env_->settings->boolean(kShowModifiedDateKey, true); }
void TwinfoldView::setShowModifiedDate(bool show) {
    // Compares with the default included: choosing true while nothing is stored writes nothing.
    if (show == showModifiedDate()) return;
    (void)env_->settings->setBoolean(kShowModifiedDateKey, show);
    notify(Field::settings);
}
std::string TwinfoldView::bookmarkData() const { return env_->settings->string(kBookmarkPairsKey, ""); }

void TwinfoldView::setStatusMessage(std::optional<std::string> text) {
    if (text == statusMessage_) return;
    statusMessage_ = std::move(text);
    notify(Field::messages);
}
void TwinfoldView::setErrorMessage(std::optional<std::string> text) {
    if (text == errorMessage_) return;
    errorMessage_ = std::move(text);
    notify(Field::messages);
}
void TwinfoldView::setProgress(std::optional<TwinfoldProgress> progress) {
    if (progress == progress_) return;
    progress_ = std::move(progress);
    notify(Field::progress);
}

void TwinfoldView::beginBusy() {
    if (busyCount_++ == 0) notify(Field::busy);
}
// Calls nest: with two jobs begun, the first end only lowers the count to 1, and the second clears
// the progress and then announces idle. A surplus call is ignored, so the count cannot pass below
// zero.
void TwinfoldView::endBusy() {
    if (busyCount_ == 0) return;
    if (--busyCount_ == 0) {
        setProgress(std::nullopt);
        notify(Field::busy);
    }
}

// Call it on the main executor's thread, as tasks_ and pendingWork_ have no lock. The job may
// return an empty function when there is nothing to apply.
void TwinfoldView::runInBackground(std::function<std::function<void()>(std::stop_token, Work&)> job) {
    ++pendingWork_;
    std::weak_ptr<bool> alive = alive_;
    platform::Executor* main = env_->mainExecutor;
    // Finished tasks are dropped here so that the list does not grow with the window's life.
    std::erase_if(tasks_, [](const platform::Task& t) { return t.finished(); });
    tasks_.push_back(platform::Task::spawn(*env_->workers, [this, alive, main, job = std::move(job)](std::stop_token stop) {
        struct Throttle {
            std::mutex mutex;
            std::chrono::steady_clock::time_point last{};
        };
        auto throttle = std::make_shared<Throttle>();
        Work work;
        work.report = [this, alive, main, throttle](const TwinfoldProgress& p, bool force) {
            {
                std::lock_guard lock(throttle->mutex);
                const auto now = std::chrono::steady_clock::now();
                // Reports at 0, 20 and 60 ms post the first and the third. A dropped report is not
                // kept, so a last value that must show needs `force`, which also restarts the 50
                // ms.
                if (!force && now - throttle->last < std::chrono::milliseconds(50)) return;
                throttle->last = now;
            }
            main->post([this, alive, p] {
                if (alive.lock() && *alive.lock()) setProgress(p);
            });
        };
        std::function<void()> done = job(stop, work);
        main->post([this, alive, done = std::move(done)] {
            auto flag = alive.lock();
            if (!flag || !*flag) return;
            // Lowered before done() runs, so the closure does not see its own job as pending.
            --pendingWork_;
            if (done) done();
        });
    }));
}

void TwinfoldView::setActiveSide(const ManagerPaneModel& pane) {
    if (activeSide_ == pane.side()) return;
    activeSide_ = pane.side();
    notify(Field::activeSide);
}

void TwinfoldView::reloadBothPanes() {
    left_->reload();
    right_->reload();
}

// ---- Comparison ----

void TwinfoldView::compare() {
    comparisonRows = buildComparisonRows(left_->items(), right_->items());
    // Kept with the rows, so the labels still describe the compared listings after a pane has been
    // reloaded.
    comparedLeftCapped_ = left_->listingCap().has_value();
    comparedRightCapped_ = right_->listingCap().has_value();
    showingComparison = true;
    notify(Field::comparison);
}

std::string TwinfoldView::comparisonLabel(const ManagerComparison& row) const {
    return quillmere::comparisonLabel(row.left, row.right, comparedLeftCapped_, comparedRightCapped_);
}

// ---- Bookmarks ----

std::vector<ManagerBookmarkPair> TwinfoldView::loadBookmarkPairs() const {
    // Data that cannot be decoded reads as an empty list.
    return decodeBookmarkPairs(bookmarkData()).valueOr({});
}

void TwinfoldView::storeBookmarkPairs(const std::vector<ManagerBookmarkPair>& pairs) {
    if (auto stored = env_->settings->setString(kBookmarkPairsKey, encodeBookmarkPairs(pairs)); !stored) {
        setErrorMessage(stored.error().message);
    }
    notify(Field::bookmarks);
}

void TwinfoldView::saveBookmarkPair() {
    const std::string title = platform::trimWhitespace(bookmarkTitle);
    if (title.empty()) return;
    const std::string key = nameComparisonKey(title);
    for (const auto& pair : loadBookmarkPairs()) {
        if (nameComparisonKey(pair.title) == key) {
            setErrorMessage(platform::localized("Záložka s tímto názvem už existuje."));
            return;
        }
    }
    ManagerBookmarkPair pair;
    pair.id = platform::newUuidString();
    pair.title = title;
    for (auto [side, place] : {std::pair{ManagerPaneSide::left, &pair.left}, std::pair{ManagerPaneSide::right, &pair.right}}) {
        const ManagerLocation& location = pane(side).location();
        if (const auto* folder = location.photoFolder()) {
            place->photoIdentifier = folder->itemIdentifier();
            continue;
        }
        // Without a photo folder the location has to be a local one, since its URL is
        // dereferenced.
        const auto& url = *location.localURL();
        const bool granted = env_->startAccess(url);
        auto bookmark = makeFolderBookmark(url);
        // Released before the result is looked at, so the early return leaves no access open; a
        // refused start gets no stop.
        if (granted) env_->stopAccess(url);
        if (!bookmark) {
            setErrorMessage(platform::localized("Záložku nelze uložit. Zkus nejdřív znovu vybrat složku v panelu."));
            return;
        }
        place->bookmark = std::move(*bookmark);
    }
    setErrorMessage(std::nullopt);
    auto pairs = loadBookmarkPairs();
    pairs.push_back(std::move(pair));
    storeBookmarkPairs(pairs);
}

void TwinfoldView::openBookmarkPair(const ManagerBookmarkPair& pair) {
    auto leftLocation = pair.left.location(*env_);
    // The right side is not resolved once the left has failed. Both must succeed before either
    // pane moves, so an unavailable place leaves the panes as they were.
    auto rightLocation = leftLocation ? pair.right.location(*env_) : platform::Result<ManagerLocation>(leftLocation.error());
    if (!leftLocation || !rightLocation) {
        setErrorMessage(platform::localized("Umístění záložky není dostupné. Zkontroluj disk, složku nebo přístup k Fotkám."));
        return;
    }
    setErrorMessage(std::nullopt);
    setStatusMessage(std::nullopt);
    left_->setLocation(*leftLocation);
    right_->setLocation(*rightLocation);
    left_->reload();
    right_->reload();
}

void TwinfoldView::removeBookmarkPair(const std::string& id) {
    auto pairs = loadBookmarkPairs();
    // An unknown id removes nothing, yet the list is still written and announced.
    std::erase_if(pairs, [&](const ManagerBookmarkPair& p) { return p.id == id; });
    storeBookmarkPairs(pairs);
}

std::vector<TwinfoldMenuRow> TwinfoldView::bookmarksMenu() {
    std::vector<TwinfoldMenuRow> rows;
    rows.push_back({platform::localized("Uložit oba panely…"), "bookmark.badge.plus", true, false, [this] {
                        bookmarkTitle.clear();
                        showingBookmarkSave = true;
                        notify(Field::alerts);
                    }, {}, {}});
    for (const auto& pair : loadBookmarkPairs()) {
        TwinfoldMenuRow submenu{pair.title, "", true, false, {}, {}, {}};
        submenu.children.push_back({platform::localized("Otevřít oba panely"), "rectangle.split.2x1", true, false,
                                    [this, pair] { openBookmarkPair(pair); }, {}, {}});
        // Only the id is captured, so removal works on the list as stored at the click, while the
        // open row uses the pair copied when the menu was built.
        submenu.children.push_back({platform::localized("Odebrat záložku"), "trash", true, true,
                                    [this, id = pair.id] { removeBookmarkPair(id); }, {}, {}});
        rows.push_back(std::move(submenu));
    }
    return rows;
}

}  // namespace quillmere
