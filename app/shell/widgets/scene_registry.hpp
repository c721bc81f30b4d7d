#pragma once
// The application's scenes by identifier: each window is made by its factory on first use and raised
// afterwards, so there is one window per scene (one main window only). The search and Twinfold
// windows register their own factories; until they do, those scenes are empty windows with their
// titles and sizes.
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <string>

namespace platform {
class SettingsStore;
}

namespace quillmere {

inline constexpr const char* kMainScene = "main";
inline constexpr const char* kPhotoSearchScene = "photo-search";
inline constexpr const char* kTwinfoldScene = "twinfold";
inline constexpr const char* kSettingsScene = "settings";

// Closes every open window at once, each through its own close handling (quitting).
void closeAllWindows();

class SceneRegistry : public QObject {
    Q_OBJECT

public:
    using Factory = std::function<QWidget*()>;

    explicit SceneRegistry(QObject* parent = nullptr);
    ~SceneRegistry() override;

    // Replaces an earlier factory of the same identifier; a window it made stays until it is destroyed.
    void registerScene(const std::string& identifier, Factory factory);
    bool hasScene(const std::string& identifier) const { return factories_.contains(identifier); }
    // From now on every window made keeps its size and place in these settings, under
    // "window.<identifier>.frame".
    void keepWindowFrames(platform::SettingsStore& settings) { frameSettings_ = &settings; }

    // Makes the window on first use, shows it, raises it and activates it; null for an unknown scene.
    QWidget* open(const std::string& identifier);
    // The scene's window when it exists.
    QWidget* window(const std::string& identifier) const;

    // An empty window with a title and a default size, for a scene whose content is not built.
    static QWidget* placeholderWindow(const QString& title, QSize size);

Q_SIGNALS:
    void windowCreated(const QString& identifier, QWidget* window);

private:
    std::map<std::string, Factory> factories_;
    std::map<std::string, QPointer<QWidget>> windows_;
    platform::SettingsStore* frameSettings_ = nullptr;
};

}  // namespace quillmere
