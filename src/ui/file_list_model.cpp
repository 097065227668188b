#include "ui/file_list_model.h"

#include "model/file_list.h"
#include "model/lang_text.h"

namespace fw::ui {

FileListModel::FileListModel(AppState& app, QObject* parent) : QAbstractTableModel(parent), app_(app) {}

int FileListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(app_.visible_rows.size());
}

int FileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 6; }

QVariant FileListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromStdString(list_cell(app_, index.row(), index.column()));
    if (role == Qt::CheckStateRole && index.column() == 0) {
        const FoundFile* f = record_of_row(app_, index.row());
        return f && f->checked ? Qt::Checked : Qt::Unchecked;
    }
    if (role == Qt::TextAlignmentRole && index.column() == 3)
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return QString::fromStdString(lang_text(app_.lang_base, 27 + section));
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.column() == 0)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

void FileListModel::reset_rows()
{
    beginResetModel();
    endResetModel();
}

} // namespace fw::ui
