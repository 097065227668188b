// The window's texts: text n of the active language, as a QString.
#pragma once
#include <QString>

#include "model/app_state.h"
#include "model/lang_text.h"

namespace fw::ui {

inline QString ui_text(const AppState& app, int n) { return QString::fromStdString(lang_text(app.lang_base, n)); }

} // namespace fw::ui
