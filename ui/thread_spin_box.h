#pragma once

#include <QAbstractSpinBox>
#include <QLineEdit>

namespace morvelan {

// A spin box whose value is its text: a starting text above the range is shown as it
// is, and the arrows step by one and stop at the ends. Only digits can be typed; a
// count outside the range (0, 64 on a machine of 16 processors) or an empty field goes
// back, when the field is left, to the count it held before.
class ThreadSpinBox : public QAbstractSpinBox {
public:
    ThreadSpinBox(int minimum, int maximum, QWidget* parent = nullptr);
    int minimum() const { return minimum_; }
    int maximum() const { return maximum_; }
    // The largest count a conversion takes: the range's end, or the default 4, which
    // shows even above a smaller machine's range.
    int highest_count() const;
    void stepBy(int steps) override;
    void set_text(const QString& text);
    // The field the user types in.
    QLineEdit* field() const { return lineEdit(); }
    // A count from the minimum to highest_count().
    bool holds_count(const QString& text) const;

protected:
    StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }
    QValidator::State validate(QString& text, int&) const override;
    void fixup(QString&) const override {}
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int minimum_;
    int maximum_;
    QString last_count_; // the count before the pilot's edit
};

} // namespace morvelan
