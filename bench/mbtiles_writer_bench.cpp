// Times the MBTiles writer on a generated pyramid against the I/O floor: a plain copy
// that reads every tile file and appends its bytes to one file, made durable at the end
// as the writer makes the database durable (its time includes the read-back check).
#include "conversion/gdal2tiles/gdal2tiles_tiler.h"
#include "conversion/mbtiles/mbtiles_sink.h"
#include "bench/tile_walk.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace morvelan;

namespace {

constexpr int TILE_COUNT = 25000;
// A multiple of 4, because the generator fills whole 32-bit words: 35840 bytes are 8960 words.
constexpr int TILE_BYTES = 35 * 1024;

// Levels 10 to 17, each about four times the one above, columns of up to 64 tiles.
void generate_pyramid(const QString& root) {
    // The fixed seed gives the same tile bytes each time the benchmark is started.
    QRandomGenerator random(42);
    std::vector<quint32> bytes(TILE_BYTES / 4);
    int written = 0;
    for (int zoom = 17; written < TILE_COUNT; --zoom) {
        // Zoom 17 gets three quarters, 18750 tiles, and the levels above it a quarter of the
        // previous share, rounded down: 4687, 1171, 292, 73, 18, 4. Zoom 10 takes what remains,
        // here 5, so the total reaches TILE_COUNT exactly and the loop ends; without that case the
        // share would shrink to 0 with tiles still missing.
        const int level_tiles = zoom == 10 ? TILE_COUNT - written : std::min(TILE_COUNT - written, (TILE_COUNT * 3) / 4 >> (2 * (17 - zoom)));
        for (int i = 0; i < level_tiles; ++i) {
            // Tile 130 of a level lands in column 1002, row 2002; the folder is made once, at the
            // column's first tile.
            const QString dir = QString("%1/%2/%3").arg(root).arg(zoom).arg(1000 + i / 64);
            if (i % 64 == 0)
                QDir().mkpath(dir);
            random.fillRange(bytes.data(), bytes.size());
            QFile tile(QString("%1/%2.png").arg(dir).arg(2000 + i % 64));
            tile.open(QIODevice::WriteOnly);
            tile.write(reinterpret_cast<const char*>(bytes.data()), TILE_BYTES);
        }
        written += level_tiles;
    }
}

double copy_seconds(const QString& tiles, const QString& target) {
    QElapsedTimer timer;
    timer.start();
    const int out = ::open(target.toUtf8().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> buffer;
    for_each_tile(tiles, [&](qint64, qint64, qint64, const QString& path) {
        QFile tile(path);
        tile.open(QIODevice::ReadOnly);
        // The buffer keeps its capacity, so tiles of equal size need no allocation after the
        // first.
        buffer.resize(static_cast<size_t>(tile.size()));
        tile.read(buffer.data(), static_cast<qint64>(buffer.size()));
        if (::write(out, buffer.data(), buffer.size()) < 0)
            std::perror("write");
    });
    ::fsync(out);
    ::close(out);
    // Read after the fsync, so the time includes forcing the data out of the system's cache.
    return timer.nsecsElapsed() / 1e9;
}

// The clock starts once the sink is built and stops before it is destroyed, so the seconds leave
// out both; the processor time that main takes around this call includes them.
double writer_seconds(const QString& source, const QString& output, const QString& tiles) {
    MbtilesSink sink(output, source, Bounds{2.30, 48.84, 2.34, 48.87}, JobContext{});
    QElapsedTimer timer;
    timer.start();
    import_tile_folders(tiles, sink, JobContext{});
    const double seconds = timer.nsecsElapsed() / 1e9;
    return seconds; // the unpublished file goes with the sink
}

// User plus system time of all the process's threads since it started; only the difference of two
// readings measures a step.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Needs at least one value. Three give the middle one; an even count gives the upper of the two
// middle ones.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void remove_outputs(const QString& folder) {
    for (const QString& name : QDir(folder).entryList(QDir::Files))
        QFile::remove(folder + u'/' + name);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir work(QDir::tempPath() + "/morvelan_bench_XXXXXX");
    const QString tiles = work.filePath("tiles");
    const QString out = work.filePath("out");
    // Opening an output with O_CREAT creates the file but not its folder.
    QDir().mkpath(out);
    std::fprintf(stderr, "Génération de %d tuiles de %d Ko...\n", TILE_COUNT, TILE_BYTES / 1024);
    generate_pyramid(tiles);
    std::fprintf(stderr, "Pyramide prête.\n");

    std::vector<double> writer, copy;
    for (int run = 0; run < 3; ++run) {
        const double cpu0 = cpu_seconds();
        copy.push_back(copy_seconds(tiles, out + "/copie.bin"));
        const double cpu1 = cpu_seconds();
        // Falls between the readings cpu1 and cpu2, so the deletion is charged to neither side.
        remove_outputs(out);
        const double cpu2 = cpu_seconds();
        writer.push_back(writer_seconds(work.filePath("carte.pdf"), out + "/carte.mbtiles", tiles));
        const double cpu3 = cpu_seconds();
        remove_outputs(out);
        std::fprintf(stderr, "essai %d : écrivain %.2f s (processeur %.2f s), copie %.2f s (processeur %.2f s)\n",
                     run + 1, writer.back(), cpu3 - cpu2, copy.back(), cpu1 - cpu0);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("writer_seconds %.3f\n", median(writer));
    std::printf("copy_seconds %.3f\n", median(copy));
    std::printf("writer_vs_copy_ratio %.3f\n", median(writer) / median(copy));
    // On Linux ru_maxrss is in KiB and is the highest point of the whole process, not a current
    // value.
    std::printf("writer_peak_rss_mb %.1f\n", usage.ru_maxrss / 1024.0);
    return 0;
}
