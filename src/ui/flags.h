// The flags of the language buttons: one drawing per language, compiled into
// the program, drawn afresh at whatever size an icon is asked for.
#pragma once
#include <QIcon>
#include <string>

namespace fw::ui {

// The flag of the language with this code ("de", "zh_TW", the codes of
// languages()); a null icon for a code that names no language with a flag.
// The drawing fills the size it is given when that is near its own 3:2 shape
// (a 26 × 18 button), and keeps its shape, centred, otherwise.
QIcon flag_icon(const std::string& code);

} // namespace fw::ui
