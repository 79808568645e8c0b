/*
 * Takes path texts apart and puts them together by string work alone, except path_exists, which
 * asks the file system. trimmed_end and name_start bound the last component, and both file_name_of
 * and replace_extension cut with them, so they agree on what the name is. Text from a field goes
 * through source_list, which splits it and hands each piece to cleaned_path.
 */
#include "conversion/common/file_names.h"

#include "conversion/common/failures.h"

#include <QDir>
#include <QRegularExpression>
#include <QUrl>
#include <filesystem>
#include <system_error>

namespace morvelan {
namespace {

bool is_separator(QChar c) {
#ifdef _WIN32
    return c == u'/' || c == u'\\';
#else
    // Here a backslash is an ordinary character of a name, so "a\b" is one component.
    return c == u'/';
#endif
}

// End of the path once trailing separators are dropped (as path libraries normalise "a/b/").
qsizetype trimmed_end(const QString& path) {
    qsizetype end = path.size();
    // A path of separators only, such as "/", ends at 0, which leaves an empty name.
    while (end > 0 && is_separator(path[end - 1]))
        --end;
    return end;
}

qsizetype name_start(const QString& path, qsizetype end) {
    qsizetype start = end;
    while (start > 0 && !is_separator(path[start - 1]))
        --start;
#ifdef _WIN32
    // "C:name" is a name relative to drive C.
    if (start == 0 && end >= 2 && path[1] == u':')
        start = 2;
#endif
    return start;
}

} // namespace

QString file_name_of(const QString& path) {
    const qsizetype end = trimmed_end(path);
    const qsizetype start = name_start(path, end);
    return path.mid(start, end - start);
}

QString file_extension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    // lastIndexOf gives -1 without a full stop, which the first test refuses along with 0:
    // ".profile" and "map." have no extension, "a.tar.gz" has ".gz".
    if (dot > 0 && dot < name.size() - 1)
        return name.mid(dot);
    return {};
}

QString file_stem(const QString& name) {
    return name.left(name.size() - file_extension(name).size());
}

QString replace_extension(const QString& path, const QString& extension) {
    const qsizetype end = trimmed_end(path);
    const qsizetype start = name_start(path, end);
    const QString name = path.mid(start, end - start);
    if (name.isEmpty() || name == QStringLiteral("."))
        throw ConversionError(QStringLiteral("Le chemin « %1 » ne désigne aucun fichier.").arg(path));
    // "maps/a.pdf/" gives "maps/", "a" and the new extension: the trailing separator is gone.
    return path.left(start) + file_stem(name) + extension;
}

QString default_output_path(const QString& source_path) {
    return replace_extension(QDir::toNativeSeparators(source_path), QStringLiteral(".mbtiles"));
}

bool path_exists(const QString& path) {
    // A NUL would cut the name short at the system call and test another path.
    if (path.contains(QChar(u'\0')))
        return false;
    const QString name = path.isEmpty() ? QStringLiteral(".") : path;
#ifdef _WIN32
    const std::filesystem::path native(name.toStdWString());
#else
    const std::filesystem::path native(name.toStdString());
#endif
    std::error_code error;
    // The error_code overload reports a refusal instead of throwing, and an error counts as
    // absent.
    return std::filesystem::exists(native, error) && !error;
}

QString cleaned_path(const QString& typed) {
    if (typed.isEmpty() || path_exists(typed))
        return typed;
    QString path = typed.trimmed();
    // Quotes in pairs only: a lone quote may be part of a name.
    for (const QChar quote : {QChar(u'"'), QChar(u'\'')}) {
        // A single quote character both starts and ends its text, hence the size test.
        if (path.size() >= 2 && path.startsWith(quote) && path.endsWith(quote)) {
            path = path.mid(1, path.size() - 2).trimmed();
            break;
        }
    }
    if (path.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive)) {
        const QUrl address(path);
        if (address.isValid() && address.isLocalFile())
            path = address.toLocalFile();
    }
#ifdef _WIN32
    path = QDir::toNativeSeparators(path);
#endif
    return path;
}

QStringList source_list(const QString& text) {
    QStringList paths;
    if (text.contains(u'\n')) {
        // A line ended by CR LF leaves its CR here, and cleaned_path trims it.
        for (const QString& line : text.split(u'\n'))
            if (const QString path = cleaned_path(line); !path.isEmpty())
                paths << path;
        return paths;
    }
    // Two quoted paths or more, with nothing but blanks (or a ; or ,) between them.
    static const QRegularExpression quoted(QStringLiteral("\"([^\"]*)\""));
    QString rest = text;
    for (const QRegularExpressionMatch& match : quoted.globalMatch(text)) {
        if (const QString path = cleaned_path(match.captured(1)); !path.isEmpty())
            paths << path;
        // What stays in rest is the text outside the quotes. replace drops every copy of the
        // match, so for a path given twice the second pass finds nothing, yet the path is listed
        // twice.
        rest.replace(match.captured(0), QString());
    }
    static const QRegularExpression between(QStringLiteral("^[\\s;,]*$"));
    // One quoted path, or other words between several, falls through: the whole text is then a
    // single path.
    if (paths.size() > 1 && between.match(rest).hasMatch())
        return paths;
    const QString path = cleaned_path(text);
    return path.isEmpty() ? QStringList() : QStringList{path};
}

QString source_list_text(const QStringList& paths) {
    if (paths.size() == 1)
        return paths.front();
    QStringList quoted;
    for (const QString& path : paths)
        quoted << u'"' + path + u'"';
    return quoted.join(u' ');
}

} // namespace morvelan
