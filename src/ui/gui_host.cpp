#include "ui/gui_host.h"

#include <QCoreApplication>
#include <algorithm>
#include <QMessageBox>

namespace fw::ui {

GuiHost::GuiHost(QWidget* owner, QPlainTextEdit* log, QLabel* counter, QProgressBar* progress)
    : owner_(owner), log_(log), counter_(counter), progress_(progress)
{
    since_events_.start();
}

void GuiHost::out_text(const std::string& msg, int kind, bool show)
{
    QString text = QString::fromStdString(msg);
    if (show) {
        if (kind == msg_error)
            QMessageBox::critical(owner_, QStringLiteral("Fennowick"), text.trimmed());
        else
            QMessageBox::information(owner_, QStringLiteral("Fennowick"), text.trimmed());
    }
    log_->appendPlainText(text);
}

void GuiHost::set_file_counter(const std::string& text) { counter_->setText(QString::fromStdString(text)); }

void GuiHost::set_progress(int64_t position)
{
    int v = maximum_ > 0 ? static_cast<int>(position * 1000 / maximum_) : 0;
    progress_->setValue(std::clamp(v, 0, 1000));
}

void GuiHost::set_progress_max(int64_t maximum) { maximum_ = maximum > 0 ? maximum : 100; }

void GuiHost::process_events()
{
    // Scanning a million records must not cost a million event loops.
    if (since_events_.elapsed() < 30)
        return;
    since_events_.restart();
    QCoreApplication::processEvents();
}

} // namespace fw::ui
