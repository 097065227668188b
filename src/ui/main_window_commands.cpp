// The main window's commands: the drive list, Start Scan / Stop Scan on a
// worker thread with the control states around it, the Folders and Types
// trees, and the file list's clicks, keys and sort orders.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QComboBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QToolBox>
#include <QTreeWidget>
#include <functional>

#include "model/file_list.h"
#include "model/filter_state.h"
#include "operations/drive_list.h"
#include "ui/file_list_model.h"
#include "ui/filter_dialog.h"
#include "ui/gui_host.h"
#include "ui/preview_pane.h"
#include "ui/icons.h"
#include "ui/main_window.h"
#include "ui/product_links.h"
#include "ui/udisks_client.h"
#include "ui/ui_text.h"

namespace fw::ui {

namespace {

// Item data of the tree nodes: the folder-tree node index, or the group id.
constexpr int node_role = Qt::UserRole + 1;

bool locale_less(std::string_view a, std::string_view b)
{
    return QString::localeAwareCompare(QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size())),
                                       QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size()))) < 0;
}

// Sees every key pressed in the window before its control does, and calls
// `toggle` on Ctrl+A (Shift or Alt may be held too). The key goes on to the
// control.
class AdminKeyWatcher : public QObject {
public:
    AdminKeyWatcher(QWidget* window, std::function<void()> toggle)
        : QObject(window), window_(window), toggle_(std::move(toggle))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A release ends the press before it: the next press is new even
        // when it comes at the same address to a parent of the last control.
        if (event->type() == QEvent::KeyRelease)
            last_event_ = nullptr;
        if (event->type() != QEvent::KeyPress)
            return false;
        // A key a control does not take goes on to its parents, and the
        // filter sees it again for each: it is acted on at the control only.
        auto* key = static_cast<QKeyEvent*>(event);
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget)
            return false;
        const bool passed_up = event == last_event_ && last_widget_ && widget->isAncestorOf(last_widget_);
        last_event_ = event;
        last_widget_ = widget;
        if (!passed_up && key->key() == Qt::Key_A && (key->modifiers() & Qt::ControlModifier) &&
            widget->window() == window_)
            toggle_();
        return false;
    }

private:
    QWidget* window_;
    std::function<void()> toggle_;
    // The last key event seen, and where.
    const QEvent* last_event_ = nullptr;
    QPointer<QWidget> last_widget_;
};

char decimal_separator()
{
    const QString d = QLocale().decimalPoint();
    return d.size() == 1 && d[0].unicode() < 0x80 ? d[0].toLatin1() : '.';
}

} // namespace

void MainWindow::connect_commands()
{
    connect(scan_button_, &QPushButton::clicked, this, &MainWindow::start_scan);
    connect(stop_button_, &QPushButton::clicked, this, &MainWindow::stop_run);
    connect(undelete_button_, &QPushButton::clicked, this, &MainWindow::start_undelete);
    connect(wipe_button_, &QPushButton::clicked, this, &MainWindow::start_wipe);
    connect(clean_button_, &QPushButton::clicked, this, &MainWindow::open_clean_disk);
    connect(help_button_, &QPushButton::clicked, this, &MainWindow::open_help);
    connect(update_button_, &QPushButton::clicked, this, [] { QDesktopServices::openUrl(download_url()); });
    // Ctrl+A switches administrator mode whichever control has the focus:
    // the window looks at every key before the control does, and leaves it
    // to the control too.
    qApp->installEventFilter(new AdminKeyWatcher(this, [this] { toggle_admin_mode(); }));
    status_header_->installEventFilter(this);
    connect(refresh_button_, &QPushButton::clicked, this, &MainWindow::draw_drives);
    connect(filter_button_, &QPushButton::clicked, this, &MainWindow::open_filter_dialog);
    connect(drives_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) { drive_item_changed(item); });
    // A click on a drive's name toggles its mark as a click on its box does;
    // a click on empty space toggles the drive selected last. A click on the
    // box itself is left to the box.
    drives_->viewport()->installEventFilter(this);
    connect(drives_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { drives_menu_->popup(drives_->viewport()->mapToGlobal(at)); });
    connect(list_, &QTableView::clicked, this, &MainWindow::list_clicked);
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (list_->selectionModel()->hasSelection())
            preview_selected_row();
    });
    connect(list_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { list_menu_->popup(list_->viewport()->mapToGlobal(at)); });
    // activated comes from the user only: setting the box from a header
    // click does not come back here.
    connect(sort_box_, &QComboBox::activated, this, &MainWindow::sort_box_changed);
    connect(list_->horizontalHeader(), &QHeaderView::sectionClicked, this, &MainWindow::header_clicked);
    connect(folders_, &QTreeWidget::currentItemChanged, this, &MainWindow::folder_node_selected);
    connect(types_, &QTreeWidget::currentItemChanged, this, &MainWindow::type_node_selected);
    connect(navigation_, &QToolBox::currentChanged, this, &MainWindow::navigation_panel_opened);
    folders_->installEventFilter(this);
    types_->installEventFilter(this);
    connect(browse_button_, &QPushButton::clicked, this, [this] {
        QString dir = QFileDialog::getExistingDirectory(this, ui_text(app_, 23), target_->text());
        if (!dir.isEmpty())
            target_->setText(dir);
    });
}

// ---- drives ----

void MainWindow::draw_drives()
{
    if (scanning() || running_ != Run::none)
        return;
    // Only the list the next scan chooses from changes: the records of the
    // last scan keep the drives they were found on, so a volume that has
    // since taken another's letter is never read for them.
    const DriveListing listing = list_drives(drive_list_, *host_, sources_, detect_devices_, udisks_.get());
    for (const QString& line : listing_notes(listing, app_.lang_base))
        host_->log_line(line);
    QSignalBlocker block(drives_);
    drives_->clear();
    auto* root = new QTreeWidgetItem(drives_, {ui_text(app_, 10)});
    root->setIcon(0, tree_icon(TreeIcon::computer));
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    for (const auto& d : drive_list_.drives) {
        const QString size = d.size_mb < 1000 ? QStringLiteral(" (%1 MB)").arg(locale.toString(d.size_mb, 'f', 2))
                                              : QStringLiteral(" (%1 GB)").arg(locale.toString(d.size_mb / 1024, 'f', 2));
        auto* item = new QTreeWidgetItem(root, {QString(QChar(d.letter).toUpper()) + ":\\ " + size,
                                                QString::fromStdString(d.description)});
        item->setIcon(0, tree_icon(TreeIcon::drive));
        item->setToolTip(0, QString::fromStdString(d.description + "  " + d.fs_type));
        item->setToolTip(1, item->toolTip(0));
        item->setForeground(1, palette().brush(QPalette::PlaceholderText));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, d.selected ? Qt::Checked : Qt::Unchecked);
    }
    drives_->expandAll();
    drives_caption_->setText(ui_text(app_, 4) + QStringLiteral(" (%1)").arg(drive_list_.drives.size()));
}

void MainWindow::add_source(const std::string& source)
{
    if (scanning() || running_ != Run::none)
        return;
    sources_.push_back(source);
    draw_drives();
}

void MainWindow::drive_item_changed(QTreeWidgetItem* item)
{
    QTreeWidgetItem* root = drives_->topLevelItem(0);
    const int i = root ? root->indexOfChild(item) : -1;
    if (i >= 0 && i < static_cast<int>(drive_list_.drives.size()))
        drive_list_.drives[i].selected = item->checkState(0) == Qt::Checked;
}

namespace {

template <typename Change>
void change_drive_marks(QTreeWidget* tree, Change change)
{
    QTreeWidgetItem* root = tree->topLevelItem(0);
    for (int i = 0; root && i < root->childCount(); ++i) {
        QTreeWidgetItem* item = root->child(i);
        item->setCheckState(0, change(item->checkState(0) == Qt::Checked) ? Qt::Checked : Qt::Unchecked);
    }
}

} // namespace

void MainWindow::select_all_drives()
{
    change_drive_marks(drives_, [](bool) { return true; });
}

void MainWindow::unselect_all_drives()
{
    change_drive_marks(drives_, [](bool) { return false; });
}

void MainWindow::reverse_drive_selection()
{
    change_drive_marks(drives_, [](bool checked) { return !checked; });
}

// ---- the scan ----

void MainWindow::start_scan()
{
    if (scanning()) {
        stop_run();
        return;
    }
    if (running_ != Run::none)
        return;
    disable_all();
    model_->begin_replacing_rows();
    reset_view(app_);
    clear_found_files(app_.found);
    model_->end_replacing_rows();
    update_total_label();

    // The run fills a found set of its own over a copy of the drive list; the
    // window keeps drawing its own until the run hands its set over.
    scan_found_ = std::make_unique<FoundSet>();
    scan_found_->drives = drive_list_.drives;
    FoundSet* found = scan_found_.get();
    GuiHost* host = host_.get();
    const ReaderSizes sizes = app_.reader_sizes;
    const bool deep = deep_search_box_->isChecked();
    const bool carve = carve_box_->isChecked();
    scan_worker_ = std::jthread([this, found, host, sizes, deep, carve](std::stop_token stop) {
        EngineRun run(*found, std::move(stop), sizes);
        run.deep_search = deep;
        run.carve = carve;
        ScanRun result = run_scan(run, *host);
        QMetaObject::invokeMethod(
            this, [this, result = std::move(result)]() mutable {
                scan_result_ = std::move(result);
                finish_scan();
            },
            Qt::QueuedConnection);
    });
}

void MainWindow::set_deep_search(bool on)
{
    deep_search_box_->setChecked(on);
}

void MainWindow::set_carve(bool on)
{
    carve_box_->setChecked(on);
}

void MainWindow::stop_run()
{
    if (scanning())
        scan_worker_.request_stop();
    if (run_worker_.joinable())
        run_worker_.request_stop();
}

void MainWindow::finish_scan()
{
    // The run posted this as its last act; the join returns at once.
    scan_worker_.join();
    scan_worker_ = std::jthread();
    host_->deliver();

    model_->begin_replacing_rows();
    app_.found = std::move(*scan_found_);
    scan_found_.reset();
    reset_view(app_);
    folder_tree_ = new_folder_tree(app_.lang_base);
    const std::vector<char>& failed = scan_result_.failed_drives;
    for (int32_t i : scan_result_.started_drives) {
        const int32_t node = add_drive_node(folder_tree_, app_, i);
        if (std::find(failed.begin(), failed.end(), app_.found.drives[i].letter) == failed.end())
            add_drive_folders(folder_tree_, node, app_, i);
    }
    if (app_.found.found_count > 0)
        set_folder_filter(app_, 0, 0, 0);
    model_->end_replacing_rows();
    if (scan_result_.any_scanned) {
        if (app_.found.found_count > 0)
            classify_found_files(app_, file_types_);
        sort_folder_tree(folder_tree_, locale_less);
    }
    // A device opened through udisks2 is given back, so the user can mount
    // it again.
    if (udisks_)
        udisks_->release();
    draw_folder_tree();
    draw_types_tree();
    enable_all();
    update_total_label();
    emit scan_finished();
    if (close_after_run_)
        close();
}

void MainWindow::show_found_panels(bool show)
{
    QSignalBlocker block(navigation_);
    const bool shown = navigation_->indexOf(folders_panel_) >= 0;
    if (show == shown)
        return;
    if (show) {
        navigation_->insertItem(0, folders_panel_, tree_icon(TreeIcon::folder), ui_text(app_, 3));
        navigation_->insertItem(1, types_panel_, tree_icon(TreeIcon::types), ui_text(app_, 2));
    } else {
        navigation_->removeItem(navigation_->indexOf(types_panel_));
        navigation_->removeItem(navigation_->indexOf(folders_panel_));
        // Out of the bar the panels stay the window's, hidden, so they are
        // deleted with it.
        for (QWidget* panel : {folders_panel_, types_panel_}) {
            panel->setParent(this);
            panel->hide();
        }
    }
    navigation_->setCurrentWidget(drives_panel_);
}

// Four blanks before the first word, nineteen between the two; the word of
// the view in force is bold.
void MainWindow::set_status_view_header()
{
    const QString before = QStringLiteral("&nbsp;").repeated(4);
    const QString between = QStringLiteral("&nbsp;").repeated(19);
    status_header_->setText(before + "<b>" + ui_text(app_, 21).toHtmlEscaped() + "</b>" + between +
                            ui_text(app_, 22).toHtmlEscaped());
}

void MainWindow::set_preview_view_header()
{
    const QString before = QStringLiteral("&nbsp;").repeated(4);
    const QString between = QStringLiteral("&nbsp;").repeated(19);
    status_header_->setText(before + ui_text(app_, 21).toHtmlEscaped() + between + "<b>" +
                            ui_text(app_, 22).toHtmlEscaped() + "</b>");
}

// A press left of the middle of the gap between the two words picks
// Status, anywhere else Preview (mirrored when the window is laid out right
// to left).
void MainWindow::status_header_clicked(int x)
{
    QFont bold = status_header_->font();
    bold.setBold(true);
    const QFontMetrics plain(status_header_->font());
    const QFontMetrics strong(bold);
    const int space = plain.horizontalAdvance(QChar(0xA0));
    const int status_end = status_header_->contentsMargins().left() + 4 * space +
                           std::max(plain.horizontalAdvance(ui_text(app_, 21)), strong.horizontalAdvance(ui_text(app_, 21)));
    const int boundary = status_end + 19 * space / 2;
    if (status_header_->layoutDirection() == Qt::RightToLeft)
        x = status_header_->width() - 1 - x;
    if (x < boundary)
        show_status_view();
    else
        show_preview_view();
}

void MainWindow::disable_all()
{
    language_column_->setEnabled(false);
    drives_panel_->setEnabled(false);
    menuBar()->setEnabled(false);
    list_->setEnabled(false);
    show_status_view();
    status_header_->setEnabled(false);
    show_found_panels(false);
    progress_->setValue(0);
    files_panel_->setText(ui_text(app_, 9) + "0");
    stop_button_->setEnabled(true);
    undelete_button_->setEnabled(false);
    undelete_selected_->setEnabled(false);
    wipe_selected_->setEnabled(false);
    clean_button_->setEnabled(false);
    sort_box_->setEnabled(false);
    target_->setEnabled(false);
    browse_button_->setEnabled(false);
    deep_search_box_->setEnabled(false);
    carve_box_->setEnabled(false);
    folder_tree_ = new_folder_tree(app_.lang_base);
    draw_folder_tree();
    scan_button_->setText(ui_text(app_, 13));
}

void MainWindow::enable_all()
{
    const bool found = app_.found.found_count > 0;
    language_column_->setEnabled(true);
    stop_button_->setEnabled(false);
    list_->setEnabled(true);
    status_header_->setEnabled(true);
    update_files_panel();
    drives_panel_->setEnabled(true);
    menuBar()->setEnabled(true);
    scan_button_->setText(ui_text(app_, 12));
    clean_button_->setEnabled(true);
    undelete_button_->setEnabled(found);
    undelete_selected_->setEnabled(found);
    wipe_selected_->setEnabled(found);
    sort_box_->setEnabled(found);
    show_found_panels(found);
    target_->setEnabled(true);
    browse_button_->setEnabled(true);
    deep_search_box_->setEnabled(true);
    carve_box_->setEnabled(true);
    sort_box_->setCurrentIndex(0);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // A run is never left going on a hidden window: stop it, and close when
    // it has ended.
    if (scanning() || running_ != Run::none) {
        close_after_run_ = true;
        stop_run();
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

// ---- the Folders and Types trees ----

void MainWindow::draw_folder_tree()
{
    QSignalBlocker block(folders_);
    folders_->clear();
    if (folder_tree_.nodes.empty())
        return;
    // Children in the order the tree keeps them (sorted by caption).
    std::function<void(QTreeWidgetItem*, int32_t)> add_children = [&](QTreeWidgetItem* parent, int32_t n) {
        for (int32_t c : folder_tree_.nodes[n].children) {
            const FolderNode& node = folder_tree_.nodes[c];
            auto* item = new QTreeWidgetItem(parent, {QString::fromStdString(node.caption)});
            item->setData(0, node_role, c);
            item->setIcon(0, tree_icon(node.image == folder_image_drive     ? TreeIcon::drive
                                       : node.image == folder_image_deleted ? TreeIcon::deleted_folder
                                                                            : TreeIcon::folder));
            add_children(item, c);
        }
    };
    auto* root = new QTreeWidgetItem(folders_, {QString::fromStdString(folder_tree_.nodes[0].caption)});
    root->setData(0, node_role, 0);
    root->setIcon(0, tree_icon(TreeIcon::computer));
    add_children(root, 0);
    folders_->expandItem(root);
    folders_->setCurrentItem(root);
}

void MainWindow::draw_types_tree()
{
    QSignalBlocker block(types_);
    types_->clear();
    auto* root = new QTreeWidgetItem(types_, {ui_text(app_, 10)});
    root->setIcon(0, tree_icon(TreeIcon::computer));
    root->setData(0, node_role, 0);
    for (const TypeNode& group : types_tree_groups(file_types_, locale_less)) {
        auto* item = new QTreeWidgetItem(root, {QString::fromStdString(group.caption)});
        item->setData(0, node_role, static_cast<int>(group.type_id));
        item->setIcon(0, type_icon(group.type_id));
    }
    types_->expandItem(root);
    types_->setCurrentItem(root);
}

void MainWindow::folder_node_selected()
{
    QTreeWidgetItem* item = folders_->currentItem();
    if (!item) {
        // Entering the tree with no node selected shows what its root shows.
        if (folders_->topLevelItemCount() == 0)
            return;
        QSignalBlocker block(folders_);
        item = folders_->topLevelItem(0);
        folders_->setCurrentItem(item);
    }
    const FolderView view = view_of_node(folder_tree_, item->data(0, node_role).toInt());
    model_->begin_replacing_rows();
    set_folder_filter(app_, view.folder_key, view.drive_letter, 0);
    model_->end_replacing_rows();
    update_files_panel();
}

void MainWindow::type_node_selected()
{
    QTreeWidgetItem* item = types_->currentItem();
    const int type_id = item ? item->data(0, node_role).toInt() : 0;
    model_->begin_replacing_rows();
    set_folder_filter(app_, 0, 0, static_cast<uint16_t>(type_id));
    model_->end_replacing_rows();
    update_files_panel();
}

void MainWindow::navigation_panel_opened(int)
{
    model_->begin_replacing_rows();
    set_folder_filter(app_, 0, 0, 0);
    model_->end_replacing_rows();
    update_files_panel();
    if (folders_->topLevelItemCount() > 0) {
        QSignalBlocker block(folders_);
        folders_->setCurrentItem(folders_->topLevelItem(0));
    }
}

// ---- the file list ----

void MainWindow::list_clicked(const QModelIndex& index)
{
    const bool shift = QGuiApplication::keyboardModifiers() & Qt::ShiftModifier;
    const int32_t anchor = app_.shift_anchor;
    if (!click_check_mark(app_, index.row(), index.column(), shift))
        return;
    int first = index.row();
    int last = index.row();
    if (shift) {
        first = anchor < 0 ? 0 : std::min(anchor, index.row());
        last = anchor < 0 ? index.row() : std::max(anchor, index.row());
    }
    model_->check_marks_changed(first, std::min(last, model_->rowCount() - 1));
    update_total_label();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == status_header_ && event->type() == QEvent::MouseButtonPress) {
        status_header_clicked(static_cast<QMouseEvent*>(event)->position().toPoint().x());
        return true;
    }
    if (watched == list_ && event->type() == QEvent::FocusOut) {
        // Leaving the list leaves the preview: the Status view comes back
        // and no row stays selected.
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason) {
            show_status_view();
            preview_->show_nothing();
            list_->clearSelection();
            list_->setCurrentIndex(QModelIndex());
        }
    }
    if (watched == drives_->viewport() && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        if (QTreeWidgetItem* under = drives_->itemAt(at); under && under->parent()) {
            QStyleOptionViewItem option;
            option.initFrom(drives_);
            option.rect = drives_->visualItemRect(under);
            option.features |= QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDecoration;
            option.decorationSize = drives_->iconSize();
            const QRect box = drives_->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, drives_);
            if (box.contains(at))
                return QMainWindow::eventFilter(watched, event);
        }
        // The press has already made the node under it the current one.
        QTreeWidgetItem* clicked = drives_->itemAt(at);
        QTreeWidgetItem* target = clicked ? clicked : drives_->currentItem();
        if (target && target->parent() && drives_->isEnabled())
            target->setCheckState(0, target->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        return QMainWindow::eventFilter(watched, event);
    }
    if (watched == list_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
        const int row = list_->currentIndex().isValid() ? list_->currentIndex().row() : -1;
        if (toggle_row(app_, row)) {
            model_->check_marks_changed(row, row);
            update_total_label();
        }
        return true;
    }
    if (event->type() == QEvent::FocusIn) {
        if (watched == folders_)
            folder_node_selected();
        else if (watched == types_)
            type_node_selected();
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::sort_box_changed(int item)
{
    if (app_.visible_rows.empty())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    model_->begin_reordering_rows();
    sort_command(app_, item);
    model_->end_reordering_rows();
    QApplication::restoreOverrideCursor();
}

void MainWindow::header_clicked(int column)
{
    if (app_.visible_rows.empty())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    model_->begin_reordering_rows();
    const ColumnClick click = column_click(app_, column);
    model_->end_reordering_rows();
    QApplication::restoreOverrideCursor();
    if (click.done)
        sort_box_->setCurrentIndex(click.box_item);
}

void MainWindow::selection_command(void (*command)(AppState&))
{
    command(app_);
    model_->all_check_marks_changed();
    update_total_label();
}

void MainWindow::update_total_label()
{
    total_label_->setVisible(total_size_visible(app_));
    total_label_->setText(QString::fromStdString(total_size_label(app_, decimal_separator())));
}

void MainWindow::update_files_panel() { files_panel_->setText(QString::fromStdString(files_panel_text(app_))); }

// ---- the filter ----

void MainWindow::open_filter_dialog()
{
    // The filter may be set during a scan: the run reads neither the filter
    // nor the window's found set, and the list is built with it at the end.
    if (filter_dialog_->exec() != QDialog::Accepted)
        return;
    model_->begin_replacing_rows();
    const std::string panel = apply_filter_dialog(app_, filter_dialog_->dialog_state());
    model_->end_replacing_rows();
    filter_panel_->setText(QString::fromStdString(panel));
    update_files_panel();
}

} // namespace fw::ui
