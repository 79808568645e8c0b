// Stage 2: the GeoTIFF cut into a pyramid of PNG tiles by gdal2tiles.
#include "conversion/geopdf_tile_converter_backend.h"
#include "conversion/warp_tiler.h"

#include "conversion/batch_file.h"
#include "conversion/failures.h"
#include "conversion/gdal_tool.h"
#include "conversion/tile_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <memory>

namespace morvelan {
namespace {

// Adds a separator before a component unless the path already ends with one: "/" and "osgeo4w"
// give "/osgeo4w", not "//osgeo4w". An empty base would turn into a path from the root, which is
// why executable_folder() answers "." and not an empty string.
QString join_native(const QString& base, std::initializer_list<const char*> components) {
    QString path = base;
    for (const char* component : components) {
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
    // Windows accepts both separators, even mixed in one path: the later of the two ends the
    // folder.
    cut = std::max(cut, program_path.lastIndexOf(u'\\'));
#endif
    if (cut < 0)
        return QStringLiteral(".");
    // A program directly under the root keeps its slash: "/morvelan" gives "/", while
    // "/opt/morvelan" gives "/opt".
    return cut == 0 ? program_path.left(1) : program_path.left(cut);
}

// How one attempt reaches the tiler on this system.
struct TilerLauncher {
    QString shown;            // "  Python : {shown}"
    QString python_exe;       // the tree's interpreter, when there is a tree
    std::optional<TreeFolders> tree;
    QString system_script;    // the system's gdal2tiles, when there is no tree
};

} // namespace

// Looks beside the program, then in the working directory, and takes the first "osgeo4w" that
// holds a "bin" folder. Empty when neither does.
QString GeoPDFTileConverterBackend::_get_osgeo_base() const {
    const QString beside = join_native(executable_folder(program_path), {"osgeo4w"});
    for (const QString& candidate : {beside, QStringLiteral("osgeo4w")}) {
        if (QFileInfo::exists(join_native(candidate, {"bin"})))
            return candidate;
    }
    return {};
}

// Falls back to the bare name "python", left for the system to find, when neither place in the
// tree has an interpreter.
QString GeoPDFTileConverterBackend::_get_bundle_python() const {
    const QString folder = executable_folder(program_path);
    for (const QString& candidate : {join_native(folder, {"osgeo4w", "apps", "Python312", "python.exe"}),
                                     join_native(folder, {"osgeo4w", "bin", "python.exe"})}) {
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return QStringLiteral("python");
}

// Chooses how to launch gdal2tiles, then runs it at most twice, with --processes and, if verdict()
// turns that down, without. Returns the folder of tiles from the first accepted attempt and sets
// tiles_made_; throws the second attempt's failure otherwise.
QString GeoPDFTileConverterBackend::_generate_tiles(const QString& input_tiff) {
    log(QStringLiteral("Étape 2/3 - Génération des tuiles"), LogLevel::STEP);
    const QString tiles_dir = QDir(temp_dir).filePath(QStringLiteral("tiles"));
    QDir().mkdir(tiles_dir);

    TilerLauncher launcher;
    launcher.python_exe = _get_bundle_python();
    const QString osgeo_base = _get_osgeo_base();
    if (!osgeo_base.isEmpty()) {
        launcher.tree = tree_folders(osgeo_base, QDir::separator());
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
    // On Windows no system script is looked for, so a missing tree ends here; elsewhere both the
    // tree and the script must be missing.
    if (!launcher.tree && launcher.system_script.isEmpty())
        throw ConversionError(QStringLiteral("Dossier 'osgeo4w' non trouvé !"));

    log(QStringLiteral("  Python : ") + launcher.shown);

    auto attempt = [&](bool with_processes) {
        // The first item stands in the place of the program's name, as in argv. Zooms 12 to 18
        // become "-z 12-18".
        QStringList args{QStringLiteral("morvelan"), QStringLiteral("-p"), QStringLiteral("mercator"),
                         QStringLiteral("-z"), QStringLiteral("%1-%2").arg(min_zoom).arg(max_zoom),
                         QStringLiteral("-w"), QStringLiteral("none")};
        if (with_processes)
            args << QStringLiteral("--processes=%1").arg(nb_processes);
        args << input_tiff << tiles_dir;

        ToolRun run;
        // With nothing to read on its input, the tiler cannot sit waiting for an answer.
        run.stdin_from_null = true;
        run.timeout = tiler_timeout;
        run.cancel = stop_flag;
        // Shared, so that copies of the callback feed the same reader and its place in the output
        // is kept between chunks. Each attempt starts with a new one.
        auto reader = std::make_shared<TilerProgressReader>();
        run.on_output = [this, reader](const QString& text) {
            reader->feed(text);
            report_progress(reader->in_overview() ? ProgressPhase::OverviewTiles : ProgressPhase::BaseTiles,
                            reader->percent());
        };
        // The tiler's own temporary files (it keeps some when it fails) go with the job's.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Python's tempfile consults these three names, so setting them all works whatever the
        // system.
        for (const char* name : {"TMPDIR", "TEMP", "TMP"})
            environment.insert(QLatin1String(name), QDir::toNativeSeparators(temp_dir));
        run.environment = environment;
        if (!launcher.tree) {
            run.program = launcher.system_script;
            run.arguments = args.mid(1);
            return run_gdal_tool(run);
        }
#ifdef _WIN32
        // The second attempt writes over the first one's batch file, its arguments being
        // different.
        const QString bat_path = QDir(temp_dir).filePath(QStringLiteral("run_gdal2tiles.bat"));
        QFile bat(bat_path);
        if (!bat.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            bat.write(tiler_batch_text(*launcher.tree, launcher.python_exe, args)) < 0 || !bat.flush())
            throw ConversionError(QStringLiteral("Impossible d'écrire « %1 » : %2").arg(bat_path, bat.errorString()));
        // Closed before it is launched, so that the shell does not meet a file still open for
        // writing.
        bat.close();
        run.program = QDir::toNativeSeparators(bat_path);
        run.through_windows_shell = true;
#else
        run.program = launcher.python_exe;
        // -B keeps Python from writing compiled modules into the tree; -c takes the program as
        // text, so no script file is needed.
        run.arguments = {QStringLiteral("-B"), QStringLiteral("-c"), tiler_python_program(args)};
        run.environment = tiler_environment(*launcher.tree, environment, QDir::listSeparator());
#endif
        return run_gdal_tool(run);
    };

    // An attempt succeeds only when the tiler says so, every level asked for has tiles
    // and the count passes the threshold: a tiler cut short (a full temporary disk) may
    // leave plenty of tiles and still miss most of the map.
    auto verdict = [&](const ToolResult& result, qint64 count) -> QString {
        // The end of the text is kept because a Python traceback puts the error itself last.
        const QString tail = last_characters(result.stderr_text, 500);
        // Judged against what the map should make when it is known: a small sheet at a
        // low zoom legitimately makes a handful of tiles.
        const qint64 expected = estimate ? estimate->tiles : 0;
        // With no estimate, 10 tiles are refused and 11 pass. With 4 expected, 4 pass and 3 do
        // not; with 5000 expected, 8 are refused.
        if (count <= 10 && (!estimate || expected > 10 || count < expected))
            return QStringLiteral("gdal2tiles a généré seulement %1 tuiles.\nstderr: %2").arg(count).arg(tail);
        // Multiplying before dividing by 100 keeps a whole-number percentage from rounding down to
        // 0. If the tolerance were 20, 1000 expected tiles would call for at least 800.
        if (estimate && count < expected - expected * ESTIMATE_TOLERANCE_PERCENT / 100)
            return QStringLiteral("gdal2tiles a généré %1 tuiles sur les ≈ %2 attendues.\nstderr: %3")
                .arg(count)
                .arg(french_number(expected))
                .arg(tail);
        if (result.exit_status != 0)
            return QStringLiteral("gdal2tiles a échoué (%1) après %2 tuiles.\nstderr: %3")
                .arg(result.exit_status < 0 ? QStringLiteral("arrêt anormal")
                                            : QStringLiteral("code %1").arg(result.exit_status))
                .arg(count)
                .arg(tail);
        QStringList missing;
        for (int zoom = min_zoom; zoom <= max_zoom; ++zoom) {
            // gdal2tiles puts each zoom level in a folder named by its number, so an empty level
            // shows up here even when the total looks right.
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

    log(QStringLiteral("  Tentative 1 : gdal2tiles (-p mercator)"));
    const ToolResult first = attempt(true);
    qint64 count = count_png_entries(tiles_dir);
    log(QStringLiteral("  Sortie : ") + first_characters(first.stdout_text, 300));
    // Text on stderr is logged but does not fail the attempt, since GDAL also writes plain
    // warnings there.
    if (!first.stderr_text.isEmpty())
        log(QStringLiteral("  stderr : ") + first_characters(first.stderr_text, 300), LogLevel::WARNING);
    QString failure = verdict(first, count);
    if (failure.isEmpty()) {
        log(QStringLiteral("  ✅ %1 tuiles générées").arg(count), LogLevel::SUCCESS);
        tiles_made_ = count;
        return tiles_dir;
    }
    // The first line is enough for the log: what follows the line break is the tiler's stderr,
    // already logged above.
    if (count > 10)
        log(QStringLiteral("  ⚠️ ") + failure.section(u'\n', 0, 0), LogLevel::WARNING);

    // Without the option gdal2tiles works in a single process, which avoids failures tied to its
    // worker processes.
    log(QStringLiteral("  Tentative 2 : sans --processes"));
    const ToolResult second = attempt(false);
    count = count_png_entries(tiles_dir);
    failure = verdict(second, count);
    if (failure.isEmpty()) {
        log(QStringLiteral("  ✅ %1 tuiles générées").arg(count), LogLevel::SUCCESS);
        tiles_made_ = count;
        return tiles_dir;
    }
    throw ConversionError(failure);
}

// Needs neatline_ to be set, since it is dereferenced unchecked. The file is written once and then
// reused while it stays in temp_dir, so a neatline changed after that would not reach it.
QString GeoPDFTileConverterBackend::write_neatline_file() {
    const QString path = QDir(temp_dir).filePath(QStringLiteral("cadre.gpkg"));
    if (!QFileInfo::exists(path))
        write_cutline(*neatline_, path);
    return path;
}

QString GeoPDFTileConverterBackend::_cut_to_neatline(const QString& raster) {
    // A virtual raster: the cut costs no second copy of the page, and gdal2tiles reads
    // the mask as its alpha band.
    const QString cut = QDir(temp_dir).filePath(QStringLiteral("raster_rogne.vrt"));
    // -crop_to_cutline shrinks the extent to the neatline and -dstalpha makes what lies outside it
    // transparent. The result refers to the source raster, which must stay in place until the
    // tiles are made.
    const ToolResult made = run_gdal_tool(job_tool_run(
        QStringLiteral("gdalwarp"),
        {QStringLiteral("-q"), QStringLiteral("-of"), QStringLiteral("VRT"), QStringLiteral("-cutline"),
         write_neatline_file(), QStringLiteral("-crop_to_cutline"), QStringLiteral("-dstalpha"), raster, cut}));
    // Comes before the exit status is judged, so that a run ended by a stop is not taken for a
    // failed cut.
    check_stop();
    if (made.exit_status != 0 || !QFileInfo::exists(cut))
        throw ConversionError(QStringLiteral("Rognage du cadre impossible : %1")
                                  .arg(first_characters(made.stderr_text.trimmed(), 300)));
    return cut;
}

// The other way to make tiles: warp_tiles() hands each one to the store callback, which adds it to
// the MBTiles, with no folder of PNG files in between. The base is opened before the tiling and
// closed after it, so this covers stages 2 and 3.
void GeoPDFTileConverterBackend::_tile_into_mbtiles(const QString& raster) {
    log(QStringLiteral("Étape 2/3 - Génération des tuiles"), LogLevel::STEP);
    log(QStringLiteral("  Moteur : GDAL (bibliothèque), %1 threads").arg(nb_processes));
    // A range given upside down is the same range.
    const int lowest = std::min(min_zoom, max_zoom), highest = std::max(min_zoom, max_zoom);
    // Must come before warp_tiles(), whose store callback adds tiles to this base.
    open_mbtiles(lowest, highest);
    WarpTiling tiling;
    tiling.raster = raster;
    tiling.min_zoom = lowest;
    tiling.max_zoom = highest;
    tiling.threads = nb_processes;
    tiling.work_folder = temp_dir;
    // Without a neatline, the cutline and the extent keep their defaults.
    if (neatline_) {
        tiling.cutline = write_neatline_file();
        tiling.extent = cut_extent_;
    }
    tiling.stop = stop_flag;
    // A total of 0 is skipped to avoid a division by zero. 300 tiles of 1200 report 25, and 1200
    // of 1200 report 99, not 100, because the base is still to be closed.
    tiling.progress = [this](long long done, long long total) {
        if (total > 0)
            report_progress(ProgressPhase::BaseTiles, std::min(99.0, 100.0 * static_cast<double>(done) / total));
    };
    // The span only views the tile's bytes, which last as long as this call.
    tiling.store = [this](EncodedTile&& tile) {
        add_tile(tile.zoom, tile.x, tile.y,
                 std::span<const char>(reinterpret_cast<const char*>(tile.png.data()), tile.png.size()));
    };
    const WarpTilingResult result = warp_tiles(tiling);
    tiles_made_ = result.written;
    log(QStringLiteral("  Rééchantillonnage : %1").arg(result.resampling == QLatin1String("bilinear")
                                                          ? QStringLiteral("bilinéaire")
                                                          : QStringLiteral("moyenne")));
    log(QStringLiteral("  ✅ %1 tuiles générées").arg(result.written), LogLevel::SUCCESS);
    // A stop asked for during the tiling is looked at here, before the base is closed as finished.
    check_stop();
    log(QStringLiteral("Étape 3/3 - Création MBTiles"), LogLevel::STEP);
    close_mbtiles();
}

} // namespace morvelan
