#pragma once
// The desktop's preferred colour scheme, read from the desktop portal ("org.freedesktop.appearance",
// "color-scheme") over the session bus and followed while the program runs. Absent when there is no
// portal or it states no preference; callers then fall back to their own reading.
#include <QDBusMessage>
#include <QObject>

#include <optional>

namespace platform {

enum class PortalColorScheme { dark, light };

class PortalColorSchemeReader : public QObject {
    Q_OBJECT

public:
    explicit PortalColorSchemeReader(QObject* parent = nullptr);

    std::optional<PortalColorScheme> scheme() const { return scheme_; }

    // The portal's value: 1 dark, 2 light, anything else no preference.
    static std::optional<PortalColorScheme> fromPortalValue(unsigned value);

Q_SIGNALS:
    void schemeChanged();

private Q_SLOTS:
    void settingChanged(const QDBusMessage& message);

private:
    void store(std::optional<PortalColorScheme> scheme);
    std::optional<PortalColorScheme> scheme_;
};

}  // namespace platform
