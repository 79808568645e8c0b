#pragma once

#include <QPointer>
#include <QString>
#include <functional>

class QAbstractButton;
class QLabel;
class QLineEdit;

namespace morvelan {

// Reads a whole number from a form value's text: an integer text gives that integer;
// any other numeric text is read as a decimal number truncated toward zero ("12.63"
// gives 12); anything else throws a Failure whose message names the text.
int read_whole_number(const QString& text);

// A text value bound to an entry (edits show in the value at once) or shown by a label;
// setting the value updates the widget.
class TextValue {
public:
    explicit TextValue(QString initial = {}) : value_(std::move(initial)) {}
    QString get() const;
    void set(const QString& value);
    void bind(QLineEdit* entry);
    void bind(QLabel* label);
    // An entry that holds a path: the value is the path cleaned (see cleaned_path).
    void bind_path(QLineEdit* entry);

private:
    QString value_;
    bool paths_ = false;
    QPointer<QLineEdit> entry_;
    QPointer<QLabel> label_;
};

// A whole-number value whose stored form is text (a slider's fractional position, or
// whatever the spin box's field holds); reading it applies read_whole_number.
class WholeNumberValue {
public:
    explicit WholeNumberValue(int initial) : text_(QString::number(initial)) {}
    int get() const { return read_whole_number(text()); }
    QString text() const;
    // Moves the bound widget to `value`.
    void set(int value);
    // `read` gives the widget's stored text; `write` moves the widget to a whole number.
    void bind(std::function<QString()> read, std::function<void(int)> write);

private:
    QString text_;
    std::function<QString()> read_;
    std::function<void(int)> write_;
};

// A yes/no value bound to a checkbox.
class FlagValue {
public:
    explicit FlagValue(bool initial) : value_(initial) {}
    bool get() const;
    void set(bool value);
    void bind(QAbstractButton* checkbox);

private:
    bool value_;
    QPointer<QAbstractButton> checkbox_;
};

} // namespace morvelan
