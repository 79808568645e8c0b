/*
 * Reads folders of tiles whose names are numbers and returns their entries in order of those
 * numbers. Sub-folders with other names are passed over, while a PNG whose stem is not a number
 * ends the reading with a ConversionError. Folders are listed unsorted and then ordered by value,
 * so 9 comes before 10, which a sort by name would reverse.
 */
#include "conversion/gdal2tiles/tile_folders.h"

#include "conversion/common/failures.h"

#include <QDir>
#include <QDirIterator>
#include <algorithm>
#include <charconv>
#include <string>

namespace morvelan {
namespace {

#ifdef _WIN32
constexpr QDir::Filters name_case = QDir::NoFilter;
#else
constexpr QDir::Filters name_case = QDir::CaseSensitive;
#endif

bool all_digits(QStringView text) {
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

void sort_by_number(std::vector<NumberedEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const NumberedEntry& a, const NumberedEntry& b) { return a.number < b.number; });
}

} // namespace

std::optional<qint64> digit_name_number(const QString& name) {
    if (!all_digits(name))
        return std::nullopt;
    const std::string digits = name.toStdString();
    qint64 value = 0;
    // Twenty nines pass the digit test but overflow 64 bits: the folder is then refused by name,
    // not skipped like one called "old".
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        throw ConversionError(QStringLiteral("Numéro de dossier trop grand : « %1 »").arg(name));
    return value;
}

qint64 tile_row_number(const QString& file_name) {
    // Needs a name of at least four characters, which the "*.png" filter of png_rows ensures.
    const QStringView stem = QStringView(file_name).chopped(4); // without ".png"
    const bool signed_stem = !stem.isEmpty() && (stem[0] == u'-' || stem[0] == u'+');
    // from_chars accepts no plus sign, so the sign is set aside and put back on the value:
    // "-12.png" gives -12, "+7.png" gives 7, and "-.png" leaves no digits and is refused.
    const QStringView digits = signed_stem ? stem.mid(1) : stem;
    if (all_digits(digits)) {
        const std::string text = digits.toString().toStdString();
        qint64 value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error == std::errc() && end == text.data() + text.size())
            return stem[0] == u'-' ? -value : value;
    }
    throw ConversionError(
        QStringLiteral("Nom de tuile invalide : « %1 » (un numéro de ligne est attendu)").arg(file_name));
}

std::vector<NumberedEntry> numbered_subfolders(const QString& folder) {
    std::vector<NumberedEntry> entries;
    const QDir dir(folder);
    for (const QString& name :
         dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted)) {
        if (auto number = digit_name_number(name))
            entries.push_back({*number, name});
    }
    sort_by_number(entries);
    return entries;
}

std::vector<NumberedEntry> png_rows(const QString& column_folder) {
    std::vector<NumberedEntry> rows;
    const QDir dir(column_folder);
    for (const QString& name :
         dir.entryList({QStringLiteral("*.png")},
                       QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System | name_case,
                       QDir::Unsorted))
        rows.push_back({tile_row_number(name), name});
    sort_by_number(rows);
    return rows;
}

// Stems are not read here, so "abc.png" is counted although png_rows would throw on it.
qint64 count_png_entries(const QString& folder) {
    qint64 count = 0;
    QDirIterator it(folder, {QStringLiteral("*.png")},
                    QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System | name_case,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

} // namespace morvelan
