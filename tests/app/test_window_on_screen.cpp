// The window on the screens pilots carry: a 1366 × 768 laptop, 1920 × 1080 at 150 %
// and 1920 × 1200, each less a 40-pixel taskbar. It opens within the free area, its
// action row is in sight as it opens and while a conversion runs, and the page is never
// wider than its view. The pictures
// land in build/screenshots/ (scripts/screenshot.sh copies them into docs/).
#include "support/test_support.h"

#include <QDir>
#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace morvelan::fixtures;

namespace {

struct Screen {
    const char* name;
    int width, height; // in the screen's own pixels, taskbar excluded
    double scale;
};

QRect rect_line(const QStringList& lines, const QString& name) {
    for (const QString& line : lines) {
        const QStringList parts = line.split(u' ');
        if (parts.size() == 5 && parts[0] == name)
            return QRect(parts[1].toInt(), parts[2].toInt(), parts[3].toInt(), parts[4].toInt());
    }
    return {};
}

// Writes the offscreen platform's description of one screen; the environment to run a
// program on it.
QProcessEnvironment on_screen(const QString& config, const Screen& screen) {
    write_file(config, QString(R"({"screens": [{"name": "ecran", "x": 0, "y": 0, "width": %1, "height": %2,
                                   "logicalDpi": %3, "logicalBaseDpi": 96}]})")
                           .arg(screen.width)
                           .arg(screen.height)
                           .arg(qRound(96 * screen.scale))
                           .toUtf8());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + config);
    return env;
}

// Runs the helper on the screen; what it printed, by lines.
QStringList run_helper(const QProcessEnvironment& env, const QStringList& arguments, int expected_exit = 0) {
    QProcess helper;
    helper.setProcessEnvironment(env);
    helper.start(QStringLiteral(MORVELAN_BINARY_DIR "/tests/window_screen_helper"), arguments);
    EXPECT_TRUE(helper.waitForFinished(60000));
    const QString said = QString::fromUtf8(helper.readAllStandardOutput());
    if (expected_exit >= 0)
        EXPECT_EQ(helper.exitCode(), expected_exit) << said.toStdString() << helper.readAllStandardError().toStdString();
    else
        EXPECT_EQ(helper.exitStatus(), QProcess::CrashExit) << said.toStdString();
    return said.split(u'\n');
}

} // namespace

TEST(WindowOnScreen, FitsLaptopAndScaledScreens) {
    const Screen screens[] = {
        {"1366x768", 1366, 728, 1.0},
        {"1920x1080-150", 1920, 1020, 1.5},
        {"1920x1200", 1920, 1160, 1.0},
    };
    QTemporaryDir dir;
    const QString folder = QStringLiteral(MORVELAN_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    for (const Screen& screen : screens) {
        const QString picture = folder + "/window-" + screen.name + ".png";
        const QStringList lines =
            run_helper(on_screen(dir.filePath(QString(screen.name) + ".json"), screen), {picture});
        const QString said = lines.join(u'\n');

        const QRect area = rect_line(lines, "area");
        const QRect frame = rect_line(lines, "frame");
        EXPECT_EQ(area.size(), QSize(qRound(screen.width / screen.scale), qRound(screen.height / screen.scale)))
            << screen.name;
        EXPECT_TRUE(area.contains(frame)) << screen.name << ": the window is " << frame.width() << "x"
                                          << frame.height() << " at " << frame.x() << "," << frame.y();
        EXPECT_TRUE(lines.contains("actions_on_screen 1")) << screen.name << said.toStdString();
        EXPECT_TRUE(lines.contains("actions_while_running 1")) << screen.name << said.toStdString();
        EXPECT_TRUE(lines.contains("page_fits 1")) << screen.name << said.toStdString();
        // The keyboard starts in the source field; no caption is cut, at any scale.
        EXPECT_TRUE(lines.contains("focus entry_input")) << screen.name << said.toStdString();
        EXPECT_TRUE(lines.contains("captions_cut 0")) << screen.name << said.toStdString();
        // The window keeps its 900 pixels of width, and is as tall as the screen allows.
        EXPECT_TRUE(lines.contains("minimum 900 " + QString::number(std::min(800, area.height() - 40))))
            << screen.name << said.toStdString();

        // The picture is in the screen's own pixels: a PNG's width is the big-endian
        // number at byte 16.
        const QByteArray png = read_file(picture);
        ASSERT_GT(png.size(), 24) << screen.name;
        const auto byte = [&](int i) { return static_cast<unsigned char>(png[i]); };
        const int shot_width = (byte(16) << 24) | (byte(17) << 16) | (byte(18) << 8) | byte(19);
        EXPECT_EQ(shot_width, qRound(rect_line(lines, "window").width() * screen.scale)) << screen.name;
    }
}

// The choices and the window's size are written as they change: a program killed right
// after finds them at its next start.
TEST(WindowOnScreen, ChoicesAndSizeSurviveAKill) {
    QTemporaryDir dir;
    const QProcessEnvironment env = on_screen(dir.filePath("ecran.json"), {"1920x1200", 1920, 1160, 1.0});
    run_helper(env, {"--change", "1200", "900"}, -1);
    const QStringList lines = run_helper(env, {dir.filePath("apres.png")});
    EXPECT_EQ(rect_line(lines, "window").size(), QSize(1200, 900)) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.contains("zoom 13 18 threads 2")) << lines.join(u'\n').toStdString();
}
