// The file list: one table model over the visible rows of the application
// state; the texts come from the core's list logic.
#pragma once
#include <QAbstractTableModel>

#include "model/app_state.h"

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

    // The visible rows or their texts changed.
    void reset_rows();

private:
    AppState& app_;
};

} // namespace fw::ui
