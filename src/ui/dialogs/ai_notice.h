#pragma once

#include <functional>

class QMessageBox;
class QWidget;

namespace dialogs {

// Shows the first-run notice about AI translation as an information box over
// `parent` without blocking; `on_closed` runs once when the operator closes
// it (the application then saves `ai_notice_shown`). UI thread.
QMessageBox* show_ai_notice(QWidget* parent, std::function<void()> on_closed);

} // namespace dialogs
