#include "ui/thread_spin_box.h"

#include "ui/form_values.h"

#include <QLineEdit>
#include <algorithm>

namespace morvelan {

ThreadSpinBox::ThreadSpinBox(int minimum, int maximum, QWidget* parent)
    : QAbstractSpinBox(parent), minimum_(minimum), maximum_(maximum) {
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    setAccelerated(false);
}

void ThreadSpinBox::stepBy(int steps) {
    // A text that is not a number steps from the lower end.
    long long value = minimum_;
    try {
        value = read_whole_number(text());
    } catch (const std::exception&) {
        value = minimum_;
    }
    value = std::clamp<long long>(value + steps, minimum_, maximum_);
    set_text(QString::number(value));
}

void ThreadSpinBox::set_text(const QString& text) { lineEdit()->setText(text); }

} // namespace morvelan
