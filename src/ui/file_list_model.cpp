#include "ui/file_list_model.h"

#include <QLocale>

#include "model/lang_text.h"

namespace fw::ui {

FileListModel::FileListModel(AppState& app, QObject* parent) : QAbstractTableModel(parent), app_(app)
{
    const QLocale locale;
    style_.time_separator = locale.timeFormat(QLocale::ShortFormat).contains('.') ? "." : ":";
    const QString decimal = locale.decimalPoint();
    style_.decimal_separator = decimal.size() == 1 && decimal[0].unicode() < 0x80 ? decimal[0].toLatin1() : '.';
}

int FileListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(app_.visible_rows.size());
}

int FileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : list_column_count; }

QVariant FileListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(list_cell(app_, index.row(), index.column(), style_));
    case Qt::CheckStateRole:
        if (index.column() == 0) {
            const FoundFile* f = record_of_row(app_, index.row());
            return f && f->checked ? Qt::Checked : Qt::Unchecked;
        }
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == 3)
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    default:
        return {};
    }
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section >= list_column_count - 1)
        return {};
    return QString::fromStdString(lang_text(app_.lang_base, 27 + section));
}

// Check marks change through the window's click handler, which applies the
// list's own click rules (Shift ranges, the anchor); the view itself never
// sets them.
Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    f &= ~Qt::ItemIsEditable;
    return f;
}

void FileListModel::check_marks_changed(int first, int last)
{
    if (first > last || last < 0)
        return;
    emit dataChanged(index(first, 0), index(last, 0), {Qt::CheckStateRole});
}

void FileListModel::all_check_marks_changed() { check_marks_changed(0, rowCount() - 1); }

void FileListModel::begin_reordering_rows() { emit layoutAboutToBeChanged(); }

void FileListModel::end_reordering_rows() { emit layoutChanged(); }

void FileListModel::begin_replacing_rows() { beginResetModel(); }

void FileListModel::end_replacing_rows() { endResetModel(); }

} // namespace fw::ui
