// The main window's bottom pane: the status log, or the preview of the file
// selected in the list.
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTableView>

#include "ui/file_list_model.h"
#include "operations/preview_read.h"
#include "ui/gui_host.h"
#include "ui/preview_pane.h"
#include "ui/main_window.h"
#include "ui/ui_text.h"

namespace fw::ui {

void MainWindow::show_status_view()
{
    preview_view_ = false;
    set_status_view_header();
    preview_->hide();
    log_->show();
}

void MainWindow::show_preview_view()
{
    if (!list_->selectionModel()->hasSelection()) {
        host_->log_line(ui_text(app_, 56));
        QMessageBox::information(this, windowTitle(), ui_text(app_, 56).trimmed());
        return;
    }
    preview_selected_row();
}

void MainWindow::preview_selected_row()
{
    const QModelIndexList rows = list_->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    preview_view_ = true;
    set_preview_view_header();
    log_->hide();
    preview_->show();
    const int32_t record = app_.visible_rows[rows.front().row()];
    const FoundFile& file = app_.found.files[record];
    // Read and decoded on the pane's own thread from a copy of the record
    // and its drive; a newer selection drops this one.
    preview_->load(make_preview_read(app_.found, file, app_.reader_sizes), QString::fromStdString(file.name),
                   QStringLiteral("<p align=\"center\">") + ui_text(app_, 76).toHtmlEscaped() + QStringLiteral("</p>"));
}

} // namespace fw::ui
