#pragma once

#include "conversion/geopdf_tile_converter_backend.h"
#include "support/test_support.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>

namespace morvelan::fixtures {

// The lines a job logged, as "LEVEL|message".
struct LogLines {
    QStringList lines;
    // Called after each line, e.g. to ask for a stop at a chosen moment.
    std::function<void(const QString& message)> on_line;
    LogSink sink() {
        return [this](const QString& message, const QString& level) {
            lines << level + u'|' + message;
            if (on_line)
                on_line(message);
        };
    }
    bool contains(const QString& line) const { return lines.contains(line); }
    qsizetype index_of(const QString& line) const { return lines.indexOf(line); }
};

// Runs the job and returns the failure it ended with, or null.
inline std::exception_ptr run_job(GeoPDFTileConverterBackend& job) {
    try {
        job.run();
        return nullptr;
    } catch (...) {
        return std::current_exception();
    }
}

// Writes a tile file zoom/column/name with a few bytes that name it.
inline void add_tile(const QString& tiles, const QString& zoom, const QString& column, const QString& name) {
    write_file(QDir(tiles).filePath(zoom + u'/' + column + u'/' + name),
               (zoom + u'/' + column + u'/' + name).toUtf8());
}

// The body of a fake tiler that copies `pyramid` into its last argument, with eleven
// "*.png" files beside the levels so that the tile count passes and one in each level of
// the "-z" range that has none, so that every level asked for is there (the writer skips
// files that lie directly in a level folder).
inline QString fake_tiler_script(const QString& pyramid) {
    return QString(R"(for a in "$@"; do [ "$prev" = -z ] && range=$a; prev=$a; last=$a; done
cp -R '%1'/. "$last"
for i in 0 1 2 3 4 5 6 7 8 9 10; do : > "$last/remplissage$i.png"; done
z=${range%%-*}; while [ "$z" -le "${range#*-}" ]; do
  if ! find "$last/$z" -name '*.png' 2>/dev/null | grep -q .; then mkdir -p "$last/$z"; : > "$last/$z/niveau.png"; fi
  z=$((z + 1))
done)")
        .arg(pyramid);
}

// The start of a fake tool that marks `started`, then waits (at most 30 s) for `go`.
inline QString wait_for_go_script(const QString& started, const QString& go) {
    return QString(R"(: > '%1'
i=0; while [ ! -e '%2' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done
)")
        .arg(started, go);
}

// GDAL replaced by fake tools: gdalinfo prints `report`, gdal_translate and gdalwarp write
// their last argument, gdalbuildvrt the mosaic it names, gdal_edit.py does nothing, and the tiler is the fake above on `tiles()`.
// Active while it lives.
class FakeGdal {
public:
    explicit FakeGdal(const QByteArray& report) {
        write_file(dir.filePath("report.json"), report);
        QDir().mkpath(tiles());
        tools.add("gdalinfo", QString("cat '%1'").arg(dir.filePath("report.json")));
        tools.add("gdal_translate", R"(for a in "$@"; do last=$a; done; echo tif > "$last")");
        tools.add("gdalwarp", R"(for a in "$@"; do last=$a; done; echo vrt > "$last")");
        tools.add("gdal2tiles.py", fake_tiler_script(tiles()));
        tools.add("gdal_edit.py", "exit 0");
        tools.add("gdalbuildvrt", R"(echo vrt > "$2")");
        tools.activate();
    }
    QString tiles() const { return dir.filePath("pyramid"); }
    QTemporaryDir dir;
    FakeTools tools;
};

// A report whose corners are degrees, with no system of its own.
inline QByteArray degrees_report(const char* west, const char* south, const char* east, const char* north) {
    return QString(R"({"cornerCoordinates": {"upperLeft": [%1, %4], "lowerLeft": [%1, %2],
                       "lowerRight": [%3, %2], "upperRight": [%3, %4]}})")
        .arg(west, south, east, north)
        .toUtf8();
}

} // namespace morvelan::fixtures
