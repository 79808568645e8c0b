#pragma once

#include <QLabel>

namespace morvelan {

// The line under the progress bar: the running conversion's phase, per cent and time
// left; empty while idle. It says each text it comes to show, so that what the pilot
// read can be followed as it changes rather than by looking at it now and then.
class ProgressLabel : public QLabel {
    Q_OBJECT

  public:
    using QLabel::QLabel;
    // Shows the text; a text other than the one shown is also said by `shown`.
    void show_text(const QString& text);

  signals:
    void shown(const QString& text);
};

} // namespace morvelan
