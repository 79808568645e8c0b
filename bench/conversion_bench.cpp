// A whole conversion of a map-sized GeoPDF (made by make_map.py) at zoom 12 to 16 with
// morvelan-convert, against the same GDAL tools run bare in the same run: gdalinfo,
// gdal_translate with the extraction's options (the page in one band), gdal2tiles with
// the same arguments and a plain SQLite insert loop; and the converter with its own
// engine against the converter with gdal2tiles, and with the collar cropped. Twice each,
// in the order: converter, cropped, bare, converter with gdal2tiles, the same again,
// bare, cropped, converter.
// Stages are timed from the converter's lines as they arrive; the whole conversion's
// memory is sampled as the sum over the converter and every process under it; the
// read-back check of the finished map is timed on its own. A map twice the size, when
// given, is converted once more for its memory.
//   conversion_bench MAP.pdf CONVERTER [TWICE_MAP.pdf]
#include "conversion/common/app_constants.h"
#include "conversion/source/gdalinfo_report.h"
#include "conversion/source/collar_crop.h"
#include "conversion/mbtiles/mbtiles_verification.h"
#include "conversion/render/raster_strips.h"
#include "conversion/render/mutool_page_renderer.h"
#include "conversion/render/gdal_page_renderer.h"
#include "conversion/render/placement_check.h"
#include "conversion/job/job_context.h"
#include "conversion/source/source_page.h"
#include "conversion/tools/mutool.h"
#include "bench/tile_walk.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <map>
#include <thread>
#include <optional>
#include <sqlite3.h>
#include <unistd.h>
#include <vector>

using namespace morvelan;

namespace {

constexpr const char* ZOOMS = "12-16";

// Runs a tool to its end; its standard output, or none when it failed.
std::optional<QByteArray> run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s a échoué\n", qPrintable(program));
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

// The tiles folder written into a database as plainly as SQLite allows: one transaction.
qint64 plain_insert(const QString& tiles, const QString& database) {
    sqlite3* db = nullptr;
    sqlite3_open(database.toUtf8(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB, "
                 "PRIMARY KEY (zoom_level, tile_column, tile_row)); BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO tiles VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
    qint64 count = 0;
    for_each_tile(tiles, [&](qint64 zoom, qint64 column, qint64 row, const QString& path) {
        QFile tile(path);
        tile.open(QIODevice::ReadOnly);
        const QByteArray bytes = tile.readAll();
        sqlite3_bind_int64(insert, 1, zoom);
        sqlite3_bind_int64(insert, 2, column);
        sqlite3_bind_int64(insert, 3, row);
        sqlite3_bind_blob(insert, 4, bytes.constData(), static_cast<int>(bytes.size()), SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
        ++count;
    });
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return count;
}

qint64 tile_rows(const QString& path) {
    sqlite3* db = nullptr;
    qint64 rows = -1;
    if (sqlite3_open_v2(path.toUtf8(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM tiles", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            rows = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return rows;
}

struct Timing {
    double total = -1, extraction = 0, tiling = 0, writer = 0;
    double peak_tree_mb = 0;
    // The time left that the progress line said when the whole first reached 50 %, and
    // when; the phases' shares of the whole, as the progress sees them.
    double predicted_left_at_half = -1, at_half = -1;
    // Each progress line that told a time left: when it came, and the seconds it said.
    std::vector<std::pair<double, double>> said_left;
    double share_extraction = 0, share_base = 0, share_overview = 0, share_writer = 0;
};

// "≈ 1 min 05 s", "≈ 45 s", "≈ 2 h 05 min" in seconds.
double remaining_seconds(const QString& text) {
    static const QRegularExpression part(QStringLiteral("(\\d+) (h|min|s)"));
    double seconds = 0;
    for (auto match = part.globalMatch(text); match.hasNext();) {
        const QRegularExpressionMatch m = match.next();
        const double value = m.captured(1).toDouble();
        seconds += m.captured(2) == "h" ? 3600 * value : m.captured(2) == "min" ? 60 * value : value;
    }
    return seconds;
}

// The resident memory of a process and of every process under it, in MB, from /proc.
double tree_rss_mb(qint64 root) {
    std::map<qint64, qint64> parent, pages;
    for (const QString& name : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (!number)
            continue;
        QFile stat("/proc/" + name + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The fields after the command's closing parenthesis: state, ppid, ... rss is 24th.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 22)
            continue;
        parent[pid] = fields[1].toLongLong();
        pages[pid] = fields[21].toLongLong();
    }
    qint64 total = 0;
    for (const auto& [pid, count] : pages) {
        for (qint64 at = pid; at > 1; at = parent.count(at) ? parent[at] : 0)
            if (at == root) {
                total += count;
                break;
            }
    }
    return total * (sysconf(_SC_PAGESIZE) / 1048576.0);
}

// The same GDAL tools by hand, as a user would run them; total -1 when one failed.
Timing bare_tools(const QString& map, const QString& folder, int threads) {
    const QString tiff = QDir(folder).filePath("bare_raster.tif");
    const QString tiles = QDir(folder).filePath("bare_tiles");
    QString tiler = QStandardPaths::findExecutable("gdal2tiles.py");
    if (tiler.isEmpty())
        tiler = QStandardPaths::findExecutable("gdal2tiles");
    QElapsedTimer clock;
    clock.start();
    // The extraction's command for the whole page in one request, on one core, as one
    // would type it.
    const std::optional<QByteArray> report = run("gdalinfo", {"-json", "--config", "GDAL_PDF_DPI", "300", map});
    const std::optional<QSizeF> size = report ? report_size(QString::fromUtf8(*report)) : std::nullopt;
    if (!size)
        return {};
    const int width = static_cast<int>(size->width());
    if (!run("gdal_translate", strip_render_arguments(map, tiff, static_cast<int>(size->height()), {0, width})))
        return {};
    const double rendered = clock.nsecsElapsed() / 1e9;
    if (!run(tiler, {"-p", "mercator", "-z", ZOOMS, "-w", "none", QString("--processes=%1").arg(threads), tiff, tiles}))
        return {};
    const double tiled = clock.nsecsElapsed() / 1e9;
    plain_insert(tiles, QDir(folder).filePath("bare.mbtiles"));
    const double seconds = clock.nsecsElapsed() / 1e9;
    QFile::remove(tiff);
    QFile::remove(QDir(folder).filePath("bare.mbtiles"));
    QDir(tiles).removeRecursively();
    Timing timing;
    timing.total = seconds;
    timing.extraction = rendered;
    timing.tiling = tiled - rendered;
    timing.writer = seconds - tiled;
    return timing;
}

// Commands run one after the other, as a user would type them: the whole time and the
// peak memory of each process and what it starts; total -1 when one failed.
Timing timed_commands(const std::vector<std::pair<QString, QStringList>>& commands) {
    Timing timing;
    QElapsedTimer clock;
    clock.start();
    for (const auto& [program, arguments] : commands) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(program, arguments);
        if (!process.waitForStarted(-1))
            return {};
        const qint64 pid = process.processId();
        std::atomic<bool> running{true};
        double peak = 0;
        std::thread sampler([&] {
            while (running.load()) {
                peak = std::max(peak, tree_rss_mb(pid));
                QThread::msleep(50);
            }
        });
        const bool finished = process.waitForFinished(-1);
        running = false;
        sampler.join();
        if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            std::fprintf(stderr, "%s a échoué\n", qPrintable(program));
            return {};
        }
        timing.peak_tree_mb = std::max(timing.peak_tree_mb, peak);
    }
    timing.total = clock.nsecsElapsed() / 1e9;
    return timing;
}

// One conversion by the converter, its stages timed from its lines as they arrive.
Timing converter_run(const QString& converter, const QString& map, const QString& output, int threads,
                     const QString& tiler, QStringList options = {}) {
    std::map<QString, double> marks;
    QElapsedTimer clock;
    QProcess convert;
    // The progress lines, as the window would show them, with the time each arrived.
    static const QRegularExpression progress(QStringLiteral("^(.+) : \\d+ % · total (\\d+) %(?: · reste (.+))?$"));
    Timing timing;
    double overview_start = -1;
    QObject::connect(&convert, &QProcess::readyReadStandardError, [&] {
        convert.setReadChannel(QProcess::StandardError);
        while (convert.canReadLine()) {
            const QString line = QString::fromUtf8(convert.readLine()).trimmed();
            const double now = clock.nsecsElapsed() / 1e9;
            const QRegularExpressionMatch m = progress.match(line);
            if (m.hasMatch()) {
                if (m.captured(1) == "Tuiles des petits zooms" && overview_start < 0)
                    overview_start = now;
                if (!m.captured(3).isEmpty())
                    timing.said_left.emplace_back(now, remaining_seconds(m.captured(3)));
                if (timing.at_half < 0 && m.captured(2).toInt() >= 50 && !m.captured(3).isEmpty()) {
                    timing.at_half = now;
                    timing.predicted_left_at_half = remaining_seconds(m.captured(3));
                }
            }
            std::fprintf(stderr, "%7.2f s  %s\n", now, line.toUtf8().constData());
        }
        convert.setReadChannel(QProcess::StandardOutput);
    });
    QObject::connect(&convert, &QProcess::readyReadStandardOutput, [&] {
        convert.setReadChannel(QProcess::StandardOutput);
        while (convert.canReadLine()) {
            const QString line = QString::fromUtf8(convert.readLine()).trimmed();
            const double now = clock.nsecsElapsed() / 1e9;
            for (const char* mark : {"Étape 1/3", "Étape 2/3", "Étape 3/3", "✅ MBTiles créé"}) {
                const QString text = QString::fromUtf8(mark);
                if (line.contains(text) && !marks.count(text))
                    marks[text] = now;
            }
            std::fprintf(stderr, "%7.2f s  %s\n", now, line.toUtf8().constData());
        }
    });
    QFile::remove(output);
    clock.start();
    QStringList arguments{map, output, "--min-zoom", "12", "--max-zoom", "16", "--threads", QString::number(threads),
                          "--tiler", tiler};
    arguments << options;
    convert.start(converter, arguments);
    // An event loop that sleeps between the converter's lines: a busy wait here would
    // take a core from the tools being measured.
    QEventLoop loop;
    QObject::connect(&convert, &QProcess::finished, &loop, &QEventLoop::quit);
    std::atomic<bool> running{true};
    double peak = 0;
    std::thread sampler;
    if (convert.waitForStarted(-1)) {
        const qint64 pid = convert.processId();
        sampler = std::thread([&] {
            while (running.load()) {
                peak = std::max(peak, tree_rss_mb(pid));
                QThread::msleep(50);
            }
        });
        loop.exec();
    }
    const double total = clock.nsecsElapsed() / 1e9;
    running = false;
    if (sampler.joinable())
        sampler.join();
    QCoreApplication::processEvents();
    if (convert.exitStatus() != QProcess::NormalExit || convert.exitCode() != 0)
        return {};
    timing.total = total;
    timing.extraction = marks["Étape 2/3"] - marks["Étape 1/3"];
    timing.tiling = marks["Étape 3/3"] - marks["Étape 2/3"];
    timing.writer = marks["✅ MBTiles créé"] - marks["Étape 3/3"];
    timing.peak_tree_mb = peak;
    // From the start: what comes before the first stage counts with the extraction.
    const double tiles_end = overview_start > 0 ? overview_start : marks["Étape 3/3"];
    timing.share_extraction = marks["Étape 2/3"] / total;
    timing.share_base = (tiles_end - marks["Étape 2/3"]) / total;
    timing.share_overview = overview_start > 0 ? (marks["Étape 3/3"] - overview_start) / total : 0;
    timing.share_writer = (total - marks["Étape 3/3"]) / total;
    return timing;
}

// A conversion on a terminal, as a pilot at the command line (or the window, which
// shows every per cent) sees it: each redraw of the progress line, with the time it
// came and the seconds left it said. `script` gives the converter its terminal.
Timing terminal_run(const QString& converter, const QStringList& arguments) {
    QStringList command{converter};
    for (const QString& argument : arguments)
        command << QStringLiteral("'%1'").arg(QString(argument).replace(u'\'', QStringLiteral("'\\''")));
    QProcess convert;
    convert.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    Timing timing;
    QByteArray pending;
    static const QRegularExpression said(QStringLiteral("· total \\d+ % · reste (.+)$"));
    QObject::connect(&convert, &QProcess::readyRead, [&] {
        pending += convert.readAll();
        const double now = clock.nsecsElapsed() / 1e9;
        qsizetype end = 0;
        while ((end = pending.indexOf('\r')) >= 0 || (end = pending.indexOf('\n')) >= 0) {
            const QString piece = QString::fromUtf8(pending.left(end)).trimmed();
            pending = pending.mid(end + 1);
            if (const QRegularExpressionMatch m = said.match(piece); m.hasMatch())
                timing.said_left.emplace_back(now, remaining_seconds(m.captured(1)));
        }
    });
    QEventLoop loop;
    QObject::connect(&convert, &QProcess::finished, &loop, &QEventLoop::quit);
    clock.start();
    convert.start(QStringLiteral("script"), {QStringLiteral("-qfec"), command.join(u' '), QStringLiteral("/dev/null")});
    if (convert.waitForStarted(-1))
        loop.exec();
    timing.total = clock.nsecsElapsed() / 1e9;
    if (convert.exitStatus() != QProcess::NormalExit || convert.exitCode() != 0)
        return {};
    return timing;
}

// The time left said at half the whole over the time that was really left, the mean of
// the runs; and the phases' mean shares.
void print_time_left(const char* name, const std::vector<Timing>& runs) {
    double ratio = 0, e = 0, b = 0, o = 0, w = 0;
    int counted = 0;
    for (const Timing& t : runs) {
        e += t.share_extraction / runs.size();
        b += t.share_base / runs.size();
        o += t.share_overview / runs.size();
        w += t.share_writer / runs.size();
        if (t.at_half > 0 && t.total > t.at_half) {
            ratio += t.predicted_left_at_half / (t.total - t.at_half);
            ++counted;
        }
    }
    std::printf("time_left_error_short_run_at_half%s %.3f\n", name, counted ? ratio / counted : -1.0);
    std::printf("phase_shares%s %.3f %.3f %.3f %.3f\n", name, e, b, o, w);
}

Timing sum(const std::vector<Timing>& runs) {
    Timing all;
    all.total = 0;
    for (const Timing& t : runs) {
        all.peak_tree_mb = std::max(all.peak_tree_mb, t.peak_tree_mb);
        all.total += t.total;
        all.extraction += t.extraction;
        all.tiling += t.tiling;
        all.writer += t.writer;
    }
    return all;
}

// What the check of the render costs the page's extraction, as the job runs it: MuPDF's
// render alone and with the check's picture drawn beside it, mirrored, then the wait
// for the check's verdict. Seconds: {the render's extra time + the wait, the check alone}.
std::pair<double, double> placement_check_cost(const QString& map, const QString& folder, int threads) {
    const QString mutool = mutool_program({});
    const std::optional<QByteArray> report = run("gdalinfo", source_report_arguments(map));
    if (!report || mutool.isEmpty())
        return {-1, -1};
    SourceRequest request;
    const SourcePage page =
        read_source_page(ToolResult{0, QString::fromUtf8(*report), {}}, request, survey_document(mutool, map, {}));
    QDir().mkpath(folder);
    JobContext job;
    job.input_pdf = map;
    job.work_folder = folder;
    job.threads = threads;
    job.stop = std::make_shared<std::atomic<bool>>(false);
    double alone = 0, beside = 0, wait = 0, check_alone = 0;
    for (const bool checked : {false, true, true, false}) {
        MutoolPageRenderer renderer(mutool, std::make_unique<GdalPageRenderer>());
        QElapsedTimer timer;
        timer.start();
        if (!checked) {
            renderer.render(page, job);
            alone += timer.nsecsElapsed() / 1e9;
        } else {
            PlacementCheck check(page, job);
            const QString raster = renderer.render(page, job);
            beside += timer.nsecsElapsed() / 1e9;
            QElapsedTimer waited;
            waited.start();
            if (!check.verdict(raster, true).agrees)
                std::fprintf(stderr, "le contrôle du rendu refuse la carte de mesure\n");
            wait += waited.nsecsElapsed() / 1e9;
        }
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
    }
    {
        // The check on its own, after the render: its picture and the comparison.
        MutoolPageRenderer renderer(mutool, std::make_unique<GdalPageRenderer>());
        const QString raster = renderer.render(page, job);
        QElapsedTimer timer;
        timer.start();
        PlacementCheck check(page, job);
        check.verdict(raster, true);
        check_alone = timer.nsecsElapsed() / 1e9;
        QDir(folder).removeRecursively();
    }
    return {std::max(0.0, (beside - alone) / 2) + wait / 2, check_alone};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: conversion_bench MAP.pdf CONVERTER [TWICE_MAP.pdf]\n");
        return 2;
    }
    const QString map = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const QString converter = QString::fromLocal8Bit(argv[2]);
    QTemporaryDir work(QDir::tempPath() + "/morvelan_bench_XXXXXX");
    const QString output = work.filePath("carte.mbtiles");
    const QString output_gdal2tiles = work.filePath("carte_gdal2tiles.mbtiles");
    const QString output_cropped = work.filePath("carte_rognee.mbtiles");
    const QString output_gdal_render = work.filePath("carte_rendu_gdal.mbtiles");
    const int threads = std::max(1, QThread::idealThreadCount());
    // The engines side by side with the thread count the window starts with: the
    // machine's processors.
    const int form_threads = processor_count();
    run("gdalinfo", {map}); // the map in the page cache for every run

    // Converter, bare, gdal2tiles engine, twice over and mirrored: a drift of the shared
    // machine's speed over the run weighs on every side alike.
    // The map's neatline is its whole raster: the crop then costs its masking alone.
    // The page drawn by GDAL's route instead of mutool: the renderers side by side.
    enum class Side { Ours, Cropped, Bare, Gdal2tiles, GdalRender };
    std::vector<Timing> bare, ours, cropped, gdal2tiles, gdal_render;
    for (const Side side : {Side::Ours, Side::Cropped, Side::GdalRender, Side::Bare, Side::Gdal2tiles,
                            Side::Gdal2tiles, Side::Bare, Side::GdalRender, Side::Cropped, Side::Ours}) {
        Timing t;
        const char* name = "conversion";
        if (side == Side::Bare) {
            t = bare_tools(map, work.path(), threads);
            name = "outils seuls";
        } else if (side == Side::Ours) {
            t = converter_run(converter, map, output, form_threads, "gdal");
        } else if (side == Side::Cropped) {
            t = converter_run(converter, map, output_cropped, form_threads, "gdal", {"--crop-collar"});
            name = "conversion rognée";
        } else if (side == Side::GdalRender) {
            t = converter_run(converter, map, output_gdal_render, form_threads, "gdal", {"--renderer", "gdal"});
            name = "conversion, page rendue par GDAL";
        } else {
            t = converter_run(converter, map, output_gdal2tiles, form_threads, "gdal2tiles");
            name = "conversion gdal2tiles";
        }
        if (t.total <= 0) {
            std::fprintf(stderr, "%s a échoué\n", name);
            return 1;
        }
        std::fprintf(stderr, "%s : %.2f s\n", name, t.total);
        (side == Side::Ours         ? ours
         : side == Side::Cropped    ? cropped
         : side == Side::Bare       ? bare
         : side == Side::GdalRender ? gdal_render
                                    : gdal2tiles)
            .push_back(t);
    }
    // The time left on a long run (zoom 12 to 18, the form's threads; the map twice the
    // size when given, so that its first tenth, on many cores, is past the two seconds
    // that the time left waits for): what the last line before 10, 25, 50 and 75 % of
    // the run's time said, over the time then really left.
    const QString long_map = argc > 3 ? QFileInfo(QString::fromLocal8Bit(argv[3])).absoluteFilePath() : map;
    QFile::remove(work.filePath("longue.mbtiles"));
    const Timing long_run = terminal_run(converter, {long_map, work.filePath("longue.mbtiles"), "--min-zoom", "12",
                                                     "--max-zoom", "18", "--threads", QString::number(form_threads)});
    std::fprintf(stderr, "conversion longue (zoom 12 à 18) : %.2f s\n", long_run.total);
    QFile::remove(work.filePath("longue.mbtiles"));
    // The thread count's worth: 8 threads against 2, mirrored.
    std::vector<Timing> two, eight;
    for (const int count : {2, 8, 8, 2}) {
        const Timing t = converter_run(converter, map, work.filePath("fils.mbtiles"), count, "gdal");
        std::fprintf(stderr, "conversion, %d threads : %.2f s\n", count, t.total);
        (count == 2 ? two : eight).push_back(t);
    }
    // The compact file, and GDAL's own MBTiles driver as a user would run it: the page at
    // 300 dpi into its deepest level, then its overviews for the levels above.
    const QString output_compact = work.filePath("carte_compacte.mbtiles");
    const Timing compact = converter_run(converter, map, output_compact, form_threads, "gdal", {"--compact"});
    std::fprintf(stderr, "conversion compacte : %.2f s\n", compact.total);
    const QString output_driver = work.filePath("carte_pilote_gdal.mbtiles");
    const Timing driver = timed_commands(
        {{"gdal_translate", {"-q", "--config", "GDAL_PDF_DPI", "300", "-of", "MBTILES", "-co", "TILE_FORMAT=PNG", map, output_driver}},
         {"gdaladdo", {"-q", "-r", "average", output_driver, "2", "4", "8", "16"}}});
    std::fprintf(stderr, "pilote MBTiles de GDAL : %.2f s\n", driver.total);
    // QGIS's "Generate XYZ tiles (MBTiles)" on the PDF as a layer, when QGIS is there.
    const QString output_qgis = work.filePath("carte_qgis.mbtiles");
    const QString qgis_script = QDir(QStringLiteral(BENCH_SOURCE_DIR)).filePath("qgis_tiles.py");
    Timing qgis;
    if (QProcess::execute("/usr/bin/python3", {"-c", "import qgis.core"}) == 0) {
        qgis = timed_commands({{"/usr/bin/python3", {qgis_script, map, output_qgis, "12", "16"}}});
        std::fprintf(stderr, "QGIS (Generate XYZ tiles) : %.2f s\n", qgis.total);
    } else {
        std::fprintf(stderr, "QGIS n'est pas installé : pas de mesure de QGIS\n");
    }
    const Timing crop = sum(cropped);
    const Timing mine = sum(ours), theirs = sum(bare), tool = sum(gdal2tiles), gdal_page = sum(gdal_render);

    QElapsedTimer check;
    check.start();
    verify_mbtiles(output, tile_rows(output));
    const double verification = check.nsecsElapsed() / 1e9;

    const double n = static_cast<double>(ours.size());
    std::pair<double, double> check_cost{-1, -1};
    try {
        check_cost = placement_check_cost(map, work.filePath("controle"), form_threads);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mesure du contrôle du rendu impossible : %s\n", e.what());
    }
    const auto [check_felt, check_alone] = check_cost;
    std::printf("placement_check_seconds %.3f\n", check_felt);
    std::printf("placement_check_alone_seconds %.3f\n", check_alone);
    std::printf("placement_check_share_of_conversion %.4f\n", check_felt / (mine.total / n));
    // The time left as the window shows it, for the default route and the others.
    print_time_left("", ours);
    print_time_left("_gdal2tiles", gdal2tiles);
    print_time_left("_gdal_render", gdal_render);
    std::printf("conversion_seconds %.2f\n", mine.total / n);
    std::printf("bare_tools_seconds %.2f\n", theirs.total / n);
    std::printf("e2e_vs_bare_tools_ratio %.3f\n", mine.total / theirs.total);
    std::printf("extraction_seconds %.2f\n", mine.extraction / n);
    std::printf("tiling_seconds %.2f\n", mine.tiling / n);
    std::printf("writer_seconds_in_conversion %.3f\n", mine.writer / n);
    std::printf("bare_extraction_seconds %.2f\n", theirs.extraction / n);
    std::printf("bare_tiling_seconds %.2f\n", theirs.tiling / n);
    std::printf("bare_insert_seconds %.3f\n", theirs.writer / n);
    std::printf("writer_share_of_conversion %.4f\n", mine.writer / mine.total);
    std::printf("verification_seconds %.3f\n", verification);
    std::printf("verification_share_of_conversion %.4f\n", verification / (mine.total / n));
    std::printf("conversion_peak_rss_mb %.0f\n", mine.peak_tree_mb);
    // Stage 1 with mutool against stage 1 by GDAL's route, in the same run.
    std::printf("gdal_render_extraction_seconds %.2f\n", gdal_page.extraction / n);
    std::printf("render_vs_gdal_ratio %.3f\n", mine.extraction / gdal_page.extraction);
    std::printf("gdal_render_conversion_peak_rss_mb %.0f\n", gdal_page.peak_tree_mb);
    std::printf("gdal2tiles_conversion_peak_rss_mb %.0f\n", tool.peak_tree_mb);
    // Tiling and writing are one pass with our engine: both sides count stages 2 and 3.
    std::printf("tiler_seconds %.2f\n", (mine.tiling + mine.writer) / n);
    std::printf("gdal2tiles_tiler_seconds %.2f\n", (tool.tiling + tool.writer) / n);
    std::printf("tiler_vs_gdal2tiles_ratio %.3f\n", (mine.tiling + mine.writer) / (tool.tiling + tool.writer));
    std::printf("gdal2tiles_conversion_seconds %.2f\n", tool.total / n);
    std::printf("crop_collar_conversion_seconds %.2f\n", crop.total / n);
    std::printf("crop_collar_whole_vs_plain_ratio %.3f\n", crop.total / mine.total);
    // The crop changes the tiling and writing alone; the extraction, the same work on
    // both sides and the noisiest stage on a shared machine, counts once for both, as
    // the mean of the four runs.
    const double rendering = (mine.extraction + crop.extraction) / (2 * n);
    std::printf("crop_collar_tiling_seconds %.2f\n", (crop.tiling + crop.writer) / n);
    std::printf("crop_collar_vs_plain_ratio %.3f\n",
                (rendering + (crop.tiling + crop.writer) / n) / (rendering + (mine.tiling + mine.writer) / n));
    std::printf("crop_collar_tiles %lld\n", static_cast<long long>(tile_rows(output_cropped)));
    std::printf("mbtiles_mb %.1f\n", QFileInfo(output).size() / 1048576.0);
    std::printf("gdal2tiles_mbtiles_mb %.1f\n", QFileInfo(output_gdal2tiles).size() / 1048576.0);
    std::printf("size_vs_gdal2tiles_ratio %.3f\n",
                static_cast<double>(QFileInfo(output).size()) / static_cast<double>(QFileInfo(output_gdal2tiles).size()));
    std::printf("long_run_seconds %.2f\n", long_run.total);
    for (const auto& [name, at] : {std::pair{"10", 0.10}, std::pair{"25", 0.25}, std::pair{"half", 0.50}, std::pair{"75", 0.75}}) {
        double ratio = -1;
        for (const auto& [when, said] : long_run.said_left)
            if (when <= at * long_run.total && long_run.total > when)
                ratio = said / (long_run.total - when);
        std::printf("time_left_error_at_%s %.3f\n", name, ratio);
    }
    std::printf("default_threads %d\n", form_threads);
    std::printf("threads_8_vs_2_ratio %.3f\n", sum(eight).total / sum(two).total);
    std::printf("compact_conversion_seconds %.2f\n", compact.total);
    std::printf("compact_mbtiles_mb %.1f\n", QFileInfo(output_compact).size() / 1048576.0);
    std::printf("compact_vs_lossless_size_ratio %.3f\n",
                static_cast<double>(QFileInfo(output_compact).size()) / static_cast<double>(QFileInfo(output).size()));
    if (driver.total > 0) {
        std::printf("gdal_driver_seconds %.2f\n", driver.total);
        std::printf("gdal_driver_peak_rss_mb %.0f\n", driver.peak_tree_mb);
        std::printf("gdal_driver_tiles %lld\n", static_cast<long long>(tile_rows(output_driver)));
        std::printf("gdal_driver_mbtiles_mb %.1f\n", QFileInfo(output_driver).size() / 1048576.0);
        std::printf("e2e_vs_gdal_driver_ratio %.3f\n", (mine.total / n) / driver.total);
        std::printf("size_vs_gdal_driver_ratio %.3f\n",
                    static_cast<double>(QFileInfo(output).size()) / static_cast<double>(QFileInfo(output_driver).size()));
    }
    if (qgis.total > 0) {
        std::printf("qgis_seconds %.2f\n", qgis.total);
        std::printf("qgis_peak_rss_mb %.0f\n", qgis.peak_tree_mb);
        std::printf("qgis_tiles %lld\n", static_cast<long long>(tile_rows(output_qgis)));
        std::printf("qgis_mbtiles_mb %.1f\n", QFileInfo(output_qgis).size() / 1048576.0);
        std::printf("e2e_vs_qgis_ratio %.3f\n", (mine.total / n) / qgis.total);
        std::printf("size_vs_qgis_ratio %.3f\n",
                    static_cast<double>(QFileInfo(output).size()) / static_cast<double>(QFileInfo(output_qgis).size()));
    }
    std::printf("map_tiles %lld\n", static_cast<long long>(tile_rows(output)));
    std::printf("map_mbtiles_mb %.1f\n", QFileInfo(output).size() / 1048576.0);
    // The estimate made before a run, against what the run made.
    const MapEstimate estimate = estimate_tiles(source_extent(map), 12, 16);
    std::printf("estimate_tiles_error_percent %.2f\n", 100.0 * static_cast<double>(estimate.tiles - tile_rows(output_gdal2tiles)) /
                                                            static_cast<double>(tile_rows(output_gdal2tiles)));
    // The fixed weight a tile, used where MuPDF cannot draw the samples (bench/run.sh
    // prints the measured estimate's `estimate_size_ratio`).
    std::printf("estimate_size_fixed_weight_ratio %.2f\n",
                static_cast<double>(estimate.bytes) / static_cast<double>(QFileInfo(output_gdal2tiles).size()));
    if (argc > 3) {
        const QString twice = QFileInfo(QString::fromLocal8Bit(argv[3])).absoluteFilePath();
        run("gdalinfo", {twice});
        const Timing big = converter_run(converter, twice, output, form_threads, "gdal");
        if (big.total <= 0) {
            std::fprintf(stderr, "conversion de la carte double a échoué\n");
            return 1;
        }
        std::printf("twice_map_conversion_seconds %.2f\n", big.total);
        std::printf("twice_map_extraction_seconds %.2f\n", big.extraction);
        std::printf("twice_map_peak_rss_mb %.0f\n", big.peak_tree_mb);
    }
    return 0;
}
