/*
 * Updates the label and emits `shown`, skipping a text already displayed.
 */
#include "ui/progress_label.h"

namespace morvelan {

void ProgressLabel::show_text(const QString& text) {
    if (text == this->text())
        return;
    setText(text);
    emit shown(text);
}

} // namespace morvelan
