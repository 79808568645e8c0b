// Closing the window while a conversion runs ends the program at once.
#include "support/job_fixtures.h"
#include "support/test_support.h"

#include <QDir>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

using namespace morvelan::fixtures;

namespace {

// Whether the process whose number the file holds has ended (a zombie counts), given
// half a minute on a loaded machine: its end is signalled, not waited for.
bool process_ends(const QString& pid_file) {
    const QString stat_file = "/proc/" + QString::fromLatin1(read_file(pid_file).trimmed()) + "/stat";
    auto gone = [&] { return !QFile::exists(stat_file) || read_file(stat_file).contains(") Z "); };
    for (int i = 0; i < 600 && !gone(); ++i)
        QThread::msleep(50);
    return gone();
}

} // namespace

// Closing during a conversion asks first; yes stops the job, which cleans up, and quits.
TEST(WindowClose, StopsTheConversionCleansUpAndQuitsKeepingTheEarlierOutput) {
    QTemporaryDir dir;
    FakeGdal gdal(degrees_report("2.3", "48.84", "2.34", "48.87"));
    const QString started = dir.filePath("tiler-started");
    const QString finished = dir.filePath("tiler-finished");
    const QString tiler_pid = dir.filePath("tiler.pid");
    // A tiler that would work for a minute.
    gdal.tools.add("gdal2tiles.py", QString(R"(echo $$ > '%1'; : > '%2'; sleep 60; : > '%3')")
                                        .arg(tiler_pid, started, finished));
    const QString source = dir.filePath("carte.pdf");
    write_file(source, "%PDF");
    const QString output = dir.filePath("carte.mbtiles");
    write_file(output, "carte précédente");
    const QString temp = dir.filePath("tmp");
    QDir().mkpath(temp);

    QProcess helper;
    QProcessEnvironment env = gdal.tools.environment();
    env.insert("TMPDIR", temp);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    helper.setProcessEnvironment(env);
    helper.start(QStringLiteral(MORVELAN_BINARY_DIR "/tests/window_close_helper"), {source, output, started});
    ASSERT_TRUE(helper.waitForFinished(30000)) << "the stop should not wait for the tiler";
    EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
    const QString said = QString::fromUtf8(helper.readAllStandardError());
    EXPECT_EQ(helper.exitCode(), 0) << said.toStdString();
    ASSERT_TRUE(QFile::exists(started));
    // Asked to replace the earlier map at the start, then to stop and quit; nothing else.
    EXPECT_EQ(said.count("box: "), 2) << said.toStdString();
    EXPECT_TRUE(said.contains("box: Le fichier « carte.mbtiles » existe déjà. Le remplacer ?")) << said.toStdString();
    EXPECT_TRUE(said.contains("box: Une conversion est en cours. L'arrêter et quitter ?")) << said.toStdString();

    EXPECT_TRUE(process_ends(tiler_pid)) << "the tiler goes with the program";
    EXPECT_FALSE(QFile::exists(finished));
    // The earlier map is untouched, and no part file or job folder is left.
    EXPECT_EQ(read_file(output), QByteArray("carte précédente"));
    EXPECT_EQ(QDir(dir.path()).entryList({"*.part"}, QDir::Files | QDir::Hidden), QStringList());
    EXPECT_EQ(QDir(temp).entryList({"morvelan_conv_*"}, QDir::Dirs), QStringList());
}

TEST(WindowClose, DuringAPreviewEndsAtOnceAndLeavesNothingBesideTheSource) {
    QTemporaryDir dir;
    FakeTools tools;
    const QString started = dir.filePath("started");
    const QString tool_pid = dir.filePath("tool.pid");
    // A rendering that would take a minute, its raster half written.
    tools.add("gdal_translate", QString(R"(for a in "$@"; do last=$a; done; echo partiel > "$last"
echo $$ > '%1'; : > '%2'; sleep 60)")
                                    .arg(tool_pid, started));
    const QString maps = dir.filePath("cartes");
    const QString source = QDir(maps).filePath("carte.pdf");
    write_file(source, "%PDF");

    QProcess helper;
    QProcessEnvironment env = tools.environment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    helper.setProcessEnvironment(env);
    helper.start(QStringLiteral(MORVELAN_BINARY_DIR "/tests/window_close_helper"),
                 {source, QDir(maps).filePath("carte.mbtiles"), started, "--preview"});
    ASSERT_TRUE(helper.waitForFinished(30000)) << "the program should not wait for the preview";
    EXPECT_EQ(helper.exitCode(), 0) << helper.readAllStandardError().toStdString();
    ASSERT_TRUE(QFile::exists(started));

    EXPECT_TRUE(process_ends(tool_pid)) << "the tool goes with the program";
    EXPECT_EQ(QDir(maps).entryList(QDir::Files), QStringList{"carte.pdf"});
}
