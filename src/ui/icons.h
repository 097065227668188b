// The pictures of the trees: icon-theme icons where the freedesktop naming
// has one, pictures drawn here otherwise (a deleted folder) or when the
// theme lacks the icon.
#pragma once
#include <QIcon>
#include <cstdint>

namespace fw::ui {

enum class TreeIcon { computer, drive, folder, deleted_folder, types };

QIcon tree_icon(TreeIcon which);
// The picture of file-type group `type_id`.
QIcon type_icon(uint16_t type_id);

} // namespace fw::ui
