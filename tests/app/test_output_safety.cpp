// The converter as a user meets it when things go wrong around the map: a disk that fills
// up, a second conversion to the same file, a run that was killed. Whatever happens, an
// earlier map stays byte for byte and success means a sound file.
#include "support/job_fixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLockFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace morvelan::fixtures;

namespace {

const QString converter = QStringLiteral(MORVELAN_BINARY_DIR "/morvelan-convert");
// The earlier map each run finds at its output, to be kept byte for byte.
QByteArray earlier_map() {
    QTemporaryDir dir;
    return write_earlier_map(dir.filePath("carte.mbtiles"), QStringLiteral("carte précédente"));
}
const QByteArray EARLIER = earlier_map();

struct Outcome {
    int status;
    QString out, err;
};

// Runs the converter with `env`; `file_size_limit` > 0 caps the size of every file it
// (and the tools it starts) may write, as a full disk would.
Outcome convert(const QStringList& args, const QProcessEnvironment& env, qint64 file_size_limit = 0) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.setChildProcessModifier([file_size_limit] {
        if (file_size_limit > 0) {
            const rlimit limit{static_cast<rlim_t>(file_size_limit), static_cast<rlim_t>(file_size_limit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead of killing
        }
    });
    process.start(converter, args);
    EXPECT_TRUE(process.waitForFinished(120000));
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            without_progress_lines(QString::fromUtf8(process.readAllStandardError()))};
}


// Files beside the output other than the output itself and the source.
QStringList leftovers(const QString& folder) {
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    names.removeAll("carte.mbtiles");
    names.removeAll("carte.pdf");
    return names;
}

// A fake GDAL whose pyramid holds 80 tiles of incompressible bytes at level 12: a
// database of about 280 KB, each tile far smaller than the limits tried.
struct Bench {
    Bench() : gdal(degrees_report("2.3", "48.84", "2.34", "48.87")) {
        QRandomGenerator random(7);
        for (int i = 0; i < 80; ++i) {
            QByteArray bytes(3000, '\0');
            random.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
            write_file(QDir(gdal.tiles()).filePath(QString("12/%1/%2.png").arg(2000 + i / 10).arg(1400 + i % 10)), bytes);
        }
        out_dir = dir.filePath("sortie");
        QDir().mkpath(out_dir);
        source = QDir(out_dir).filePath("carte.pdf");
        write_file(source, "%PDF");
        output = QDir(out_dir).filePath("carte.mbtiles");
        QDir().mkpath(dir.filePath("tmp"));
        env = gdal.tools.environment();
        env.insert("TMPDIR", dir.filePath("tmp"));
    }
    QStringList args() const { return {source, output, "--min-zoom", "12", "--max-zoom", "12", "--tiler", "gdal2tiles"}; }
    FakeGdal gdal;
    QTemporaryDir dir;
    QString out_dir, source, output;
    QProcessEnvironment env;
};

void expect_failed_cleanly(const Outcome& outcome, const Bench& setup, const std::string& what) {
    EXPECT_EQ(outcome.status, 1) << what << "\n" << outcome.out.toStdString() << outcome.err.toStdString();
    EXPECT_TRUE(outcome.err.startsWith("Erreur : ")) << what << ": " << outcome.err.toStdString();
    EXPECT_TRUE(outcome.err.contains("\nQue faire : ")) << what << ": " << outcome.err.toStdString();
    EXPECT_FALSE(outcome.out.contains("CONVERSION RÉUSSIE")) << what;
    EXPECT_EQ(read_file(setup.output), EARLIER) << what;
    EXPECT_EQ(leftovers(setup.out_dir), QStringList()) << what;
    EXPECT_EQ(QDir(setup.dir.filePath("tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList()) << what;
}

bool wait_for(const QString& file) {
    QElapsedTimer timer;
    timer.start();
    while (!QFileInfo::exists(file) && timer.elapsed() < 30000)
        QThread::msleep(20);
    return QFileInfo::exists(file);
}

} // namespace

// The writer meets a full disk at every stage of the database: right at its start, in the
// middle, and at its very last page. Each run fails with a French message and leaves the
// earlier map as it was.
TEST(OutputSafety, WriterThatRunsOutOfRoomNeverPublishes) {
    Bench setup;
    const Outcome full = convert(setup.args(), setup.env);
    ASSERT_EQ(full.status, 0) << full.err.toStdString();
    const qint64 size = QFileInfo(setup.output).size();
    ASSERT_GT(size, 200 * 1024);
    EXPECT_EQ(sqlite_answer(setup.output, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(sqlite_answer(setup.output, "SELECT count(*) FROM tiles"), "80");

    for (const qint64 limit : {qint64(8 * 1024), size / 4, size / 2, size * 3 / 4, size - 4096, size - 1}) {
        write_file(setup.output, EARLIER);
        expect_failed_cleanly(convert(setup.args(), setup.env, limit), setup, "limit " + std::to_string(limit));
    }
    // Exactly room enough: a success, and a sound map.
    write_file(setup.output, EARLIER);
    const Outcome just = convert(setup.args(), setup.env, size);
    EXPECT_EQ(just.status, 0) << just.err.toStdString();
    EXPECT_EQ(sqlite_answer(setup.output, "PRAGMA integrity_check"), "ok");
}

// An output name that names a file of another kind (a slip of the keyboard) costs the
// user nothing: the run is refused and the file stays. A map, or an empty file, is
// replaced as before.
TEST(OutputSafety, AFileOfAnotherKindIsNeverWrittenOver) {
    Bench setup;
    const QString other_db = setup.dir.filePath("other.db");
    sqlite3* db = nullptr;
    sqlite3_open(other_db.toUtf8(), &db);
    sqlite3_exec(db, "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('à garder')", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    const struct {
        const char* name;
        QByteArray bytes;
    } kept[] = {
        {"rapport.docx", "PK\x03\x04 un rapport"},
        {"carte.mbtiles", "du texte, pas une carte"},
        {"notes.mbtiles", read_file(other_db)}, // SQLite, but no tiles
    };
    for (const auto& c : kept) {
        const QString output = QDir(setup.out_dir).filePath(c.name);
        write_file(output, c.bytes);
        const Outcome outcome = convert({setup.source, output, "--min-zoom", "12", "--max-zoom", "12", "--tiler", "gdal2tiles"},
                                        setup.env);
        EXPECT_EQ(outcome.status, 1) << c.name;
        EXPECT_TRUE(outcome.err.startsWith(QStringLiteral("Erreur : « %1 » existe déjà et n'est pas un fichier MBTiles : "
                                                          "il n'est pas remplacé.\nQue faire : ").arg(c.name)))
            << outcome.err.toStdString();
        EXPECT_FALSE(outcome.out.contains("Étape 1/3")) << c.name;
        EXPECT_EQ(read_file(output), c.bytes) << c.name;
        QFile::remove(output);
        EXPECT_EQ(leftovers(setup.out_dir), QStringList()) << c.name;
    }
    for (const QByteArray& earlier : {EARLIER, QByteArray()}) {
        write_file(setup.output, earlier);
        const Outcome outcome = convert(setup.args(), setup.env);
        EXPECT_EQ(outcome.status, 0) << outcome.err.toStdString();
        EXPECT_EQ(sqlite_answer(setup.output, "SELECT count(*) FROM tiles"), "80");
    }
}

// The same on a real file system that fills up, under the writer and under the tiler.
TEST(OutputSafety, SmallFileSystemUnderTheOutputOrTheTemporaryFolder) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    QTemporaryDir dir;
    const QString pdf = make_geopdf(dir.path(), "carte.pdf", Georef::Geographic);
    const QString small = dir.filePath("petit disque");
    QDir().mkpath(small);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    // Under the output: room for the earlier map and part of the new one. The disk is
    // weighed first: refused before any work, with both figures.
    {
        ASSERT_EQ(::mount("tmpfs", small.toUtf8(), "tmpfs", 0, QByteArray("size=96k")), 0);
        const QString output = QDir(small).filePath("carte.mbtiles");
        write_file(output, EARLIER);
        const Outcome outcome = convert({pdf, output, "--min-zoom", "12", "--max-zoom", "16"}, env);
        const QByteArray after = read_file(output);
        const QStringList left = QDir(small).entryList(QDir::Files | QDir::Hidden);
        ::umount(small.toUtf8());
        EXPECT_EQ(outcome.status, 1) << outcome.out.toStdString();
        EXPECT_TRUE(outcome.err.startsWith(
            QStringLiteral("Erreur : Espace disque insuffisant : il faut ≈ ")))
            << outcome.err.toStdString();
        EXPECT_TRUE(outcome.err.contains(QStringLiteral("sur le disque de « %1 », qui n'a plus que ").arg(small)))
            << outcome.err.toStdString();
        EXPECT_TRUE(outcome.err.contains(" pour le MBTiles (marge comprise)")) << outcome.err.toStdString();
        EXPECT_TRUE(outcome.err.contains("--force convertit quand même")) << outcome.err.toStdString();
        EXPECT_FALSE(outcome.out.contains("Étape 1/3"));
        EXPECT_EQ(after, EARLIER);
        EXPECT_EQ(left, QStringList{"carte.mbtiles"});
    }
    // Told to go on, the writer meets the full disk and says so; the earlier map stays.
    for (const char* size : {"64k", "96k"}) {
        ASSERT_EQ(::mount("tmpfs", small.toUtf8(), "tmpfs", 0, QByteArray("size=") + size), 0);
        const QString output = QDir(small).filePath("carte.mbtiles");
        write_file(output, EARLIER);
        const Outcome outcome = convert({pdf, output, "--min-zoom", "12", "--max-zoom", "16", "--force"}, env);
        const QByteArray after = read_file(output);
        const QStringList left = QDir(small).entryList(QDir::Files | QDir::Hidden);
        ::umount(small.toUtf8());
        EXPECT_EQ(outcome.status, 1) << size << outcome.out.toStdString();
        EXPECT_TRUE(outcome.err.startsWith("Erreur : Écriture du MBTiles impossible : disque plein"))
            << size << ": " << outcome.err.toStdString();
        EXPECT_EQ(after, EARLIER) << size;
        EXPECT_EQ(left, QStringList{"carte.mbtiles"}) << size;
    }

    // Under the temporary folder: too small for the page's picture, the conversion is
    // refused before it draws anything; room for the picture alone, our engine fills it
    // with the scratch file of the levels above its blocks. The picture is 3 bytes a pixel
    // of the page at 300 dpi.
    const auto report = nlohmann::json::parse(
        run_program("gdalinfo", {"-json", "--config", "GDAL_PDF_DPI", "300", pdf}).toStdString());
    const qint64 picture = report["size"][0].get<qint64>() * report["size"][1].get<qint64>() * 3;
    env.insert("TMPDIR", small);
    const QString output = dir.filePath("carte.mbtiles");
    struct Case {
        const char* engine;
        qint64 room;
        bool force;
        const char* message;
    };
    const Case cases[] = {
        {"gdal2tiles", 2 * 1024 * 1024, false, "Erreur : Espace disque insuffisant : il faut ≈ "},
        {"gdal", ((picture + 96 * 1024) / 4096 + 1) * 4096, false, "Erreur : Espace disque insuffisant : il faut ≈ "},
        {"gdal", ((picture + 96 * 1024) / 4096 + 1) * 4096, true, "Erreur : Dossier temporaire plein : écriture impossible"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(::mount("tmpfs", small.toUtf8(), "tmpfs", 0, QByteArray("size=") + QByteArray::number(c.room)), 0);
        write_file(output, EARLIER);
        QStringList arguments{pdf, output, "--min-zoom", "12", "--max-zoom", "17", "--threads", "1", "--tiler", c.engine};
        if (c.force)
            arguments << "--force";
        const Outcome outcome = convert(arguments, env);
        const QStringList left = QDir(small).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        ::umount(small.toUtf8());
        EXPECT_EQ(outcome.status, 1) << c.engine << outcome.out.toStdString();
        EXPECT_TRUE(outcome.err.startsWith(c.message)) << c.engine << outcome.err.toStdString();
        EXPECT_TRUE(outcome.err.contains("Que faire : ")) << c.engine << outcome.err.toStdString();
        EXPECT_EQ(read_file(output), EARLIER) << c.engine;
        EXPECT_EQ(left, QStringList()) << c.engine;
    }
}

// Two conversions to one map: the second is refused before it starts, and leaves the
// first one's folder and lock alone.
TEST(OutputSafety, SecondConversionToTheSameOutputIsRefused) {
    Bench setup;
    const QString started = setup.dir.filePath("tiler-started");
    const QString go = setup.dir.filePath("tiler-go");
    setup.gdal.tools.add("gdal2tiles.py", wait_for_go_script(started, go) + fake_tiler_script(setup.gdal.tiles()));
    write_file(setup.output, EARLIER);

    QProcess first;
    first.setProcessEnvironment(setup.env);
    first.start(converter, setup.args());
    ASSERT_TRUE(wait_for(started));

    // Another path to the same file.
    const QString other_path = QDir(setup.out_dir).filePath("../sortie/carte.mbtiles");
    const Outcome second = convert({setup.source, other_path, "--min-zoom", "12", "--max-zoom", "12", "--tiler", "gdal2tiles"}, setup.env);
    EXPECT_EQ(second.status, 1);
    EXPECT_TRUE(second.err.startsWith("Erreur : Une autre conversion écrit déjà ce fichier : « " + setup.output +
                                      " ».\nQue faire : Attendez la fin de l'autre conversion"))
        << second.err.toStdString();
    EXPECT_FALSE(second.out.contains("Étape 1/3"));
    EXPECT_EQ(read_file(setup.output), EARLIER);

    write_file(go, "");
    ASSERT_TRUE(first.waitForFinished(60000));
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
    EXPECT_EQ(sqlite_answer(setup.output, "SELECT count(*) FROM tiles"), "80");
    EXPECT_EQ(leftovers(setup.out_dir), QStringList());
}

// A run killed outright leaves its temporary folder (and may leave a part file); the next
// run removes what no live run owns, and nothing else.
TEST(OutputSafety, LeftoversOfAKilledRunGoWithTheNextRun) {
    Bench setup;
    const QString temp = setup.dir.filePath("tmp");
    const QString started = setup.dir.filePath("tiler-started");
    setup.gdal.tools.add("gdal2tiles.py", QString(": > '%1'; sleep 60").arg(started));
    QProcess killed;
    killed.setProcessEnvironment(setup.env);
    killed.start(converter, setup.args());
    ASSERT_TRUE(wait_for(started));
    ::kill(static_cast<pid_t>(killed.processId()), SIGKILL);
    ASSERT_TRUE(killed.waitForFinished(30000));
    const QStringList abandoned = QDir(temp).entryList({"morvelan_conv_*"}, QDir::Dirs);
    ASSERT_EQ(abandoned.size(), 1);

    // A live run's folder, and files that only look like ours, stay.
    QTemporaryDir live_owner(QDir(temp).filePath("morvelan_conv_vivantXXXXXX"));
    QLockFile live_lock(QDir(live_owner.path()).filePath("owner.lock"));
    ASSERT_TRUE(live_lock.tryLock(0));
    write_file(QDir(temp).filePath("morvelan_conv_fichier"), "pas un dossier");
    // What a run cut off while writing leaves beside the output, and a user's look-alike.
    write_file(QDir(setup.out_dir).filePath("carte.mbtiles.k2x9q1.part"), "base à moitié écrite");
    write_file(QDir(setup.out_dir).filePath("carte.mbtiles.mes-notes.part"), "à moi");
    write_file(QDir(setup.out_dir).filePath("autre.mbtiles.k2x9q1.part"), "une autre carte en cours");

    setup.gdal.tools.add("gdal2tiles.py", fake_tiler_script(setup.gdal.tiles()));
    const Outcome next = convert(setup.args(), setup.env);
    EXPECT_EQ(next.status, 0) << next.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(QDir(temp).filePath(abandoned[0])));
    EXPECT_TRUE(QFileInfo::exists(live_owner.path()));
    EXPECT_TRUE(QFileInfo::exists(QDir(temp).filePath("morvelan_conv_fichier")));
    EXPECT_EQ(leftovers(setup.out_dir), QStringList({"autre.mbtiles.k2x9q1.part", "carte.mbtiles.mes-notes.part"}));
}

// A run killed while it empties its temporary folder: the folder keeps its owner's lock
// to the end, so the next run knows its owner is gone and removes what is left, however
// young it is.
TEST(OutputSafety, RunKilledInItsCleanupLeavesNothingForLong) {
    Bench setup;
    const QString temp = setup.dir.filePath("tmp");
    // Enough files beside the tiles that emptying the folder takes a while.
    setup.gdal.tools.add("gdal2tiles.py", fake_tiler_script(setup.gdal.tiles()) +
                                              "\nmkdir -p \"$last/../vrac\" && cd \"$last/../vrac\" && "
                                              "seq 1 20000 | xargs touch");
    QProcess killed;
    killed.setProcessEnvironment(setup.env);
    killed.start(converter, setup.args());
    ASSERT_TRUE(killed.waitForStarted());
    QByteArray out;
    while (!out.contains("Nettoyage...") && killed.state() == QProcess::Running) {
        killed.waitForReadyRead(100);
        out += killed.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains("Nettoyage...")) << out.toStdString();
    ::kill(static_cast<pid_t>(killed.processId()), SIGKILL);
    ASSERT_TRUE(killed.waitForFinished(30000));

    for (const QString& name : QDir(temp).entryList({"morvelan_conv_*"}, QDir::Dirs))
        EXPECT_TRUE(QFileInfo::exists(QDir(temp).filePath(name + "/owner.lock"))) << "lockless and young: " << name.toStdString();
    setup.gdal.tools.add("gdal2tiles.py", fake_tiler_script(setup.gdal.tiles()));
    const Outcome next = convert(setup.args(), setup.env);
    EXPECT_EQ(next.status, 0) << next.err.toStdString();
    EXPECT_EQ(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}
