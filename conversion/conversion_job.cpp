// The job: construction, logging, the run of the three stages and the cleanup.
#include "conversion/geopdf_tile_converter_backend.h"

#include "conversion/failures.h"
#include "conversion/file_names.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <filesystem>

namespace morvelan {
namespace {

namespace fs = std::filesystem;

fs::path to_fs(const QString& path) { return fs::path(path.toStdU16String()); }
QString from_fs(const fs::path& path) { return QString::fromStdU16String(path.u16string()); }

// Absolute, links followed, dot segments removed; the file need not exist.
QString resolve(const QString& path) {
    return from_fs(fs::weakly_canonical(fs::absolute(to_fs(path))));
}

QString make_temp_dir() {
    QTemporaryDir dir(QDir(QDir::tempPath()).filePath(QStringLiteral("morvelan_conv_XXXXXX")));
    if (!dir.isValid())
        throw ConversionError(
            QStringLiteral("Impossible de créer le dossier temporaire : %1").arg(dir.errorString()));
    dir.setAutoRemove(false);
    return dir.path();
}

const QString RULE = QString(60, u'=');

} // namespace

GeoPDFTileConverterBackend::GeoPDFTileConverterBackend(const QString& input_path,
                                                       const QString& output_path, int min_zoom_,
                                                       int max_zoom_, int nb_processes_,
                                                       bool preview_enabled_, LogSink log_callback)
    : input_pdf(resolve(input_path))
    , mbtiles_path(resolve(output_path))
    , min_zoom(min_zoom_)
    , max_zoom(max_zoom_)
    , nb_processes(nb_processes_)
    , preview_enabled(preview_enabled_)
    , log_fn(std::move(log_callback))
    , stop_flag(std::make_shared<std::atomic<bool>>(false))
    , program_path(QCoreApplication::instance() ? QCoreApplication::arguments().value(0) : QString()) {
    if (!log_fn)
        log_fn = [](const QString&, const QString&) {};
    temp_dir = make_temp_dir();
}

GeoPDFTileConverterBackend::~GeoPDFTileConverterBackend() = default;

void GeoPDFTileConverterBackend::log(const QString& message, const QString& level) {
    log_fn(message, level);
}

void GeoPDFTileConverterBackend::run() {
    log(RULE);
    log(QStringLiteral("  MORVELAN - GeoPDF → MBTiles Backend"), LogLevel::STEP);
    log(RULE);
    log(QStringLiteral("  Source : ") + file_name_of(input_pdf));
    log(QStringLiteral("  Sortie : ") + file_name_of(mbtiles_path));
    log(QStringLiteral("  Zoom   : %1 - %2").arg(min_zoom).arg(max_zoom));
    log(RULE);
    try {
        refuse_output_naming_source();
        const QString tiff = _extract_raster();
        check_stop();
        const QString tiles = _generate_tiles(tiff);
        check_stop();
        _create_mbtiles(tiles);
        check_stop();
        publish_mbtiles();
    } catch (...) {
        discard_pending_mbtiles();
        // The stage's failure is the one to report, whatever the cleanup meets.
        try {
            _cleanup();
        } catch (...) {
        }
        throw;
    }
    _cleanup();
}

void GeoPDFTileConverterBackend::check_stop() const {
    if (stop_flag->load())
        throw StopError();
}

// Writing the output over the source would destroy the map being converted.
void GeoPDFTileConverterBackend::refuse_output_naming_source() const {
    std::error_code error;
    if (input_pdf == mbtiles_path || fs::equivalent(to_fs(input_pdf), to_fs(mbtiles_path), error))
        throw ConversionError(
            QStringLiteral("Le fichier de sortie doit être différent du fichier source."));
}

void GeoPDFTileConverterBackend::publish_mbtiles() {
    std::error_code error;
    fs::rename(to_fs(pending_mbtiles_), to_fs(mbtiles_path), error);
    if (error)
        throw ConversionError(QStringLiteral("Impossible de remplacer « %1 » : %2")
                                  .arg(mbtiles_path, QString::fromLocal8Bit(error.message())));
    pending_mbtiles_.clear();
}

void GeoPDFTileConverterBackend::discard_pending_mbtiles() {
    if (pending_mbtiles_.isEmpty())
        return;
    QFile::remove(pending_mbtiles_);
    QFile::remove(pending_mbtiles_ + QStringLiteral("-journal"));
    pending_mbtiles_.clear();
}

void GeoPDFTileConverterBackend::_cleanup() {
    log(QStringLiteral("Nettoyage..."));
    QFile::remove(input_pdf + QStringLiteral(".aux.xml"));
    if (!QFileInfo::exists(temp_dir))
        return;
#ifdef _WIN32
    constexpr QDir::Filters name_case = QDir::NoFilter;
#else
    constexpr QDir::Filters name_case = QDir::CaseSensitive;
#endif
    QDirIterator side_files(temp_dir, {QStringLiteral("*.aux.xml")},
                            QDir::Files | QDir::Hidden | QDir::System | name_case,
                            QDirIterator::Subdirectories);
    while (side_files.hasNext())
        QFile::remove(side_files.next());
    QDir(temp_dir).removeRecursively();
    log(QStringLiteral("  ✅ Tempory cleaned"), LogLevel::SUCCESS);
}

} // namespace morvelan
