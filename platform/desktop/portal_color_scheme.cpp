#include "platform/desktop/portal_color_scheme.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>

namespace platform {

namespace {

constexpr const char* kService = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.Settings";
constexpr const char* kGroup = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

// The value may arrive wrapped in one or two variants, depending on the portal's version.
std::optional<unsigned> unwrap(QVariant value) {
    for (int depth = 0; depth < 3 && value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>(); ++depth) {
        value = value.value<QDBusVariant>().variant();
    }
    bool ok = false;
    const unsigned number = value.toUInt(&ok);
    if (!ok) return std::nullopt;
    return number;
}

}  // namespace

std::optional<PortalColorScheme> PortalColorSchemeReader::fromPortalValue(unsigned value) {
    if (value == 1) return PortalColorScheme::dark;
    if (value == 2) return PortalColorScheme::light;
    return std::nullopt;
}

PortalColorSchemeReader::PortalColorSchemeReader(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // The whole message is taken and its arguments read here, whatever form the value's variant has.
    bus.connect(kService, kPath, kInterface, "SettingChanged", this, SLOT(settingChanged(QDBusMessage)));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Read");
    call << QString(kGroup) << QString(kKey);
    // A short wait: without a portal the bus answers at once that the name has no owner.
    QDBusMessage reply = bus.call(call, QDBus::Block, 500);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        if (auto v = unwrap(reply.arguments().first())) scheme_ = fromPortalValue(*v);
    }
}

void PortalColorSchemeReader::settingChanged(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 3 || arguments[0].toString() != kGroup || arguments[1].toString() != kKey) return;
    auto v = unwrap(arguments[2]);
    store(v ? fromPortalValue(*v) : std::nullopt);
}

void PortalColorSchemeReader::store(std::optional<PortalColorScheme> scheme) {
    if (scheme == scheme_) return;
    scheme_ = scheme;
    Q_EMIT schemeChanged();
}

}  // namespace platform
