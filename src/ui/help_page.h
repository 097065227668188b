// The help page shipped with the program: an HTML file installed under the
// data folder, and copied into the build folder so that a program started
// from there finds it too.
#pragma once
#include <QString>
#include <QUrl>

namespace fw::ui {

// The help page that belongs to a program in `program_dir`: the installed
// one (…/share/fennowick/help/index.html beside the program's bin folder),
// else the build folder's copy (help/index.html beside the program); empty
// when neither exists. `program_dir` defaults to the running program's.
QString help_page_path();
QString help_page_path(const QString& program_dir);

// What the Help button opens: the help page as a local file, or the online
// help when no page is installed.
QUrl help_url();

} // namespace fw::ui
