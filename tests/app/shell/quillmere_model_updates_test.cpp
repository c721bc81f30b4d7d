// The update check, the login item and the index rebuild as the model runs them.
#include <QSignalSpy>

#include <fstream>

#include "platform/core/app_info.hpp"
#include "tests/app/shell/shell_fakes.hpp"

namespace quillmere::testing {
namespace {

namespace fs = std::filesystem;

// Keeps an override of the info dictionary for the lifetime of the object. The destructor removes
// the override altogether and does not bring back earlier values, so after a nested object ends,
// the outer one's values are gone too.
class InfoDictionary {
public:
    explicit InfoDictionary(std::map<std::string, std::string> values) {
        platform::setInfoDictionaryForTesting(std::move(values));
    }
    ~InfoDictionary() { platform::setInfoDictionaryForTesting(std::nullopt); }
};

// One update request as the model made it. `done` is kept so that the test decides when, and in
// which order, the requests are answered.
struct FetchCall {
    QUrl base;
    std::string version;
    std::int64_t build;
    std::function<void(std::optional<WebsiteUpdateInfo>)> done;
};

// Replaces some of the plain fakes: update requests wait in `fetches`, and the login item is a
// real one that works inside the temporary folder.
class ModelServicesTest : public ShellFixture {
protected:
    void SetUp() override {
        // Has to exist before makeModel, because the model asks for the login status while it is
        // being constructed. The base SetUp is not called, so no other model is made first.
        loginItem = std::make_unique<platform::LoginItem>(folder.path() / "autostart", executable());
        makeModel();
    }
    void makeModel() {
        // Starts from the fixture's fakes and replaces only what these tests need; the rest, such
        // as the executor and the settings, stays the same.
        ShellServices s = services();
        s.fetchUpdateInfo = [this](const QUrl& base, const std::string& version, std::int64_t build,
                                   std::function<void(std::optional<WebsiteUpdateInfo>)> done) {
            fetches.push_back({base, version, build, std::move(done)});
        };
        // Asks the login item each time, so a change made to its file by a test is seen at the
        // next read.
        s.loginItemStatus = [this] { return loginItem->status(); };
        s.setLoginItemEnabled = [this](bool on) { return on ? loginItem->registerItem() : loginItem->unregisterItem(); };
        s.resetIndex = [this](std::function<void(CatalogServer::IndexStats)> done) {
            ++resets;
            // Answers inside the call with the fixture's `stats`, which a test may change between
            // two rebuilds.
            done(stats);
        };
        model = std::make_unique<QuillmereModel>(s);
    }
    // Creates a small script with owner permissions, so the login item is given a program that
    // exists and can be run.
    fs::path executable() {
        const fs::path program = folder.path() / "bin" / "quillmere";
        fs::create_directories(program.parent_path());
        std::ofstream(program) << "#!/bin/sh\n";
        fs::permissions(program, fs::perms::owner_all);
        return program;
    }
    // Answers the oldest waiting fetch and runs what it resumes.
    void answer(std::optional<WebsiteUpdateInfo> info) {
        ASSERT_FALSE(fetches.empty());
        // Moved out and erased before it is called, because the code it resumes may request
        // another update and so change the vector.
        auto call = std::move(fetches.front());
        fetches.erase(fetches.begin());
        call.done(std::move(info));
        // The check continues on the main executor, so its result shows in the model only after
        // this.
        executor.drain();
    }

    std::vector<FetchCall> fetches;
    std::unique_ptr<platform::LoginItem> loginItem;
    int resets = 0;
    // Built with the fixture, before SetUp runs, so the model starts out with a website, version
    // 1.0 and build 3.
    InfoDictionary info{{{"QuillmereWebsiteURL", "https://q.example/quillmere"},
                         {"CFBundleShortVersionString", "1.0"},
                         {"CFBundleVersion", "3"}}};
};

const WebsiteUpdateInfo newer{"1.1", 4, "https://q.example/d", std::nullopt};

TEST_F(ModelServicesTest, ABuildWithoutAWebsiteMakesNoCheck) {
    // The model was made while a website was set, so this also shows that the address is looked up
    // when the check starts.
    InfoDictionary none(std::map<std::string, std::string>{{"CFBundleShortVersionString", "1.0"}});
    QSignalSpy notes(model.get(), &QuillmereModel::updateNoteChanged);
    auto task = model->checkForUpdates(true);
    // Done without draining the executor: with no website the check ends inside the call.
    EXPECT_TRUE(task.done());
    EXPECT_TRUE(fetches.empty());
    EXPECT_EQ(model->updateNote(), std::nullopt);
    EXPECT_EQ(notes.count(), 0);
}

TEST_F(ModelServicesTest, AFoundUpdateIsOfferedAndNothingFoundWithdrawsIt) {
    QSignalSpy offers(model.get(), &QuillmereModel::availableUpdateChanged);
    QSignalSpy notes(model.get(), &QuillmereModel::updateNoteChanged);
    auto first = model->checkForUpdates(false);
    // The request goes out as soon as the check is started, before the executor has run anything.
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_EQ(fetches[0].base, QUrl("https://q.example/quillmere"));
    EXPECT_EQ(fetches[0].version, "1.0");
    EXPECT_EQ(fetches[0].build, 3);
    answer(newer);
    EXPECT_TRUE(first.done());
    EXPECT_EQ(model->availableUpdate(), newer);
    EXPECT_EQ(offers.count(), 1);

    // The same answer again changes nothing; the start check never writes the note.
    auto again = model->checkForUpdates(false);
    answer(newer);
    EXPECT_EQ(offers.count(), 1);
    auto nothing = model->checkForUpdates(false);
    // An empty answer withdraws the earlier offer. That is the second signal; the repeated offer
    // added none.
    answer(std::nullopt);
    EXPECT_EQ(model->availableUpdate(), std::nullopt);
    EXPECT_EQ(offers.count(), 2);
    EXPECT_EQ(notes.count(), 0);
}

TEST_F(ModelServicesTest, AUserStartedCheckThatFindsNothingSaysSo) {
    auto found = model->checkForUpdates(true);
    answer(newer);
    // The offer itself tells the user the outcome, so no note is written.
    EXPECT_EQ(model->updateNote(), std::nullopt);

    auto nothing = model->checkForUpdates(true);
    answer(std::nullopt);
    EXPECT_EQ(model->availableUpdate(), std::nullopt);
    EXPECT_EQ(model->updateNote(), "Používáš aktuální verzi Quillmere 1.0.");

    // A later start check leaves the note; a user-started one that finds something clears it.
    auto start = model->checkForUpdates(false);
    answer(std::nullopt);
    EXPECT_EQ(model->updateNote(), "Používáš aktuální verzi Quillmere 1.0.");
    auto user = model->checkForUpdates(true);
    answer(newer);
    EXPECT_EQ(model->updateNote(), std::nullopt);
    EXPECT_EQ(model->availableUpdate(), newer);
}

TEST_F(ModelServicesTest, OverlappingChecksLetTheLastToEndDecide) {
    auto start = model->checkForUpdates(false);
    auto user = model->checkForUpdates(true);
    ASSERT_EQ(fetches.size(), 2u);
    // The user's check ends first with an update; the slower start check then finds nothing.
    auto startCall = std::move(fetches[0]);
    fetches.erase(fetches.begin());
    answer(newer);
    EXPECT_EQ(model->availableUpdate(), newer);
    // The late empty answer takes back the offer, because the last check to end decides. It came
    // from a start check, so it writes no note either.
    startCall.done(std::nullopt);
    executor.drain();
    EXPECT_TRUE(start.done());
    EXPECT_EQ(model->availableUpdate(), std::nullopt);
    EXPECT_EQ(model->updateNote(), std::nullopt);
}

TEST_F(ModelServicesTest, LaunchAtLoginRegistersUnregistersAndRereadsTheStatus) {
    QSignalSpy statuses(model.get(), &QuillmereModel::loginStatusChanged);
    EXPECT_EQ(model->loginStatus(), platform::LoginItemStatus::notRegistered);
    model->setLaunchAtLogin(true);
    EXPECT_EQ(model->loginStatus(), platform::LoginItemStatus::enabled);
    // Registering is visible as the entry file, not only in the model's status.
    EXPECT_TRUE(fs::exists(loginItem->entryPath()));
    EXPECT_EQ(model->loginError(), std::nullopt);

    // Removed behind the model's back: the next change reads the file again.
    fs::remove(loginItem->entryPath());
    model->setLaunchAtLogin(false);
    EXPECT_EQ(model->loginStatus(), platform::LoginItemStatus::notRegistered);
    EXPECT_EQ(statuses.count(), 2);
}

TEST_F(ModelServicesTest, AFailedChangeLeavesItsMessageUntilTheNextChange) {
    // A file where the autostart folder should be.
    std::ofstream(folder.path() / "autostart") << "x";
    model->setLaunchAtLogin(true);
    ASSERT_TRUE(model->loginError());
    EXPECT_NE(model->loginError()->find("nelze zapisovat"), std::string::npos) << *model->loginError();
    // The status is read back after a failure as well, so the switch does not claim what was not
    // done.
    EXPECT_EQ(model->loginStatus(), platform::LoginItemStatus::notRegistered);

    fs::remove(folder.path() / "autostart");
    QSignalSpy errors(model.get(), &QuillmereModel::loginErrorChanged);
    model->setLaunchAtLogin(true);
    EXPECT_EQ(model->loginError(), std::nullopt);
    // Created while the message was present, the spy counts its removal as the single change.
    EXPECT_EQ(errors.count(), 1);
    EXPECT_EQ(model->loginStatus(), platform::LoginItemStatus::enabled);
}

TEST_F(ModelServicesTest, RebuildingTheIndexShowsTheStatisticsSeenRightAfter) {
    // Gives the model the same values the fake will answer with, so the first rebuild brings
    // nothing new.
    model->setIndexStats(stats);
    QSignalSpy changes(model.get(), &QuillmereModel::indexStatsChanged);
    run(model->rebuildIndex());
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(changes.count(), 0);  // equal statistics are not redrawn

    // The fake returns these on the next rebuild, and since they differ from the stored ones there
    // is one signal.
    stats = {0, true, 0};
    run(model->rebuildIndex());
    EXPECT_EQ(model->indexStats(), (CatalogServer::IndexStats{0, true, 0}));
    EXPECT_EQ(changes.count(), 1);
}

}  // namespace
}  // namespace quillmere::testing
