#include "ui/main_window.h"

#include <QApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QVBoxLayout>

#include "operations/commands.h"
#include "operations/file_operations.h"
#include "model/file_list.h"
#include "model/file_types.h"
#include "model/filter_state.h"
#include "model/lang_text.h"
#include "operations/drive_list.h"

namespace fw::ui {

namespace {

QString text(const AppState& app, int n) { return QString::fromStdString(lang_text(app.lang_base, n)); }

} // namespace

MainWindow::MainWindow(std::vector<std::string> sources, QWidget* parent)
    : QMainWindow(parent), sources_(std::move(sources))
{
    setWindowTitle(QStringLiteral("Fennowick") + text(app_, 5));
    build_layout();
    host_ = std::make_unique<GuiHost>(this, log_, files_panel_, progress_, [this] { return app_.lang_base; });
    draw_drives();
    log_->appendPlainText(text(app_, 42) + QDateTime::currentDateTime().toString(Qt::TextDate));
}

MainWindow::~MainWindow() = default;

void MainWindow::build_layout()
{
    auto* central = new QWidget(this);
    auto* outer = new QVBoxLayout(central);

    auto* tools = new QHBoxLayout;
    refresh_button_ = new QPushButton(text(app_, 11), central);
    scan_button_ = new QPushButton(text(app_, 12), central);
    undelete_button_ = new QPushButton(text(app_, 14), central);
    undelete_button_->setEnabled(false);
    sort_box_ = new QComboBox(central);
    for (int n = 26; n <= 32; ++n)
        sort_box_->addItem(text(app_, n));
    sort_box_->setEnabled(false);
    tools->addWidget(refresh_button_);
    tools->addWidget(scan_button_);
    tools->addWidget(undelete_button_);
    tools->addStretch();
    tools->addWidget(new QLabel(text(app_, 25), central));
    tools->addWidget(sort_box_);
    outer->addLayout(tools);

    auto* split = new QSplitter(Qt::Horizontal, central);
    drives_ = new QTreeWidget(split);
    drives_->setHeaderLabel(text(app_, 1));
    auto* right = new QWidget(split);
    auto* rv = new QVBoxLayout(right);
    rv->setContentsMargins(0, 0, 0, 0);
    list_ = new QTableView(right);
    model_ = new FileListModel(app_, this);
    list_->setModel(model_);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->horizontalHeader()->setStretchLastSection(true);
    list_->verticalHeader()->hide();
    list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 6);
    rv->addWidget(list_, 3);

    auto* target_row = new QHBoxLayout;
    target_row->addWidget(new QLabel(text(app_, 23), right));
    target_ = new QLineEdit(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), right);
    auto* browse = new QPushButton(QStringLiteral("…"), right);
    keep_folders_ = new QCheckBox(text(app_, 90), right);
    target_row->addWidget(target_, 1);
    target_row->addWidget(browse);
    target_row->addWidget(keep_folders_);
    rv->addLayout(target_row);
    total_label_ = new QLabel(right);
    total_label_->setTextFormat(Qt::RichText);
    total_label_->hide();
    rv->addWidget(total_label_);
    log_ = new QPlainTextEdit(right);
    log_->setReadOnly(true);
    rv->addWidget(log_, 1);
    split->setStretchFactor(1, 3);
    outer->addWidget(split, 1);
    setCentralWidget(central);

    filter_panel_ = new QLabel(text(app_, 8), this);
    files_panel_ = new QLabel(text(app_, 9) + "0", this);
    files_panel_->setMinimumWidth(files_panel_->fontMetrics().horizontalAdvance(text(app_, 9) + "0000000") + 8);
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    stop_button_ = new QPushButton(text(app_, 33), this);
    stop_button_->setEnabled(false);
    statusBar()->addWidget(filter_panel_);
    statusBar()->addWidget(files_panel_);
    statusBar()->addPermanentWidget(progress_, 1);
    statusBar()->addPermanentWidget(stop_button_);

    connect(refresh_button_, &QPushButton::clicked, this, &MainWindow::draw_drives);
    connect(scan_button_, &QPushButton::clicked, this, &MainWindow::start_scan);
    connect(undelete_button_, &QPushButton::clicked, this, &MainWindow::start_undelete);
    connect(stop_button_, &QPushButton::clicked, this, [this] { stop_.request_stop(); });
    connect(sort_box_, &QComboBox::activated, this, &MainWindow::sort_changed);
    connect(list_, &QTableView::clicked, this, &MainWindow::list_clicked);
    connect(browse, &QPushButton::clicked, this, [this] {
        QString dir = QFileDialog::getExistingDirectory(this, text(app_, 23), target_->text());
        if (!dir.isEmpty())
            target_->setText(dir);
    });
    connect(drives_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
        int i = drives_->topLevelItem(0)->indexOfChild(item);
        if (i >= 0 && i < static_cast<int>(app_.found.drives.size()))
            app_.found.drives[i].selected = item->checkState(0) == Qt::Checked;
    });
}

void MainWindow::draw_drives()
{
    std::vector<SourceError> errors;
    get_drives(app_.found, *host_, sources_, true, &errors);
    for (const auto& e : errors)
        host_->log_line(" Error: cannot read " + e.source + ": " + e.message);
    QSignalBlocker block(drives_);
    drives_->clear();
    auto* root = new QTreeWidgetItem(drives_, {text(app_, 10)});
    for (const auto& d : app_.found.drives) {
        QString size = d.size_mb < 1000 ? QString(" (%1 MB)").arg(d.size_mb, 0, 'f', 2)
                                        : QString(" (%1 GB)").arg(d.size_mb / 1024, 0, 'f', 2);
        auto* item = new QTreeWidgetItem(root, {QString(QChar(d.letter).toUpper()) + ":\\ " + size});
        item->setToolTip(0, QString::fromStdString(d.description + "  " + d.fs_name.str()));
        item->setCheckState(0, d.selected ? Qt::Checked : Qt::Unchecked);
    }
    drives_->expandAll();
    drives_->setHeaderLabel(text(app_, 4) + QString(" (%1)").arg(app_.found.drives.size()));
}

void MainWindow::select_all_drives()
{
    QTreeWidgetItem* root = drives_->topLevelItem(0);
    for (int i = 0; root && i < root->childCount(); ++i)
        root->child(i)->setCheckState(0, Qt::Checked);
}

void MainWindow::set_running(bool running)
{
    running_ = running;
    stop_button_->setEnabled(running);
    refresh_button_->setEnabled(!running);
    drives_->setEnabled(!running);
    list_->setEnabled(!running);
    sort_box_->setEnabled(!running && app_.found.found_count > 0);
    undelete_button_->setEnabled(app_.found.found_count > 0);
}

void MainWindow::start_scan()
{
    if (running_) {
        stop_.request_stop();
        return;
    }
    stop_ = std::stop_source();
    scan_button_->setText(text(app_, 13));
    model_->reset_rows();
    set_running(true);
    scan_selected(app_, *host_, stop_.get_token());
    if (app_.found.found_count > 0)
        classify_found_files(app_, file_types_);
    set_folder_filter(app_, 0, 0, 0);
    model_->reset_rows();
    list_->resizeColumnsToContents();
    scan_button_->setText(text(app_, 12));
    sort_box_->setCurrentIndex(0);
    set_running(false);
    update_total_label();
}

void MainWindow::start_undelete()
{
    if (running_) {
        stop_.request_stop();
        return;
    }
    stop_ = std::stop_source();
    undelete_button_->setText(text(app_, 15));
    set_running(true);
    undelete_button_->setEnabled(true);
    scan_button_->setEnabled(false);
    undelete_checked(app_, *host_, stop_.get_token(), target_->text().toStdString(),
                     [this] { return keep_folders_->isChecked(); });
    undelete_button_->setText(text(app_, 14));
    scan_button_->setEnabled(true);
    set_running(false);
    update_total_label();
    model_->reset_rows();
}

void MainWindow::list_clicked(const QModelIndex& index)
{
    bool shift = QGuiApplication::keyboardModifiers() & Qt::ShiftModifier;
    if (click_check_mark(app_, index.row(), index.column(), shift)) {
        emit model_->dataChanged(model_->index(0, 0), model_->index(model_->rowCount() - 1, 0));
        update_total_label();
    }
}

void MainWindow::sort_changed(int item)
{
    if (sort_command(app_, item))
        model_->reset_rows();
}

void MainWindow::update_total_label()
{
    total_label_->setVisible(total_size_visible(app_));
    total_label_->setText(QString::fromStdString(total_size_label(app_)));
}

} // namespace fw::ui
