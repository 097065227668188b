// The main window: drives, the scan, the file list with its check marks and
// sort order, the target folder and the undelete command, the status log.
#pragma once
#include <stop_token>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTreeWidget>
#include <memory>

#include "model/app_state.h"
#include "model/file_types.h"
#include "ui/file_list_model.h"
#include "ui/gui_host.h"

namespace fw::ui {

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // `sources`: image files or devices named on the command line; they come
    // first in the drive table, before the machine's block devices.
    explicit MainWindow(std::vector<std::string> sources, QWidget* parent = nullptr);
    ~MainWindow() override;

    AppState& state() { return app_; }
    // The commands, also for tests.
    void draw_drives();
    void start_scan();
    void start_undelete();
    QTableView* list_view() const { return list_; }
    // Checks every drive, as Select All Drives does.
    void select_all_drives();

private:
    void build_layout();
    void list_clicked(const QModelIndex& index);
    void sort_changed(int item);
    void update_total_label();
    void set_running(bool running);

    AppState app_;
    // Stop of the run going on; a new one for each run.
    std::stop_source stop_;
    // The file-type groups of the last scan's records.
    FileTypeTable file_types_{};
    std::vector<std::string> sources_;
    std::unique_ptr<GuiHost> host_;
    FileListModel* model_ = nullptr;

    QTreeWidget* drives_ = nullptr;
    QTableView* list_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
    QPushButton* scan_button_ = nullptr;
    QPushButton* undelete_button_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
    QPushButton* stop_button_ = nullptr;
    QComboBox* sort_box_ = nullptr;
    QLineEdit* target_ = nullptr;
    QCheckBox* keep_folders_ = nullptr;
    QLabel* total_label_ = nullptr;
    QLabel* filter_panel_ = nullptr;
    QLabel* files_panel_ = nullptr;
    QProgressBar* progress_ = nullptr;
    bool running_ = false;
};

} // namespace fw::ui
