#pragma once
// The settings window: starting and connecting, appearance and colours, file management. Its
// switches write the stored settings that the other windows follow; the launch-at-login switch goes
// through the model and then shows the status read back.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QWidget>

#include "app/shell/quillmere_model.hpp"
#include "app/shell/settings_form.hpp"
#include "app/shell/widgets/application_scenes.hpp"
#include "platform/desktop/settings_store.hpp"

namespace quillmere {

class SettingsWindow : public QWidget {
    Q_OBJECT

public:
    SettingsWindow(QuillmereModel& model, platform::SettingsStore& settings, QWidget* parent = nullptr);
    ~SettingsWindow() override;

    QCheckBox* launchAtLoginSwitch() const { return launchAtLogin_; }
    QLabel* approvalNote() const { return approvalNote_; }
    QLabel* loginErrorLabel() const { return loginError_; }
    QCheckBox* connectAtStartupSwitch() const { return connectAtStartup_; }
    QButtonGroup* appearanceGroup() const { return appearance_; }
    QComboBox* themePicker() const { return theme_; }
    QCheckBox* allowDeleteSwitch() const { return allowDelete_; }

    void update();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QuillmereModel& model_;
    platform::SettingsStore& settings_;
    platform::SettingsStore::ObserverId observer_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QCheckBox* launchAtLogin_;
    QLabel* approvalNote_;
    QLabel* loginError_;
    QCheckBox* connectAtStartup_;
    QButtonGroup* appearance_;
    QComboBox* theme_;
    QCheckBox* allowDelete_;
};

}  // namespace quillmere
