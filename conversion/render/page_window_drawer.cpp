#include "conversion/render/page_window_drawer.h"

#include "conversion/common/failures.h"
#include "conversion/tools/mutool.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <chrono>

namespace morvelan {
namespace {

// After the page's opening lines of input: the MediaBox's left and top and the scale, then
// a line a window, "x y width height file" (the file last, whatever spaces its path holds;
// its name ends in "%d", which MuPDF's writer turns into 1). Each window is drawn from the page's
// display list through the inverse of the page's own transform (its rotation, its CropBox, its
// /UserUnit), so that its pixels are GDAL's grid at the scale asked, and written as a PPM; then
// "fait" and a line of padding: MuPDF's print never flushes its output, and a pipe's buffer (4 or
// 8 KB) must fill for the answer to arrive while MuPDF waits for the next line.
constexpr char DRAWER_SCRIPT[] = R"JS(
var grid = readline().split(" ").map(parseFloat);
var t = page.getTransform();
var d = t[0] * t[3] - t[1] * t[2];
var inverse = [t[3] / d, -t[1] / d, -t[2] / d, t[0] / d, (t[2] * t[5] - t[3] * t[4]) / d, (t[1] * t[4] - t[0] * t[5]) / d];
var s = grid[2];
function concat(a, b) {
  return [a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2], a[2] * b[1] + a[3] * b[3],
          a[4] * b[0] + a[5] * b[2] + b[4], a[4] * b[1] + a[5] * b[3] + b[5]];
}
var to_grid = concat(inverse, [s, 0, 0, -s, -s * grid[0], s * grid[1]]);
var list = page.toDisplayList(true);
var bound = page.bound();
var padding = new Array(8193).join(" ");
print("pret");
print(padding);
var line;
while ((line = readline()) != null && line.length > 0) {
  var f = line.split(" ");
  var w = parseInt(f[2]), h = parseInt(f[3]);
  var writer = new DocumentWriter(f.slice(4).join(" "), "ppm", "resolution=72,colorspace=rgb");
  var device = writer.beginPage([0, 0, w, h]);
  var m = concat(to_grid, [1, 0, 0, 1, -parseFloat(f[0]), -parseFloat(f[1])]);
  // Only what a reader shows: the CropBox, white paper round it.
  var shown = new Path();
  shown.rect(bound[0], bound[1], bound[2], bound[3]);
  device.clipPath(shown, false, m);
  list.run(device, m);
  device.popClip();
  writer.endPage();
  writer.close();
  print("fait");
  print(padding);
}
)JS";

// How long MuPDF may take for one window (a dense page's picture decoded at its first).
constexpr auto WINDOW_TIMEOUT = std::chrono::minutes(5);

QString number(double value) {
    return QString::number(value, 'g', 17);
}

// A binary PPM of the size asked, read whole.
std::optional<DrawnWindow> read_ppm(const QString& path, int width, int height) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray head = file.read(64);
    static const QRegularExpression pattern(QStringLiteral("^P6\\s+(\\d+)\\s+(\\d+)\\s+255\\s"));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(head));
    if (!match.hasMatch() || match.captured(1).toInt() != width ||
        match.captured(2).toInt() != height)
        return std::nullopt;
    DrawnWindow window{width, height, std::vector<uint8_t>(size_t(width) * size_t(height) * 3)};
    const qint64 bytes = static_cast<qint64>(window.rgb.size());
    if (!file.seek(match.capturedEnd(0)) ||
        file.read(reinterpret_cast<char*>(window.rgb.data()), bytes) != bytes)
        return std::nullopt;
    return window;
}

} // namespace

PageWindowDrawer::PageWindowDrawer(Page page)
    : page_(std::move(page)) {
    const QString base = QDir(page_.work_folder).filePath(QStringLiteral("fenetres_XXXXXX"));
    QTemporaryFile script(base + QStringLiteral(".js"));
    script.setAutoRemove(false);
    if (!script.open() || script.write(QByteArray(MUTOOL_OPEN_PAGE_SCRIPT) + DRAWER_SCRIPT) < 0 ||
        !script.flush())
        throw ConversionError(
            QStringLiteral("Dossier temporaire plein ou fermé : impossible d'écrire « %1 »")
                .arg(script.fileName()));
    script_ = script.fileName();
    ToolRun run = tool_run(
        page_.mutool, {QStringLiteral("run"), script_, page_.pdf, QString::number(page_.number)});
    run.timeout = WINDOW_TIMEOUT;
    run.cancel = page_.stop;
    QByteArray hidden = "-";
    if (page_.hidden_layers) {
        QStringList places;
        for (const int place : *page_.hidden_layers)
            places << QString::number(place);
        hidden = places.join(QLatin1Char(',')).toUtf8();
    }
    try {
        mupdf_ = std::make_unique<ToolSession>(run);
        mupdf_->send(page_.password.toUtf8());
        mupdf_->send(hidden);
        mupdf_->send(
            (number(page_.media_left) + u' ' + number(page_.media_top) + u' ' + number(page_.scale))
                .toUtf8());
        const QString answer = mupdf_->next_line();
        if (answer != QLatin1String("pret"))
            throw ConversionError(
                QStringLiteral("MuPDF ne lit pas la page (%1)").arg(first_characters(answer, 200)));
    } catch (const StopError&) {
        QFile::remove(script_);
        throw;
    } catch (const Failure& failure) {
        QFile::remove(script_);
        throw ConversionError(QStringLiteral("MuPDF ne peut pas ouvrir la page %1 : %2")
                                  .arg(page_.number)
                                  .arg(failure.message()));
    }
}

PageWindowDrawer::~PageWindowDrawer() {
    mupdf_.reset(); // MuPDF first, so that nothing holds the script
    QFile::remove(script_);
}

DrawnWindow PageWindowDrawer::draw(const PageWindow& window) {
    if (window.width <= 0 || window.height <= 0)
        return {};
    const QString name = QStringLiteral("%1_%2_%d.ppm").arg(script_.chopped(3)).arg(drawn_++);
    const QString written = QString(name).replace(QStringLiteral("%d"), QStringLiteral("1"));
    mupdf_->send(QStringLiteral("%1 %2 %3 %4 %5")
                     .arg(window.x)
                     .arg(window.y)
                     .arg(window.width)
                     .arg(window.height)
                     .arg(name)
                     .toUtf8());
    QString answer;
    try {
        answer = mupdf_->next_line();
    } catch (...) {
        QFile::remove(written);
        throw;
    }
    std::optional<DrawnWindow> drawn = answer == QLatin1String("fait")
                                           ? read_ppm(written, window.width, window.height)
                                           : std::nullopt;
    QFile::remove(written);
    if (!drawn)
        throw ConversionError(
            QStringLiteral("MuPDF n'a pas dessiné la fenêtre %1 × %2 de la page (%3)")
                .arg(window.width)
                .arg(window.height)
                .arg(answer));
    return std::move(*drawn);
}

} // namespace morvelan
