#include "conversion/gdal2tiles/gdal2tiles_tiler.h"

#include "conversion/tiling/library_tiler.h"

#include "conversion/common/failures.h"
#include "conversion/gdal2tiles/batch_file.h"
#include "conversion/gdal2tiles/tile_folders.h"
#include "conversion/mbtiles/mbtiles_sink.h"
#include "conversion/source/collar_crop.h"
#include "conversion/source/source_page.h"
#include "conversion/tools/quiet_gdal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <gdal.h>

namespace morvelan {
namespace {

QString join_native(const QString& base, std::initializer_list<const char*> components) {
    QString path = base;
    for (const char* component : components) {
        // Unlike join in batch_file.cpp, this puts a separator after an empty base too, which
        // would make the path start at the root. Callers pass a folder that is not empty.
        if (!path.endsWith(QDir::separator()))
            path += QDir::separator();
        path += QLatin1String(component);
    }
    return path;
}

// The folder part of the program's first argument, unchanged; "." when it has none.
QString executable_folder(const QString& program_path) {
    qsizetype cut = program_path.lastIndexOf(u'/');
#ifdef _WIN32
    // Windows accepts both separators, so the later of the two marks the end of the folder.
    cut = std::max(cut, program_path.lastIndexOf(u'\\'));
#endif
    if (cut < 0)
        return QStringLiteral(".");
    // "bin/morvelan" gives "bin". In "/morvelan" the separator is at 0 and is itself the folder,
    // so it is kept.
    return cut == 0 ? program_path.left(1) : program_path.left(cut);
}

// How one attempt reaches the tiler on this system.
struct TilerLauncher {
    QString shown;            // "  Python : {shown}"
    QString python_exe;       // the tree's interpreter, when there is a tree
    // Its presence decides how an attempt runs: through the tree's Python when set, through
    // system_script otherwise.
    std::optional<TreeFolders> tree;
    QString system_script;    // the system's gdal2tiles, when there is no tree
};

// Reads a whole tile into `buffer`, reusing its storage.
void read_tile(const QString& path, std::vector<char>& buffer) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ConversionError(QStringLiteral("Impossible de lire la tuile « %1 » : %2").arg(path, file.errorString()));
    // The vector keeps its capacity from tile to tile, so memory is allocated again only for a
    // tile larger than those before.
    buffer.resize(static_cast<size_t>(file.size()));
    // An empty file skips the read, since data() may then be null, and passes as a tile of zero
    // bytes. A short read fails the test below.
    const qint64 read = buffer.empty() ? 0 : file.read(buffer.data(), static_cast<qint64>(buffer.size()));
    if (read != static_cast<qint64>(buffer.size()))
        throw ConversionError(QStringLiteral("Impossible de lire la tuile « %1 » : %2").arg(path, file.errorString()));
}

} // namespace

QString osgeo_base(const QString& program_path) {
    const QString beside = join_native(executable_folder(program_path), {"osgeo4w"});
    // The tree beside the program comes before one in the current folder. A folder counts as a
    // tree when it has a "bin" entry; the result is empty when neither does.
    for (const QString& candidate : {beside, QStringLiteral("osgeo4w")}) {
        if (QFileInfo::exists(join_native(candidate, {"bin"})))
            return candidate;
    }
    return {};
}

QString bundle_python(const QString& program_path) {
    const QString folder = executable_folder(program_path);
    for (const QString& candidate : {join_native(folder, {"osgeo4w", "apps", "Python312", "python.exe"}),
                                     join_native(folder, {"osgeo4w", "bin", "python.exe"})}) {
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    // A bare name, left to the search path, where the tiler's environment puts the tree's folders
    // first.
    return QStringLiteral("python");
}

std::optional<QString> gdal2tiles_missing(const QString& program_path) {
#ifdef _WIN32
    const QString tree = osgeo_base(program_path);
    // Without a tree the tiler itself says so, in the words it always used.
    if (tree.isEmpty() || bundle_python(program_path) != QStringLiteral("python"))
        return std::nullopt;
    // The batch file puts the tree's folders first on the search path: a bare "python"
    // is found there.
    const QString interpreter = join_native(tree, {"apps", "Python312", "python.exe"});
    // This matters when osgeo_base settled on the tree in the current folder: bundle_python looks
    // only beside the program, so it answers "python" even if that tree has an interpreter.
    if (QFileInfo::exists(interpreter) || QFileInfo::exists(join_native(tree, {"bin", "python.exe"})))
        return std::nullopt;
    return QStringLiteral("gdal2tiles a besoin du Python d'un arbre OSGeo4W complet : « %1 » est absent (le "
                          "dossier osgeo4w livré avec Morvelan n'en a pas)")
        .arg(QDir::toNativeSeparators(QFileInfo(interpreter).absoluteFilePath()));
#else
    (void)program_path;
    // Nothing is reported in advance here; generate_tiles throws when it finds neither a tree nor
    // a system script.
    return std::nullopt;
#endif
}

// The page is used only for its tile estimate, the first value of expected_. The sheets to cut
// arrive later, through tile().
Gdal2tilesTiler::Gdal2tilesTiler(JobContext job, const SourcePage& page, QString program_path,
                                 std::chrono::milliseconds timeout)
    : job_(std::move(job))
    , expected_(page.estimate)
    , program_path_(std::move(program_path))
    , timeout_(timeout) {}

void Gdal2tilesTiler::tile(const std::vector<TiledSheet>& sheets, MbtilesSink& sink) {
    if (sheets.empty())
        throw ConversionError(QStringLiteral("Aucune page à découper en tuiles"));
    QString input = sheets.front().raster;
    if (sheets.size() > 1)
        input = mosaic(sheets);
    else
        input = virtual_page(input, *sheets.front().page,
                             tile_grid_arguments(sheets.front().page->extent ? sheets.front().page->extent->resolution : 0));
    const QString tiles = generate_tiles(input);
    job_.check_stop();
    sink.expect_tiles(tiles_made_);
    import_tile_folders(tiles, sink, job_);
}

QString Gdal2tilesTiler::generate_tiles(const QString& input_tiff) {
    job_.log(QStringLiteral("Étape 2/3 - Génération des tuiles"), LogLevel::STEP);
    const QString tiles_dir = QDir(job_.work_folder).filePath(QStringLiteral("tiles"));
    // Both attempts write to this folder, so whatever the first one left is still there when the
    // second starts.
    QDir().mkdir(tiles_dir);

    TilerLauncher launcher;
    launcher.python_exe = bundle_python(program_path_);
    const QString tree = osgeo_base(program_path_);
    if (!tree.isEmpty()) {
        launcher.tree = tree_folders(tree, QDir::separator());
        launcher.shown = launcher.python_exe;
    }
#ifndef _WIN32
    else {
        // No OSGeo4W tree off Windows: the system GDAL's own tiler script.
        for (const char* name : {"gdal2tiles.py", "gdal2tiles"}) {
            launcher.system_script = QStandardPaths::findExecutable(QLatin1String(name));
            if (!launcher.system_script.isEmpty())
                break;
        }
        launcher.shown = launcher.system_script;
    }
#endif
    // On Windows system_script is never filled, so there a missing tree is enough to end up here.
    if (!launcher.tree && launcher.system_script.isEmpty())
        throw ConversionError(QStringLiteral("Dossier 'osgeo4w' non trouvé !"));

    job_.log(QStringLiteral("  Python : ") + launcher.shown);

    auto attempt = [&](bool with_processes) {
        // The first element stands for the program's name in sys.argv. The system script receives
        // its name from the system, so args.mid(1) drops it there.
        QStringList args{QStringLiteral("morvelan"), QStringLiteral("-p"), QStringLiteral("mercator"),
                         QStringLiteral("-z"), QStringLiteral("%1-%2").arg(job_.min_zoom).arg(job_.max_zoom),
                         QStringLiteral("-w"), QStringLiteral("none")};
        if (with_processes)
            args << QStringLiteral("--processes=%1").arg(job_.threads);
        args << input_tiff << tiles_dir;

        ToolRun run;
        run.stdin_from_null = true;
        run.timeout = timeout_;
        run.cancel = job_.stop;
        // Each attempt gets a new reader, so parsing starts afresh. It is shared by pointer so
        // that copies of the callback feed the same reader.
        auto reader = std::make_shared<TilerProgressReader>();
        run.on_output = [this, reader](const QString& text) {
            reader->feed(text);
            job_.report_progress(reader->in_overview() ? ProgressPhase::OverviewTiles : ProgressPhase::BaseTiles,
                                 reader->percent());
        };
        // The tiler's own temporary files (it keeps some when it fails) go with the job's.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Python's tempfile module looks at these three variables in this order, so all are set in
        // case one is inherited.
        for (const char* name : {"TMPDIR", "TEMP", "TMP"})
            environment.insert(QLatin1String(name), QDir::toNativeSeparators(job_.work_folder));
        run.environment = environment;
        if (!launcher.tree) {
            run.program = launcher.system_script;
            run.arguments = args.mid(1);
            return run_gdal_tool(run);
        }
#ifdef _WIN32
        const QString bat_path = QDir(job_.work_folder).filePath(QStringLiteral("run_gdal2tiles.bat"));
        QFile bat(bat_path);
        // QFile buffers what it writes, so a full disk may show only at flush(); testing it here
        // keeps a truncated batch file from being run.
        if (!bat.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            bat.write(tiler_batch_text(*launcher.tree, launcher.python_exe, args)) < 0 || !bat.flush())
            throw ConversionError(QStringLiteral("Impossible d'écrire « %1 » : %2").arg(bat_path, bat.errorString()));
        // Closed before the command shell has to open it.
        bat.close();
        run.program = QDir::toNativeSeparators(bat_path);
        run.through_windows_shell = true;
#else
        // No shell is involved here, so the program text needs no quoting. tiler_environment
        // replaces the batch file's "set" lines and starts from the environment that already holds
        // the temporary folders.
        run.program = launcher.python_exe;
        run.arguments = {QStringLiteral("-B"), QStringLiteral("-c"), tiler_python_program(args)};
        run.environment = tiler_environment(*launcher.tree, environment, QDir::listSeparator());
#endif
        return run_gdal_tool(run);
    };

    // An attempt succeeds only when the tiler says so, every level asked for has tiles
    // and the count passes the threshold: a tiler cut short (a full temporary disk) may
    // leave plenty of tiles and still miss most of the map.
    auto verdict = [&](const ToolResult& result, qint64 count) -> QString {
        const QString tail = last_characters(result.stderr_text, 500);
        // Judged against what the map should make when it is known: a small sheet at a
        // low zoom legitimately makes a handful of tiles.
        const qint64 expected = expected_ ? expected_->tiles : 0;
        // Ten tiles or fewer pass only when the estimate is that small and is reached: with 6
        // expected, 6 pass and 5 fail; with 40 expected, 10 fail. Without an estimate at least 11
        // are needed.
        if (count <= 10 && (!expected_ || expected > 10 || count < expected))
            return QStringLiteral("gdal2tiles a généré seulement %1 tuiles.\nstderr: %2")
                .arg(count)
                .arg(tail);
        // If the tolerance were 10 percent, 1000 expected tiles would accept 900 and refuse 899.
        // The integer division rounds the allowance down.
        if (expected_ && count < expected - expected * ESTIMATE_TOLERANCE_PERCENT / 100)
            return QStringLiteral(
                       "gdal2tiles a généré %1 tuiles sur les ≈ %2 attendues.\nstderr: %3")
                .arg(count)
                .arg(french_number(expected))
                .arg(tail);
        // Tested after the counts, so that too few tiles is the reason given when both apply. A
        // negative status means the tool ended abnormally and has no exit code to show.
        if (result.exit_status != 0)
            return QStringLiteral("gdal2tiles a échoué (%1) après %2 tuiles.\nstderr: %3")
                .arg(result.exit_status < 0 ? QStringLiteral("arrêt anormal")
                                            : QStringLiteral("code %1").arg(result.exit_status))
                .arg(count)
                .arg(tail);
        // A total within tolerance can still hide an absent level, since low zooms add very few
        // tiles; each level is therefore looked at separately.
        QStringList missing;
        for (int zoom = job_.min_zoom; zoom <= job_.max_zoom; ++zoom) {
            if (count_png_entries(QDir(tiles_dir).filePath(QString::number(zoom))) == 0)
                missing << QString::number(zoom);
        }
        if (!missing.isEmpty())
            return QStringLiteral("gdal2tiles n'a pas généré le niveau de zoom %1 (%2 tuiles).\nstderr: %3")
                .arg(missing.join(QStringLiteral(", ")))
                .arg(count)
                .arg(tail);
        return {};
    };

    job_.log(QStringLiteral("  Tentative 1 : gdal2tiles (-p mercator)"));
    const ToolResult first = attempt(true);
    // Counted on disk, not taken from what the tool printed.
    qint64 count = count_png_entries(tiles_dir);
    job_.log(QStringLiteral("  Sortie : ") + first_characters(first.stdout_text, 300));
    if (!first.stderr_text.isEmpty())
        job_.log(QStringLiteral("  stderr : ") + first_characters(first.stderr_text, 300), LogLevel::WARNING);
    QString failure = verdict(first, count);
    if (failure.isEmpty()) {
        job_.log(QStringLiteral("  ✅ %1 tuiles générées").arg(count), LogLevel::SUCCESS);
        // Set only once a run is accepted; tile() passes it to the sink.
        tiles_made_ = count;
        return tiles_dir;
    }
    // Only the first line of the reason is logged, as the rest repeats stderr. With ten tiles or
    // fewer the retry starts without this warning.
    if (count > 10)
        job_.log(QStringLiteral("  ⚠️ ") + failure.section(u'\n', 0, 0), LogLevel::WARNING);

    job_.log(QStringLiteral("  Tentative 2 : sans --processes"));
    const ToolResult second = attempt(false);
    count = count_png_entries(tiles_dir);
    failure = verdict(second, count);
    if (failure.isEmpty()) {
        job_.log(QStringLiteral("  ✅ %1 tuiles générées").arg(count), LogLevel::SUCCESS);
        tiles_made_ = count;
        return tiles_dir;
    }
    // The reason given is the second attempt's; the first one's survives only in the log.
    throw ConversionError(failure);
}

QString Gdal2tilesTiler::virtual_page(const QString& raster, const SourcePage& page, const QStringList& grid,
                                      const std::optional<Neatline>* cut) {
    // A virtual raster: the cut costs no second copy of the page, and gdal2tiles reads
    // the mask as its alpha band.
    const QString folder = QFileInfo(raster).absolutePath();
    const QString made = QDir(folder).filePath(
        grid.isEmpty() ? QStringLiteral("raster_rogne.vrt") : QFileInfo(raster).completeBaseName() + QStringLiteral("_mercator.vrt"));
    QStringList arguments{QStringLiteral("-q"), QStringLiteral("-of"), QStringLiteral("VRT")};
    arguments << grid;
    if (const std::optional<Neatline>& frame = cut ? *cut : page.neatline)
        arguments << QStringLiteral("-cutline") << neatline_file(*frame, folder) << QStringLiteral("-crop_to_cutline");
    arguments << QStringLiteral("-dstalpha") << raster << made;
    const ToolResult result = run_gdal_tool(job_.tool_run(QStringLiteral("gdalwarp"), arguments));
    job_.check_stop();
    if (result.exit_status != 0 || !QFileInfo::exists(made))
        throw ConversionError((grid.isEmpty() ? QStringLiteral("Rognage du cadre impossible : %1")
                                              : QStringLiteral("Reprojection de la page impossible : %1"))
                                  .arg(first_characters(result.stderr_text.trimmed(), 300)));
    return made;
}

QStringList Gdal2tilesTiler::tile_grid_arguments(double source_resolution) const {
    // gdal2tiles reads each tile's window in whole pixels of its raster: on any other grid
    // than the deepest level's own, a tile's map moves by up to a pixel of the raster,
    // by another amount in each column and row. The raster is given it on that grid, in
    // Web Mercator: its pixels are the deepest level's tile pixels, edge to edge.
    const double resolution = 2 * 20037508.342789244 / (256 * std::ldexp(1.0, job_.max_zoom));
    const bool finer = source_resolution > 0 && source_resolution < resolution;
    return {QStringLiteral("-t_srs"), QStringLiteral("EPSG:3857"),
            QStringLiteral("-tr"),    QString::number(resolution, 'g', 17),
            QString::number(resolution, 'g', 17), QStringLiteral("-tap"),
            QStringLiteral("-r"),     finer ? QStringLiteral("average") : QStringLiteral("bilinear")};
}

QString Gdal2tilesTiler::mosaic(const std::vector<TiledSheet>& sheets) {
    job_.log(QStringLiteral("  Assemblage des %1 pages en une seule carte (Web Mercator)")
                 .arg(sheets.size()));
    QStringList arguments{QStringLiteral("-q"),
                          QStringLiteral("-srcalpha"),
                          QStringLiteral("-dstalpha"),
                          QStringLiteral("-co"),
                          QStringLiteral("TILED=YES"),
                          QStringLiteral("-co"),
                          QStringLiteral("BIGTIFF=IF_SAFER")};
    double finest = 0;
    for (const TiledSheet& sheet : sheets) {
        const std::optional<MercatorExtent>& extent = sheet.page->extent;
        if (extent && extent->resolution > 0)
            finest = finest > 0 ? std::min(finest, extent->resolution) : extent->resolution;
    }
    arguments << tile_grid_arguments(finest);
    // Every page with an alpha band, so that all of them blend alike; sheets side by
    // side hand their frames' edges over as our engine's do.
    const std::vector<std::optional<Neatline>> cuts = sheet_cuts(sheets);
    for (size_t i = 0; i < sheets.size(); ++i)
        arguments << virtual_page(sheets[i].raster, *sheets[i].page, {}, &cuts[i]);
    const QString mosaic = QDir(job_.work_folder).filePath(QStringLiteral("mosaique.tif"));
    arguments << mosaic;
    ToolRun run = job_.tool_run(QStringLiteral("gdalwarp"), arguments);
    run.timeout = timeout_;
    const ToolResult made = run_gdal_tool(run);
    job_.check_stop();
    if (made.exit_status != 0 || !QFileInfo::exists(mosaic))
        throw ConversionError(QStringLiteral("Assemblage des pages impossible : %1")
                                  .arg(first_characters(made.stderr_text.trimmed(), 300)));
    // gdal2tiles cuts the mosaic's own extent: its tiles are judged against that.
    const QuietGdal quiet;
    GDALDatasetH opened = GDALOpenEx(mosaic.toUtf8().constData(), GDAL_OF_RASTER | GDAL_OF_READONLY,
                                     nullptr, nullptr, nullptr);
    if (opened) {
        if (const std::optional<MercatorExtent> extent = dataset_mercator_extent(opened))
            expected_ =
                estimate_tiles(*extent, job_.min_zoom, job_.max_zoom, TilingEngine::Gdal2tiles);
        GDALClose(opened);
    }
    return mosaic;
}

void import_tile_folders(const QString& tiles_dir, MbtilesSink& sink, const JobContext& job) {
    job.log(QStringLiteral("Étape 3/3 - Création MBTiles"), LogLevel::STEP);
    const std::vector<NumberedEntry> levels = numbered_subfolders(tiles_dir);
    if (levels.empty()) {
        // As before: the part file exists, empty of tiles, when this is found.
        sink.open(0, 0);
        throw ConversionError(QStringLiteral("Aucun niveau de zoom trouvé"));
    }
    // The range is found by scanning every level, so it does not depend on their order. It has to
    // be known before the first tile, because open() takes it.
    qint64 minzoom = levels.front().number;
    qint64 maxzoom = levels.front().number;
    for (const NumberedEntry& level : levels) {
        minzoom = std::min(minzoom, level.number);
        maxzoom = std::max(maxzoom, level.number);
    }
    sink.open(minzoom, maxzoom);
    std::vector<char> tile; // one tile in memory at a time
    for (const NumberedEntry& level : levels) {
        job.check_stop();
        const QString level_dir = QDir(tiles_dir).filePath(level.name);
        for (const NumberedEntry& column : numbered_subfolders(level_dir)) {
            const QString column_dir = QDir(level_dir).filePath(column.name);
            // The folders are laid out as zoom/column/row.png. Without --xyz gdal2tiles counts
            // rows from the south, as MBTiles does; adding that option to the arguments would
            // reverse the rows.
            for (const NumberedEntry& row : png_rows(column_dir)) {
                read_tile(QDir(column_dir).filePath(row.name), tile);
                sink.add(level.number, column.number, row.number, tile);
            }
        }
    }
    // Reached only after every tile has been added: an unreadable tile throws and leaves the sink
    // without this call.
    sink.close();
}

} // namespace morvelan
