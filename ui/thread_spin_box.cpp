/*
 * Keeps a thread count as the field's text, with last_count_ as the fallback. Gaining focus
 * records a valid text, typing passes through validate, and losing focus puts the record back if
 * holds_count refuses what was typed. The arrows go through stepBy to set_text, which also updates
 * the record.
 */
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

// A maximum of 2 gives 4, while a maximum of 16 stays 16.
int ThreadSpinBox::highest_count() const { return std::max(maximum_, 4); }

bool ThreadSpinBox::holds_count(const QString& text) const {
    bool ok = false;
    const int count = text.toInt(&ok);
    return ok && !text.startsWith(u'+') && !text.startsWith(u'-') && count >= minimum_ && count <= highest_count();
}

QValidator::State ThreadSpinBox::validate(QString& text, int&) const {
    for (const QChar c : text) {
        if (!c.isDigit() || c.unicode() > 127)
            return QValidator::Invalid;
    }
    // A number out of range is Intermediate, not Invalid, so the field can be empty or hold 0
    // midway through an edit.
    return holds_count(text) ? QValidator::Acceptable : QValidator::Intermediate;
}

void ThreadSpinBox::focusInEvent(QFocusEvent* event) {
    if (holds_count(text()))
        last_count_ = text();
    QAbstractSpinBox::focusInEvent(event);
}

void ThreadSpinBox::focusOutEvent(QFocusEvent* event) {
    // A count the pilot has not finished (empty, 0, past the range) is not left behind.
    if (!holds_count(text()) && !last_count_.isEmpty() && text() != last_count_)
        set_text(last_count_);
    QAbstractSpinBox::focusOutEvent(event);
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

void ThreadSpinBox::set_text(const QString& text) {
    lineEdit()->setText(text);
    // The first text is recorded even when out of range, so focusOutEvent has something to go back
    // to.
    if (holds_count(text) || last_count_.isEmpty())
        last_count_ = text;
}

} // namespace morvelan
