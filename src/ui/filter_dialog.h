// The filter dialog: file name, date range, size bound and the two hide
// options. It is made once and keeps its controls between openings; Set
// hands their state to the window, Cancel and the close box change nothing.
#pragma once
#include <QDialog>

#include "model/app_state.h"
#include "model/filter_state.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QSpinBox;

namespace fw::ui {

class FilterDialog : public QDialog {
    Q_OBJECT
public:
    FilterDialog(const AppState& app, QWidget* parent);

    // The controls as the user left them.
    FilterDialogState dialog_state() const;
    // Puts the texts of the app's language in place; the two lists go back
    // to their first item.
    void apply_texts(const AppState& app);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void update_enabling();

    QCheckBox* name_check_ = nullptr;
    QLineEdit* name_edit_ = nullptr;
    QCheckBox* date_check_ = nullptr;
    QComboBox* date_kind_ = nullptr;
    QDateEdit* from_date_ = nullptr;
    QDateEdit* to_date_ = nullptr;
    QCheckBox* size_check_ = nullptr;
    QComboBox* size_kind_ = nullptr;
    QSpinBox* size_value_ = nullptr;
    QCheckBox* hide_overwritten_ = nullptr;
    QCheckBox* hide_temporary_ = nullptr;
    QLabel* from_label_ = nullptr;
    QLabel* to_label_ = nullptr;
    QPushButton* set_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
};

} // namespace fw::ui
