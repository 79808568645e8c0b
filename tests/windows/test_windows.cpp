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
//   windows_tests --encode-in-threads   encodes a tile on each of four threads that end
//   windows_tests --fault               writes through a null pointer
//   windows_tests --window-check PDF    with the GDAL beside it: the window checks PDF and
//                                       prints its verdict
//   windows_tests --window-convert PDF MBTILES
//                                       ... then converts it from zoom 12 to 16, printing
//                                       each box it shows and the status at the end
#include "conversion/common/crash_report.h"
#include "conversion/common/thread_exit.h"
#include "conversion/gdal2tiles/batch_file.h"
#include "conversion/gdal2tiles/gdal2tiles_tiler.h"
#include "conversion/tiling/png_tile.h"
#include "conversion/files/durable_file.h"
#include "conversion/common/failures.h"
#include "conversion/tools/gdal_check.h"
#include "conversion/tools/gdal_library.h"
#include "conversion/tools/gdal_tool.h"
#include "ui/dialogs.h"
#include "ui/geopdf_tile_converter_gui.h"
#include "ui/main_window.h"
#include "ui/morvelan_application.h"
#include "ui/window_settings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSlider>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>
#include <functional>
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

struct SelfRun {
    int status = -1;
    QString out, err;
};

// Runs this program again with `arguments`, in `folder`.
SelfRun run_self_whole(const QStringList& arguments, const QString& folder = {}) {
    QProcess child;
    if (!folder.isEmpty())
        child.setWorkingDirectory(folder);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    SelfRun run;
    if (!child.waitForFinished(120000)) {
        child.kill();
        run.out = QStringLiteral("(pas de fin)");
        return run;
    }
    run.status = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    run.out = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    run.err = QString::fromUtf8(child.readAllStandardError()).trimmed();
    return run;
}

// Runs the event loop until `done` holds or `limit` passes; whether it holds.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    return true;
}

// Its standard output only.
QString run_self(const QStringList& arguments, const QString& folder = {}) {
    return run_self_whole(arguments, folder).out;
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
    const QString child_beat = beat + QStringLiteral(".child");
    auto both_beat = [&] { return !read_text(beat).isEmpty() && !read_text(child_beat).isEmpty(); };
    for (const bool by_timeout : {false, true}) {
        QFile::remove(beat);
        QFile::remove(child_beat);
        ToolRun run = tool_run(fake_tool(), {QStringLiteral("--spawn-child"), QDir::toNativeSeparators(beat)});
        auto stop = std::make_shared<std::atomic<bool>>(false);
        run.cancel = stop;
        // Long enough for Wine to start both on a loaded machine; the stop itself waits
        // for their beats.
        if (by_timeout)
            run.timeout = 20s;
        std::atomic<qint64> stopped_at{-1};
        QElapsedTimer clock;
        clock.start();
        std::thread stopper;
        if (!by_timeout)
            stopper = std::thread([&] {
                spin_until(both_beat, 60s);
                stopped_at = clock.elapsed();
                stop->store(true);
            });
        if (by_timeout) {
            EXPECT_THROW(run_gdal_tool(run), TimeoutError);
        } else {
            EXPECT_THROW(run_gdal_tool(run), StopError);
        }
        if (stopper.joinable())
            stopper.join();
        // Ended within seconds of the stop or of the time limit.
        EXPECT_LT(clock.elapsed() - (by_timeout ? 20000 : stopped_at.load()), 8000);
        // Both were beating before the end, and neither beats after it.
        const QString parent = read_text(beat), child = read_text(child_beat);
        EXPECT_FALSE(parent.isEmpty());
        EXPECT_FALSE(child.isEmpty()) << "the child was not started";
        QThread::msleep(600);
        EXPECT_EQ(read_text(beat), parent) << (by_timeout ? "timeout" : "stop");
        EXPECT_EQ(read_text(child_beat), child) << (by_timeout ? "timeout" : "stop");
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
    EXPECT_TRUE(none.contains(QStringLiteral("Le dossier « osgeo4w » (GDAL) est introuvable"))) << none.toStdString();
    const QString no_dll = run_self({QStringLiteral("--gdal-check")}, tree_with(QStringLiteral("sans dll"), {}));
    EXPECT_TRUE(no_dll.contains(QStringLiteral("La bibliothèque de GDAL « " MORVELAN_GDAL_DLL " » est introuvable")))
        << no_dll.toStdString();
    const QString older = run_self({QStringLiteral("--gdal-check")}, tree_with(QStringLiteral("ancienne"), partial));
    EXPECT_TRUE(older.contains(QStringLiteral("ne fournit pas"))) << older.toStdString();
    EXPECT_TRUE(older.contains(QStringLiteral("GDALOpenEx"))) << older.toStdString();
    const QString ready = run_self({QStringLiteral("--gdal-check")}, tree_with(QStringLiteral("complète"), standin));
    EXPECT_EQ(ready, QStringLiteral("OK")) << ready.toStdString();
    // A pilot's own OSGeo4W tree names its DLL after its release.
    const QString osgeo4w = tree_with(QStringLiteral("OSGeo4W"), {});
    ASSERT_TRUE(QFile::copy(standin, osgeo4w + QStringLiteral("/osgeo4w/bin/gdal312.dll")));
    ASSERT_TRUE(QFile::copy(partial, osgeo4w + QStringLiteral("/osgeo4w/bin/gdal39.dll")));
    const QString theirs = run_self({QStringLiteral("--gdal-check")}, osgeo4w);
    EXPECT_EQ(theirs, QStringLiteral("OK")) << theirs.toStdString();
}

// gdal2tiles needs the tree's Python; the tree that ships with the program has none.
TEST(WindowsStartup, Gdal2tilesNeedsTheTreesPython) {
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("Morvelan/morvelan.exe"));
    QDir().mkpath(dir.filePath(QStringLiteral("Morvelan/osgeo4w/bin")));
    const std::optional<QString> missing = gdal2tiles_missing(program);
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->contains(QStringLiteral("osgeo4w\\apps\\Python312\\python.exe"))) << missing->toStdString();
    EXPECT_TRUE(missing->startsWith(QStringLiteral("gdal2tiles a besoin du Python"))) << missing->toStdString();
    QDir().mkpath(dir.filePath(QStringLiteral("Morvelan/osgeo4w/apps/Python312")));
    ASSERT_TRUE(QFile::copy(fake_tool(), dir.filePath(QStringLiteral("Morvelan/osgeo4w/apps/Python312/python.exe"))));
    EXPECT_FALSE(gdal2tiles_missing(program));
}

// Tiles encoded on threads that end, as the tiler's workers do: the program goes on
// and ends normally (a compressor freed at thread exit crashed it under MinGW).
TEST(WindowsTiles, EncodersOnThreadsThatEndLeaveTheProgramRunning) {
    const SelfRun run = run_self_whole({QStringLiteral("--encode-in-threads")});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, QStringLiteral("4 tuiles, fin")) << run.err.toStdString();
}

// Thread-local objects whose destructors run as their threads end, on threads of the C++
// library and of Qt (GDAL's and Qt's own have such objects): each finds its storage
// still its own.
TEST(WindowsTiles, ThreadLocalDestructorsRunBeforeTheirStorageGoes) {
    const SelfRun run = run_self_whole({QStringLiteral("--thread-local-destructors")});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, QStringLiteral("6 intacts sur 6")) << run.err.toStdString();
}

// A fault that nothing catches: a French line and a status that is not 0.
TEST(WindowsStartup, AFaultEndsTheProgramWithAFrenchLineAndAFailingStatus) {
    const SelfRun run = run_self_whole({QStringLiteral("--fault")});
    EXPECT_EQ(run.status, CRASH_EXIT_STATUS) << run.out.toStdString();
    EXPECT_TRUE(run.err.startsWith(QStringLiteral("Erreur interne : le programme s'est arrêté sur une faute (code "
                                                  "0xC0000005")))
        << run.err.toStdString();
    EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
}

TEST(WindowsWindow, ChoicesSurviveARestart) {
    window_settings::open()->clear();
    // Each window closes cleanly: status 0, nothing on its error output.
    auto window = [](const char* mode) {
        const SelfRun run = run_self_whole({QLatin1String(mode)});
        EXPECT_EQ(run.status, 0) << mode << " " << run.err.toStdString();
        return run.out;
    };
    EXPECT_EQ(window("--window-read"), QStringLiteral("12"));
    EXPECT_EQ(window("--window-write"), QStringLiteral("écrit"));
    EXPECT_EQ(window("--window-read"), QStringLiteral("9"));
    // Where a Windows user's choices belong: under %APPDATA%.
    const QString appdata = QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA"));
    const QString file = window_settings::open()->fileName();
    EXPECT_TRUE(file.startsWith(appdata, Qt::CaseInsensitive)) << file.toStdString() << " / " << appdata.toStdString();
    EXPECT_TRUE(file.endsWith(QStringLiteral("Morvelan/GeoPDF-MBTiles.ini"))) << file.toStdString();
    window_settings::open()->clear();
}

namespace {

// A thread-local object that checks, as its thread ends, that its storage is still its
// own: it first takes memory of its own size, which would reuse that storage were it
// already freed.
struct Canary {
    static inline std::atomic<int> intact{0}, destroyed{0};
    char text[64] = "vivant";
    ~Canary() {
        std::vector<std::unique_ptr<char[]>> taken;
        for (int i = 0; i < 50; ++i) {
            taken.emplace_back(new char[sizeof(Canary)]);
            std::memset(taken.back().get(), 0x55, sizeof(Canary));
        }
        if (std::strcmp(text, "vivant") == 0)
            ++intact;
        ++destroyed;
    }
};
thread_local Canary canary;

void print(const QString& text) {
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}


// The source typed into the window and checked, as a pilot leaves the field.
void check_source(GeoPDFTileConverterGUI& gui, const QString& source) {
    gui.input_path.set(source);
    gui._validate_input();
    spin_until([&] { return !gui.check_running; }, 120s);
    print(QStringLiteral("vérification : ") + gui.validation_label->text());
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
    // As the programs start.
    order_thread_exit_cleanups();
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
    if (mode == "--encode-in-threads") {
        report_crashes_in_french();
        std::atomic<int> made{0};
        std::vector<std::thread> workers;
        for (int i = 0; i < 4; ++i)
            workers.emplace_back([&made, i] {
                PngTileEncoder encoder;
                std::vector<uint8_t> tile(256 * 256 * 4, static_cast<uint8_t>(40 * i)), png;
                if (encoder.encode(tile.data(), 256, 256, 256 * 4, TileCover::Opaque, png) && !png.empty())
                    ++made;
            });
        for (std::thread& worker : workers)
            worker.join();
        print(QStringLiteral("%1 tuiles, fin").arg(made.load()));
        return 0;
    }
    if (mode == "--thread-local-destructors") {
        QCoreApplication app(argc, argv);
        for (int i = 0; i < 3; ++i) {
            std::thread([] { canary.text[0] = 'v'; }).join();
            QThread* thread = QThread::create([] { canary.text[0] = 'v'; });
            thread->start();
            thread->wait();
            delete thread;
        }
        print(QStringLiteral("%1 intacts sur %2").arg(Canary::intact.load()).arg(Canary::destroyed.load()));
        return 0;
    }
    if (mode == "--fault") {
        report_crashes_in_french();
        volatile int* nowhere = nullptr;
        *nowhere = 1;
        print(QStringLiteral("pas de faute"));
        return 0;
    }
    // The window with the GDAL and mutool beside this program (a copy of the bundle's
    // folder): a source checked, then converted to the end.
    if ((mode == "--window-check" && argc == 3) || (mode == "--window-convert" && argc == 4)) {
        if (const std::optional<QString> problem = prepare_gdal_library()) {
            print(*problem);
            return 1;
        }
        return with_window(argc, argv, [&](GeoPDFTileConverterGUI& gui) {
            // Qt reads Windows' own wide command line: any letter reaches it whole.
            const QString source = QCoreApplication::arguments().value(2);
            const QString output = QCoreApplication::arguments().value(3);
            dialogs::answer_boxes_with([](const dialogs::BoxRequest& box) {
                print(QStringLiteral("boîte « %1 » : %2").arg(box.title, box.text));
                return false; // no folder opened, nothing replaced
            });
            check_source(gui, source);
            if (output.isEmpty())
                return;
            gui.min_zoom.set(12);
            gui.max_zoom.set(16);
            gui.output_path.set(output);
            gui.btn_convert->click();
            spin_until([&] { return gui.conversion_running; }, 10s);
            spin_until([&] { return !gui.conversion_running; }, 600s);
            print(QStringLiteral("fin : ") + gui.status_var.get());
        });
    }
    if (mode == "--window-read")
        return with_window(argc, argv, [](GeoPDFTileConverterGUI& gui) { print(QString::number(gui.min_zoom.get())); });

    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
