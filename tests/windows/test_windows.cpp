// The Windows code paths, run under Wine by scripts/windows/wine-test.sh: tool runs with
// their arguments and output intact, the batch file through the command shell, a stop
// that ends a tool and the processes it started, the atomic replace of a file, the
// GDAL library's look-up, and the window's choices across a restart.
//   windows_tests                       the tests
//   windows_tests --gdal-check          prints what the GDAL look-up says, from the
//                                       working folder (a child of the tests)
//   windows_tests --window-write        opens the window, moves the minimum zoom down to
//                                       9, closes it
//   windows_tests --window-read         opens the window, prints its minimum zoom, closes
#include "conversion/gdal2tiles/batch_file.h"
#include "conversion/files/durable_file.h"
#include "conversion/common/failures.h"
#include "conversion/tools/gdal_check.h"
#include "conversion/tools/gdal_library.h"
#include "conversion/tools/gdal_tool.h"
#include "ui/geopdf_tile_converter_gui.h"
#include "ui/main_window.h"
#include "ui/morvelan_application.h"
#include "ui/window_settings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QSlider>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
#include <thread>

using namespace morvelan;
using namespace std::chrono_literals;

namespace {

QString tests_folder() { return QCoreApplication::applicationDirPath(); }
QString fake_tool() { return QDir(tests_folder()).filePath(QStringLiteral("fake_tool.exe")); }

// A copy of the fake tool under another name (a folder with an accent, as a user's).
QString fake_named(const QTemporaryDir& dir, const QString& name) {
    const QString folder = dir.filePath(QStringLiteral("outils é"));
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name);
    QFile::copy(fake_tool(), path);
    return path;
}

QString read_text(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Runs this program again with `arguments`, in `folder`; its standard output.
QString run_self(const QStringList& arguments, const QString& folder = {}) {
    QProcess child;
    if (!folder.isEmpty())
        child.setWorkingDirectory(folder);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(120000))
        return QStringLiteral("(pas de fin)");
    return QString::fromUtf8(child.readAllStandardOutput()).trimmed();
}

} // namespace

TEST(WindowsTools, ArgumentsAndOutputReachTheToolAndBackIntact) {
    QTemporaryDir dir;
    const QString tool = fake_named(dir, QStringLiteral("gdalinfo.exe"));
    const QStringList arguments{QStringLiteral("C:\\Cartes\\Carte d'été 100%.pdf"), QStringLiteral("a b"),
                                QStringLiteral("\"guillemets\""), QStringLiteral("fin\\"), QStringLiteral("é")};
    ToolRun run = tool_run(tool, arguments);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("FAKE_TOOL_STDERR"), QStringLiteral("ERROR 4: « Carte d'été » n'est pas un PDF\r\n"));
    environment.insert(QStringLiteral("FAKE_TOOL_EXIT"), QStringLiteral("1"));
    run.environment = environment;
    const ToolResult result = run_gdal_tool(run);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.stdout_text, arguments.join(u'\n') + u'\n');
    // UTF-8 from the tool, whatever the system's code page, and Windows' line ends gone.
    EXPECT_EQ(result.stderr_text, QStringLiteral("ERROR 4: « Carte d'été » n'est pas un PDF\n"));
}

// The tree's own path in ASCII: Wine's cmd.exe reads a batch file in the ANSI code page
// whatever "chcp 65001" says (Windows' reads the lines after it as UTF-8). The tiler's
// arguments reach Python as escapes, in ASCII on every system.
TEST(WindowsTools, BatchFileRunsTheTreesPythonWithTheTilersArguments) {
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath(QStringLiteral("osgeo4w/bin")));
    const QString python = dir.filePath(QStringLiteral("osgeo4w/bin/python.exe"));
    ASSERT_TRUE(QFile::copy(fake_tool(), python));
    const TreeFolders folders = tree_folders(QDir::toNativeSeparators(dir.filePath(QStringLiteral("osgeo4w"))), u'\\');
    const QStringList tiler_args{QStringLiteral("morvelan"), QStringLiteral("-z"), QStringLiteral("12-18"),
                                 QStringLiteral("C:\\Temp\\Carte d'été 100%_raster.tif"), QStringLiteral("C:\\Temp\\tiles")};
    const QString bat = dir.filePath(QStringLiteral("run_gdal2tiles.bat"));
    QFile file(bat);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(tiler_batch_text(folders, QDir::toNativeSeparators(python), tiler_args));
    file.close();
    ToolRun run = tool_run(QDir::toNativeSeparators(bat), {});
    run.through_windows_shell = true;
    run.stdin_from_null = true;
    const ToolResult result = run_gdal_tool(run);
    EXPECT_EQ(result.exit_status, 0) << result.stderr_text.toStdString();
    EXPECT_EQ(result.stdout_text.split(u'\n', Qt::SkipEmptyParts),
              QStringList({QStringLiteral("-B"), QStringLiteral("-c"), tiler_python_program(tiler_args)}));
}

TEST(WindowsTools, StopEndsTheToolAndTheProcessesItStarted) {
    QTemporaryDir dir;
    const QString beat = dir.filePath(QStringLiteral("pouls"));
    for (const bool by_timeout : {false, true}) {
        QFile::remove(beat);
        QFile::remove(beat + QStringLiteral(".child"));
        ToolRun run = tool_run(fake_tool(), {QStringLiteral("--spawn-child"), QDir::toNativeSeparators(beat)});
        auto stop = std::make_shared<std::atomic<bool>>(false);
        run.cancel = stop;
        if (by_timeout)
            run.timeout = 3s;
        std::thread stopper;
        if (!by_timeout)
            stopper = std::thread([stop] {
                std::this_thread::sleep_for(3s);
                stop->store(true);
            });
        QElapsedTimer clock;
        clock.start();
        if (by_timeout) {
            EXPECT_THROW(run_gdal_tool(run), TimeoutError);
        } else {
            EXPECT_THROW(run_gdal_tool(run), StopError);
        }
        if (stopper.joinable())
            stopper.join();
        EXPECT_LT(clock.elapsed(), 10000);
        // Both were beating before the stop, and neither beats after it.
        const QString parent = read_text(beat), child = read_text(beat + QStringLiteral(".child"));
        EXPECT_FALSE(parent.isEmpty());
        EXPECT_FALSE(child.isEmpty()) << "the child was not started";
        QThread::msleep(600);
        EXPECT_EQ(read_text(beat), parent) << (by_timeout ? "timeout" : "stop");
        EXPECT_EQ(read_text(beat + QStringLiteral(".child")), child) << (by_timeout ? "timeout" : "stop");
    }
}

TEST(WindowsFiles, ReplaceTakesTheNewFileWholeUnderAnAccentedName) {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("Carte d'été.mbtiles"));
    const QString part = target + QStringLiteral(".part");
    for (const auto& [path, bytes] : {std::pair{target, QByteArray("ancienne")}, std::pair{part, QByteArray("nouvelle")}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    sync_file(part);
    replace_file(part, target);
    EXPECT_EQ(read_text(target), QStringLiteral("nouvelle"));
    EXPECT_FALSE(QFile::exists(part));
}

TEST(WindowsStartup, WhereFindsGdalTranslateOnTheSearchPath) {
    QTemporaryDir dir;
    const QString tool = fake_named(dir, QStringLiteral("gdal_translate.exe"));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QDir::toNativeSeparators(QFileInfo(tool).absolutePath()).toUtf8() + ';' + path);
    EXPECT_TRUE(gdal_translate_reachable());
    qputenv("PATH", path);
}

// Each case in a fresh process: a DLL, once loaded, stays.
TEST(WindowsStartup, GdalLibraryLookUpSaysWhatIsMissingInFrench) {
    QTemporaryDir dir;
    const QString standin = QDir(tests_folder()).filePath(QStringLiteral("standin/" MORVELAN_GDAL_DLL));
    const QString partial = QDir(tests_folder()).filePath(QStringLiteral("standin-partial/" MORVELAN_GDAL_DLL));
    auto tree_with = [&](const QString& name, const QString& dll) {
        const QString folder = dir.filePath(name);
        QDir().mkpath(folder + QStringLiteral("/osgeo4w/bin"));
        QDir().mkpath(folder + QStringLiteral("/osgeo4w/share/gdal"));
        if (!dll.isEmpty()) {
            EXPECT_TRUE(QFile::copy(dll, folder + QStringLiteral("/osgeo4w/bin/" MORVELAN_GDAL_DLL)));
        }
        return folder;
    };
    const QString nothing = dir.filePath(QStringLiteral("rien"));
    QDir().mkpath(nothing);
    const QString none = run_self({QStringLiteral("--gdal-check")}, nothing);
    EXPECT_TRUE(none.contains(QStringLiteral("Le dossier « osgeo4w » (GDAL d'OSGeo4W) est introuvable"))) << none.toStdString();
    const QString no_dll = run_self({QStringLiteral("--gdal-check")}, tree_with(QStringLiteral("sans dll"), {}));
    EXPECT_TRUE(no_dll.contains(QStringLiteral("La bibliothèque de GDAL « " MORVELAN_GDAL_DLL " » est introuvable")))
        << no_dll.toStdString();
    const QString older = run_self({QStringLiteral("--gdal-check")}, tree_with(QStringLiteral("ancienne"), partial));
    EXPECT_TRUE(older.contains(QStringLiteral("ne fournit pas"))) << older.toStdString();
    EXPECT_TRUE(older.contains(QStringLiteral("GDALOpenEx"))) << older.toStdString();
    const QString ready = run_self({QStringLiteral("--gdal-check")}, tree_with(QStringLiteral("complète"), standin));
    EXPECT_EQ(ready, QStringLiteral("OK")) << ready.toStdString();
}

TEST(WindowsWindow, ChoicesSurviveARestart) {
    window_settings::open()->clear();
    EXPECT_EQ(run_self({QStringLiteral("--window-read")}), QStringLiteral("12"));
    EXPECT_EQ(run_self({QStringLiteral("--window-write")}), QStringLiteral("écrit"));
    EXPECT_EQ(run_self({QStringLiteral("--window-read")}), QStringLiteral("9"));
    // Where a Windows user's choices belong: under %APPDATA%.
    const QString appdata = QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA"));
    const QString file = window_settings::open()->fileName();
    EXPECT_TRUE(file.startsWith(appdata, Qt::CaseInsensitive)) << file.toStdString() << " / " << appdata.toStdString();
    EXPECT_TRUE(file.endsWith(QStringLiteral("Morvelan/GeoPDF-MBTiles.ini"))) << file.toStdString();
    window_settings::open()->clear();
}

namespace {

void print(const QString& text) {
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

// The window, driven from inside: `act` runs once it is on screen, then it closes.
int with_window(int argc, char** argv, const std::function<void(GeoPDFTileConverterGUI&)>& act) {
    MorvelanApplication app(argc, argv);
    run_main_window([&](GeoPDFTileConverterGUI& gui) {
        act(gui);
        QTimer::singleShot(200, gui.root, [&gui] { gui.root->close(); });
    });
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const QByteArray mode = argc >= 2 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "--gdal-check") {
        QCoreApplication app(argc, argv);
        const std::optional<QString> problem = prepare_gdal_library();
        print(problem ? *problem : QStringLiteral("OK"));
        return 0;
    }
    if (mode == "--window-write")
        return with_window(argc, argv, [](GeoPDFTileConverterGUI& gui) {
            // As the user moves it: three steps down, from 12 to 9.
            for (int step = 0; step < 3; ++step)
                gui.zoom_min_slider->triggerAction(QAbstractSlider::SliderSingleStepSub);
            print(QStringLiteral("écrit"));
        });
    if (mode == "--window-read")
        return with_window(argc, argv, [](GeoPDFTileConverterGUI& gui) { print(QString::number(gui.min_zoom.get())); });

    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
