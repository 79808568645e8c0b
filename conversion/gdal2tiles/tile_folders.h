#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace morvelan {

// A folder entry read as a number, with its name.
struct NumberedEntry {
    qint64 number;
    QString name;
};

// A name made only of ASCII decimal digits ("07" is 7), or nothing. Throws
// ConversionError when the digits do not fit in 64 bits.
std::optional<qint64> digit_name_number(const QString& name);

// A tile's row from its stem ("12" from "12.png"): an optional sign and decimal digits.
// Throws ConversionError naming the file otherwise.
qint64 tile_row_number(const QString& file_name);

// The sub-folders of `folder` whose names are made only of digits, in ascending order
// of their numbers; equal numbers keep the order of the folder listing.
std::vector<NumberedEntry> numbered_subfolders(const QString& folder);

// The "*.png" entries of a column folder, in ascending order of their row numbers.
// Every stem is read before any is returned.
std::vector<NumberedEntry> png_rows(const QString& column_folder);

// Every entry, file or folder, at any depth below `folder` whose name matches "*.png"
// (letter case ignored on Windows only).
qint64 count_png_entries(const QString& folder);

} // namespace morvelan
