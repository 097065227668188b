// The main window's layout: the top bar, the navigation bar with its three
// panels, the language column, the file area and the status bar. Sizes are
// starting sizes for layouts; colours come from the system palette.
#include "ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QUrl>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableView>
#include <QToolBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "model/lang_text.h"
#include "model/version_info.h"
#include "ui/file_list_model.h"
#include "ui/filter_dialog.h"
#include "ui/gui_host.h"
#include "ui/preview_pane.h"
#include "ui/product_links.h"
#include "ui/qt_settings.h"
#include "ui/udisks_client.h"
#include "ui/ui_text.h"

namespace fw::ui {

// A null `settings` is replaced by a QtSettingsStore here, so settings_ is never null once the
// constructor has run and settings() may dereference it without a check.
MainWindow::MainWindow(std::vector<std::string> sources, bool detect_devices, std::unique_ptr<SettingsStore> settings,
                       QWidget* parent)
    : QMainWindow(parent), sources_(std::move(sources)), detect_devices_(detect_devices),
      settings_(settings ? std::move(settings) : std::make_unique<QtSettingsStore>())
{
    setObjectName("main_window");
    // The window title is the ProductName value from the program's version information, or the
    // fixed name when that value is missing, followed by a text from ui_text.
    VersionInfo version = VersionInfo::for_program();
    const auto product = version.find_value("ProductName");
    setWindowTitle(QString::fromStdString(product ? product->value : "Fennowick") + ui_text(app_, 5));
    // The folder tree is made in the language that app_.lang_base holds at this moment, before any
    // widget exists.
    folder_tree_ = new_folder_tree(app_.lang_base);
    // Must come before the filter dialog and the host: GuiHost is handed log_, files_panel_ and
    // progress_, which build_file_area and build_status_bar create, and earlier they would still
    // be null.
    build_layout();
    filter_dialog_ = new FilterDialog(app_, this);
    // The host gets a function rather than a copy of the language, so each call reads
    // app_.lang_base as it is then, including after a later apply_language.
    host_ = std::make_unique<GuiHost>(this, log_, files_panel_, progress_, [this] { return app_.lang_base; });
    connect_commands();
    // Only the Drives panel is open until a scan has found files.
    show_found_panels(false);
    // Devices this user cannot open are asked of udisks2, which asks for
    // the administrator's password where needed.
    if (detect_devices_) {
        udisks_ = std::make_unique<UdisksClient>();
        udisks_->install_opener();
    }
    // The drive table is drawn once at start; Refresh, in the menu and the panel, redraws it
    // through this same method.
    draw_drives();
    // Administrator mode's seven controls are hidden until it is switched on.
    set_admin_controls_visible(false);
}

MainWindow::~MainWindow()
{
    // Each worker that still runs is asked to stop and then joined, here in the body, so it has
    // ended while every member and child widget it may report to still exists; a worker never
    // started or already joined fails joinable() and is skipped.
    for (std::jthread* worker : {&scan_worker_, &run_worker_}) {
        if (worker->joinable()) {
            worker->request_stop();
            worker->join();
        }
    }
}

void MainWindow::build_layout()
{
    auto* central = new QWidget(this);
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(4, 4, 4, 0);
    outer->setSpacing(4);
    outer->addWidget(build_top_bar());

    auto* split = new QSplitter(Qt::Horizontal, central);
    split->setObjectName("main_splitter");
    split->setChildrenCollapsible(false);
    split->addWidget(build_navigation_bar());
    // build_language_column stores its widget in language_column_ instead of returning it, so it
    // must run before that pointer is added and before setSizes reads its width.
    build_language_column();
    split->addWidget(language_column_);
    split->addWidget(build_file_area());
    // Only the file area takes extra width when the window grows; the navigation bar and the
    // language column keep theirs.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 0);
    split->setStretchFactor(2, 1);
    // Pixel widths for the start; QSplitter shares any space above or below their sum by their
    // relative weight.
    split->setSizes({300, language_column_->width(), 700});
    // Stretch 1 lets the splitter take all the height the top bar leaves.
    outer->addWidget(split, 1);
    setCentralWidget(central);
    build_status_bar();
    build_menus();
}

QWidget* MainWindow::build_top_bar()
{
    auto* bar = new QWidget(this);
    bar->setObjectName("top_bar");
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    // Each button's minimum width is its text's width plus 40 pixels of room for the icon and
    // margins, so no caption is cut in any language.
    auto button = [&](const char* name, int text, const char* icon) {
        auto* b = new QPushButton(QIcon::fromTheme(icon), ui_text(app_, text), bar);
        b->setObjectName(name);
        b->setMinimumWidth(b->fontMetrics().horizontalAdvance(ui_text(app_, text)) + 40);
        row->addWidget(b);
        return b;
    };
    scan_button_ = button("start_scan_button", 12, "system-search");
    deep_search_box_ = new QCheckBox(ui_text(app_, text_deep_search), bar);
    deep_search_box_->setObjectName("deep_search_box");
    deep_search_box_->setToolTip(ui_text(app_, text_deep_search_hint));
    row->addWidget(deep_search_box_);
    carve_box_ = new QCheckBox(ui_text(app_, text_carve), bar);
    carve_box_->setObjectName("carve_box");
    carve_box_->setToolTip(ui_text(app_, text_carve_hint));
    row->addWidget(carve_box_);
    undelete_button_ = button("undelete_button", 14, "document-revert");
    filter_button_ = button("filter_button", 18, "view-filter");
    update_button_ = button("update_button", 19, "system-software-update");
    help_button_ = button("help_button", 88, "help-browser");
    clean_button_ = button("clean_button", 113, "edit-clear");
    wipe_button_ = button("wipe_button", 16, "edit-delete");
    undelete_button_->setEnabled(false);
    row->addStretch();
    // The program's web site and support address, opened by a click.
    site_label_ = new QLabel(bar);
    site_label_->setObjectName("site_label");
    mail_label_ = new QLabel(bar);
    mail_label_->setObjectName("mail_label");
    const QUrl site = site_url();
    // The link's target is the whole URL and its visible text only the host; both are HTML-escaped
    // so a quote or ampersand in them cannot break the markup.
    site_label_->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(site.toString().toHtmlEscaped(),
                                                                     site.host().toHtmlEscaped()));
    // The address fills both %1 places: the mailto target and the visible text.
    mail_label_->setText(QStringLiteral("<a href=\"mailto:%1\">%1</a>").arg(support_mail().toHtmlEscaped()));
    for (QLabel* l : {site_label_, mail_label_}) {
        l->setTextFormat(Qt::RichText);
        // The tooltip is the link's visible text: for "<a href=\"…\">T</a>", section('>', 1) gives
        // "T</a>" and section('<', 0, 0) then gives "T".
        l->setToolTip(l->text().section('>', 1).section('<', 0, 0));
        // QLabel does not open links itself unless openExternalLinks is set, so this handler is
        // what passes each link to the desktop's handler.
        connect(l, &QLabel::linkActivated, this, [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); });
        row->addWidget(l);
    }
    return bar;
}

QWidget* MainWindow::build_navigation_bar()
{
    // No parent here: the splitter in build_layout takes ownership when the bar is added.
    navigation_ = new QToolBox;
    navigation_->setObjectName("navigation_bar");
    navigation_->setMinimumWidth(200);

    // The Folders and Types panels belong to the window while they are out
    // of the bar.
    folders_panel_ = new QWidget(this);
    // Hidden at once, since a child widget outside any layout would otherwise be drawn over the
    // window's top-left corner when the window is shown.
    folders_panel_->hide();
    folders_panel_->setObjectName("folders_panel");
    auto* fl = new QVBoxLayout(folders_panel_);
    fl->setContentsMargins(0, 0, 0, 0);
    folders_ = new QTreeWidget(folders_panel_);
    folders_->setObjectName("folders_tree");
    folders_->setHeaderHidden(true);
    fl->addWidget(folders_);

    types_panel_ = new QWidget(this);
    types_panel_->hide();
    types_panel_->setObjectName("types_panel");
    auto* tl = new QVBoxLayout(types_panel_);
    tl->setContentsMargins(0, 0, 0, 0);
    types_ = new QTreeWidget(types_panel_);
    types_->setObjectName("types_tree");
    types_->setHeaderHidden(true);
    tl->addWidget(types_);

    // Without a parent until addItem below hands it to the tool box.
    drives_panel_ = new QWidget;
    drives_panel_->setObjectName("drives_panel");
    auto* dl = new QVBoxLayout(drives_panel_);
    dl->setContentsMargins(0, 0, 0, 0);
    auto* caption_row = new QHBoxLayout;
    drives_caption_ = new QLabel(drives_panel_);
    drives_caption_->setObjectName("drives_section_caption");
    QFont bold = drives_caption_->font();
    bold.setBold(true);
    drives_caption_->setFont(bold);
    refresh_button_ = new QPushButton(QIcon::fromTheme("view-refresh"), ui_text(app_, 11), drives_panel_);
    refresh_button_->setObjectName("refresh_button");
    caption_row->addWidget(drives_caption_, 1);
    caption_row->addWidget(refresh_button_);
    dl->addLayout(caption_row);
    drives_ = new QTreeWidget(drives_panel_);
    drives_->setObjectName("drives_tree");
    drives_->setHeaderHidden(true);
    drives_->setColumnCount(2);
    // CustomContextMenu makes the tree emit customContextMenuRequested instead of showing Qt's
    // default menu, so the window can show its own.
    drives_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The first column is as wide as its widest entry; the second gets the rest.
    drives_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    dl->addWidget(drives_, 1);

    navigation_->addItem(drives_panel_, QIcon::fromTheme("drive-harddisk"), ui_text(app_, 1));
    return navigation_;
}

QWidget* MainWindow::build_file_area()
{
    auto* area = new QWidget;
    area->setObjectName("file_area");
    auto* col = new QVBoxLayout(area);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(4);

    auto* header = new QHBoxLayout;
    files_label_ = new QLabel(ui_text(app_, 20), area);
    auto* files_label = files_label_;
    files_label->setObjectName("files_header_label");
    QFont bold = files_label->font();
    bold.setBold(true);
    files_label->setFont(bold);
    sort_label_ = new QLabel(ui_text(app_, 25), area);
    auto* sort_label = sort_label_;
    sort_label->setObjectName("sort_by_label");
    sort_box_ = new QComboBox(area);
    sort_box_->setObjectName("sort_box");
    // Seven items, texts 26 to 32 in order, so item i shows text 26 + i; the box starts disabled.
    for (int n = 26; n <= 32; ++n)
        sort_box_->addItem(ui_text(app_, n));
    sort_box_->setEnabled(false);
    sort_label->setBuddy(sort_box_);
    header->addWidget(files_label, 1);
    header->addWidget(sort_label);
    header->addWidget(sort_box_);
    col->addLayout(header);

    list_ = new QTableView(area);
    list_->setObjectName("file_list");
    // The model is owned by the window, not by the list.
    model_ = new FileListModel(app_, this);
    list_->setModel(model_);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Whole rows, one at a time, never edited in place.
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setShowGrid(false);
    list_->setWordWrap(false);
    list_->setAlternatingRowColors(true);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->verticalHeader()->hide();
    list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 6);
    list_->horizontalHeader()->setHighlightSections(false);
    list_->horizontalHeader()->setSectionsClickable(true);
    list_->horizontalHeader()->setStretchLastSection(true);
    // Starting widths from the font, so they suit any scale; dates get room
    // for their whole text.
    const QFontMetrics fm = list_->fontMetrics();
    // Example with an 'M' 10 pixels wide: columns of 160, 160, 80 and 60 pixels, two date columns
    // as wide as the sample date text plus 10, and a last one of 10 that stretchLastSection then
    // widens.
    const int em = fm.horizontalAdvance('M');
    const int date = fm.horizontalAdvance(QStringLiteral("8888-88-88 88:88")) + em;
    const int widths[] = {16 * em, 16 * em, 8 * em, 6 * em, date, date, em};
    // The loop reads widths[c] for each c below list_column_count, so that count must be at most
    // the array's seven entries.
    for (int c = 0; c < list_column_count; ++c)
        list_->setColumnWidth(c, widths[c]);
    // MainWindow::eventFilter now receives the list's events before the list does.
    list_->installEventFilter(this);
    // The list above, the target panel and the bottom pane below, with a
    // handle between them to give the preview more room.
    auto* split = new QSplitter(Qt::Vertical, area);
    split->setObjectName("file_area_splitter");
    split->setChildrenCollapsible(false);
    split->addWidget(list_);
    auto* lower = new QWidget(split);
    auto* lower_col = new QVBoxLayout(lower);
    lower_col->setContentsMargins(0, 0, 0, 0);
    lower_col->setSpacing(4);
    split->addWidget(lower);
    // When the window grows taller, the list takes the extra height and the lower pane keeps its
    // own.
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 0);
    col->addWidget(split, 1);

    auto* target_panel = new QWidget(area);
    target_panel->setObjectName("target_panel");
    auto* tg = new QGridLayout(target_panel);
    tg->setContentsMargins(0, 0, 0, 0);
    keep_folders_ = new QCheckBox(ui_text(app_, 90), target_panel);
    keep_folders_->setObjectName("keep_folder_box");
    total_label_ = new QLabel(target_panel);
    total_label_->setObjectName("total_size_label");
    total_label_->setTextFormat(Qt::RichText);
    total_label_->hide();
    target_label_ = new QLabel(ui_text(app_, 23), target_panel);
    auto* target_label = target_label_;
    target_label->setObjectName("target_label");
    // The target starts as the user's Documents folder.
    target_ = new QLineEdit(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), target_panel);
    target_->setObjectName("target_edit");
    target_label->setBuddy(target_);
    browse_button_ = new QPushButton(QIcon::fromTheme("folder-open"), QString(), target_panel);
    browse_button_->setObjectName("browse_button");
    browse_button_->setToolTip(ui_text(app_, 23));
    // Where the icon theme has no folder-open icon, an ellipsis keeps the button from being blank.
    if (browse_button_->icon().isNull())
        browse_button_->setText(QStringLiteral("…"));
    browse_button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    // At most three M's plus 16 pixels wide, so the edit box gets the row's width.
    browse_button_->setMaximumWidth(browse_button_->fontMetrics().horizontalAdvance(QStringLiteral("MMM")) + 16);
    open_label_ = new QLabel(QStringLiteral("<a href=\"open\">%1</a>").arg(ui_text(app_, 24).toHtmlEscaped()),
                             target_panel);
    auto* open_label = open_label_;
    open_label->setObjectName("open_label");
    // The href is not used: the handler reads target_ at click time, so it opens whatever folder
    // the box holds then.
    connect(open_label, &QLabel::linkActivated, this,
            [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(target_->text())); });
    // Row 0 holds the Keep Folders box over columns 0–1 and the total, right-aligned, over 2–3;
    // row 1 holds the label, the edit box (the only stretching column), Browse and the open link.
    tg->addWidget(keep_folders_, 0, 0, 1, 2);
    tg->addWidget(total_label_, 0, 2, 1, 2, Qt::AlignRight);
    tg->addWidget(target_label, 1, 0);
    tg->addWidget(target_, 1, 1);
    tg->addWidget(browse_button_, 1, 2);
    tg->addWidget(open_label, 1, 3);
    tg->setColumnStretch(1, 1);
    lower_col->addWidget(target_panel);

    // The Status/Preview header: a bar in the palette's highlight colours,
    // as the header of a pane, a little taller than its text, with the two
    // words spaced as a pane header with two tabs.
    status_header_ = new QLabel(area);
    status_header_->setObjectName("status_header");
    status_header_->setTextFormat(Qt::RichText);
    status_header_->setAutoFillBackground(true);
    status_header_->setBackgroundRole(QPalette::Highlight);
    status_header_->setForegroundRole(QPalette::HighlightedText);
    status_header_->setContentsMargins(0, 3, 6, 3);
    // Eight pixels taller than one line, matching the 3-pixel top and bottom margins above.
    status_header_->setMinimumHeight(status_header_->fontMetrics().height() + 8);
    set_status_view_header();
    lower_col->addWidget(status_header_);

    log_ = new QPlainTextEdit(area);
    log_->setObjectName("status_log");
    log_->setReadOnly(true);
    log_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // At least four lines of log are always visible; the preview below gets the same minimum.
    log_->setMinimumHeight(log_->fontMetrics().height() * 4);
    lower_col->addWidget(log_, 1);
    // The preview takes the log's place while a row is previewed; it never
    // takes the keyboard focus, so looking at it leaves the list's row
    // selected.
    preview_ = new PreviewPane(lower);
    preview_->setObjectName("preview_pane");
    preview_->setMinimumHeight(log_->minimumHeight());
    preview_->hide();
    lower_col->addWidget(preview_, 1);
    // Only children that exist now are changed; a widget the pane adds later keeps its own focus
    // policy.
    for (QWidget* child : preview_->findChildren<QWidget*>())
        child->setFocusPolicy(Qt::NoFocus);
    // Starting heights: 400 for the list, and for the lower pane the target panel's hint, the
    // header's height and eight log lines, shared by weight as in the other splitter.
    split->setSizes({400, target_panel->sizeHint().height() + status_header_->minimumHeight() +
                              log_->fontMetrics().height() * 8});
    return area;
}

void MainWindow::build_status_bar()
{
    QStatusBar* bar = statusBar();
    bar->setObjectName("status_bar");
    bar->setSizeGripEnabled(true);
    VersionInfo version = VersionInfo::for_program();
    const auto file_version = version.find_value("FileVersion");
    // An empty version text when FileVersion is missing.
    version_panel_ = new QLabel(ui_text(app_, 6) + QString::fromStdString(file_version ? file_version->value : ""));
    version_panel_->setObjectName("version_panel");
    filter_panel_ = new QLabel(ui_text(app_, 8));
    filter_panel_->setObjectName("filter_panel");
    files_panel_ = new QLabel(ui_text(app_, 9) + "0");
    files_panel_->setObjectName("files_panel");
    // Wide enough for the label and seven digits plus 8 pixels, so counts up to seven digits do
    // not resize the panel.
    files_panel_->setMinimumWidth(files_panel_->fontMetrics().horizontalAdvance(ui_text(app_, 9) + "0000000") + 8);
    progress_ = new QProgressBar;
    progress_->setObjectName("progress_bar");
    // A thousand steps: a value of 500 fills half the bar.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    // Keeps the bar no taller than the text panels beside it.
    progress_->setMaximumHeight(files_panel_->sizeHint().height());
    stop_button_ = new QPushButton(QIcon::fromTheme("process-stop"), ui_text(app_, 33));
    stop_button_->setObjectName("stop_button");
    // Disabled and flat until something runs that can be stopped.
    stop_button_->setEnabled(false);
    stop_button_->setFlat(true);
    // An empty panel, at least 20 pixels, that closes off the bar's right end.
    auto* last_panel = new QLabel;
    last_panel->setObjectName("last_panel");
    last_panel->setMinimumWidth(20);
    bar->addWidget(version_panel_);
    bar->addWidget(filter_panel_);
    bar->addWidget(files_panel_);
    // Only the progress bar stretches; the other panels keep their width.
    bar->addWidget(progress_, 1);
    bar->addWidget(stop_button_);
    bar->addWidget(last_panel);
}

void MainWindow::build_menus()
{
    QMenu* drives = drives_main_menu_ = menuBar()->addMenu(ui_text(app_, 1));
    drives->setObjectName("drives_main_menu");
    QAction* add_image = drives->addAction(QIcon::fromTheme("document-open"), tr("Add image…"));
    add_image->setObjectName("add_image_action");
    connect(add_image, &QAction::triggered, this, [this] {
        QString file = QFileDialog::getOpenFileName(this, tr("Add image…"), QString(),
                                                    tr("Disk images (*.img *.ima *.dd *.raw *.bin *.iso);;All files (*)"));
        // A cancelled dialog returns an empty name, and nothing is added.
        if (!file.isEmpty())
            add_source(file.toStdString());
    });
    // The same draw_drives as the panel's Refresh button and the constructor.
    refresh_action_ = drives->addAction(ui_text(app_, 11), this, &MainWindow::draw_drives);
    refresh_action_->setObjectName("refresh_action");
    drives->addSeparator();
    clean_action_ = drives->addAction(QIcon::fromTheme("edit-clear"), ui_text(app_, 113) + QStringLiteral("…"), this,
                                      &MainWindow::open_clean_disk);
    clean_action_->setObjectName("clean_drive_action");

    // A pop-up menu held by the window, not shown in the menu bar.
    drives_menu_ = new QMenu(this);
    drives_menu_->setObjectName("drives_popup_menu");
    select_all_drives_ = drives_menu_->addAction(ui_text(app_, 78), this, &MainWindow::select_all_drives);
    select_all_drives_->setObjectName("select_all_drives");
    unselect_all_drives_ = drives_menu_->addAction(ui_text(app_, 79), this, &MainWindow::unselect_all_drives);
    unselect_all_drives_->setObjectName("unselect_all_drives");
    reverse_drives_ = drives_menu_->addAction(ui_text(app_, 80), this, &MainWindow::reverse_drive_selection);
    reverse_drives_->setObjectName("reverse_drive_selection");
    // The separators are stored as members, like the administrator actions, so their visibility
    // can be switched later.
    admin_separator_drives_ = drives_menu_->addSeparator();
    // A fixed English text, not from ui_text, so it stays the same in every language; so does Read
    // selected MFT below.
    read_first_sector_ = drives_menu_->addAction(QStringLiteral("Read 1st Sector"), this, &MainWindow::read_first_sectors);
    read_first_sector_->setObjectName("read_first_sector");

    list_menu_ = new QMenu(this);
    list_menu_->setObjectName("list_popup_menu");
    undelete_selected_ = list_menu_->addAction(ui_text(app_, 81), this, &MainWindow::start_undelete);
    undelete_selected_->setObjectName("undelete_selected");
    // Both per-file actions start disabled, as the Undelete button does.
    undelete_selected_->setEnabled(false);
    admin_separator_list_ = list_menu_->addSeparator();
    read_mft_ = list_menu_->addAction(QStringLiteral("Read selected MFT"), this, &MainWindow::read_selected_mft);
    read_mft_->setObjectName("read_mft");
    wipe_selected_ = list_menu_->addAction(ui_text(app_, 82), this, &MainWindow::start_wipe);
    wipe_selected_->setObjectName("wipe_selected");
    wipe_selected_->setEnabled(false);
    admin_separator_list_end_ = list_menu_->addSeparator();
    // The file-selection items hand a plain function over AppState to selection_command instead of
    // calling it directly.
    select_all_files_ = list_menu_->addAction(ui_text(app_, 83), this, [this] { selection_command(select_all_files); });
    select_all_files_->setObjectName("select_all_files");
    unselect_all_files_ =
        list_menu_->addAction(ui_text(app_, 84), this, [this] { selection_command(unselect_all_files); });
    unselect_all_files_->setObjectName("unselect_all_files");
    reverse_files_ = list_menu_->addAction(ui_text(app_, 85), this, [this] { selection_command(reverse_selection); });
    reverse_files_->setObjectName("reverse_file_selection");
}

} // namespace fw::ui
