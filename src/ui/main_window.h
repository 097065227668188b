// The main window: the navigation bar (Drives, Folders, Types), the file
// list with its check marks and sort order, the target folder, the status
// log and the status bar. Scans run on a worker thread; the window only
// shows what they report and takes their result when they end.
#pragma once
#include <QMainWindow>
#include <memory>
#include <stop_token>
#include <thread>

#include "model/app_state.h"
#include "model/file_types.h"
#include "model/folder_tree.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableView;
class QToolBox;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace fw::ui {

class FileListModel;
class FilterDialog;
class GuiHost;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // `sources`: image files or devices named on the command line; they come
    // first in the drive table, before the machine's block devices.
    // `detect_devices`: also list the machine's block devices (tests leave
    // them out so that only their own volumes appear).
    explicit MainWindow(std::vector<std::string> sources, bool detect_devices = true, QWidget* parent = nullptr);
    ~MainWindow() override;

    AppState& state() { return app_; }
    // The drives the Drives panel lists: what the next scan chooses from.
    const std::vector<DriveInfo>& drive_list() const { return drive_list_.drives; }
    const FolderTree& folder_tree() const { return folder_tree_; }
    GuiHost& host() { return *host_; }
    // Whether a scan runs on the worker thread.
    bool scanning() const { return scan_worker_.joinable(); }

    // The commands, also for tests.
    void draw_drives();
    void start_scan();
    void stop_run();
    void start_undelete();
    // The Filter button: the filter dialog, modal; Set applies it to the list.
    void open_filter_dialog();
    FilterDialog* filter_dialog() const { return filter_dialog_; }
    // Adds an image file or device as a new source and lists the drives again.
    void add_source(const std::string& source);
    // The Drives panel's pop-up items.
    void select_all_drives();
    void unselect_all_drives();
    void reverse_drive_selection();

signals:
    // A scan has ended and its result is shown.
    void scan_finished();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build_layout();
    QWidget* build_top_bar();
    QWidget* build_navigation_bar();
    QWidget* build_file_area();
    void build_status_bar();
    void build_menus();
    void connect_commands();

    // Control states while a scan runs and after it.
    void disable_all();
    void set_status_view_header();
    void enable_all();
    void finish_scan();
    void show_found_panels(bool show);

    void drive_item_changed(QTreeWidgetItem* item);
    void draw_folder_tree();
    void draw_types_tree();
    void folder_node_selected();
    void type_node_selected();
    void navigation_panel_opened(int index);

    void list_clicked(const QModelIndex& index);
    void sort_box_changed(int item);
    void header_clicked(int column);
    void selection_command(void (*command)(AppState&));
    void update_total_label();
    void update_files_panel();
    bool eventFilter(QObject* watched, QEvent* event) override;

    AppState app_;
    // The drive list of the Drives panel, apart from the drives of the found
    // set: a Refresh replaces this one only.
    FoundSet drive_list_;
    FileTypeTable file_types_{};
    FolderTree folder_tree_;
    std::vector<std::string> sources_;
    bool detect_devices_ = true;
    std::unique_ptr<GuiHost> host_;
    FileListModel* model_ = nullptr;

    // The scan in progress: its found set and result are the worker's alone
    // until it has ended and finish_scan takes them.
    std::unique_ptr<FoundSet> scan_found_;
    ScanRun scan_result_;
    bool undeleting_ = false;
    std::stop_source undelete_stop_;
    bool close_after_run_ = false;

    QPushButton* scan_button_ = nullptr;
    QPushButton* undelete_button_ = nullptr;
    QPushButton* filter_button_ = nullptr;
    QPushButton* update_button_ = nullptr;
    QPushButton* help_button_ = nullptr;
    QPushButton* clean_button_ = nullptr;
    QPushButton* wipe_button_ = nullptr;

    QToolBox* navigation_ = nullptr;
    QWidget* drives_panel_ = nullptr;
    QWidget* folders_panel_ = nullptr;
    QWidget* types_panel_ = nullptr;
    QLabel* drives_caption_ = nullptr;
    QTreeWidget* drives_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
    QTreeWidget* folders_ = nullptr;
    QTreeWidget* types_ = nullptr;
    QWidget* language_column_ = nullptr;
    QMenu* drives_menu_ = nullptr;

    QComboBox* sort_box_ = nullptr;
    QTableView* list_ = nullptr;
    QMenu* list_menu_ = nullptr;
    QAction* undelete_selected_ = nullptr;
    QAction* wipe_selected_ = nullptr;
    QCheckBox* keep_folders_ = nullptr;
    QLabel* total_label_ = nullptr;
    QLineEdit* target_ = nullptr;
    QPushButton* browse_button_ = nullptr;
    QLabel* status_header_ = nullptr;
    QPlainTextEdit* log_ = nullptr;

    FilterDialog* filter_dialog_ = nullptr;
    QLabel* version_panel_ = nullptr;
    QLabel* filter_panel_ = nullptr;
    QLabel* files_panel_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* stop_button_ = nullptr;

    // Last: destroyed first, so the run has ended before what it reports to goes.
    std::jthread scan_worker_;
};

} // namespace fw::ui
