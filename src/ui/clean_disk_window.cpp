#include "ui/clean_disk_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include "clean/clean.h"
#include "model/version_info.h"
#include "ui/gui_host.h"
#include "ui/ui_text.h"

namespace fw::ui {

CleanDiskWindow::CleanDiskWindow(const AppState& app, QWidget* parent) : QDialog(parent), app_(app)
{
    setObjectName("clean_disk_window");
    setModal(true);
    auto* col = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    auto* boxes = new QVBoxLayout;
    drive_box_ = new QComboBox(this);
    drive_box_->setObjectName("clean_drive_box");
    boxes->addWidget(drive_box_);
    directory_entries_ = new QCheckBox(this);
    directory_entries_->setObjectName("directory_entries_box");
    cluster_tips_ = new QCheckBox(this);
    cluster_tips_->setObjectName("cluster_tips_box");
    free_space_ = new QCheckBox(this);
    free_space_->setObjectName("free_space_box");
    for (QCheckBox* b : {directory_entries_, cluster_tips_, free_space_})
        boxes->addWidget(b);
    top->addLayout(boxes, 1);
    clean_button_ = new QPushButton(QIcon::fromTheme("edit-clear"), QString(), this);
    clean_button_->setObjectName("start_clean_button");
    QFont bold = clean_button_->font();
    bold.setBold(true);
    clean_button_->setFont(bold);
    clean_button_->setDefault(true);
    top->addWidget(clean_button_, 0, Qt::AlignBottom);
    col->addLayout(top);

    log_ = new QPlainTextEdit(this);
    log_->setObjectName("clean_log");
    log_->setReadOnly(true);
    log_->setMinimumHeight(log_->fontMetrics().height() * 7);
    col->addWidget(log_, 1);

    auto* bar = new QHBoxLayout;
    progress_ = new QProgressBar(this);
    progress_->setObjectName("clean_progress");
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    stop_button_ = new QPushButton(QIcon::fromTheme("process-stop"), QString(), this);
    stop_button_->setObjectName("clean_stop_button");
    stop_button_->setFlat(true);
    stop_button_->setEnabled(false);
    bar->addWidget(progress_, 1);
    bar->addWidget(stop_button_);
    col->addLayout(bar);

    host_ = std::make_unique<GuiHost>(this, log_, nullptr, progress_, [this] { return app_.lang_base; });
    connect(drive_box_, &QComboBox::currentIndexChanged, this, &CleanDiskWindow::drive_chosen);
    connect(clean_button_, &QPushButton::clicked, this, &CleanDiskWindow::start_clean);
    // The Stop button does what Stop Clean does.
    connect(stop_button_, &QPushButton::clicked, this, [this] {
        if (cleaning())
            worker_.request_stop();
    });
    apply_texts();
    resize(sizeHint().expandedTo(QSize(460, 300)));
}

CleanDiskWindow::~CleanDiskWindow()
{
    if (worker_.joinable()) {
        worker_.request_stop();
        worker_.join();
    }
}

void CleanDiskWindow::apply_texts()
{
    VersionInfo version = VersionInfo::for_program();
    const auto product = version.find_value("ProductName");
    setWindowTitle(QString::fromStdString(product ? product->value : "Fennowick") + ui_text(app_, 92));
    directory_entries_->setText(ui_text(app_, 93));
    cluster_tips_->setText(ui_text(app_, 94));
    free_space_->setText(ui_text(app_, 95));
    clean_button_->setText(ui_text(app_, cleaning() ? 97 : 96));
    stop_button_->setText(ui_text(app_, 33));
    stop_button_->setToolTip(ui_text(app_, 33));
    if (drive_box_->count() > 0)
        drive_box_->setItemText(0, ui_text(app_, 98));
}

void CleanDiskWindow::set_drives(std::vector<DriveInfo> drives)
{
    if (!cleaning())
        drives_ = std::move(drives);
}

// Each opening starts afresh: a new log, no drive chosen, no box checked.
void CleanDiskWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (cleaning())
        return;
    log_->clear();
    const QLocale locale;
    const QDateTime now = QDateTime::currentDateTime();
    host_->log_line(ui_text(app_, 99) + locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                    locale.toString(now.time(), QLocale::LongFormat));
    QSignalBlocker block(drive_box_);
    drive_box_->clear();
    drive_box_->addItem(ui_text(app_, 98));
    for (const DriveInfo& d : drives_)
        drive_box_->addItem(QString(QChar(d.letter).toUpper()) + QStringLiteral(":\\  ") +
                            QString::fromStdString(std::string(d.fs_name.view())));
    drive_box_->setCurrentIndex(0);
    for (QCheckBox* b : {directory_entries_, cluster_tips_, free_space_})
        b->setChecked(false);
    drive_chosen(0);
    progress_->setValue(0);
}

// Directory entries are an NTFS cleaning: the box is offered for an NTFS
// drive only (and for no drive at all).
void CleanDiskWindow::drive_chosen(int item)
{
    const bool ntfs = item >= 1 && item <= static_cast<int>(drives_.size()) &&
                      drives_[item - 1].fs_name.view() == "NTFS";
    directory_entries_->setEnabled(ntfs);
    if (!ntfs)
        directory_entries_->setChecked(false);
}

void CleanDiskWindow::set_running(bool running)
{
    for (QWidget* w : std::initializer_list<QWidget*>{drive_box_, cluster_tips_, free_space_})
        w->setEnabled(!running);
    if (running)
        directory_entries_->setEnabled(false);
    else
        drive_chosen(drive_box_->currentIndex());
    stop_button_->setEnabled(running);
    clean_button_->setText(ui_text(app_, running ? 97 : 96));
}

void CleanDiskWindow::start_clean()
{
    if (cleaning()) {
        worker_.request_stop();
        return;
    }
    const int item = drive_box_->currentIndex();
    std::optional<DriveInfo> drive;
    if (item >= 1 && item <= static_cast<int>(drives_.size()))
        drive = drives_[item - 1];
    clean::CleanChoice choice;
    choice.directory_entries = directory_entries_->isChecked();
    choice.cluster_tips = cluster_tips_->isChecked();
    choice.free_space = free_space_->isChecked();
    // The choices are checked on the run's thread too, which says what is
    // missing; nothing is disabled for a run that cannot start.
    if (!drive || !choice.any()) {
        clean::run_clean_drive(drive ? &*drive : nullptr, choice, *host_, {});
        return;
    }
    set_running(true);
    progress_->setValue(0);
    GuiHost* host = host_.get();
    worker_ = std::jthread([this, host, drive = *drive, choice](std::stop_token stop) {
        clean::run_clean_drive(&drive, choice, *host, std::move(stop));
        QMetaObject::invokeMethod(this, &CleanDiskWindow::finish_clean, Qt::QueuedConnection);
    });
}

void CleanDiskWindow::finish_clean()
{
    worker_.join();
    worker_ = std::jthread();
    host_->deliver();
    set_running(false);
    emit clean_finished();
    if (close_after_run_) {
        close_after_run_ = false;
        QDialog::reject();
    }
}

// Closing the window while a cleaning runs stops it, and closes once it has
// ended: no cleaning goes on unseen.
void CleanDiskWindow::reject()
{
    if (cleaning()) {
        close_after_run_ = true;
        worker_.request_stop();
        return;
    }
    QDialog::reject();
}

} // namespace fw::ui
