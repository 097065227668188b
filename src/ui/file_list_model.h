// The file list: one table model over the visible rows of the application
// state. It holds nothing of its own; each cell is drawn from the record a
// row shows, and every change tells the view only what it touched.
#pragma once
#include <QAbstractTableModel>

#include "model/app_state.h"
#include "model/file_list.h"

namespace fw::ui {

class FileListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit FileListModel(AppState& app, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The check marks of rows first..last changed.
    void check_marks_changed(int first, int last);
    void all_check_marks_changed();
    // Around a sort of the kept view: the same rows in a new order.
    void begin_reordering_rows();
    void end_reordering_rows();
    // Around a new set of rows (a scan, another view, another filter): called
    // before the visible rows or the found set they point into change.
    void begin_replacing_rows();
    void end_replacing_rows();

private:
    AppState& app_;
    ListTextStyle style_;
};

} // namespace fw::ui
