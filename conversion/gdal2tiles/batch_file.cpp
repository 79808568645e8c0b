/*
 * Builds the folders, environment, Python program and batch text that start gdal2tiles from an
 * OSGeo4W tree, without touching the disk. tree_folders feeds two equivalent routes:
 * tiler_environment sets the variables directly, while tiler_batch_text writes the same settings
 * as "set" lines. A change to one route's variables or PATH order belongs in the other as well.
 * Both routes run the text from tiler_python_program through the interpreter's -c option.
 */
#include "conversion/gdal2tiles/batch_file.h"

namespace morvelan {
namespace {

QString join(const QString& base, std::initializer_list<const char*> components, QChar separator) {
    QString path = base;
    for (const char* component : components) {
        // An empty base gets no separator, so the result stays relative ("bin", not "/bin"), and a
        // base that already ends with one does not get a second.
        if (!path.isEmpty() && !path.endsWith(separator))
            path += separator;
        path += QLatin1String(component);
    }
    return path;
}

} // namespace

TreeFolders tree_folders(const QString& base, QChar sep) {
    TreeFolders f;
    f.osgeo_base = base;
    f.python_home = join(base, {"apps", "Python312"}, sep);
    f.site_packages = join(base, {"apps", "Python312", "Lib", "site-packages"}, sep);
    f.scripts_dir = join(base, {"apps", "Python312", "Scripts"}, sep);
    f.gdal_data = join(base, {"share", "gdal"}, sep);
    f.proj_lib = join(base, {"share", "proj"}, sep);
    f.osgeo_bin = join(base, {"bin"}, sep);
    f.python_dlls = join(base, {"apps", "Python312", "DLLs"}, sep);
    return f;
}

QProcessEnvironment tiler_environment(const TreeFolders& f, const QProcessEnvironment& inherited,
                                      QChar list_separator) {
    QProcessEnvironment env = inherited;
    env.insert(QStringLiteral("PYTHONHOME"), f.python_home);
    env.insert(QStringLiteral("PYTHONPATH"), f.site_packages);
    env.insert(QStringLiteral("GDAL_DATA"), f.gdal_data);
    env.insert(QStringLiteral("PROJ_LIB"), f.proj_lib);
    // The order decides which copy of a program or DLL is found first; the inherited PATH comes
    // last, so the tree wins.
    const QStringList front{f.osgeo_bin, f.python_home, f.python_dlls, f.scripts_dir,
                            f.site_packages};
    env.insert(QStringLiteral("PATH"), front.join(list_separator) + list_separator +
                                           inherited.value(QStringLiteral("PATH")));
    return env;
}

QString python_string_literal(const QString& text) {
    // Pure ASCII without quotes or backslashes, so the literal survives the command
    // shell's quoting and any console code page.
    QString literal = QStringLiteral("'");
    // Whole code points, not UTF-16 units: a character above U+FFFF becomes one \U escape instead
    // of two surrogates.
    for (const char32_t c : text.toUcs4()) {
        if (c >= 0x20 && c < 0x7f && c != U'\'' && c != U'"' && c != U'\\') {
            literal += QChar(static_cast<char16_t>(c));
        } else if (c < 0x100) {
            literal += QStringLiteral("\\x%1").arg(static_cast<uint>(c), 2, 16, QLatin1Char('0'));
        } else if (c < 0x10000) {
            literal += QStringLiteral("\\u%1").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0'));
        } else {
            literal += QStringLiteral("\\U%1").arg(static_cast<uint>(c), 8, 16, QLatin1Char('0'));
        }
    }
    return literal + u'\'';
}

QString tiler_python_program(const QStringList& tiler_args) {
    QStringList literals;
    for (const QString& arg : tiler_args)
        literals << python_string_literal(arg);
    // The arguments "morvelan" and "-p" give sys.argv = ['morvelan', '-p']. The text holds no
    // double quote, so tiler_batch_text can put it between double quotes.
    return QStringLiteral("import sys; sys.argv = [%1]; "
                          "from osgeo_utils.gdal2tiles import main; main()")
        .arg(literals.join(QStringLiteral(", ")));
}

namespace {

// A folder as the value of a quoted "set" line: the quotes keep &, ^, ( and ) literal,
// and a doubled % is read back as one.
QString set_value(const QString& folder) {
    QString value = folder;
    value.replace(QStringLiteral("%"), QStringLiteral("%%"));
    return value;
}

} // namespace

QByteArray tiler_batch_text(const TreeFolders& f, const QString& python_exe,
                            const QStringList& tiler_args) {
    // The two-argument arg() fills both places in one pass, so a "%2" inside the interpreter's
    // path is not taken for a placeholder. Percent signs are doubled only afterwards, since doing
    // it earlier would break the placeholders.
    QString line8 = QStringLiteral("\"%1\" -B -c \"%2\"").arg(python_exe, tiler_python_program(tiler_args));
    // The shell turns "%%" back into "%".
    line8.replace(QStringLiteral("%"), QStringLiteral("%%"));
    // The code page is switched to UTF-8 before the "set" lines, because the folders in them may
    // hold non-ASCII characters.
    const QStringList lines{
        QStringLiteral("@echo off"),
        QStringLiteral("chcp 65001 >nul 2>&1"),
        QStringLiteral("set \"PYTHONHOME=%1\"").arg(set_value(f.python_home)),
        QStringLiteral("set \"PYTHONPATH=%1\"").arg(set_value(f.site_packages)),
        QStringLiteral("set \"GDAL_DATA=%1\"").arg(set_value(f.gdal_data)),
        QStringLiteral("set \"PROJ_LIB=%1\"").arg(set_value(f.proj_lib)),
        // The last %PATH% stays an expansion: the inherited search path.
        QStringLiteral("set \"PATH=%1;%2;%3;%4;%5;%PATH%\"")
            .arg(set_value(f.osgeo_bin), set_value(f.python_home), set_value(f.python_dlls),
                 set_value(f.scripts_dir), set_value(f.site_packages)),
        line8,
    };
    QByteArray text;
    for (const QString& line : lines)
        text += line.toUtf8() + "\r\n";
    return text;
}

} // namespace morvelan
