/*
 * Holds the form's values, which work with or without a widget. Binding pushes the stored value
 * into the widget; an entry or checkbox is then read directly for as long as it exists. Numbers
 * stay text until they are read, when a strict integer parse is tried before a decimal one.
 */
#include "ui/form_values.h"

#include "conversion/common/failures.h"
#include "conversion/common/file_names.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace morvelan {
namespace {

std::optional<long long> as_integer(const std::string& s) {
    const char* first = s.data();
    const char* last = s.data() + s.size();
    // std::from_chars accepts a minus sign but no plus, so the plus is skipped by hand.
    if (first != last && *first == '+')
        ++first;
    long long value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    // The whole text must be consumed: "12a", "12.6" and an empty text give no integer.
    if (error != std::errc() || end != last || first == last)
        return std::nullopt;
    return value;
}

std::optional<double> as_decimal(const std::string& s) {
    const char* first = s.data();
    const char* last = s.data() + s.size();
    if (first != last && *first == '+')
        ++first;
    double value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    // std::from_chars also reads "inf" and "nan", which the finite test refuses.
    if (error != std::errc() || end != last || first == last || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

int read_whole_number(const QString& text) {
    const std::string s = text.trimmed().toStdString();
    // An integer that fits long long but not int, such as 3000000000, goes straight to the throw.
    if (auto integer = as_integer(s)) {
        if (*integer >= std::numeric_limits<int>::min() && *integer <= std::numeric_limits<int>::max())
            return static_cast<int>(*integer);
    } else if (auto decimal = as_decimal(s)) {
        // The range is tested after truncation, so "2147483647.9" still gives 2147483647, and the
        // cast never overflows.
        const double truncated = std::trunc(*decimal);
        if (truncated >= std::numeric_limits<int>::min() && truncated <= std::numeric_limits<int>::max())
            return static_cast<int>(truncated);
    }
    throw Failure(QStringLiteral("Nombre entier attendu, reçu « %1 ».").arg(text));
}

// Typing does not update value_; once the entry is destroyed, the last value set in code is
// returned.
QString TextValue::get() const {
    const QString text = entry_ ? entry_->text() : value_;
    return paths_ ? source_list_text(source_list(text)) : text;
}

void TextValue::bind_path(QLineEdit* entry) {
    paths_ = true;
    bind(entry);
    // What the pilot pasted is shown as it is read once the field is left.
    QObject::connect(entry, &QLineEdit::editingFinished, entry, [entry] {
        // The field is rewritten only when the text differs, since setText moves the cursor and
        // drops the undo history.
        const QString path = source_list_text(source_list(entry->text()));
        if (path != entry->text())
            entry->setText(path);
    });
}

void TextValue::set(const QString& value) {
    value_ = value;
    if (entry_)
        entry_->setText(value);
    if (label_)
        label_->setText(value);
}

void TextValue::bind(QLineEdit* entry) {
    entry_ = entry;
    entry->setText(value_);
}

void TextValue::bind(QLabel* label) {
    label_ = label;
    label->setText(value_);
}

QString WholeNumberValue::text() const { return read_ ? read_() : text_; }

void WholeNumberValue::set(int value) {
    text_ = QString::number(value);
    if (write_)
        write_(value);
}

// Unlike the QPointer bindings, these functions are called without checking that a widget still
// exists, so whatever they capture must outlive their use.
void WholeNumberValue::bind(std::function<QString()> read, std::function<void(int)> write) {
    read_ = std::move(read);
    write_ = std::move(write);
    if (write_)
        write_(read_whole_number(text_));
}

bool FlagValue::get() const { return checkbox_ ? checkbox_->isChecked() : value_; }

void FlagValue::set(bool value) {
    value_ = value;
    if (checkbox_)
        checkbox_->setChecked(value);
}

void FlagValue::bind(QAbstractButton* checkbox) {
    checkbox_ = checkbox;
    checkbox->setChecked(value_);
}

} // namespace morvelan
