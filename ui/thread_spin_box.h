#pragma once

#include <QAbstractSpinBox>
#include <QLineEdit>

namespace morvelan {

// A spin box whose value is its text: whatever the user types stays as typed (the
// reader decides whether it is a number), a starting text above the range is shown as
// it is, and the arrows step by one and stop at the ends.
class ThreadSpinBox : public QAbstractSpinBox {
public:
    ThreadSpinBox(int minimum, int maximum, QWidget* parent = nullptr);
    int minimum() const { return minimum_; }
    int maximum() const { return maximum_; }
    void stepBy(int steps) override;
    void set_text(const QString& text);
    // The field the user types in.
    QLineEdit* field() const { return lineEdit(); }

protected:
    StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }
    QValidator::State validate(QString&, int&) const override { return QValidator::Acceptable; }
    void fixup(QString&) const override {}

private:
    int minimum_;
    int maximum_;
};

} // namespace morvelan
