#pragma once
// What the window's tests share: the log read back, keys pressed, a conversion awaited,
// and a fake GDAL for conversions that need no real map.

#include "support/job_fixtures.h"
#include "support/test_support.h"
#include "ui/window_fixture.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace window_helpers {

using namespace morvelan;
using namespace morvelan::fixtures;

// The log's messages without their prefix and time; a message's further lines stay
// as lines of their own.
inline QStringList messages(const GeoPDFTileConverterGUI& gui) {
    static const QRegularExpression line(QStringLiteral("^\\S* ?\\d\\d:\\d\\d:\\d\\d (.*)$"));
    QStringList result;
    for (const QString& text : gui.log_text->toPlainText().split(u'\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = line.match(text);
        result << (match.hasMatch() ? match.captured(1) : text);
    }
    return result;
}

// Whether one of the lines matches a pattern anywhere in it.
inline qsizetype find_line(const QStringList& lines, const QString& pattern) {
    const QRegularExpression re(pattern);
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (re.match(lines[i]).hasMatch())
            return i;
    return -1;
}

// A key pressed where the keyboard is.
inline void press(WindowFixture& w, Qt::Key key) {
    QWidget* focus = w.root.focusWidget();
    QTest::keyClick(focus ? focus : &w.root, key);
}

// Until the window is idle again: a start first checks a source not yet checked, and the
// conversion starts when that check ends.
inline bool wait_for_reset(const GeoPDFTileConverterGUI& gui, int ms = 60000) {
    return QTest::qWaitFor([&] { return !gui.check_running && !gui.conversion_running; }, ms);
}

// Fake GDAL whose tiler leaves a level of three tiles, and a source beside it.
struct FakeConversion {
    FakeConversion() : gdal(degrees_report("2.3", "48.84", "2.34", "48.87")) {
        for (const char* row : {"1400.png", "1401.png", "1402.png"})
            add_tile(gdal.tiles(), "12", "2100", row);
        source = QDir(dir.path()).filePath("carte.pdf");
        write_file(source, "%PDF");
    }
    FakeGdal gdal;
    QTemporaryDir dir;
    QString source;
};

// A conversion whose tiler waits for the test: it runs until `go` appears or a stop.
struct WaitingConversion : FakeConversion {
    WaitingConversion() {
        gdal.tools.add("gdal2tiles.py", wait_for_go_script(started, go) + fake_tiler_script(gdal.tiles()));
    }
    const QString started = dir.filePath("tiler-started");
    const QString go = dir.filePath("tiler-go");
};

// Starts the waiting conversion in the window (gdal2tiles, the fake tools' tiler) and
// waits for its tiler to start; false when it did not.
inline bool start_until_the_tiler_waits(GeoPDFTileConverterGUI& gui, const WaitingConversion& fake) {
    gui.set_tiling_engine(TilingEngine::Gdal2tiles);
    gui.input_path.set(fake.source);
    gui._start_conversion_thread();
    return QTest::qWaitFor([&] { return QFile::exists(fake.started); }, 30000);
}

} // namespace window_helpers
