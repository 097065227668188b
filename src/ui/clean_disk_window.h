// The Clean Disk window: one drive, any of the three cleanings (directory
// entries, cluster tips, free space), run in that order on a worker thread
// with a log and a progress bar of the window's own. It is modal, so the main
// window starts nothing while it is open.
#pragma once
#include <QDialog>
#include <memory>
#include <thread>
#include <vector>

#include "engine/records.h"
#include "model/app_state.h"

class QCheckBox;
class QComboBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace fw::ui {

class GuiHost;

class CleanDiskWindow : public QDialog {
    Q_OBJECT
public:
    // `app` gives the language; the drives are handed over at each opening.
    CleanDiskWindow(const AppState& app, QWidget* parent);
    ~CleanDiskWindow() override;

    // The drives the box offers, from the main window's drive list; called
    // before each opening.
    void set_drives(std::vector<DriveInfo> drives);
    // The texts of the app's language.
    void apply_texts();
    // Start Clean, or Stop Clean while a cleaning runs.
    void start_clean();
    bool cleaning() const { return worker_.joinable(); }

signals:
    // A run has ended and the controls are back.
    void clean_finished();

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    void drive_chosen(int item);
    void set_running(bool running);
    void finish_clean();

    const AppState& app_;
    std::vector<DriveInfo> drives_;
    std::unique_ptr<GuiHost> host_;
    QComboBox* drive_box_ = nullptr;
    QCheckBox* directory_entries_ = nullptr;
    QCheckBox* cluster_tips_ = nullptr;
    QCheckBox* free_space_ = nullptr;
    QPushButton* clean_button_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* stop_button_ = nullptr;
    bool close_after_run_ = false;
    std::jthread worker_;   // last: joined before what it reports to goes
};

} // namespace fw::ui
