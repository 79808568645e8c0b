// Faults injected while a job runs: none may cost the user an earlier map or leave a
// temporary file behind.
#include "conversion/common/failure_trace.h"
#include "conversion/common/failures.h"
#include "conversion/geopdf_tile_converter_backend.h"
#include "support/job_fixtures.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace morvelan;
using namespace morvelan::fixtures;

namespace {

// A fake GDAL whose pyramid holds one level of three tiles, a source, and an earlier map
// at the output path in a folder of its own.
struct FaultySetup {
    // The four numbers are west, south, east and north in degrees. The bytes written to the output
    // are the ones the tests compare with after a failed run, so a change here has to be made
    // there too.
    FaultySetup() : gdal(degrees_report("2.3", "48.84", "2.34", "48.87")) {
        for (const char* row : {"1400.png", "1401.png", "1402.png"})
            add_tile(gdal.tiles(), "12", "2100", row);
        source = dir.filePath("carte.pdf");
        write_file(source, "%PDF");
        output = dir.filePath("sortie/carte.mbtiles");
        write_file(output, "carte précédente");
    }
    // Files beside the output other than the output itself.
    QStringList leftovers() const {
        // Hidden files are listed as well, so a temporary file whose name starts with a dot counts
        // as a leftover. A folder that is gone gives an empty list.
        QStringList names = QDir(QFileInfo(output).absolutePath()).entryList(QDir::Files | QDir::Hidden);
        names.removeAll("carte.mbtiles");
        return names;
    }
    FakeGdal gdal;
    QTemporaryDir dir;
    QString source, output;
};

} // namespace

// The dangling link appears in the row listing like a real tile but fails on opening, so the fault
// strikes while tiles are being read, after tiling has succeeded. The earlier map must survive
// that point.
TEST(JobFaults, TileThatCannotBeRead) {
    FaultySetup setup;
    // A row name pointing nowhere.
    ASSERT_TRUE(QFile::link(setup.dir.filePath("nulle-part.png"),
                            QDir(setup.gdal.tiles()).filePath("12/2100/1403.png")));
    LogLines log;
    GeoPDFTileConverterBackend job(setup.source, setup.output, 12, 12, 1, true, log.sink());
    job.tiler = TilingEngine::Gdal2tiles;
    const std::exception_ptr failure = run_job(job);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure_message(failure).startsWith("Impossible de lire la tuile")) << failure_message(failure).toStdString();
    EXPECT_FALSE(failure_advice(failure).isEmpty());
    EXPECT_EQ(read_file(setup.output), QByteArray("carte précédente"));
    EXPECT_EQ(setup.leftovers(), QStringList());
    EXPECT_FALSE(QDir(job.temp_dir).exists());
}

TEST(JobFaults, OutputFolderRemovedDuringTheConversion) {
    FaultySetup setup;
    const QString folder = QFileInfo(setup.output).absolutePath();
    // The loop leaves the last argument, the tiler's output folder, in $last. The script deletes
    // the map's folder, copies the three tiles, then adds eleven empty files r0.png to r10.png,
    // and exits normally: the tiler itself reports no fault, so the job meets the missing folder
    // later, on its own.
    setup.gdal.tools.add("gdal2tiles.py", QString(R"(rm -rf '%1'
for a in "$@"; do last=$a; done; cp -R '%2'/. "$last"
for i in 0 1 2 3 4 5 6 7 8 9 10; do : > "$last/r$i.png"; done)")
                                              .arg(folder, setup.gdal.tiles()));
    LogLines log;
    GeoPDFTileConverterBackend job(setup.source, setup.output, 12, 12, 1, true, log.sink());
    job.tiler = TilingEngine::Gdal2tiles;
    const std::exception_ptr failure = run_job(job);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure_message(failure).contains("Impossible")) << failure_message(failure).toStdString();
    EXPECT_FALSE(failure_advice(failure).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder)) << "nothing may recreate the folder the user removed";
    EXPECT_FALSE(QDir(job.temp_dir).exists());
}

TEST(JobFaults, SourceRemovedDuringTheConversion) {
    FaultySetup setup;
    // The raster is made, then the source goes: the job has all it needs.
    setup.gdal.tools.add("gdal_translate",
                         QString(R"(for a in "$@"; do last=$a; done; echo tif > "$last"; rm -f '%1')").arg(setup.source));
    LogLines log;
    GeoPDFTileConverterBackend job(setup.source, setup.output, 12, 12, 1, true, log.sink());
    job.tiler = TilingEngine::Gdal2tiles;
    // A null exception_ptr from run_job means the job succeeded. The output must then differ from
    // the earlier map, which shows that it was really replaced.
    EXPECT_FALSE(run_job(job));
    EXPECT_FALSE(QFile::exists(setup.source));
    EXPECT_NE(read_file(setup.output), QByteArray("carte précédente"));
    EXPECT_EQ(setup.leftovers(), QStringList());
}

TEST(JobFaults, StopAtEachCheckPoint) {
    // The line after which the user asks to stop, and whether the tiles were generated.
    const std::pair<const char*, bool> moments[] = {
        {"  Extraction GDAL...", false},
        {"  Tentative 1 : gdal2tiles (-p mercator)", true},
        {"Étape 3/3 - Création MBTiles", true},
        {"  ✅ MBTiles créé: 3 tuiles, 0.0 Mo", true},
    };
    for (const auto& [moment, tiled] : moments) {
        FaultySetup setup;
        LogLines log;
        GeoPDFTileConverterBackend job(setup.source, setup.output, 12, 12, 1, true, log.sink());
        job.tiler = TilingEngine::Gdal2tiles;
        // The handler is set after the job is built because it needs the job's stop_flag. The
        // moment is copied into a QString by an init-capture, and compared with the message alone,
        // without the "INFO|" level that log.lines carries.
        log.on_line = [&, moment = QString::fromUtf8(moment)](const QString& message) {
            if (message == moment)
                job.stop_flag->store(true);
        };
        const std::exception_ptr failure = run_job(job);
        ASSERT_TRUE(failure) << moment;
        // A StopError is swallowed by the inner catch; an exception of another type escapes it and
        // fails the check.
        EXPECT_NO_THROW(try { std::rethrow_exception(failure); } catch (const StopError&) {}) << moment;
        EXPECT_TRUE(failure_advice(failure).isEmpty());
        // Both sides must agree: with tiled false, neither count may have been logged. The last
        // moment comes after the database is announced as created, yet the earlier map must still
        // be in place.
        EXPECT_EQ(log.contains("SUCCESS|  ✅ 3 tuiles générées") || log.contains("SUCCESS|  ✅ 14 tuiles générées"),
                  tiled)
            << moment;
        EXPECT_EQ(log.lines.last(2), QStringList({"INFO|Nettoyage...", "SUCCESS|  ✅ Tempory cleaned"})) << moment;
        EXPECT_EQ(read_file(setup.output), QByteArray("carte précédente")) << moment;
        EXPECT_EQ(setup.leftovers(), QStringList()) << moment;
        EXPECT_FALSE(QDir(job.temp_dir).exists()) << moment;
    }
}
