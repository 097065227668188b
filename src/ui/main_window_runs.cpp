// The main window's recoveries and wipes, on the worker thread, and the
// administrator tools that save raw bytes of a volume into files.
#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QComboBox>
#include <QTableView>
#include <QTreeWidget>

#include "model/file_list.h"
#include "model/filter_state.h"
#include "operations/drive_list.h"
#include "operations/file_operations.h"
#include "ui/clean_disk_window.h"
#include "ui/file_list_model.h"
#include "ui/gui_host.h"
#include "ui/main_window.h"
#include "ui/udisks_client.h"
#include "ui/ui_text.h"

namespace fw::ui {

// ---- undelete ----

void MainWindow::disable_all_u()
{
    drives_panel_->setEnabled(false);
    menuBar()->setEnabled(false);
    list_->setEnabled(false);
    progress_->setValue(0);
    stop_button_->setEnabled(true);
    scan_button_->setEnabled(false);
    clean_button_->setEnabled(false);
    wipe_button_->setEnabled(false);
    sort_box_->setEnabled(false);
    target_->setEnabled(false);
    browse_button_->setEnabled(false);
    update_undelete_caption();
}

void MainWindow::enable_all_u()
{
    drives_panel_->setEnabled(true);
    menuBar()->setEnabled(true);
    list_->setEnabled(true);
    stop_button_->setEnabled(false);
    scan_button_->setEnabled(true);
    clean_button_->setEnabled(true);
    wipe_button_->setEnabled(true);
    sort_box_->setEnabled(app_.found.found_count > 0);
    target_->setEnabled(true);
    browse_button_->setEnabled(true);
    update_undelete_caption();
    undelete_selected_->setText(ui_text(app_, 36));
}

// The button's caption follows the run, not the other way round: a language
// chosen while a recovery runs shows "Stop Undelete" in that language, and a
// click stops the run.
void MainWindow::update_undelete_caption()
{
    undelete_button_->setText(ui_text(app_, undeleting() ? 15 : 14));
}

void MainWindow::update_wipe_caption() { wipe_button_->setText(ui_text(app_, wiping() ? 17 : 16)); }

void MainWindow::start_undelete()
{
    if (undeleting()) {
        run_worker_.request_stop();
        return;
    }
    if (scanning() || running_ != Run::none)
        return;
    const std::vector<int32_t> work = checked_records(app_);
    const std::filesystem::path target = target_->text().toStdString();

    // Recovered files written onto the volume they come from can take the
    // very clusters that still hold the files to recover.
    std::vector<DriveInfo> sources;
    for (int32_t i : work) {
        const DriveInfo* d = drive_of(app_.found, app_.found.files[i]);
        if (d && std::none_of(sources.begin(), sources.end(), [&](const DriveInfo& s) { return s.letter == d->letter; }))
            sources.push_back(*d);
    }
    const std::vector<int32_t> holding = drives_holding_folder(sources, target);
    if (!holding.empty()) {
        const QString warning = QString::fromStdString(target_on_source_warning(sources, holding, target));
        host_->log_line(QStringLiteral(" ") + warning);
        const auto answer = QMessageBox::warning(this, windowTitle(), warning + tr("\n\nRecover into this folder anyway?"),
                                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }

    // A target folder that does not exist yet is made, as a user who typed
    // a new name expects; one that cannot be made is reported by the run.
    if (!work.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(target, ec);
    }

    running_ = Run::undelete;
    disable_all_u();
    {
        std::lock_guard lock(reports_mutex_);
        pending_reports_.clear();
        reports_posted_ = false;
    }
    // "Keep folder structure" is read before every file: a change during the
    // run applies from the next file on.
    keep_folders_on_.store(keep_folders_->isChecked());
    auto keep = [this] { return keep_folders_on_.load(); };
    start_run(
        [this, work, target, keep](EngineRun& run, Host& host) {
            return run_undelete(run, host, work, target, keep, [this](const FileReport& report) {
                std::lock_guard lock(reports_mutex_);
                pending_reports_.push_back(report);
                if (!reports_posted_) {
                    reports_posted_ = true;
                    QMetaObject::invokeMethod(this, &MainWindow::apply_pending_reports, Qt::QueuedConnection);
                }
            });
        },
        [this](UndeleteRun) { finish_undelete(); });
}

template <typename Body, typename Finish>
void MainWindow::start_run(Body body, Finish finish)
{
    GuiHost* host = host_.get();
    FoundSet* found = &app_.found;
    const ReaderSizes sizes = app_.reader_sizes;
    run_worker_ = std::jthread([this, found, host, sizes, body, finish](std::stop_token stop) {
        EngineRun run(*found, std::move(stop), sizes);
        auto result = body(run, *host);
        // The worker's last act; on the window's thread, the join returns at
        // once and the lines the run queued are shown before the window's own.
        QMetaObject::invokeMethod(
            this, [this, finish, result = std::move(result)]() mutable {
                run_worker_.join();
                run_worker_ = std::jthread();
                host_->deliver();
                if (udisks_)
                    udisks_->release();
                finish(std::move(result));
            },
            Qt::QueuedConnection);
    });
}

void MainWindow::apply_pending_reports()
{
    std::vector<FileReport> reports;
    {
        std::lock_guard lock(reports_mutex_);
        reports.swap(pending_reports_);
        reports_posted_ = false;
    }
    for (const FileReport& r : reports)
        apply_undelete_report(app_, r);
    if (!reports.empty()) {
        model_->all_check_marks_changed();
        update_total_label();
    }
}

void MainWindow::finish_undelete()
{
    apply_pending_reports();
    running_ = Run::none;
    enable_all_u();
    update_total_label();
    emit run_finished();
    if (close_after_run_)
        close();
}

// ---- wipe ----

void MainWindow::disable_all_w()
{
    language_column_->setEnabled(false);
    drives_panel_->setEnabled(false);
    menuBar()->setEnabled(false);
    list_->setEnabled(false);
    progress_->setValue(0);
    stop_button_->setEnabled(true);
    scan_button_->setEnabled(false);
    undelete_button_->setEnabled(false);
    clean_button_->setEnabled(false);
    sort_box_->setEnabled(false);
    target_->setEnabled(false);
    browse_button_->setEnabled(false);
    update_wipe_caption();
}

void MainWindow::enable_all_w()
{
    const bool found = app_.found.found_count > 0;
    language_column_->setEnabled(true);
    drives_panel_->setEnabled(true);
    menuBar()->setEnabled(true);
    list_->setEnabled(true);
    stop_button_->setEnabled(false);
    scan_button_->setEnabled(true);
    undelete_button_->setEnabled(found);
    clean_button_->setEnabled(true);
    sort_box_->setEnabled(found);
    target_->setEnabled(true);
    browse_button_->setEnabled(true);
    update_wipe_caption();
    wipe_selected_->setText(ui_text(app_, 37));
}

void MainWindow::start_wipe()
{
    // Asked on every click, a click that would stop a running wipe included.
    const auto answer = QMessageBox::question(this, windowTitle(), ui_text(app_, 57),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    if (wiping()) {
        run_worker_.request_stop();
        return;
    }
    if (scanning() || running_ != Run::none)
        return;
    running_ = Run::wipe;
    disable_all_w();
    const std::vector<int32_t> work = checked_records(app_);
    start_run([work](EngineRun& run, Host& host) { return run_wipe(run, host, work); },
              [this](WipeRun result) { finish_wipe(result); });
}

void MainWindow::finish_wipe(const WipeRun& result)
{
    // A wiped file leaves the list and its group's count; one the engine
    // refused stays listed and checked, and the log says why.
    model_->begin_replacing_rows();
    for (const FileReport& r : result.files) {
        if (r.outcome == FileOutcome::ok || r.outcome == FileOutcome::interrupted)
            uncount_wiped_file(file_types_, app_.found.files[r.index]);
        apply_wipe_report(app_, r);
    }
    set_folder_filter(app_, app_.view_folder_key, app_.view_drive_letter, app_.view_type_id);
    model_->end_replacing_rows();
    draw_types_tree();
    update_files_panel();
    update_total_label();
    running_ = Run::none;
    enable_all_w();
    emit run_finished();
    if (close_after_run_)
        close();
}

// ---- administrator tools ----

MainWindow::Saved MainWindow::save_raw_bytes(const QString& title, const uint8_t* bytes, size_t count,
                                             const QString& unread)
{
    // Nothing read leaves zeros, and the log says so: the file is still
    // offered, as the user asked for it.
    if (!unread.isEmpty())
        host_->log_line(QStringLiteral(" Error: nothing could be read ") + unread);
    const QString name = QFileDialog::getSaveFileName(this, title, last_saved_file_);
    if (name.isEmpty())
        return Saved::skipped;
    last_saved_file_ = name;
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char*>(bytes), static_cast<qint64>(count)) != static_cast<qint64>(count) ||
        !file.flush()) {
        const QString why = QStringLiteral("Cannot create file \"%1\". %2").arg(name, file.errorString());
        host_->log_line(QStringLiteral(" Error: ") + why);
        QMessageBox::critical(this, windowTitle(), why);
        return Saved::failed;
    }
    return Saved::yes;
}

void MainWindow::read_selected_mft()
{
    if (scanning() || running_ != Run::none)
        return;
    for (int32_t i : checked_records(app_)) {
        const FoundFile& file = app_.found.files[i];
        uint8_t record[1024] = {};
        const bool read = read_mft_record(app_.found, *host_, file, record);
        if (save_raw_bytes(QStringLiteral("Read selected MFT"), record, sizeof record,
                           read ? QString() : QStringLiteral("for ") + QString::fromStdString(file.name) +
                                          QStringLiteral("; the record saved holds zeros")) ==
            Saved::failed)
            return;
    }
}

void MainWindow::read_first_sectors()
{
    if (scanning() || running_ != Run::none)
        return;
    for (const DriveInfo& drive : drive_list_.drives) {
        if (!drive.selected)
            continue;
        uint8_t sector[512] = {};
        const bool read = read_first_sector(*host_, drive, sector);
        if (save_raw_bytes(QStringLiteral("Read 1st Sector"), sector, sizeof sector,
                           read ? QString()
                                : QStringLiteral("from drive ") + QChar(drive.letter) +
                                      QStringLiteral("; the sector saved holds zeros")) == Saved::failed)
            return;
    }
}

// ---- Clean Disk ----

void MainWindow::open_clean_disk()
{
    if (scanning() || running_ != Run::none)
        return;
    if (!clean_window_)
        clean_window_ = new CleanDiskWindow(app_, this);
    clean_window_->set_drives(drive_list_.drives);
    clean_window_->exec();
}

} // namespace fw::ui
