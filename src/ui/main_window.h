// The main window: the navigation bar (Drives, Folders, Types), the language
// column, the file list with its check marks and sort order, the target
// folder, the status log or the preview, and the status bar. Scans,
// recoveries and wipes run on a worker thread; the window only shows what
// they report and takes their result when they end.
#pragma once
#include <QMainWindow>
#include <atomic>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "model/app_state.h"
#include "model/file_types.h"
#include "model/folder_tree.h"
#include "model/settings.h"
#include "operations/commands.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableView;
class QToolButton;
class QToolBox;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace fw::ui {

class FileListModel;
class FilterDialog;
class GuiHost;
class CleanDiskWindow;
class PreviewPane;
class UdisksClient;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // `sources`: image files or devices named on the command line; they come
    // first in the drive table, before the machine's block devices.
    // `detect_devices`: also list the machine's block devices (tests leave
    // them out so that only their own volumes appear).
    // `settings`: where the four settings are kept; the user's settings file
    // when not given.
    explicit MainWindow(std::vector<std::string> sources, bool detect_devices = true,
                        std::unique_ptr<SettingsStore> settings = nullptr, QWidget* parent = nullptr);
    ~MainWindow() override;

    AppState& state() { return app_; }
    // The drives the Drives panel lists: what the next scan chooses from.
    const std::vector<DriveInfo>& drive_list() const { return drive_list_.drives; }
    const FolderTree& folder_tree() const { return folder_tree_; }
    GuiHost& host() { return *host_; }
    SettingsStore& settings() { return *settings_; }
    // Whether a scan runs on the worker thread.
    bool scanning() const { return scan_worker_.joinable(); }
    // Whether a recovery or a wipe runs on the worker thread.
    bool undeleting() const { return running_ == Run::undelete; }
    bool wiping() const { return running_ == Run::wipe; }
    bool admin_mode() const { return admin_controls_shown_; }

    // The commands, also for tests.
    void draw_drives();
    void start_scan();
    void stop_run();
    void start_undelete();
    // Start Wipe / Stop Wipe: asks first, on every click.
    void start_wipe();
    // Makes a language active and puts every fixed text in place.
    void apply_language(int32_t base);
    // Administrator mode on or off, as Ctrl+A does.
    void toggle_admin_mode();
    // The administrator tools: raw bytes into files the user names.
    void read_selected_mft();
    void read_first_sectors();
    // The Clean Disk window, modal, over the drives of the Drives panel.
    void open_clean_disk();
    CleanDiskWindow* clean_disk_window() const { return clean_window_; }
    // The Status/Preview header: the Status view, or the preview of the
    // selected row.
    void show_status_view();
    void show_preview_view();
    PreviewPane* preview_pane() const { return preview_; }
    // The Filter button: the filter dialog, modal; Set applies it to the list.
    void open_filter_dialog();
    FilterDialog* filter_dialog() const { return filter_dialog_; }
    // Adds an image file or device as a new source and lists the drives again.
    void add_source(const std::string& source);
    // The Drives panel's pop-up items.
    void select_all_drives();
    // Ticks or clears Deep Search for the next scans, as a click would,
    // without storing it.
    void set_deep_search(bool on);
    // Ticks or clears the Carve box for the next scan (not stored).
    void set_carve(bool on);
    void unselect_all_drives();
    void reverse_drive_selection();

signals:
    // A scan has ended and its result is shown.
    void scan_finished();
    // A recovery or a wipe has ended and the list shows its result.
    void run_finished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build_layout();
    QWidget* build_top_bar();
    QWidget* build_navigation_bar();
    QWidget* build_file_area();
    void build_status_bar();
    void build_menus();
    void build_language_column();
    void connect_commands();
    // What the window does when it is first shown: the settings read back,
    // the language applied, the start line logged.
    void start_up();
    void set_admin_controls_visible(bool visible);
    void open_help();

    // Control states while a scan runs and after it.
    void disable_all();
    void set_status_view_header();
    void set_preview_view_header();
    void status_header_clicked(int x);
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
    void update_undelete_caption();
    void update_wipe_caption();
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Control states while a recovery or a wipe runs, and after.
    void disable_all_u();
    void enable_all_u();
    void disable_all_w();
    void enable_all_w();
    // Applies what the run's thread has handed over so far (window's thread).
    void apply_pending_reports();
    void finish_undelete();
    void finish_wipe(const WipeRun& result);
    // Runs `body(run, host)` on the worker thread over the window's found
    // set; when it has returned, `finish` gets its result on the window's
    // thread.
    template <typename Body, typename Finish>
    void start_run(Body body, Finish finish);
    // Asks where to save raw bytes, and saves them; false when the file
    // could not be made, after saying so.
    enum class Saved { yes, skipped, failed };
    // `unread`, when not empty, says what could not be read and that zeros
    // are saved instead; it goes to the log first.
    Saved save_raw_bytes(const QString& title, const uint8_t* bytes, size_t count, const QString& unread);
    void preview_selected_row();

    AppState app_;
    // The drive list of the Drives panel, apart from the drives of the found
    // set: a Refresh replaces this one only.
    FoundSet drive_list_;
    FileTypeTable file_types_{};
    FolderTree folder_tree_;
    std::vector<std::string> sources_;
    bool detect_devices_ = true;
    std::unique_ptr<SettingsStore> settings_;
    std::unique_ptr<GuiHost> host_;
    std::unique_ptr<UdisksClient> udisks_;
    FileListModel* model_ = nullptr;

    // The scan in progress: its found set and result are the worker's alone
    // until it has ended and finish_scan takes them.
    std::unique_ptr<FoundSet> scan_found_;
    ScanRun scan_result_;
    // A recovery or a wipe on the worker thread. The run reads the found set
    // and changes nothing in it; each file's report comes to the window's
    // thread, which applies it.
    enum class Run { none, undelete, wipe };
    Run running_ = Run::none;
    std::mutex reports_mutex_;
    std::vector<FileReport> pending_reports_;
    bool reports_posted_ = false;
    std::atomic<bool> keep_folders_on_{false};
    bool close_after_run_ = false;

    bool started_up_ = false;
    // The caption without administrator mode's suffix.
    QString saved_caption_;
    bool admin_controls_shown_ = false;
    QString documents_folder_;
    QString last_saved_file_;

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
    QLabel* language_header_ = nullptr;
    std::vector<QToolButton*> language_buttons_;
    QMenu* drives_menu_ = nullptr;
    QMenu* drives_main_menu_ = nullptr;
    QAction* refresh_action_ = nullptr;
    QAction* clean_action_ = nullptr;
    QAction* select_all_drives_ = nullptr;
    QAction* unselect_all_drives_ = nullptr;
    QAction* reverse_drives_ = nullptr;
    QAction* admin_separator_drives_ = nullptr;
    QAction* read_first_sector_ = nullptr;

    QComboBox* sort_box_ = nullptr;
    QTableView* list_ = nullptr;
    QMenu* list_menu_ = nullptr;
    QAction* undelete_selected_ = nullptr;
    QAction* wipe_selected_ = nullptr;
    QAction* admin_separator_list_ = nullptr;
    QAction* read_mft_ = nullptr;
    QAction* admin_separator_list_end_ = nullptr;
    QAction* select_all_files_ = nullptr;
    QAction* unselect_all_files_ = nullptr;
    QAction* reverse_files_ = nullptr;
    QLabel* files_label_ = nullptr;
    QLabel* sort_label_ = nullptr;
    QLabel* target_label_ = nullptr;
    QLabel* open_label_ = nullptr;
    QLabel* site_label_ = nullptr;
    QLabel* mail_label_ = nullptr;
    QCheckBox* keep_folders_ = nullptr;
    QCheckBox* deep_search_box_ = nullptr;   // the next scan reads the free space too
    QCheckBox* carve_box_ = nullptr;         // the next scan carves the free space too
    QLabel* total_label_ = nullptr;
    QLineEdit* target_ = nullptr;
    QPushButton* browse_button_ = nullptr;
    QLabel* status_header_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
    PreviewPane* preview_ = nullptr;
    bool preview_view_ = false;

    FilterDialog* filter_dialog_ = nullptr;
    CleanDiskWindow* clean_window_ = nullptr;
    QLabel* version_panel_ = nullptr;
    QLabel* filter_panel_ = nullptr;
    QLabel* files_panel_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* stop_button_ = nullptr;

    // Last: destroyed first, so a run has ended before what it reports to goes.
    std::jthread scan_worker_;
    std::jthread run_worker_;
};

} // namespace fw::ui
