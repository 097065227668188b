#include "ui/gui_host.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QThread>
#include <algorithm>

#include "model/messages.h"

namespace fw::ui {

GuiHost::GuiHost(QWidget* owner, QPlainTextEdit* log, QLabel* counter, QProgressBar* progress,
                 std::function<int32_t()> language)
    : QObject(nullptr), owner_(owner), log_(log), counter_(counter), progress_(progress),
      language_(std::move(language))
{
    since_events_.start();
}

bool GuiHost::on_window_thread() const { return QThread::currentThread() == thread(); }

void GuiHost::report(const Event& event)
{
    {
        std::lock_guard lock(mutex_);
        queued_.push_back(event);
    }
    show_soon();
}

void GuiHost::set_found_count(int64_t count)
{
    found_count_.store(count);
    show_soon();
}

void GuiHost::set_progress(int64_t position)
{
    progress_position_.store(position);
    show_soon();
}

void GuiHost::set_progress_max(int64_t maximum) { progress_maximum_.store(maximum > 0 ? maximum : 100); }

void GuiHost::show_soon()
{
    if (on_window_thread())
        deliver();
    else
        ask_for_delivery();
}

// One queued call at a time: a scan of a million files reports its count a
// million times, and the window needs only the latest value.
void GuiHost::ask_for_delivery()
{
    if (delivery_asked_.exchange(true))
        return;
    QMetaObject::invokeMethod(this, [this] { deliver(); }, Qt::QueuedConnection);
}

void GuiHost::deliver()
{
    delivery_asked_.store(false);
    {
        std::lock_guard lock(mutex_);
        for (Event& e : queued_)
            taken_.push_back(std::move(e));
        queued_.clear();
    }
    const int64_t count = found_count_.exchange(-1);
    if (count >= 0 && counter_)
        counter_->setText(QString::fromStdString(found_count_text(count, language_())));
    const int64_t position = progress_position_.exchange(-1);
    if (position >= 0) {
        const int64_t maximum = progress_maximum_.load();
        const int64_t permille = position >= maximum ? 1000 : position * 1000 / maximum;
        progress_->setValue(static_cast<int>(std::clamp<int64_t>(permille, 0, 1000)));
    }
    if (delivering_)
        return;
    delivering_ = true;
    while (!taken_.empty()) {
        Event e = std::move(taken_.front());
        taken_.pop_front();
        show_event(e);
    }
    delivering_ = false;
}

void GuiHost::show_event(const Event& event)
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

void GuiHost::log_line(const QString& text) { log_->appendPlainText(text); }

void GuiHost::process_events()
{
    if (!on_window_thread()) {
        if (worker_poll_hook_)
            worker_poll_hook_();
        return;
    }
    // Recovering a million records must not cost a million event loops.
    if (since_events_.elapsed() < 30)
        return;
    since_events_.restart();
    QCoreApplication::processEvents();
}

} // namespace fw::ui
