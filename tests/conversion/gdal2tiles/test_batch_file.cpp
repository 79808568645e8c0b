#include "conversion/gdal2tiles/batch_file.h"
#include "support/test_support.h"

#include <QDir>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace morvelan;

namespace {

// Each odd character can break one layer of quoting: the apostrophe and backslashes a Python
// string, the double quotes and % the batch line, the accents and the emoji the encoding. The last
// argument also ends in a backslash, which could swallow a closing quote.
const QStringList tricky_args{
    "morvelan", "-p", "mercator", "-z", "12-18", "-w", "none", "--processes=4",
    "C:\\Temp\\morvelan_conv_ab\\Carte d'état 100%.pdf_raster.tif",
    "C:\\Temp\\morvelan_conv_ab\\tiles",
    "Zürich \"北京\" 🗺 %PATH% ^&|<> \\\\server\\share\\ end\\",
};

// Runs a one-line Python program with a stand-in osgeo_utils.gdal2tiles whose main
// prints the argument vector it was given, as JSON.
QStringList argv_seen_by_tiler(const QString& program) {
    QTemporaryDir site;
    fixtures::write_file(site.filePath("osgeo_utils/__init__.py"), "");
    fixtures::write_file(site.filePath("osgeo_utils/gdal2tiles.py"),
                         "import sys\n"
                         "def main():\n"
                         "    import json; print(json.dumps(sys.argv))\n");
    QProcess python;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PYTHONPATH", site.path());
    python.setProcessEnvironment(env);
    // QProcess passes the program as one argument with no shell between, so % signs must already
    // be single here.
    python.start("/usr/bin/python3", {"-B", "-c", program});
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which this function's
    // return type does not allow.
    EXPECT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    // json.dumps escapes non-ASCII characters by default, so the output does not depend on the
    // locale. Output that is not JSON gives an empty list, which fails the caller's comparison.
    return QJsonDocument::fromJson(python.readAllStandardOutput()).toVariant().toStringList();
}

} // namespace

TEST(BatchFile, EightLinesForTheWindowsShell) {
    const TreeFolders tree = tree_folders("C:\\Program Files\\Morvelan\\osgeo4w", u'\\');
    const QByteArray text = tiler_batch_text(tree, "C:\\Program Files\\Morvelan\\osgeo4w\\apps\\Python312\\python.exe",
                                             tricky_args);
    // The Windows shell would read a byte order mark as part of the first command.
    EXPECT_FALSE(text.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(text.endsWith("\r\n"));
    const QStringList lines = QString::fromUtf8(text).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 9); // eight lines and the empty rest after the last CR LF
    EXPECT_TRUE(lines[8].isEmpty());
    // With the CR LF pairs removed, a line feed still present would be one without its carriage
    // return.
    EXPECT_FALSE(QString::fromUtf8(text).remove(QStringLiteral("\r\n")).contains(u'\n'));
    const QString base = "C:\\Program Files\\Morvelan\\osgeo4w";
    EXPECT_EQ(lines[0], "@echo off");
    // The switch to UTF-8 comes before the lines that carry paths and arguments, since the shell
    // decodes a batch file by the current code page as it reads it.
    EXPECT_EQ(lines[1], "chcp 65001 >nul 2>&1");
    EXPECT_EQ(lines[2], "set \"PYTHONHOME=" + base + "\\apps\\Python312\"");
    EXPECT_EQ(lines[3], "set \"PYTHONPATH=" + base + "\\apps\\Python312\\Lib\\site-packages\"");
    EXPECT_EQ(lines[4], "set \"GDAL_DATA=" + base + "\\share\\gdal\"");
    EXPECT_EQ(lines[5], "set \"PROJ_LIB=" + base + "\\share\\proj\"");
    // The bundled folders come before the inherited PATH so that they are searched first. %PATH%
    // keeps its single signs because the shell must expand it here.
    EXPECT_EQ(lines[6], "set \"PATH=" + base + "\\bin;" + base + "\\apps\\Python312;" + base +
                            "\\apps\\Python312\\DLLs;" + base + "\\apps\\Python312\\Scripts;" + base +
                            "\\apps\\Python312\\Lib\\site-packages;%PATH%\"");

    // Line 8: the quoted interpreter, -B, -c and the quoted program, every % doubled.
    const QString line8 = lines[7];
    const QString head = "\"" + base + "\\apps\\Python312\\python.exe\" -B -c \"";
    ASSERT_TRUE(line8.startsWith(head)) << line8.toStdString();
    ASSERT_TRUE(line8.endsWith(u'"'));
    QString program = line8.mid(head.size(), line8.size() - head.size() - 1);
    EXPECT_FALSE(program.contains(u'"')) << "a quote would end the shell's argument";
    // A doubled sign counts as one pair and two characters, so a lone % upsets the equality. Qt
    // counts overlapping matches, so this relies on no two doubled signs standing side by side.
    EXPECT_EQ(program.count(QStringLiteral("%%")) * 2, program.count(u'%'));
    program.replace(QStringLiteral("%%"), QStringLiteral("%")); // as the shell does
    EXPECT_EQ(argv_seen_by_tiler(program), tricky_args);
}

TEST(BatchFile, EnvironmentLinesKeepShellCharactersLiteral) {
    // Bases with characters the shell treats as syntax: &, %, ^ and parentheses, and lastly a
    // folder that looks like a variable followed by a second command.
    for (const QString base : {"C:\\R&D\\Cartes\\osgeo4w", "C:\\100%\\osgeo4w", "C:\\a^b\\osgeo4w",
                               "C:\\Program Files (x86)\\Morvelan)\\osgeo4w", "C:\\%PATH%&echo\\osgeo4w"}) {
        const TreeFolders tree = tree_folders(base, u'\\');
        const QStringList lines = QString::fromUtf8(tiler_batch_text(tree, tree.python_home + "\\python.exe", {"gdal2tiles"}))
                                      .split(QStringLiteral("\r\n"));
        const std::pair<const char*, QString> expected[] = {
            {"PYTHONHOME", tree.python_home}, {"PYTHONPATH", tree.site_packages},
            {"GDAL_DATA", tree.gdal_data},    {"PROJ_LIB", tree.proj_lib},
        };
        // The expected variables follow the file's order from its third line, after the echo and
        // code page lines.
        for (int i = 0; i < 4; ++i) {
            // One quoted argument: nothing in it reaches the shell as syntax.
            const QString line = lines[2 + i];
            const QString head = QString("set \"%1=").arg(expected[i].first);
            ASSERT_TRUE(line.startsWith(head) && line.endsWith(u'"')) << line.toStdString();
            QString value = line.mid(head.size(), line.size() - head.size() - 1);
            EXPECT_FALSE(value.contains(u'"'));
            EXPECT_EQ(value.count(QStringLiteral("%%")) * 2, value.count(u'%')) << line.toStdString();
            value.replace(QStringLiteral("%%"), QStringLiteral("%"));
            EXPECT_EQ(value, expected[i].second) << line.toStdString();
        }
        const QString path_line = lines[6];
        ASSERT_TRUE(path_line.startsWith("set \"PATH=") && path_line.endsWith(";%PATH%\"")) << path_line.toStdString();
        // Cuts the 10 characters of the opening set "PATH= and the 8 of the closing ;%PATH%" so
        // that the live variable's single signs stay out of the pair count below.
        QString folders = path_line.mid(10, path_line.size() - 10 - 8);
        EXPECT_EQ(folders.count(QStringLiteral("%%")) * 2, folders.count(u'%'));
        folders.replace(QStringLiteral("%%"), QStringLiteral("%"));
        // The split works because none of the bases holds a semicolon. The order matters too, as
        // it is the search order.
        EXPECT_EQ(folders.split(u';'), QStringList({tree.osgeo_bin, tree.python_home, tree.python_dlls, tree.scripts_dir,
                                                    tree.site_packages}));
    }
}

TEST(BatchFile, ProgramHandsTheTilerExactlyItsArguments) {
    // Adds what a batch line is not tested with: tab, newline, control characters, a lone
    // backslash, a zero-width space and an empty last argument, which must not be dropped.
    const QStringList cases[] = {
        tricky_args,
        {"morvelan", "/tmp/Carte d'état 100%.tif", "tab\there", "new\nline", "quote'\"", "\\", ""},
        {"morvelan", QString::fromUtf8("\xC3\xA9\xF0\x9F\x97\xBA\xE2\x80\x8B"), "\x01\x7f"},
    };
    for (const QStringList& args : cases)
        EXPECT_EQ(argv_seen_by_tiler(tiler_python_program(args)), args);
}

TEST(BatchFile, TreeFoldersAndTilerEnvironment) {
    // A relative base stays relative, and the separator is passed in, so both path styles can be
    // checked on one system.
    const TreeFolders relative = tree_folders("osgeo4w", u'/');
    EXPECT_EQ(relative.python_home, "osgeo4w/apps/Python312");
    EXPECT_EQ(relative.osgeo_bin, "osgeo4w/bin");
    EXPECT_EQ(relative.python_dlls, "osgeo4w/apps/Python312/DLLs");
    EXPECT_EQ(relative.scripts_dir, "osgeo4w/apps/Python312/Scripts");

    QProcessEnvironment inherited;
    inherited.insert("PATH", "/usr/bin:/bin");
    // A PYTHONHOME already set must be replaced, or the bundled interpreter would look for its
    // library elsewhere. PATH is extended instead, with the inherited entries last, and unrelated
    // variables such as HOME pass through.
    inherited.insert("PYTHONHOME", "/ailleurs");
    inherited.insert("HOME", "/root");
    const QProcessEnvironment env = tiler_environment(relative, inherited, u':');
    EXPECT_EQ(env.value("PYTHONHOME"), "osgeo4w/apps/Python312");
    EXPECT_EQ(env.value("PYTHONPATH"), "osgeo4w/apps/Python312/Lib/site-packages");
    EXPECT_EQ(env.value("GDAL_DATA"), "osgeo4w/share/gdal");
    EXPECT_EQ(env.value("PROJ_LIB"), "osgeo4w/share/proj");
    EXPECT_EQ(env.value("PATH"), "osgeo4w/bin:osgeo4w/apps/Python312:osgeo4w/apps/Python312/DLLs:"
                                 "osgeo4w/apps/Python312/Scripts:osgeo4w/apps/Python312/Lib/site-packages:"
                                 "/usr/bin:/bin");
    EXPECT_EQ(env.value("HOME"), "/root");
}
