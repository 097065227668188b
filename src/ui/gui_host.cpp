#include "ui/gui_host.h"

#include <QCoreApplication>
#include <algorithm>
#include <QMessageBox>

#include "model/messages.h"

namespace fw::ui {

GuiHost::GuiHost(QWidget* owner, QPlainTextEdit* log, QLabel* counter, QProgressBar* progress,
                 std::function<int32_t()> language)
    : owner_(owner), log_(log), counter_(counter), progress_(progress), language_(std::move(language))
{
    since_events_.start();
}

void GuiHost::report(const Event& event)
{
    QString text = QString::fromStdString(message_text(event, language_()));
    if (message_in_box(event.id)) {
        if (message_kind(event.id) == msg_error)
            QMessageBox::critical(owner_, QStringLiteral("Fennowick"), text.trimmed());
        else
            QMessageBox::information(owner_, QStringLiteral("Fennowick"), text.trimmed());
    }
    log_->appendPlainText(text);
}

void GuiHost::log_line(const std::string& text) { log_->appendPlainText(QString::fromStdString(text)); }

void GuiHost::set_found_count(int64_t count)
{
    counter_->setText(QString::fromStdString(found_count_text(count, language_())));
}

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
