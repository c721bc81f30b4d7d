// The desktop portal's colour scheme over a private session bus: a fake portal answers Read with the
// scheme and later announces a change, which the reader follows; without a portal there is none.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>

#include "platform/desktop/portal_color_scheme.hpp"
#include "tests/support/session_bus.hpp"
#include "tests/support/temporary_home.hpp"

namespace platform {
namespace {

// One private bus for the whole program, started before Qt first connects to the session bus.
struct PrivateSessionBus {
    static quillmere::testing::SessionBus& shared() {
        static quillmere::testing::TemporaryHome home("portal-bus");
        static quillmere::testing::SessionBus bus(home);
        return bus;
    }
};

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "platform_desktop_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

bool processUntil(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

// The part of org.freedesktop.portal.Settings that the reader uses.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    unsigned scheme = 1;

public Q_SLOTS:
    QDBusVariant Read(const QString& group, const QString& key) {
        if (group == "org.freedesktop.appearance" && key == "color-scheme") {
            // The portal wraps the value in a second variant.
            return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
        }
        return QDBusVariant(QVariant(QString()));
    }
};

TEST(PortalColorScheme, ReadsTheSchemeAndFollowsItsChanges) {
    ASSERT_TRUE(PrivateSessionBus::shared().running());
    application();
    QDBusConnection portalBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-portal");
    ASSERT_TRUE(portalBus.isConnected());
    // The reader's first read blocks the main thread, so the portal answers from a thread of its own.
    QThread portalThread;
    FakePortal portal;
    portal.moveToThread(&portalThread);
    portalThread.start();
    ASSERT_TRUE(portalBus.registerObject("/org/freedesktop/portal/desktop", &portal, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(portalBus.registerService("org.freedesktop.portal.Desktop"));

    PortalColorSchemeReader reader;
    EXPECT_EQ(reader.scheme(), PortalColorScheme::dark);

    int changes = 0;
    QObject::connect(&reader, &PortalColorSchemeReader::schemeChanged, [&] { ++changes; });
    auto announce = [&](const QString& group, const QString& key, unsigned value) {
        QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/portal/desktop",
                                                         "org.freedesktop.portal.Settings", "SettingChanged");
        signal << group << key << QVariant::fromValue(QDBusVariant(value));
        portalBus.send(signal);
    };
    announce("org.freedesktop.appearance", "accent-color", 2);  // another key: ignored
    announce("org.freedesktop.appearance", "color-scheme", 2);
    ASSERT_TRUE(processUntil([&] { return changes == 1; }));
    EXPECT_EQ(reader.scheme(), PortalColorScheme::light);
    announce("org.freedesktop.appearance", "color-scheme", 0);
    ASSERT_TRUE(processUntil([&] { return changes == 2; }));
    EXPECT_EQ(reader.scheme(), std::nullopt) << "no preference";
    portalBus.unregisterService("org.freedesktop.portal.Desktop");
    portalBus.unregisterObject("/org/freedesktop/portal/desktop");
    QDBusConnection::disconnectFromBus("fake-portal");
    portalThread.quit();
    portalThread.wait();
}

TEST(PortalColorScheme, WithoutAPortalThereIsNoScheme) {
    ASSERT_TRUE(PrivateSessionBus::shared().running());
    application();
    PortalColorSchemeReader reader;
    EXPECT_EQ(reader.scheme(), std::nullopt);
    EXPECT_EQ(PortalColorSchemeReader::fromPortalValue(1), PortalColorScheme::dark);
    EXPECT_EQ(PortalColorSchemeReader::fromPortalValue(2), PortalColorScheme::light);
    EXPECT_EQ(PortalColorSchemeReader::fromPortalValue(7), std::nullopt);
}

}  // namespace
}  // namespace platform

#include "portal_color_scheme_test.moc"
