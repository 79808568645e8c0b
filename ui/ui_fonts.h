#pragma once

#include <QFont>
#include <QStringList>

namespace morvelan {

// "Segoe UI" where Windows has it; elsewhere Liberation Sans, which has Arial's metrics
// and so keeps the form's proportions close to the Windows ones.
QFont ui_font(int points, bool bold = false);

// "Consolas" where Windows has it; elsewhere DejaVu Sans Mono.
QFont mono_font(int points);

} // namespace morvelan
