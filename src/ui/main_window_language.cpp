// The main window's language column and language switching, the start-up
// sequence with the settings it reads back and writes, administrator mode,
// and the commands that only open something (help, update, web site, mail).
#include <algorithm>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTableView>
#include <QTextCursor>
#include <QToolBox>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "model/file_list.h"
#include "model/lang_text.h"
#include "model/version_info.h"
#include "ui/clean_disk_window.h"
#include "ui/file_list_model.h"
#include "ui/filter_dialog.h"
#include "ui/gui_host.h"
#include "ui/main_window.h"
#include "ui/flags.h"
#include "ui/help_page.h"
#include "ui/product_links.h"
#include "ui/ui_text.h"

namespace fw::ui {

namespace {

QString product_name()
{
    VersionInfo version = VersionInfo::for_program();
    const auto product = version.find_value("ProductName");
    return QString::fromStdString(product ? product->value : "Fennowick");
}

bool right_to_left(int32_t base)
{
    const LanguageInfo* lang = language_by_base(base);
    return lang && (lang->code == "he" || lang->code == "ar");
}

} // namespace

// ---- the language column ----

void MainWindow::build_language_column()
{
    language_column_ = new QWidget;
    language_column_->setObjectName("language_column");
    auto* col = new QVBoxLayout(language_column_);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(2);
    language_header_ = new QLabel(ui_text(app_, 89), language_column_);
    language_header_->setObjectName("language_header");
    language_header_->setAlignment(Qt::AlignHCenter);
    QFont bold = language_header_->font();
    bold.setBold(true);
    language_header_->setFont(bold);
    col->addWidget(language_header_);

    // The 27 buttons scroll when the window is too low to show them all.
    auto* buttons = new QWidget;
    auto* list = new QVBoxLayout(buttons);
    list->setContentsMargins(2, 0, 2, 0);
    list->setSpacing(1);
    const int flag_height = std::max(16, language_header_->fontMetrics().height());
    const QSize flag(flag_height * 3 / 2, flag_height);
    for (const LanguageInfo& lang : languages()) {
        auto* b = new QToolButton(buttons);
        b->setObjectName(QStringLiteral("language_") + QString::fromStdString(lang.code));
        b->setAutoRaise(true);
        b->setIconSize(flag);
        b->setIcon(flag_icon(lang.code));
        if (b->icon().isNull())
            b->setText(QString::fromStdString(lang.code));
        const int32_t base = lang.base;
        connect(b, &QToolButton::clicked, this, [this, base] { apply_language(base); });
        list->addWidget(b, 0, Qt::AlignHCenter);
        language_buttons_.push_back(b);
    }
    list->addStretch();
    auto* scroll = new QScrollArea(language_column_);
    scroll->setObjectName("language_scroll");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(buttons);
    scroll->setWidgetResizable(true);
    col->addWidget(scroll, 1);
    const int width = std::max(language_header_->sizeHint().width(), buttons->sizeHint().width()) +
                      scroll->verticalScrollBar()->sizeHint().width() + 4;
    language_column_->setFixedWidth(width);
}

void MainWindow::apply_language(int32_t base)
{
    if (!language_by_base(base))
        base = english_base;
    // Each button names its language in that language, whichever is active.
    for (size_t i = 0; i < language_buttons_.size() && i < languages().size(); ++i)
        language_buttons_[i]->setToolTip(QString::fromStdString(lang_text(languages()[i].base, 0)));
    app_.lang_base = base;
    QGuiApplication::setLayoutDirection(right_to_left(base) ? Qt::RightToLeft : Qt::LeftToRight);

    navigation_->setItemText(navigation_->indexOf(drives_panel_), ui_text(app_, 1));
    if (int i = navigation_->indexOf(types_panel_); i >= 0)
        navigation_->setItemText(i, ui_text(app_, 2));
    if (int i = navigation_->indexOf(folders_panel_); i >= 0)
        navigation_->setItemText(i, ui_text(app_, 3));
    drives_caption_->setText(ui_text(app_, 4) + QStringLiteral(" (%1)").arg(drive_list_.drives.size()));
    drives_main_menu_->setTitle(ui_text(app_, 1));

    // The caption in the new language, with administrator mode's suffix
    // while the mode is on.
    saved_caption_ = product_name() + ui_text(app_, 5);
    setWindowTitle(admin_controls_shown_ ? saved_caption_ + ui_text(app_, 61) : saved_caption_);

    VersionInfo version = VersionInfo::for_program();
    const auto file_version = version.find_value("FileVersion");
    version_panel_->setText(ui_text(app_, 6) + QString::fromStdString(file_version ? file_version->value : ""));
    const CustomFilter& f = app_.custom_filter;
    filter_panel_->setText(ui_text(app_, f.name_on || f.date_on || f.size_on ? 7 : 8));
    update_files_panel();

    for (QTreeWidget* tree : {drives_, types_, folders_})
        if (tree->topLevelItemCount() > 0)
            tree->topLevelItem(0)->setText(0, ui_text(app_, 10));
    if (!folder_tree_.nodes.empty())
        folder_tree_.nodes[0].caption = lang_text(base, 10);

    refresh_button_->setText(ui_text(app_, 11));
    refresh_button_->setToolTip(ui_text(app_, 11));
    refresh_action_->setText(ui_text(app_, 11));
    scan_button_->setText(ui_text(app_, scanning() ? 13 : 12));
    deep_search_box_->setText(ui_text(app_, text_deep_search));
    deep_search_box_->setToolTip(ui_text(app_, text_deep_search_hint));
    carve_box_->setText(ui_text(app_, text_carve));
    carve_box_->setToolTip(ui_text(app_, text_carve_hint));
    update_undelete_caption();
    update_wipe_caption();
    filter_button_->setText(ui_text(app_, 18));
    update_button_->setText(ui_text(app_, 19));
    // The top bar's buttons are as wide as their longest caption in this
    // language, so that no caption is cut when the bar is full.
    const auto fit = [this](QPushButton* b, std::initializer_list<int> texts) {
        int widest = 0;
        for (int t : texts)
            widest = std::max(widest, b->fontMetrics().horizontalAdvance(ui_text(app_, t)));
        b->setMinimumWidth(widest + 40);
    };
    fit(scan_button_, {12, 13});
    fit(undelete_button_, {14, 15});
    fit(filter_button_, {18});
    fit(update_button_, {19});

    files_label_->setText(ui_text(app_, 20));
    if (preview_view_)
        set_preview_view_header();
    else
        set_status_view_header();
    target_label_->setText(ui_text(app_, 23));
    browse_button_->setToolTip(ui_text(app_, 23));
    open_label_->setText(QStringLiteral("<a href=\"open\">%1</a>").arg(ui_text(app_, 24).toHtmlEscaped()));
    sort_label_->setText(ui_text(app_, 25));

    for (int n = 26; n <= 32; ++n)
        sort_box_->setItemText(n - 26, ui_text(app_, n));
    sort_box_->setCurrentIndex(0);
    model_->headerDataChanged(Qt::Horizontal, 0, list_column_count - 1);
    // The Status column's texts are drawn in the new language.
    if (model_->rowCount() > 0)
        emit model_->dataChanged(model_->index(0, 0), model_->index(model_->rowCount() - 1, list_column_count - 1));

    stop_button_->setText(ui_text(app_, 33));
    stop_button_->setToolTip(ui_text(app_, 33));

    if (filter_dialog_)
        filter_dialog_->apply_texts(app_);

    select_all_drives_->setText(ui_text(app_, 78));
    unselect_all_drives_->setText(ui_text(app_, 79));
    reverse_drives_->setText(ui_text(app_, 80));
    help_button_->setText(ui_text(app_, 88));
    language_header_->setText(ui_text(app_, 89));
    keep_folders_->setText(ui_text(app_, 90));
    undelete_selected_->setText(ui_text(app_, 81));
    wipe_selected_->setText(ui_text(app_, 82));
    select_all_files_->setText(ui_text(app_, 83));
    unselect_all_files_->setText(ui_text(app_, 84));
    reverse_files_->setText(ui_text(app_, 85));
    update_total_label();
    clean_button_->setText(ui_text(app_, 113));
    clean_action_->setText(ui_text(app_, 113) + QStringLiteral("…"));
    if (clean_window_)
        clean_window_->apply_texts();

    store_language(*settings_, base);
}

// ---- start-up and the settings ----

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!started_up_) {
        started_up_ = true;
        start_up();
    }
}

void MainWindow::start_up()
{
    documents_folder_ = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents_folder_.isEmpty())
        documents_folder_ = QDir::homePath();
    QStringList problems;
    if (settings_->key_exists(settings_key)) {
        const StartupSettings s = read_startup_settings(*settings_, documents_folder_.toStdString());
        if (!s.error.empty())
            problems << QStringLiteral(" ") + QString::fromStdString(s.error) + QStringLiteral("; its default is used");
        target_->setText(QString::fromStdString(s.path));
        if (s.keep_folders)
            keep_folders_->setChecked(true);
        deep_search_box_->setChecked(s.deep_search);
        carve_box_->setChecked(s.carve);
        apply_language(s.language);
        // After the language, so that the caption carries the mode's suffix
        // and the next Ctrl+A switches the mode off.
        if (s.admin_mode)
            toggle_admin_mode();
    } else {
        apply_language(english_base);
        target_->setText(documents_folder_);
    }
    // The start line comes first in the log, before anything the drive
    // list reported while the window was being built.
    const QLocale locale;
    const QDateTime now = QDateTime::currentDateTime();
    const QString line = ui_text(app_, 42) + locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                         locale.toString(now.time(), QLocale::LongFormat);
    QTextCursor start(log_->document());
    start.movePosition(QTextCursor::Start);
    start.insertText(log_->document()->isEmpty() ? line : line + QLatin1Char('\n'));
    for (const QString& p : problems)
        host_->log_line(p);

    // Saved as the user changes them.
    connect(target_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text != documents_folder_)
            write_str_setting(*settings_, settings_key, setting_path, text.toStdString());
    });
    connect(keep_folders_, &QCheckBox::clicked, this,
            [this](bool on) { write_int_setting(*settings_, settings_key, setting_kfs, on ? 1 : 0); });
    connect(deep_search_box_, &QCheckBox::clicked, this,
            [this](bool on) { write_int_setting(*settings_, settings_key, setting_deep_search, on ? 1 : 0); });
    connect(carve_box_, &QCheckBox::clicked, this,
            [this](bool on) { write_int_setting(*settings_, settings_key, setting_carve, on ? 1 : 0); });
}

// ---- administrator mode ----

void MainWindow::set_admin_controls_visible(bool visible)
{
    admin_controls_shown_ = visible;
    for (QAction* a : {admin_separator_list_, read_mft_, wipe_selected_, admin_separator_list_end_,
                       admin_separator_drives_, read_first_sector_})
        a->setVisible(visible);
    wipe_button_->setVisible(visible);
    clean_button_->setVisible(visible);
}

void MainWindow::toggle_admin_mode()
{
    const bool on = !admin_controls_shown_;
    if (saved_caption_.isEmpty())
        saved_caption_ = windowTitle();
    setWindowTitle(on ? saved_caption_ + ui_text(app_, 61) : saved_caption_);
    set_admin_controls_visible(on);
    write_int_setting(*settings_, settings_key, setting_admin_mode, on ? 1 : 0);
}

// ---- commands that open something ----

void MainWindow::open_help()
{
    const QString page = help_page_path();
    QDesktopServices::openUrl(page.isEmpty() ? online_help_url() : QUrl::fromLocalFile(page));
}

} // namespace fw::ui
