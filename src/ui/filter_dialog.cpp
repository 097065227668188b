#include "ui/filter_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "ui/ui_text.h"

namespace fw::ui {

namespace {

double day_count(const QDate& d) { return day_count_of(d.year(), static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day())); }

} // namespace

FilterDialog::FilterDialog(const AppState& app, QWidget* parent) : QDialog(parent)
{
    setObjectName("filter_dialog");
    setModal(true);
    auto* col = new QVBoxLayout(this);

    name_check_ = new QCheckBox(this);
    name_check_->setObjectName("name_check");
    name_edit_ = new QLineEdit(this);
    name_edit_->setObjectName("name_edit");
    name_edit_->setMaxLength(255);
    col->addWidget(name_check_);
    col->addWidget(name_edit_);

    date_check_ = new QCheckBox(this);
    date_check_->setObjectName("date_check");
    date_kind_ = new QComboBox(this);
    date_kind_->setObjectName("date_kind_box");
    date_kind_->addItems({QString(), QString()});
    const QDate start(2007, 6, 26);
    from_date_ = new QDateEdit(start, this);
    from_date_->setObjectName("from_date");
    to_date_ = new QDateEdit(start, this);
    to_date_->setObjectName("to_date");
    for (QDateEdit* e : {from_date_, to_date_}) {
        e->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        e->setCalendarPopup(true);
    }
    auto* dates = new QHBoxLayout;
    dates->addWidget(date_kind_);
    from_label_ = new QLabel(this);
    auto* from_label = from_label_;
    from_label->setObjectName("from_label");
    from_label->setBuddy(from_date_);
    to_label_ = new QLabel(this);
    auto* to_label = to_label_;
    to_label->setObjectName("to_label");
    to_label->setBuddy(to_date_);
    dates->addWidget(from_label);
    dates->addWidget(from_date_);
    dates->addWidget(to_label);
    dates->addWidget(to_date_);
    col->addWidget(date_check_);
    col->addLayout(dates);

    size_check_ = new QCheckBox(this);
    size_check_->setObjectName("size_check");
    size_kind_ = new QComboBox(this);
    size_kind_->setObjectName("size_kind_box");
    size_kind_->addItems({QString(), QString()});
    size_value_ = new QSpinBox(this);
    size_value_->setObjectName("size_value");
    // At most six characters.
    size_value_->setRange(-99999, 999999);
    size_value_->setValue(0);
    size_value_->setSingleStep(100);
    auto* kb = new QLabel(QStringLiteral("Kb"), this);
    kb->setObjectName("size_unit_label");
    auto* sizes = new QHBoxLayout;
    sizes->addWidget(size_kind_);
    sizes->addWidget(size_value_, 1);
    sizes->addWidget(kb);
    col->addWidget(size_check_);
    col->addLayout(sizes);

    hide_overwritten_ = new QCheckBox(this);
    hide_overwritten_->setObjectName("hide_overwritten_check");
    hide_temporary_ = new QCheckBox(this);
    hide_temporary_->setObjectName("hide_temporary_check");
    col->addSpacing(6);
    col->addWidget(hide_overwritten_);
    col->addWidget(hide_temporary_);
    col->addStretch();

    auto* buttons = new QHBoxLayout;
    set_button_ = new QPushButton(this);
    auto* set = set_button_;
    set->setObjectName("set_filter_button");
    set->setDefault(true);
    cancel_button_ = new QPushButton(this);
    auto* cancel = cancel_button_;
    cancel->setObjectName("cancel_filter_button");
    buttons->addStretch();
    buttons->addWidget(set);
    buttons->addWidget(cancel);
    col->addLayout(buttons);

    connect(set, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    for (QCheckBox* box : {name_check_, date_check_, size_check_})
        connect(box, &QCheckBox::toggled, this, &FilterDialog::update_enabling);
    update_enabling();
    apply_texts(app);
}

void FilterDialog::apply_texts(const AppState& app)
{
    setWindowTitle(QStringLiteral("Fennowick") + ui_text(app, 62));
    name_check_->setText(ui_text(app, 63));
    date_check_->setText(ui_text(app, 64));
    from_label_->setText(ui_text(app, 65));
    to_label_->setText(ui_text(app, 66));
    date_kind_->setItemText(0, ui_text(app, 67));
    date_kind_->setItemText(1, ui_text(app, 68));
    date_kind_->setCurrentIndex(0);
    size_check_->setText(ui_text(app, 69));
    size_kind_->setItemText(0, ui_text(app, 70));
    size_kind_->setItemText(1, ui_text(app, 71));
    size_kind_->setCurrentIndex(0);
    set_button_->setText(ui_text(app, 86));
    cancel_button_->setText(ui_text(app, 87));
    hide_overwritten_->setText(ui_text(app, 114));
    hide_temporary_->setText(ui_text(app, 115));
    // Texts of another language may need more room.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setFixedSize(sizeHint().expandedTo(QSize(400, 0)));
}

void FilterDialog::update_enabling()
{
    name_edit_->setEnabled(name_check_->isChecked());
    for (QWidget* w : std::initializer_list<QWidget*>{date_kind_, from_date_, to_date_})
        w->setEnabled(date_check_->isChecked());
    size_kind_->setEnabled(size_check_->isChecked());
    size_value_->setEnabled(size_check_->isChecked());
}

// Placed at the same offset from the main window each time it opens.
void FilterDialog::showEvent(QShowEvent* event)
{
    if (parentWidget())
        move(parentWidget()->geometry().topLeft() + QPoint(400, 130));
    QDialog::showEvent(event);
}

FilterDialogState FilterDialog::dialog_state() const
{
    FilterDialogState s;
    s.name_checked = name_check_->isChecked();
    s.name_text = name_edit_->text().toStdString();
    s.date_checked = date_check_->isChecked();
    s.date_item = date_kind_->currentIndex();
    s.from_date = day_count(from_date_->date());
    s.to_date = day_count(to_date_->date());
    s.size_checked = size_check_->isChecked();
    s.size_item = size_kind_->currentIndex();
    s.size_value = size_value_->value();
    s.overwritten_checked = hide_overwritten_->isChecked();
    s.temporary_checked = hide_temporary_->isChecked();
    return s;
}

} // namespace fw::ui
