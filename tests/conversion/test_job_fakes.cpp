// The job against fake tools: failures of each tool, the tiler's attempts and look-ups,
// and the MBTiles writer's rules.
#include "conversion/common/failure_trace.h"
#include "conversion/common/failures.h"
#include "support/job_fixtures.h"

#include <QFileInfo>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace morvelan;
using namespace morvelan::fixtures;

namespace {

// Runs one SELECT and gives each row as its columns joined with "|", so that a test can compare a
// whole result with a list of strings. A NULL column comes out as an empty cell. The read-only
// flag keeps a missing file from being created by the look-up itself.
QStringList query(const QString& db_path, const char* sql) {
    sqlite3* db = nullptr;
    // EXPECT and not ASSERT here and below: gtest's ASSERT macros return without a value, which a
    // function giving back a QStringList can't do.
    EXPECT_EQ(sqlite3_open_v2(db_path.toUtf8(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    QStringList rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
        QStringList cells;
        for (int i = 0; i < sqlite3_column_count(st); ++i)
            cells << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
        rows << cells.join(u'|');
    }
    // The statement goes before the connection: sqlite3_close refuses to close, with SQLITE_BUSY,
    // while a prepared statement is left.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

// A job on a source and output in `dir`, whose program folder holds no OSGeo4W tree,
// tiled by gdal2tiles (here a fake one).
std::unique_ptr<GeoPDFTileConverterBackend> make_job(const QTemporaryDir& dir, LogLines& log,
                                                     const QString& source = "carte.pdf", int min = 12,
                                                     int max = 18) {
    // A few bytes are enough for the source, since the GDAL programs that would read it are
    // scripts in these tests.
    write_file(dir.filePath(source), "%PDF-1.4 factice");
    // The 4 comes back as "--processes=4" on the tiler's command line, which several tests compare
    // word for word; changing it here breaks them.
    auto job = std::make_unique<GeoPDFTileConverterBackend>(dir.filePath(source), dir.filePath("carte.mbtiles"),
                                                            min, max, 4, true, log.sink());
    job->program_path = dir.filePath("programme/morvelan");
    job->tiler = TilingEngine::Gdal2tiles; // the fake tools' tiler
    return job;
}

// A null pointer means that the job succeeded and gives an empty string, so comparing the result
// with an expected message also fails when the job did not fail.
QString message_of(const std::exception_ptr& failure) { return failure ? failure_message(failure) : QString(); }

// Lists the leftovers of an unfinished write, so an empty list is the good outcome. QDir::Hidden
// is needed to see names that begin with a dot, which QDir leaves out by default.
QStringList no_part_files(const QTemporaryDir& dir) {
    return QDir(dir.path()).entryList({"*.part", "*-journal"}, QDir::Files | QDir::Hidden);
}

} // namespace

// The cut counts characters, not bytes: 299 "é" and one "7" make 300 characters but 599 bytes of
// UTF-8. The "7" marks the last character kept, and the 200 "x" after it must be gone. A cut by
// bytes would keep only 150 "é".
TEST(JobFakes, GdalinfoFailureKeepsTheFirst300Characters) {
    QTemporaryDir dir;
    FakeTools tools;
    tools.add("gdalinfo", R"(awk 'BEGIN { for (i = 0; i < 299; i++) printf "é"; printf "7";
                                         for (i = 0; i < 200; i++) printf "x" }' >&2; exit 1)");
    tools.activate();
    LogLines log;
    auto job = make_job(dir, log);
    const QString message = message_of(run_job(*job));
    EXPECT_EQ(message, "gdalinfo échoué: " + QString(299, u'é') + "7");

    // The same script name is given a new body. With nothing on stderr the message is the bare
    // prefix, its trailing space included.
    tools.add("gdalinfo", "exit 1");
    auto silent = make_job(dir, log);
    EXPECT_EQ(message_of(run_job(*silent)), "gdalinfo échoué: ");
}

// An unreadable report leaves the bounds unset, unlike a readable one without corners, which gives
// four zeros (see ReportWithoutCornersGivesZeros).
TEST(JobFakes, UnreadableReportNamesTheCauseAndLogsNoBounds) {
    QTemporaryDir dir;
    FakeGdal gdal("ceci n'est pas du JSON");
    LogLines log;
    auto job = make_job(dir, log);
    const std::exception_ptr failure = run_job(*job);
    EXPECT_TRUE(message_of(failure).startsWith("Impossible d'extraire les coordonnées: la sortie de gdalinfo "
                                               "n'est pas du JSON valide"))
        << message_of(failure).toStdString();
    // The message is worded for the user; the parser's own error name has to survive in the trace,
    // where the nested cause is kept.
    EXPECT_TRUE(failure_trace(failure).contains("parse_error")) << failure_trace(failure).toStdString();
    EXPECT_FALSE(job->pdf_bounds());
    for (const QString& line : log.lines)
        EXPECT_FALSE(line.contains("Bounds:"));
}

// The corners reach the bounds; the raster keeps the source's own geotransform, and a
// source without a system of its own is declared EPSG:4326 on the finished file.
TEST(JobFakes, ReportCornersAndTheExtractionCommands) {
    QTemporaryDir dir;
    // The corners are passed as text to choose how the JSON spells its numbers. The log line shows
    // what becomes of them: 0.00005 is written 5e-05, 1.5e2 becomes 150.0, and the whole numbers
    // -1 and 45 stay without a decimal point.
    FakeGdal gdal(degrees_report("0.00005", "-1", "1.5e2", "45"));
    // This gdal_translate notes its arguments one per line and exits with 0 without writing a
    // raster. The job must still fail, so the exit status alone is not taken as proof of an
    // extraction.
    gdal.tools.add("gdal_translate", QString(R"(printf '%s\n' "$@" > '%1'; exit 0)").arg(gdal.dir.filePath("args")));
    LogLines log;
    auto job = make_job(dir, log);
    EXPECT_EQ(message_of(run_job(*job)), "Échec extraction GDAL");
    EXPECT_TRUE(log.contains("INFO|  Bounds: 5e-05,-1,150.0,45"));
    const QStringList args = QString(read_file(gdal.dir.filePath("args"))).split(u'\n', Qt::SkipEmptyParts);
    // The whole list is compared, order included: an option added to the extraction command has to
    // be added here too.
    EXPECT_EQ(args, QStringList({"-of", "GTiff", "-co", "COMPRESS=LZW", "-co", "NUM_THREADS=ALL_CPUS", "-co",
                                 "TILED=YES", "-co", "BIGTIFF=YES",
                                 "--config", "GDAL_PDF_DPI", "300", "--config", "GDAL_PDF_MASK", "NO",
                                 job->input_pdf, job->temp_dir + "/carte_raster.tif"}));
    ASSERT_TRUE(job->pdf_bounds());
    EXPECT_EQ(job->pdf_bounds()->west, 0.00005);
    EXPECT_EQ(job->pdf_bounds()->east, 150.0);

    // Now the last argument, the output path, gets a file, which lets the job go past the
    // extraction to the declaration of the reference system.
    gdal.tools.add("gdal_translate", R"(for a in "$@"; do last=$a; done; echo tif > "$last")");
    const QString edit_args = gdal.dir.filePath("edit");
    // gdal_edit.py notes its arguments, then fails; its stderr must appear between the brackets of
    // the job's message, without the final newline.
    gdal.tools.add("gdal_edit.py", QString(R"(printf '%s\n' "$@" > '%1'; echo 'ERROR 4: refusé' >&2; exit 1)").arg(edit_args));
    LogLines log2;
    auto declared = make_job(dir, log2);
    EXPECT_EQ(message_of(run_job(*declared)),
              "Échec extraction GDAL : le système EPSG:4326 n'a pas pu être déclaré (ERROR 4: refusé)");
    // The file edited is the extracted raster itself, in the work folder, not the source PDF.
    EXPECT_EQ(QString(read_file(edit_args)).split(u'\n', Qt::SkipEmptyParts),
              QStringList({"-a_srs", "EPSG:4326", declared->temp_dir + "/carte_raster.tif"}));
}

// A page whose render cannot fit in the temporary folder is refused before it is drawn,
// and the estimate says how much room it needs.
TEST(JobFakes, TooLittleTemporaryDiskIsToldBeforeTheRender) {
    QTemporaryDir dir;
    // 2,000,000 x 1,000,000 pixels: some 6 TB at 3 bytes a pixel.
    FakeGdal gdal(R"({"size": [2000000, 1000000], "geoTransform": [2.3, 0.00001, 0, 48.87, 0, -0.00001],
                      "cornerCoordinates": {"upperLeft": [2.3, 48.87], "lowerLeft": [2.3, 38.87],
                                            "lowerRight": [22.3, 38.87], "upperRight": [22.3, 48.87]}})");
    // An earlier output is put in place to show, at the end, that a refusal leaves it as it was.
    write_file(dir.filePath("carte.mbtiles"), "carte précédente");
    LogLines log;
    auto job = make_job(dir, log);
    const QString message = message_of(run_job(*job));
    // One disk holds the output's folder and the work folder: one need, both figures.
    EXPECT_TRUE(message.startsWith("Espace disque insuffisant : il faut ≈ ")) << message.toStdString();
    EXPECT_TRUE(message.contains(" pour le MBTiles et les fichiers temporaires (marge comprise)"))
        << message.toStdString();
    // The folder is named as the platform writes paths, so the expected text goes through
    // toNativeSeparators as well.
    EXPECT_TRUE(message.contains(QStringLiteral("« %1 », qui n'a plus que ").arg(QDir::toNativeSeparators(dir.path()))))
        << message.toStdString();
    ASSERT_TRUE(job->estimate());
    // 2,000,000 × 1,000,000 pixels × 3 bytes = 6,000,000,000,000 bytes for the render. The
    // estimated size of the output is added on top because the tiles lie in the work folder before
    // they are packed.
    EXPECT_EQ(job->estimate()->scratch_bytes, 6000000000000LL + job->estimate()->bytes)
        << "the render, and the tiles gdal2tiles writes";
    // value(0) gives an empty string when no estimate was logged, so the check then fails instead
    // of reading past the end of the list.
    EXPECT_TRUE(log.lines.filter("Estimation : ").value(0).endsWith(" de disque temporaire"));
    // The refusal has to come before the first step is announced, not from a render that ran out
    // of room.
    EXPECT_FALSE(log.contains("STEP|Étape 1/3 - Extraction du raster"));
    EXPECT_EQ(read_file(dir.filePath("carte.mbtiles")), QByteArray("carte précédente"));
}

// The job's outcome is left unchecked here; what matters is that the bounds are set, with zeros,
// and logged, although the report has no cornerCoordinates.
TEST(JobFakes, ReportWithoutCornersGivesZeros) {
    QTemporaryDir dir;
    FakeGdal gdal(R"({"size": [100, 100]})");
    LogLines log;
    auto job = make_job(dir, log);
    run_job(*job);
    EXPECT_TRUE(log.contains("INFO|  Bounds: 0,0,0,0"));
    ASSERT_TRUE(job->pdf_bounds());
    EXPECT_EQ(job->pdf_bounds()->north, 0.0);
}

// Attempts of the tiler: the counts it leaves after each, and what the job concludes.
TEST(JobFakes, TilerAttemptsAndThreshold) {
    // `first` and `second` are the numbers of tiles that each attempt adds; `reported` is the
    // total that the job must find in the folder at the end.
    struct Case {
        int first, second;
        bool succeeds;
        int reported;
    };
    // More than ten tiles are needed. 11 pass at once; 10 and then none stay at 10 and fail; 6 and
    // then 5 make 11 and pass, because the second attempt's tiles join those of the first; none
    // and then 10 fail.
    const Case cases[] = {{11, 0, true, 11}, {10, 0, false, 10}, {6, 5, true, 11}, {0, 10, false, 10}};
    for (const Case& c : cases) {
        QTemporaryDir dir;
        FakeGdal gdal(degrees_report("2.3", "48.84", "2.34", "48.87"));
        write_file(gdal.dir.filePath("counts"), QString("%1\n%2\n").arg(c.first).arg(c.second).toUtf8());
        // Each call takes the first line off the counts file, so the second attempt reads the
        // second number. A new tile is named after the number of files already there: with 6 and
        // then 5, the first call writes 0.png to 5.png and the second 6.png to 10.png, so nothing
        // is overwritten and the counts add up.
        gdal.tools.add("gdal2tiles.py", QString(R"(
counts='%1'; calls='%2'
echo "$*" >> "$calls"
n=$(head -n 1 "$counts"); sed -i 1d "$counts"
for a in "$@"; do last=$a; done
mkdir -p "$last/12/2100"
i=0; while [ $i -lt $n ]; do k=$(ls "$last/12/2100" | wc -l); touch "$last/12/2100/$k.png"; i=$((i+1)); done
echo "sortie tentative"; echo "erreur tentative" >&2)")
                                                .arg(gdal.dir.filePath("counts"), gdal.dir.filePath("calls")));
        LogLines log;
        auto job = make_job(dir, log, "carte.pdf", 12, 12);
        const std::exception_ptr failure = run_job(*job);
        // The script appends one line per call, so the number of lines is the number of attempts.
        const QStringList calls = QString(read_file(gdal.dir.filePath("calls"))).split(u'\n', Qt::SkipEmptyParts);
        // The tiler is given the Mercator VRT made from the extracted raster, not the raster
        // itself.
        const QString tiff = job->temp_dir + "/carte_raster_mercator.vrt";
        const QString tiles = job->temp_dir + "/tiles";
        EXPECT_EQ(calls.value(0), "-p mercator -z 12-12 -w none --processes=4 " + tiff + " " + tiles);
        // The tool's output is logged as it came, with the newline that echo puts at its end.
        EXPECT_TRUE(log.contains("INFO|  Sortie : sortie tentative\n"));
        EXPECT_TRUE(log.contains("WARNING|  stderr : erreur tentative\n"));
        if (c.first > 10) {
            EXPECT_EQ(calls.size(), 1);
            EXPECT_FALSE(log.contains("INFO|  Tentative 2 : sans --processes"));
        } else {
            // ASSERT here, because the next line indexes the second call and would read outside
            // the list if there were none.
            ASSERT_EQ(calls.size(), 2);
            // The second attempt differs from the first by the missing --processes alone: same
            // levels, same input and same tiles folder.
            EXPECT_EQ(calls[1], "-p mercator -z 12-12 -w none " + tiff + " " + tiles);
            EXPECT_TRUE(log.contains("INFO|  Tentative 2 : sans --processes"));
        }
        if (c.succeeds) {
            EXPECT_TRUE(log.contains(QString("SUCCESS|  ✅ %1 tuiles générées").arg(c.reported))) << c.first;
            EXPECT_FALSE(failure) << message_of(failure).toStdString();
        } else {
            EXPECT_EQ(message_of(failure),
                      QString("gdal2tiles a généré seulement %1 tuiles.\nstderr: erreur tentative\n").arg(c.reported));
        }
    }
}

// A report of a north-up sheet in degrees with its size: the job can tell its tiles.
QByteArray sheet_report(double west, double south, double east, double north) {
    // The geotransform follows from the corners over 1000 pixels a side. From 2.30 to 2.34 degrees
    // east, a pixel is 0.00004 degrees wide; from 48.87 down to 48.84, its height is -0.00003,
    // negative because rows go south. The chained arg() calls fill %1 to %6 in order, so the order
    // of the calls matters.
    return QString(R"({"size": [1000, 1000], "geoTransform": [%1, %5, 0, %4, 0, %6],
                       "cornerCoordinates": {"upperLeft": [%1, %4], "lowerLeft": [%1, %2],
                       "lowerRight": [%3, %2], "upperRight": [%3, %4]}})")
        .arg(west).arg(south).arg(east).arg(north).arg((east - west) / 1000).arg((south - north) / 1000)
        .toUtf8();
}

// With the map's tiles known, the tiler's count is judged against them: a small sheet
// may make fewer than eleven tiles, and a big one that falls short fails.
TEST(JobFakes, TilerJudgedAgainstTheEstimate) {
    struct Case {
        const char* what;
        QByteArray report;
        int short_by; // tiles fewer than the estimate that the tiler leaves
        bool succeeds;
    };
    // One missing tile is enough to fail a small sheet, while a big one may lack one and still
    // pass; ten missing are too many for it. The first case also shows that the fixed threshold of
    // ten gives way once the estimate is known.
    const Case cases[] = {
        {"petite carte complète", sheet_report(2.30, 48.84, 2.34, 48.87), 0, true},
        {"petite carte incomplète", sheet_report(2.30, 48.84, 2.40, 48.87), 1, false},
        {"grande carte complète", sheet_report(2.0, 48.6, 2.6, 49.0), 0, true},
        {"grande carte à 1 % près", sheet_report(2.0, 48.6, 2.6, 49.0), 1, true},
        {"grande carte incomplète", sheet_report(2.0, 48.6, 2.6, 49.0), 10, false},
    };
    for (const Case& c : cases) {
        const auto raster = raster_geometry(QString::fromUtf8(c.report));
        ASSERT_TRUE(raster) << c.what;
        // The expected count comes from the functions under test and not from a written number, so
        // the cases follow any change to the estimate. The levels 12 to 12 must match those given
        // to make_job below, or the comparison with the job's estimate loses its meaning.
        const long long expected = estimate_tiles(*mercator_extent(*raster), 12, 12).tiles;
        const int left = static_cast<int>(expected) - c.short_by;
        QTemporaryDir dir;
        FakeGdal gdal(c.report);
        // The names 0.png, 1.png and so on are the same at each call, so a second attempt touches
        // the same files again and the count stays at `left`, unlike in TilerAttemptsAndThreshold.
        gdal.tools.add("gdal2tiles.py", QString(R"(for a in "$@"; do last=$a; done
mkdir -p "$last/12/2100"; i=0; while [ $i -lt %1 ]; do touch "$last/12/2100/$i.png"; i=$((i+1)); done)")
                                            .arg(left));
        LogLines log;
        auto job = make_job(dir, log, "carte.pdf", 12, 12);
        const std::exception_ptr failure = run_job(*job);
        ASSERT_TRUE(job->estimate()) << c.what;
        EXPECT_EQ(job->estimate()->tiles, expected) << c.what;
        if (c.succeeds) {
            EXPECT_FALSE(failure) << c.what << ": " << message_of(failure).toStdString();
            EXPECT_TRUE(log.contains(QString("SUCCESS|  ✅ %1 tuiles générées").arg(left))) << c.what;
        } else if (left <= 10) {
            // Up to ten tiles, the message has the wording used without an estimate; above that,
            // the next branch expects the number awaited as well.
            EXPECT_EQ(message_of(failure), QString("gdal2tiles a généré seulement %1 tuiles.\nstderr: ").arg(left))
                << c.what;
        } else {
            EXPECT_EQ(message_of(failure), QString("gdal2tiles a généré %1 tuiles sur les ≈ %2 attendues.\nstderr: ")
                                               .arg(left)
                                               .arg(french_number(expected)))
                << c.what;
            EXPECT_FALSE(failure_advice(failure).isEmpty());
        }
        // This checks the table of cases rather than the job: a complete small sheet with more
        // than ten tiles would pass under the fixed threshold too and prove nothing.
        if (expected <= 10 && c.succeeds) {
            EXPECT_LE(left, 10) << c.what << ": the small sheet must be one the old threshold refused";
        }
        // A count below the estimate leads to a second attempt just as a count below the threshold
        // does.
        if (!c.succeeds) {
            EXPECT_TRUE(log.contains("INFO|  Tentative 2 : sans --processes")) << c.what;
        }
    }
}

// A tiler cut short (a full temporary disk) may leave many tiles: an attempt counts only
// when the tiler succeeded and every level asked for has tiles.
TEST(JobFakes, TilerThatFailsOrMissesALevelIsAFailedAttempt) {
    struct Case {
        const char* what;
        const char* first;  // exit status and levels written by attempt 1, then attempt 2
        const char* second;
        const char* message; // the failure's start, or null for a success after attempt 2
    };
    // Each level listed gets twelve tiles, more than the threshold, so the count can't be what
    // fails an attempt. "1 12 13" leaves 24 tiles and exits with 1; both attempts write the same
    // names, so the message says 24 and not 48. "0 12" exits with 0 after 12 tiles but leaves
    // level 13 empty.
    const Case cases[] = {
        {"exit 1 then exit 1", "1 12 13", "1 12 13", "gdal2tiles a échoué (code 1) après 24 tuiles.\nstderr: "},
        {"exit 1 then success", "1 12 13", "0 12 13", nullptr},
        {"a level missing twice", "0 12", "0 12", "gdal2tiles n'a pas généré le niveau de zoom 13 (12 tuiles)."},
        {"a level missing, then all", "0 12", "0 12 13", nullptr},
        {"killed by a signal", "0 12", "kill 12 13", "gdal2tiles a échoué (arrêt anormal) après 24 tuiles."},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        FakeGdal gdal(degrees_report("2.3", "48.84", "2.34", "48.87"));
        write_file(gdal.dir.filePath("plan"), QString("%1\n%2\n").arg(c.first, c.second).toUtf8());
        // `last` is saved before `set --` replaces the script's arguments with the words of the
        // plan's first line: the status, then the levels. The kill comes after the tiles and the
        // stderr line are written, so the job sees a full folder and an abnormal end.
        gdal.tools.add("gdal2tiles.py", QString(R"(
plan='%1'; for a in "$@"; do last=$a; done
set -- $(head -n 1 "$plan"); sed -i 1d "$plan"
status=$1; shift
for z in "$@"; do mkdir -p "$last/$z/7"; for r in 0 1 2 3 4 5 6 7 8 9 10 11; do echo png > "$last/$z/7/$r.png"; done; done
echo "Traceback: RuntimeError: libpng: No IDATs written into file" >&2
[ "$status" = kill ] && kill -9 $$
exit $status)")
                                                .arg(gdal.dir.filePath("plan")));
        LogLines log;
        // Levels 12 and 13 are both asked for; with 12 alone, the cases that lack level 13 would
        // have nothing missing.
        auto job = make_job(dir, log, "carte.pdf", 12, 13);
        write_file(dir.filePath("carte.mbtiles"), "précédente");
        const std::exception_ptr failure = run_job(*job);
        EXPECT_TRUE(log.contains("INFO|  Tentative 2 : sans --processes")) << c.what;
        // A null message marks a case that succeeds on its second attempt; the checks after this
        // block are about failures and don't apply to it.
        if (!c.message) {
            EXPECT_FALSE(failure) << c.what << ": " << message_of(failure).toStdString();
            continue;
        }
        EXPECT_TRUE(message_of(failure).startsWith(QString::fromUtf8(c.message)))
            << c.what << ": " << message_of(failure).toStdString();
        // The tiler's stderr closes the message, its newline kept, so the user sees the tool's own
        // reason.
        EXPECT_TRUE(message_of(failure).endsWith("No IDATs written into file\n")) << c.what;
        EXPECT_FALSE(failure_advice(failure).isEmpty()) << c.what;
        // A failed tiling must end the job before the writer begins, which is also why the earlier
        // output stays as it was.
        EXPECT_FALSE(log.contains("STEP|Étape 3/3 - Création MBTiles")) << c.what;
        EXPECT_EQ(read_file(dir.filePath("carte.mbtiles")), QByteArray("précédente")) << c.what;
    }
}

// With no tiles and exit status 1, the message is about the count and not about the exit code: too
// few tiles is the reason given first. An empty output still gets its "Sortie" line, an empty
// stderr gets none.
TEST(JobFakes, QuietTilerLogsNoStderrLine) {
    QTemporaryDir dir;
    FakeGdal gdal(degrees_report("2.3", "48.84", "2.34", "48.87"));
    gdal.tools.add("gdal2tiles.py", "exit 1");
    LogLines log;
    auto job = make_job(dir, log);
    EXPECT_EQ(message_of(run_job(*job)), "gdal2tiles a généré seulement 0 tuiles.\nstderr: ");
    EXPECT_TRUE(log.contains("INFO|  Sortie : "));
    for (const QString& line : log.lines)
        EXPECT_FALSE(line.startsWith("WARNING|  stderr"));
}

TEST(JobFakes, TilerOverrunningItsLimitIsEnded) {
    QTemporaryDir dir;
    FakeGdal gdal(degrees_report("2.3", "48.84", "2.34", "48.87"));
    gdal.tools.add("gdal2tiles.py", "sleep 30");
    LogLines log;
    auto job = make_job(dir, log);
    // 300 ms against a sleep of 30 s, so the limit is what ends the tool and the test stays quick.
    job->tiler_timeout = std::chrono::milliseconds(300);
    const std::exception_ptr failure = run_job(*job);
    // The failure is thrown again to check its type: a TimeoutError is caught inside the
    // statement, while an exception of another type gets out and fails the expectation.
    EXPECT_NO_THROW(try { std::rethrow_exception(failure); } catch (const TimeoutError&) {});
    // Running out of time is final; it does not lead to an attempt without --processes.
    EXPECT_FALSE(log.contains("INFO|  Tentative 2 : sans --processes"));
    // The clean-up comes last even after a timeout. The log texts are matched letter by letter, so
    // the spelling here has to follow the job's.
    EXPECT_EQ(log.lines.last(2), QStringList({"INFO|Nettoyage...", "SUCCESS|  ✅ Tempory cleaned"}));
}

TEST(JobFakes, OsgeoTreeBesideTheProgram) {
    QTemporaryDir dir;
    FakeGdal gdal(degrees_report("2.3", "48.84", "2.34", "48.87"));
    const QString app = dir.filePath("programme");
    const QString tree = app + "/osgeo4w";
    QDir().mkpath(tree + "/bin");
    // The tree's interpreter records its environment, then lets the real Python run the
    // program, which finds a stand-in osgeo_utils in the tree's site-packages.
    const QString record = dir.filePath("record");
    write_file(tree + "/apps/Python312/Lib/site-packages/osgeo_utils/__init__.py", "");
    write_file(tree + "/apps/Python312/Lib/site-packages/osgeo_utils/gdal2tiles.py",
               "import os, sys, json\n"
               "def main():\n"
               "    open(os.environ['RECORD'] + '.argv', 'w').write(json.dumps(sys.argv))\n"
               "    low, high = map(int, sys.argv[sys.argv.index('-z') + 1].split('-'))\n"
               "    for z in range(low, high + 1):\n"
               "        d = os.path.join(sys.argv[-1], str(z), '2100')\n"
               "        os.makedirs(d, exist_ok=True)\n"
               "        for i in range(11): open(os.path.join(d, '%d.png' % i), 'w').write('png')\n");
    const QString python = tree + "/apps/Python312/python.exe";
    write_file(python, QString("#!/bin/sh\n"
                               "env > '%1.env'; echo \"$1 $2\" > '%1.flags'\n"
                               "unset PYTHONHOME; export RECORD='%1'\n"
                               "exec /usr/bin/python3 \"$@\"\n")
                           .arg(record)
                           .toUtf8());
    // The file was written as plain data; without the owner's execute permission it could not be
    // started as a program.
    QFile::setPermissions(python, QFile::permissions(python) | QFileDevice::ExeOwner);

    LogLines log;
    // The apostrophe, the accent, the spaces and the percent sign test how the name travels: it
    // becomes part of the raster's path and has to reach the tiler unchanged.
    auto job = make_job(dir, log, "Carte d'état 100%.pdf");
    job->program_path = app + "/morvelan";
    EXPECT_EQ(job->_get_osgeo_base(), tree);
    EXPECT_EQ(job->_get_bundle_python(), python);
    const std::exception_ptr failure = run_job(*job);
    ASSERT_FALSE(failure) << failure_trace(failure).toStdString();
    EXPECT_TRUE(log.contains("INFO|  Python : " + python));
    // The interpreter's first two arguments: -B keeps it from writing bytecode files, and -c runs
    // code given on the command line.
    EXPECT_EQ(QString(read_file(record + ".flags")).trimmed(), "-B -c");
    const QString env = read_file(record + ".env");
    // The newline that ends each expected value makes the comparison cover the whole variable and
    // not just its beginning. PATH is checked differently: the tree's two folders come first and
    // the rest may follow.
    EXPECT_TRUE(env.contains("PYTHONHOME=" + tree + "/apps/Python312\n"));
    EXPECT_TRUE(env.contains("PYTHONPATH=" + tree + "/apps/Python312/Lib/site-packages\n"));
    EXPECT_TRUE(env.contains("GDAL_DATA=" + tree + "/share/gdal\n"));
    EXPECT_TRUE(env.contains("PROJ_LIB=" + tree + "/share/proj\n"));
    EXPECT_TRUE(env.contains("PATH=" + tree + "/bin:" + tree + "/apps/Python312:")) << env.toStdString();
    const QString argv = read_file(record + ".argv");
    EXPECT_TRUE(argv.contains("Carte d'\\u00e9tat 100%_raster_mercator.vrt")) << argv.toStdString();
    EXPECT_TRUE(argv.startsWith(R"(["morvelan", "-p", "mercator", "-z", "12-18", "-w", "none", "--processes=4", )"))
        << argv.toStdString();
}

TEST(JobFakes, OsgeoTreeInTheWorkingFolderAndNoTreeAtAll) {
    QTemporaryDir dir;
    // The working folder belongs to the whole process, so it is saved here and put back at the
    // end; otherwise later tests would start in a folder that no longer exists.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    LogLines log;
    auto job = make_job(dir, log);
    QDir().mkpath("osgeo4w/bin");
    // There is no tree beside the program, so the one in the working folder is used, and its path
    // stays relative.
    EXPECT_EQ(job->_get_osgeo_base(), "osgeo4w");
    // This tree holds just a bin folder, without an interpreter of its own, so the plain command
    // name is given.
    EXPECT_EQ(job->_get_bundle_python(), "python");
    job->program_path = "morvelan"; // no folder part: both candidates are ./osgeo4w
    EXPECT_EQ(job->_get_osgeo_base(), "./osgeo4w");
    QDir("osgeo4w").removeRecursively();

    // Neither a tree nor the system's tiler on the search path.
    const QByteArray saved_path = qgetenv("PATH");
    // The search path points to a folder that was not created, so no installed tiler can be found.
    // The variable is shared by the process and is put back below, after the expected exception
    // has been caught.
    qputenv("PATH", dir.filePath("vide").toUtf8());
    EXPECT_EQ(job->_get_osgeo_base(), QString());
    try {
        // The tiling step is called directly: the error must come from the look-up of the tiler,
        // before the raster, which does not exist, has any part in it.
        job->_generate_tiles(dir.filePath("x.tif"));
        ADD_FAILURE() << "expected a failure";
    } catch (const ConversionError& e) {
        EXPECT_EQ(e.message(), "Dossier 'osgeo4w' non trouvé !");
    }
    qputenv("PATH", saved_path);
    QDir::setCurrent(previous);
}

// The writer, fed through a tiler that copies a prepared pyramid.
TEST(JobFakes, WriterLevelsNamesBoundsAndDuplicates) {
    QTemporaryDir dir;
    FakeGdal gdal(degrees_report("-1.5", "43.25", "2.75", "45.5"));
    // "07" is read as level 7, so these files and those under "7" belong to one level. The rows
    // are added out of order, with 10 before 2, to show that they are stored as numbers.
    for (const char* row : {"10.png", "2.png", "1.png", "3.png", "4.png", "5.png"})
        add_tile(gdal.tiles(), "07", "63", row);
    add_tile(gdal.tiles(), "7", "63", "2.png");    // same tile as 07/63/2.png
    add_tile(gdal.tiles(), "8", "126", "5.png");
    add_tile(gdal.tiles(), "8", "126", "6.PNG");   // not "*.png" here
    add_tile(gdal.tiles(), "8", "x1", "7.png");    // not a column
    add_tile(gdal.tiles(), "12", "0", "0.png");
    // A minus sign still makes a whole number, so this file is kept as row -1.
    add_tile(gdal.tiles(), "12", "0", "-1.png");
    add_tile(gdal.tiles(), "9a", "0", "0.png");    // not a level
    QDir().mkpath(gdal.tiles() + "/13");           // a level without tiles
    write_file(gdal.tiles() + "/tilemapresource.xml", "<xml/>");
    LogLines log;
    auto job = make_job(dir, log, "Ma carte IGN.pdf", 7, 13);
    const std::exception_ptr failure = run_job(*job);
    ASSERT_FALSE(failure) << message_of(failure).toStdString() << log.lines.join('\n').toStdString();
    const QString out = dir.filePath("carte.mbtiles");
    // The rowid order is the order of insertion, so the list fixes both the names' sequence and
    // their values. The spaces of the file name become underscores. The centre is the middle of
    // the bounds, (-1.5 + 2.75) / 2 = 0.625 and (43.25 + 45.5) / 2 = 44.375, followed by the
    // lowest level, 7.
    EXPECT_EQ(query(out, "SELECT value FROM metadata ORDER BY rowid"),
              QStringList({"Morvelan_Ma_carte_IGN", "Carte mission DJI Matrice 4T", "baselayer", "1.0", "png",
                           "tms", "-1.500000,43.250000,2.750000,45.500000", "0.625000,44.375000,7", "7", "13",
                           "Morvelan_GeoPDF_Converter"}));
    // Ten files are written: six under "07", one under "7", one under "8" and two under "12". The
    // table below holds nine rows, since 07/63/2.png and 7/63/2.png are the same tile; the message
    // counts the writes, not the rows.
    EXPECT_TRUE(log.contains("SUCCESS|  ✅ MBTiles créé: 10 tuiles, 0.0 Mo"));
    // The tile data shows which file each row came from: for level 7, row 2, the content of
    // 7/63/2.png has replaced that of 07/63/2.png. Row 10 sorts after row 5 because the columns
    // hold integers.
    EXPECT_EQ(query(out, "SELECT zoom_level, tile_column, tile_row, CAST(tile_data AS TEXT) FROM tiles "
                         "ORDER BY 1, 2, 3"),
              QStringList({"7|63|1|07/63/1.png", "7|63|2|7/63/2.png", "7|63|3|07/63/3.png", "7|63|4|07/63/4.png",
                           "7|63|5|07/63/5.png", "7|63|10|07/63/10.png", "8|126|5|8/126/5.png",
                           "12|0|-1|12/0/-1.png", "12|0|0|12/0/0.png"}));
    // The finished map has to be readable by other users of the machine, not just by the one who
    // ran the job.
    EXPECT_EQ(QFileInfo(out).permissions() & QFileDevice::ReadOther, QFileDevice::ReadOther);
}

TEST(JobFakes, WriterRefusals) {
    struct Case {
        const char* what;
        std::function<void(const QString& tiles)> build;
        const char* message;
        // These defaults come last so that a case may leave them out; "no level" alone sets its
        // own range.
        int min = 12, max = 12;
    };
    const Case cases[] = {
        // An empty zoom range asks the tiler for no level.
        {"no level", [](const QString& t) { add_tile(t, "abc", "1", "1.png"); }, "Aucun niveau de zoom trouvé", 13, 12},
        {"a stem that is no number",
         [](const QString& t) {
             // A valid tile comes beside the bad name, so the refusal is due to "abc.png" itself
             // and not to an empty level. A bad row name stops the writer, whereas folders that
             // are no level or no column are passed over.
             add_tile(t, "12", "5", "1.png");
             add_tile(t, "12", "5", "abc.png");
         },
         "Nom de tuile invalide : « abc.png » (un numéro de ligne est attendu)"},
        {"a tile that cannot be read", [](const QString& t) { QDir().mkpath(t + "/12/5/3.png"); },
         "Impossible de lire la tuile"},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        FakeGdal gdal(degrees_report("2.3", "48.84", "2.34", "48.87"));
        c.build(gdal.tiles());
        LogLines log;
        auto job = make_job(dir, log, "carte.pdf", c.min, c.max);
        write_file(dir.filePath("carte.mbtiles"), "précédente");
        const QString message = message_of(run_job(*job));
        EXPECT_TRUE(message.startsWith(QString::fromUtf8(c.message))) << c.what << ": " << message.toStdString();
        EXPECT_EQ(read_file(dir.filePath("carte.mbtiles")), QByteArray("précédente")) << c.what;
        // A refusal in the middle of writing must take its partial file and SQLite's journal away
        // with it.
        EXPECT_EQ(no_part_files(dir), QStringList()) << c.what;
    }
}

TEST(JobFakes, WriterCommitsEvery5000TilesAndStopsAtItsChecks) {
    QTemporaryDir pyramid;
    // The rows run from 0 to 12000 and the column grows every 3000 rows, which gives columns 8000
    // to 8004, the last with the single row 12000. The pyramid is built once and copied by both
    // parts of the test.
    for (int row = 0; row < 12001; ++row)
        add_tile(pyramid.path(), "14", QString::number(8000 + row / 3000), QString("%1.png").arg(row));

    {
        QTemporaryDir dir;
        FakeGdal gdal(degrees_report("2.3", "48.84", "2.34", "48.87"));
        gdal.tools.add("gdal2tiles.py",
                       QString(R"(for a in "$@"; do last=$a; done; cp -R '%1'/. "$last")").arg(pyramid.path()));
        LogLines log;
        auto job = make_job(dir, log, "carte.pdf", 14, 14);
        ASSERT_FALSE(run_job(*job));
        QStringList progress;
        for (const QString& line : log.lines)
            if (line.contains("Tuiles importées"))
                progress << line;
        // The 2001 tiles after the second full batch get no progress line of their own; they show
        // in the final count of 12001.
        EXPECT_EQ(progress, QStringList({"INFO|  Tuiles importées: 5000", "INFO|  Tuiles importées: 10000"}));
        EXPECT_TRUE(log.contains("SUCCESS|  ✅ MBTiles créé: 12001 tuiles, " +
                                 format_size_mo(QFileInfo(dir.filePath("carte.mbtiles")).size()) + " Mo"))
            << log.lines.filter("MBTiles créé").join(' ').toStdString();
        EXPECT_EQ(query(dir.filePath("carte.mbtiles"), "SELECT count(*) FROM tiles"), QStringList{"12001"});
    }
    {
        // A stop asked while the first 5000 are written takes effect at their commit.
        QTemporaryDir dir;
        FakeGdal gdal(degrees_report("2.3", "48.84", "2.34", "48.87"));
        gdal.tools.add("gdal2tiles.py",
                       QString(R"(for a in "$@"; do last=$a; done; cp -R '%1'/. "$last")").arg(pyramid.path()));
        LogLines log;
        auto job = make_job(dir, log, "carte.pdf", 14, 14);
        write_file(dir.filePath("carte.mbtiles"), "précédente");
        // The hook sees each message without its level, hence no "INFO|" in the texts compared. It
        // changes the stop flag while the job is running, at a moment fixed by the job's own log.
        log.on_line = [&](const QString& message) {
            if (message.startsWith("Étape 3/3"))
                job->stop_flag->store(false);
            if (message == "  Tuiles importées: 5000")
                job->stop_flag->store(true);
        };
        const std::exception_ptr failure = run_job(*job);
        EXPECT_EQ(message_of(failure), "Conversion arrêtée");
        // The stop is noticed before another batch is complete.
        EXPECT_FALSE(log.contains("INFO|  Tuiles importées: 10000"));
        // The 5000 tiles already committed are not in the user's file: the earlier map keeps its
        // place when the run is stopped.
        EXPECT_EQ(read_file(dir.filePath("carte.mbtiles")), QByteArray("précédente"));
        EXPECT_EQ(no_part_files(dir), QStringList());
    }
}

// The writer's success line is not the end: the stop flag is looked at again after it, before the
// new file takes the place of the earlier one. Replacing the output sooner would break this test.
TEST(JobFakes, StopAfterTheWriterStillStopsAndKeepsTheEarlierFile) {
    QTemporaryDir dir;
    FakeGdal gdal(degrees_report("2.3", "48.84", "2.34", "48.87"));
    add_tile(gdal.tiles(), "12", "1", "1.png");
    LogLines log;
    auto job = make_job(dir, log);
    write_file(dir.filePath("carte.mbtiles"), "précédente");
    log.on_line = [&](const QString& message) {
        if (message.startsWith("  ✅ MBTiles créé"))
            job->stop_flag->store(true);
    };
    EXPECT_EQ(message_of(run_job(*job)), "Conversion arrêtée");
    EXPECT_EQ(read_file(dir.filePath("carte.mbtiles")), QByteArray("précédente"));
    EXPECT_EQ(no_part_files(dir), QStringList());
}

TEST(JobFakes, OutputThatCannotBeReplaced) {
    QTemporaryDir dir;
    FakeGdal gdal(degrees_report("2.3", "48.84", "2.34", "48.87"));
    add_tile(gdal.tiles(), "12", "1", "1.png");
    LogLines log;
    // A folder that is not empty stands where the output should go. The job must refuse it by name
    // and leave what it holds alone.
    QDir().mkpath(dir.filePath("carte.mbtiles/contenu"));
    auto job = make_job(dir, log);
    EXPECT_EQ(message_of(run_job(*job)),
              "Impossible de remplacer « " + dir.filePath("carte.mbtiles") + " » : c'est un dossier.");
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("carte.mbtiles/contenu")));

    LogLines log2;
    // Built by hand because make_job puts the output in the test's own folder, which exists. The
    // source is the one that make_job wrote above.
    auto missing_folder = std::make_unique<GeoPDFTileConverterBackend>(
        dir.filePath("carte.pdf"), dir.filePath("absent/carte.mbtiles"), 12, 18, 4, true, log2.sink());
    EXPECT_TRUE(message_of(run_job(*missing_folder)).startsWith("Impossible d'écrire dans le dossier"));
}

TEST(JobFakes, SilentJobAndSideFilesAndBanner) {
    QTemporaryDir dir;
    FakeGdal gdal(degrees_report("2.3", "48.84", "2.34", "48.87"));
    add_tile(gdal.tiles(), "12", "1", "1.png");
    write_file(dir.filePath("carte.pdf.aux.xml"), "<PAMDataset/>");
    write_file(dir.filePath("carte.pdf"), "%PDF");
    // Relative paths count from the working folder; no sink discards every line.
    const QString previous = QDir::currentPath();
    // The working folder is changed just for the constructor and put back before the run, so the
    // relative paths must be made absolute at construction.
    QDir::setCurrent(dir.path());
    GeoPDFTileConverterBackend job("carte.pdf", "sortie/../carte.mbtiles", 15, 13);
    QDir::setCurrent(previous);
    // canonicalPath resolves symbolic links, since the system's temporary folder may be reached
    // through one. The "sortie/.." part disappears from the output's path although no folder
    // "sortie" exists.
    EXPECT_EQ(job.input_pdf, QDir(dir.path()).canonicalPath() + "/carte.pdf");
    EXPECT_EQ(job.mbtiles_path, QDir(dir.path()).canonicalPath() + "/carte.mbtiles");
    // The work folder can already be used before the run. A file whose extension is in capitals is
    // put there; it must be gone at the end with the folder itself.
    write_file(job.temp_dir + "/tiles/x.AUX.XML", "ignored case stays until the tree goes");
    job.program_path = dir.filePath("programme/morvelan");
    job.tiler = TilingEngine::Gdal2tiles;
    EXPECT_FALSE(run_job(job)) << "min above max is accepted";
    EXPECT_FALSE(QFileInfo::exists(job.temp_dir));
}

// GDAL keeps a read-only source's georeferencing fixes and statistics in its side file:
// the user's own stays byte for byte, a leftover of this run's tools goes.
TEST(JobFakes, SourceSideFileGoesOnlyWhenThisRunMadeIt) {
    // The same run is made twice, with and without a side file beforehand, because what is there
    // before the job starts decides whether the file may be deleted afterwards.
    for (const bool users_own : {true, false}) {
        QTemporaryDir dir;
        FakeGdal gdal(degrees_report("2.3", "48.84", "2.34", "48.87"));
        const QString side_file = dir.filePath("carte.pdf.aux.xml");
        const QByteArray users = "<PAMDataset><Metadata><MDI key=\"CORRIGÉ\">oui</MDI></Metadata></PAMDataset>\n";
        if (users_own)
            write_file(side_file, users);
        // As GDAL does when it has something to keep: the side file written on reading.
        gdal.tools.add("gdalinfo", QString(R"([ -e '%1' ] || echo '<PAMDataset/>' > '%1'; cat '%2')")
                                       .arg(side_file, gdal.dir.filePath("report.json")));
        LogLines log;
        auto job = make_job(dir, log, "carte.pdf", 12, 12);
        ASSERT_FALSE(run_job(*job)) << log.lines.join('\n').toStdString();
        if (users_own)
            EXPECT_EQ(read_file(side_file), users);
        else
            EXPECT_FALSE(QFileInfo::exists(side_file));
    }
}
