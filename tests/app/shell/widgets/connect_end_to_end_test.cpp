// One connection as a user makes it, end to end: a private home with the demo library, the real
// catalog server, File Provider manager and host. The connect button brings up the location at
// ~/CloudStorage/Quillmere Web with the fixed folders, and the status line says so.
#include <gtest/gtest.h>

#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "app/library/photo_collection_tree.hpp"
#include "app/shell/widgets/application_scenes.hpp"
#include "app/shell/widgets/main_window.hpp"
#include "platform/core/paths.hpp"
#include "platform/core/tasks.hpp"
#include "platform/fileprovider/manager/manager.hpp"
#include "platform/photos/demo_library.hpp"
#include "platform/photos/library.hpp"
#include "tests/app/shell/widgets/widget_test_support.hpp"
#include "tests/support/temporary_home.hpp"

namespace quillmere::testing {
namespace {

namespace fs = std::filesystem;
namespace fp = platform::fileprovider;
namespace photos = platform::photos;
using namespace std::chrono_literals;

// The shared catalog server and photo library live as long as the process and are never torn down,
// as in the program, which ends with _Exit; their threads would otherwise run into the static
// destructors. A process that started them ends the same way once the tests are done.
bool startedSharedServices = false;

class EndLikeTheProgram : public ::testing::Environment {
public:
    void TearDown() override {
        if (!startedSharedServices) return;
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(::testing::UnitTest::GetInstance()->Failed() ? 1 : 0);
    }
};
[[maybe_unused]] ::testing::Environment* const endLikeTheProgram =
    ::testing::AddGlobalTestEnvironment(new EndLikeTheProgram);

ShellServices programServices(platform::SettingsStore& settings,
                              std::function<bool(const fs::path&)> openLocation) {
    testApplication();
    ShellServices services = ShellServices::system(platform::MainThreadExecutor::shared());
    services.settings = &settings;
    services.openLocation = std::move(openLocation);
    services.activateFileViewer = [] {};
    return services;
}

// The application as the program puts it together: the model on the system services, the scenes
// and the main window opened from them.
struct ProgramWindow {
    ProgramWindow(const fs::path& home, std::function<bool(const fs::path&)> openLocation)
        : settings(home / "settings.json", false),
          model(programServices(settings, std::move(openLocation))),
          appearance(settings, false) {
        registerApplicationScenes(scenes, model, appearance);
        window = qobject_cast<MainWindow*>(scenes.open(kMainScene));
    }

    platform::SettingsStore settings;
    QuillmereModel model;
    AppearanceController appearance;
    SceneRegistry scenes;
    MainWindow* window = nullptr;
};

TEST(ConnectEndToEnd, TheConnectButtonBringsUpTheLocationWithItsFixedFolders) {
    if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "FUSE is not available here";
    TemporaryHome home;
    ScopedEnvironment& env = home.environment();
    env.set("QUILLMERE_PHOTO_LIBRARY", (home.path() / "library").string());
    env.set("QUILLMERE_FILE_PROVIDER_HOST", QUILLMERE_HOST_PROGRAM);
    env.set("PHOTO_LIBRARY_AUTHORIZATION", "authorized");
    startedSharedServices = true;
    // A library named in the environment is never made by the application itself.
    { photos::Library made(home.path() / "library"); }
    ASSERT_TRUE(photos::createDemoLibrary(photos::Library::shared()).ok());
    // Access was never decided: the user's own attempt asks for it (granted without a dialog here).
    env.unset("PHOTO_LIBRARY_AUTHORIZATION");

    std::vector<fs::path> opened;
    ProgramWindow program(home.path(), [&](const fs::path& p) {
        opened.push_back(p);
        return true;
    });
    QuillmereModel& model = program.model;
    MainWindow* window = program.window;
    ASSERT_NE(window, nullptr);
    QPushButton* connect = window->finderCard()->actionButton();
    ASSERT_EQ(connect->text(), "Připojit k Finderu");
    ASSERT_TRUE(processUntil([&] { return model.catalogReady(); }, 30s)) << "the launch refresh";

    QTest::mouseClick(connect, Qt::LeftButton);
    ASSERT_TRUE(processUntil([&] { return !model.connecting() && model.finderAttempt() == 1; }, 60s));
    EXPECT_EQ(model.authorization(), photos::AuthorizationStatus::authorized);
    EXPECT_FALSE(model.connectionError()) << *model.connectionError();
    EXPECT_TRUE(model.connected());

    const fs::path location = home.home() / "CloudStorage" / "Quillmere Web";
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], location);
    std::set<std::string> listed;
    ASSERT_TRUE(processUntil([&] {
        listed.clear();
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(location, ec)) listed.insert(entry.path().filename().string());
        return !ec && listed.contains("Alba");
    }, 30s));
    for (const auto& entry : PhotoCollectionTree::fixedEntries()) {
        if (entry.parent == PhotoFolder::root()) {
            EXPECT_TRUE(listed.contains(entry.name)) << entry.name;
        }
    }
    EXPECT_EQ(window->finderCard()->statusLabel()->text(), "Fotky jsou připojené");
    EXPECT_EQ(connect->text(), "Otevřít ve Finderu");
    // The next refresh (the window becoming active again) reads the album list of the granted library.
    MainTask refreshing = model.refresh();
    ASSERT_TRUE(processUntil([&] { return refreshing.done(); }, 30s));
    EXPECT_FALSE(model.albums().empty());
    EXPECT_TRUE(model.selection());

    // The host is stopped and the mount goes away with the domain.
    platform::OneShot<platform::Status> removed;
    fp::Manager::removeDomain(fp::Domain{kFinderDomainIdentifier, kFinderDomainDisplayName},
                              [removed](platform::Status s) { removed.resume(std::move(s)); });
    auto status = removed.waitFor(30s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->ok());
    EXPECT_TRUE(fp::Manager::waitForBackgroundStarts(10s));
}

// A damaged catalog is not an empty library: the Finder card says what is wrong with it, and the
// connect button does not put an empty location up.
TEST(ConnectEndToEnd, ADamagedCatalogIsShownOnTheFinderCard) {
    // The shared library is opened once per process; ctest runs each test in a process of its own.
    if (startedSharedServices) GTEST_SKIP() << "needs a process of its own";
    TemporaryHome home;
    ScopedEnvironment& env = home.environment();
    const fs::path folder = home.path() / "library";
    env.set("QUILLMERE_PHOTO_LIBRARY", folder.string());
    env.set("QUILLMERE_FILE_PROVIDER_HOST", QUILLMERE_HOST_PROGRAM);
    env.set("PHOTO_LIBRARY_AUTHORIZATION", "authorized");
    { photos::Library made(folder); }
    std::ofstream(folder / "catalog.sqlite", std::ios::binary | std::ios::trunc) << std::string(8192, '\x42');
    startedSharedServices = true;

    ProgramWindow program(home.path(), [](const fs::path&) { return true; });
    QuillmereModel& model = program.model;
    MainWindow* window = program.window;
    ASSERT_NE(window, nullptr);
    const std::string expected =
        "Katalog knihovny fotek „" + (folder / "catalog.sqlite").string() + "“ je poškozený a nelze ho otevřít.";
    ASSERT_TRUE(processUntil([&] { return model.catalogError().has_value(); }, 30s)) << "the launch refresh";
    EXPECT_EQ(*model.catalogError(), expected);
    EXPECT_FALSE(model.catalogReady());
    EXPECT_EQ(window->finderCard()->errorLabel()->text().toStdString(), expected);

    QTest::mouseClick(window->finderCard()->actionButton(), Qt::LeftButton);
    ASSERT_TRUE(processUntil([&] { return !model.connecting() && model.finderAttempt() == 1; }, 60s));
    EXPECT_FALSE(model.connected());
    EXPECT_EQ(window->finderCard()->errorLabel()->text().toStdString(), expected);
}

}  // namespace
}  // namespace quillmere::testing
