// A whole conversion of a map-sized GeoPDF (made by make_map.py) at zoom 12 to 16, timed
// stage by stage from the job's own log lines, and the read-back check of the finished
// map timed on its own: what the writer and its check cost next to the GDAL tools.
#include "conversion/geopdf_tile_converter_backend.h"
#include "conversion/mbtiles_verification.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <map>
#include <sqlite3.h>

using namespace morvelan;

namespace {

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

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: conversion_bench MAP.pdf\n");
        return 2;
    }
    QTemporaryDir work(QDir::tempPath() + "/morvelan_bench_XXXXXX");
    const QString output = work.filePath("carte.mbtiles");

    // Seconds since the start at which each stage's first line was logged.
    QElapsedTimer clock;
    std::map<QString, double> marks;
    auto sink = [&](const QString& message, const QString&) {
        const double now = clock.nsecsElapsed() / 1e9;
        for (const char* mark : {"Étape 1/3", "Étape 2/3", "Étape 3/3", "  ✅ MBTiles créé", "Nettoyage..."}) {
            if (message.startsWith(QString::fromUtf8(mark)) && !marks.count(QString::fromUtf8(mark)))
                marks[QString::fromUtf8(mark)] = now;
        }
        std::fprintf(stderr, "%7.2f s  %s\n", now, message.toUtf8().constData());
    };

    const int threads = std::max(1, QThread::idealThreadCount());
    GeoPDFTileConverterBackend job(QString::fromLocal8Bit(argv[1]), output, 12, 16, threads, true, sink);
    clock.start();
    job.run();
    const double total = clock.nsecsElapsed() / 1e9;

    QElapsedTimer check;
    check.start();
    verify_mbtiles(output, tile_rows(output));
    const double verification = check.nsecsElapsed() / 1e9;

    const double writer = marks["  ✅ MBTiles créé"] - marks["Étape 3/3"];
    std::printf("conversion_seconds %.2f\n", total);
    std::printf("extraction_seconds %.2f\n", marks["Étape 2/3"] - marks["Étape 1/3"]);
    std::printf("tiling_seconds %.2f\n", marks["Étape 3/3"] - marks["Étape 2/3"]);
    std::printf("writer_seconds_in_conversion %.3f\n", writer);
    std::printf("writer_share_of_conversion %.4f\n", writer / total);
    std::printf("verification_seconds %.3f\n", verification);
    std::printf("verification_share_of_conversion %.4f\n", verification / total);
    std::printf("map_tiles %lld\n", static_cast<long long>(tile_rows(output)));
    std::printf("map_mbtiles_mb %.1f\n", QFileInfo(output).size() / 1048576.0);
    return 0;
}
