/*
 * Builds the proportional and fixed-width fonts from ordered family lists: Qt tries the families
 * in turn, then uses the style hint to choose a substitute.
 */
#include "ui/ui_fonts.h"


namespace morvelan {

QFont ui_font(int points, bool bold) {
    QFont font;
    font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    // Points rather than pixels, so the size follows the screen's DPI.
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

QFont mono_font(int points) {
    QFont font;
    font.setFamilies({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono")});
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPointSize(points);
    return font;
}

} // namespace morvelan
