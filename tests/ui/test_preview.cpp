/*
 * Tests the thumbnail from two sides: the image helpers alone, and whole runs of _generate_preview
 * and _open_preview_folder through a window. The helper tests make small rasters with known
 * samples and compare exact pixels or sizes. The window tests set input_path, start the work, wait
 * with settle and then look at the log, the message boxes gathered by DialogScript and the files
 * left in a temporary folder. FakeTools puts shell scripts in place of gdal_translate and
 * xdg-open, so that leftovers, failures and long runs can be produced at will.
 */
#include "conversion/common/failures.h"
#include "support/test_support.h"
#include "ui/bouncing_progress_bar.h"
#include "ui/dialog_script.h"
#include "ui/page_canvas.h"
#include "ui/preview_canvas.h"
#include "ui/preview_image.h"
#include "ui/window_fixture.h"

#include <QDir>
#include <QImage>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace morvelan;
using namespace morvelan::fixtures;

namespace {

// One channel of a test raster. It needs width × height values, since the raster description
// computes its offsets from the width.
struct Band {
    const char* colour; // GDAL's colour interpretation
    std::vector<int> values; // one per pixel, row by row
};

// A raster made by GDAL from raw samples: each band's values, 8 or 16 bits, with an
// optional palette, written in `format` (GTiff or PNG).
QString gdal_raster(const QString& folder, const QString& name, int width, int height, const std::vector<Band>& bands,
                    bool sixteen_bits = false, const QString& palette = {}, const QString& format = "GTiff") {
    // GDAL can read raw sample files through a VRT, an XML description of where each band's bytes
    // lie. The text is built band by band, then gdal_translate turns it into a real file.
    QString vrt = QString("<VRTDataset rasterXSize=\"%1\" rasterYSize=\"%2\">\n").arg(width).arg(height);
    for (size_t b = 0; b < bands.size(); ++b) {
        QByteArray raw;
        for (int v : bands[b].values) {
            // Sixteen-bit samples go low byte first, to match the LSB byte order declared below:
            // 32768 is written as 0x00, 0x80.
            if (sixteen_bits)
                raw.append(static_cast<char>(v & 0xff)).append(static_cast<char>(v >> 8));
            else
                raw.append(static_cast<char>(v));
        }
        const QString raw_path = QDir(folder).filePath(QString("%1.band%2.raw").arg(name).arg(b));
        write_file(raw_path, raw);
        // The offsets are in bytes: a 16-bit row of two pixels has a pixel offset of 2 and a line
        // offset of 4. Bands count from 1 in GDAL, hence b + 1, and the palette goes into the
        // first band only.
        vrt += QString(R"(<VRTRasterBand dataType="%1" band="%2" subClass="VRTRawRasterBand">
<ColorInterp>%3</ColorInterp>%4
<SourceFilename relativetoVRT="0">%5</SourceFilename><ImageOffset>0</ImageOffset>
<PixelOffset>%6</PixelOffset><LineOffset>%7</LineOffset><ByteOrder>LSB</ByteOrder></VRTRasterBand>
)")
                   .arg(sixteen_bits ? "UInt16" : "Byte")
                   .arg(b + 1)
                   .arg(bands[b].colour, b == 0 ? palette : QString(), raw_path)
                   .arg(sixteen_bits ? 2 : 1)
                   .arg(width * (sixteen_bits ? 2 : 1));
    }
    vrt += "</VRTDataset>\n";
    const QString vrt_path = QDir(folder).filePath(name + ".vrt");
    write_file(vrt_path, vrt.toUtf8());
    const QString out = QDir(folder).filePath(name);
    // The format is passed explicitly, so the output follows the argument and not the extension of
    // the name.
    run_program("gdal_translate", {"-q", "-of", format, vrt_path, out});
    return out;
}

// Gives the colour as "red,green,blue" without alpha, so a mismatch prints readable numbers.
QString pixel(const QImage& image, int x, int y) {
    const QColor c = image.pixelColor(x, y);
    return QString("%1,%2,%3").arg(c.red()).arg(c.green()).arg(c.blue());
}

// Returns the log's messages without their times, so tests can compare them with fixed lists.
QStringList log_messages(const GeoPDFTileConverterGUI& gui) {
    // Matches an optional mark without spaces, a time such as 12:34:56, one space and then the
    // message. Only that one space is consumed, so an indented message keeps its leading blanks. A
    // line of another shape yields an empty string and is not dropped, so it still upsets a list
    // comparison.
    static const QRegularExpression line("^\\S* ?\\d\\d:\\d\\d:\\d\\d (.*)$");
    QStringList result;
    for (const QString& text : gui.log_text->toPlainText().split(u'\n', Qt::SkipEmptyParts))
        result << line.match(text).captured(1);
    return result;
}

} // namespace

TEST(PreviewImage, FitWithin500By350) {
    // The smaller of the two scales applies to both sides, and nothing is enlarged: 400 by 300
    // stays as it is. 1666 by 1250 is limited by its height, 350 / 1250 = 0.28, and 1666 × 0.28 =
    // 466.48 gives 466. 1001 by 700 rounds 349.65 up to 350. For 10000 by 3 the height would be
    // 0.15 and is held at 1.
    const std::pair<QSize, QSize> cases[] = {
        {{2000, 1000}, {500, 250}}, {{1000, 2000}, {175, 350}}, {{400, 300}, {400, 300}},
        {{10000, 3}, {500, 1}},     {{500, 350}, {500, 350}},   {{3, 10000}, {1, 350}},
        {{1001, 700}, {500, 350}},  {{1666, 1250}, {466, 350}},
    };
    for (const auto& [size, fitted] : cases)
        EXPECT_EQ(fit_within(size), fitted) << size.width() << "x" << size.height();
}

TEST(PreviewImage, EveryModeBecomesPlainRgb) {
    QTemporaryDir dir;
    // Index 0 is black and index 1 is 10,200,30; the raster stores the indexes 1 and 0, so its
    // first pixel must come out coloured.
    const QString palette = R"(<ColorTable><Entry c1="0" c2="0" c3="0" c4="255"/><Entry c1="10" c2="200" c3="30" c4="255"/></ColorTable>)";
    struct Case {
        const char* name;
        QString file;
        QString first, second;
    };
    // Each raster is two pixels wide and one high, with the expected colours from left to right.
    // The two alpha cases differ on purpose: with alpha 0 a grey pixel keeps its 100, while an
    // RGBA pixel turns white. In 16 bits, 65535 becomes 255 and 32768 becomes 128.
    const Case cases[] = {
        {"palette", gdal_raster(dir.path(), "palette.tif", 2, 1, {{"Palette", {1, 0}}}, false, palette), "10,200,30",
         "0,0,0"},
        {"grey with alpha: the alpha is dropped",
         gdal_raster(dir.path(), "grey-alpha.png", 2, 1, {{"Gray", {100, 40}}, {"Alpha", {0, 255}}}, false, {}, "PNG"),
         "100,100,100", "40,40,40"},
        {"RGBA over white",
         gdal_raster(dir.path(), "rgba.png", 2, 1,
                     {{"Red", {200, 200}}, {"Green", {50, 50}}, {"Blue", {50, 50}}, {"Alpha", {0, 255}}}, false, {}, "PNG"),
         "255,255,255", "200,50,50"},
        {"RGB unchanged",
         gdal_raster(dir.path(), "rgb.tif", 2, 1, {{"Red", {12, 0}}, {"Green", {34, 255}}, {"Blue", {56, 7}}}),
         "12,34,56", "0,255,7"},
        {"grey", gdal_raster(dir.path(), "grey.tif", 2, 1, {{"Gray", {0, 77}}}), "0,0,0", "77,77,77"},
        {"16-bit grey", gdal_raster(dir.path(), "grey16.tif", 2, 1, {{"Gray", {65535, 32768}}}, true), "255,255,255",
         "128,128,128"},
    };
    for (const Case& c : cases) {
        const QImage image = plain_rgb_image(c.file);
        // Checked before any pixel is read, because an image that failed to load has no pixels to
        // compare.
        ASSERT_EQ(image.size(), QSize(2, 1)) << c.name;
        EXPECT_EQ(pixel(image, 0, 0), c.first) << c.name;
        EXPECT_EQ(pixel(image, 1, 0), c.second) << c.name;
    }
    // A file that does not exist must raise Failure and not come back as an empty image.
    EXPECT_THROW(plain_rgb_image(dir.filePath("palette.tif.vrt.absent")), Failure);
}

TEST(PreviewImage, StampsWhereTheTextBoxesSay) {
    QTemporaryDir dir;
    const StampFont font = find_stamp_font(dir.path());
    EXPECT_FALSE(font.file.isEmpty()) << "Liberation Sans is installed with the program";
    // The boxes depend on the font found on the machine, so the expected layout is computed from
    // measured texts. The second text has to match what make_preview_png writes for zooms 8 and 16
    // further down.
    const TextBox watermark = measure_text("Morvelan Preview", font, 18);
    const TextBox zoom = measure_text("Zoom: 8 - 16", font, 14);
    ASSERT_GT(watermark.width(), zoom.width());
    ASSERT_GT(watermark.height(), 5);

    const StampLayout layout = stamp_layout({500, 250}, watermark, zoom);
    // The watermark ends 10 pixels above the bottom edge and the zoom text stands 35 pixels above
    // it. With text heights of 14 and 11, wy is 250 - 14 - 10 = 226 and zy is 226 - 11 - 35 = 180.
    const int wy = 250 - watermark.height() - 10;
    const int zy = wy - zoom.height() - 35;
    // A box extends 5 pixels beyond its text on each side. The text ends 10 pixels from the right
    // edge, so the box reaches 500 - 10 + 5 = 495; a text 150 pixels wide starts at 340 and its
    // box at 335. A QRect built from two points includes both corners.
    EXPECT_EQ(layout.watermark_box, QRect(QPoint(500 - watermark.width() - 15, wy - 5), QPoint(495, wy + watermark.height() + 5)));
    EXPECT_EQ(layout.watermark_at, QPoint(500 - watermark.width() - 10, wy));
    EXPECT_EQ(layout.zoom_box, QRect(QPoint(500 - zoom.width() - 15, zy - 5), QPoint(495, zy + zoom.height() + 5)));
    EXPECT_EQ(layout.zoom_at, QPoint(500 - zoom.width() - 10, zy));

    // On a white image twice the preview's size: shrunk, then stamped there.
    const QString raster = dir.filePath("blanc.ppm");
    // A binary PPM is a short header followed by three bytes per pixel, so a white image can be
    // written without an image library.
    write_file(raster, QByteArray("P6 1000 500 255\n") + QByteArray(1000 * 500 * 3, '\xff'));
    const QString png = dir.filePath("vignette.png");
    // 1000 by 500 shrinks to 500 by 250, the size the layout above was computed for, so the same
    // rectangles apply to the finished file.
    make_preview_png(raster, png, 8, 16, font);
    const QImage image(png);
    ASSERT_EQ(image.size(), QSize(500, 250));
    // Corners inside each box must be black and the pixels just outside white, which catches a box
    // that is off by a single pixel.
    for (const QRect& box : {layout.watermark_box, layout.zoom_box}) {
        EXPECT_EQ(pixel(image, box.left(), box.top()), "0,0,0");
        EXPECT_EQ(pixel(image, box.right(), box.bottom()), "0,0,0");
        EXPECT_EQ(pixel(image, box.left() - 1, box.top()), "255,255,255");
        EXPECT_EQ(pixel(image, box.right() + 1, box.bottom()), "255,255,255");
        EXPECT_EQ(pixel(image, box.left(), box.bottom() + 1), "255,255,255");
    }
    // The texts' own colours inside their boxes.
    auto holds = [&](const QRect& box, QRgb colour) {
        // The mask removes the alpha byte that pixel() returns. One exact match is enough, because
        // smoothed letter edges may hold blended shades.
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                if ((image.pixel(x, y) & 0xffffff) == (colour & 0xffffff))
                    return true;
        return false;
    };
    EXPECT_TRUE(holds(layout.watermark_box, qRgb(255, 255, 255)));
    EXPECT_TRUE(holds(layout.zoom_box, qRgb(161, 204, 119)));
    EXPECT_EQ(pixel(image, 10, 10), "255,255,255");
}

// Follows one thumbnail through its life: made, shown, its folder opened, found again by a new
// window, and finally deleted.
TEST(Preview, WholePreviewOfAGeoPdf) {
    QTemporaryDir dir;
    const QString pdf = make_geopdf(dir.path(), "carte.pdf", Georef::Geographic);
    // The real tool, which leaves a side file beside the source as GDAL does when it has
    // something to keep: this preview's leftover, so it goes.
    FakeTools gdal;
    // The script writes a side file beside the source and then becomes the real tool with the same
    // arguments. The tool's path is looked up before activate(), while the name still leads to the
    // real program and not to this script.
    gdal.add("gdal_translate", QString(R"(echo '<PAMDataset/>' > '%1.aux.xml'; exec '%2' "$@")")
                                   .arg(pdf, QStandardPaths::findExecutable("gdal_translate")));
    gdal.activate();
    WindowFixture w;
    DialogScript script;
    w.gui->input_path.set(pdf);
    w.gui->min_zoom.set(8);
    w.gui->max_zoom.set(16);
    w.gui->_generate_preview();
    // The work goes on after the handler returns; the log, files and canvas are read only once it
    // has settled.
    ASSERT_TRUE(w.settle());

    // The streamed message is evaluated only when the check fails, that is when there is a box 0
    // to read.
    EXPECT_TRUE(script.boxes.empty()) << script.boxes[0].text.toStdString();
    const QString png = dir.filePath("carte_preview.png");
    const QImage image(png);
    ASSERT_FALSE(image.isNull());
    // Fitting a size that already fits changes nothing, so this proves the image is within the
    // limits; the next check proves that it fills them in at least one direction.
    EXPECT_EQ(image.size(), fit_within(image.size()));
    EXPECT_TRUE(image.width() == 500 || image.height() == 350);
    EXPECT_EQ(w.gui->preview_image_path, png);
    // The whole sequence is compared, so an extra or missing message fails as well. The deletion
    // line keeps its two leading spaces.
    EXPECT_EQ(log_messages(*w.gui), QStringList({"--- DÉBUT TRAITEMENT ---", "Extraction GDAL...", "✅ Vignette générée",
                                                "Vignette sauvegardée: carte_preview.png", "  Supprimé: carte.pdf.aux.xml",
                                                "--- FIN TRAITEMENT ---"}));
    // The extracted raster is an intermediate step and must be gone after success.
    EXPECT_FALSE(QFile::exists(dir.filePath("carte_extracted.tif")));
    EXPECT_FALSE(QFile::exists(pdf + ".aux.xml"));
    EXPECT_EQ(w.gui->status_var.get(), "Prêt");
    EXPECT_TRUE(w.gui->btn_convert->isEnabled());

    // Shown centred on the canvas, the placeholder gone.
    ASSERT_EQ(w.gui->canvas_preview->items().size(), 1u);
    const PreviewCanvas::Item& shown = w.gui->canvas_preview->items()[0];
    EXPECT_EQ(shown.kind, PreviewCanvas::Item::Kind::Image);
    // Centring leaves half of the spare space on each side: an image of 466 by 350 would sit at
    // 17, 0.
    EXPECT_EQ(shown.at, QPoint((500 - image.width()) / 2, (350 - image.height()) / 2));
    ASSERT_TRUE(w.gui->preview_image_ref);
    EXPECT_EQ(w.gui->preview_image_ref->size(), image.size());

    // "Ouvrir dossier" hands the folder to the desktop.
    FakeTools tools;
    const QString opened = dir.filePath("ouvert.txt");
    // This xdg-open saves its first argument to a file without a newline, so the folder it was
    // given can be compared byte for byte.
    tools.add("xdg-open", QString("printf '%s' \"$1\" > '%1'").arg(opened));
    tools.activate();
    w.gui->_open_preview_folder();
    // The message about the folder arrives through the event loop, so the test waits for it
    // instead of reading the log at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log_messages(*w.gui).last().startsWith("Dossier ouvert: "); }, 10000));
    EXPECT_EQ(read_file(opened), dir.path().toUtf8());
    EXPECT_EQ(log_messages(*w.gui).last(), "Dossier ouvert: " + QDir::toNativeSeparators(dir.path()));

    // After a restart, the thumbnail saved beside the source is the one opened.
    {
        // A new window has made no thumbnail itself, so it has to find the saved one from
        // input_path alone.
        WindowFixture again;
        again.gui->input_path.set(pdf);
        // The earlier record is removed so that its reappearance proves a new call.
        QFile::remove(opened);
        again.gui->_open_preview_folder();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(opened); }, 10000));
        EXPECT_EQ(read_file(opened), dir.path().toUtf8());
        EXPECT_TRUE(script.boxes.empty());
    }

    // Where no file manager answers, a box says so, with the folder's path.
    tools.add("xdg-open", "echo 'xdg-open: no method available for opening' >&2; exit 3");
    // Adding xdg-open again replaced the first script without another activate(). This one answers
    // with exit code 3.
    w.gui->_open_preview_folder();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !script.boxes.empty(); }, 10000));
    EXPECT_EQ(script.boxes[0].kind, dialogs::BoxKind::Warning);
    EXPECT_EQ(script.boxes[0].text, "Le dossier n'a pas pu être ouvert : aucun gestionnaire de fichiers n'a "
                                    "répondu.\n\nIl se trouve ici :\n" + QDir::toNativeSeparators(dir.path()));
    // Emptied so that the count of one below concerns only the next box.
    script.boxes.clear();

    // Deleted since: nothing to open.
    QFile::remove(png);
    // The window was told of this thumbnail earlier, so this shows that the file's presence is
    // checked at the moment of opening.
    w.gui->_open_preview_folder();
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_EQ(script.boxes[0].title, "Info");
}

// A side file and a "_extracted.tif" that were there before are the user's: the preview
// neither overwrites nor deletes them.
TEST(Preview, KeepsTheUsersOwnFilesBesideTheSource) {
    QTemporaryDir dir;
    const QString pdf = make_geopdf(dir.path(), "carte.pdf", Georef::Geographic);
    // The contents are recognisable and include an accented letter, so the byte comparison at the
    // end detects a file that was rewritten, even if it still exists.
    const QByteArray side = "<PAMDataset><Metadata><MDI key=\"corrigé\">1</MDI></Metadata></PAMDataset>\n";
    const QByteArray extracted = "mon raster à moi";
    write_file(pdf + ".aux.xml", side);
    write_file(dir.filePath("carte_extracted.tif"), extracted);
    WindowFixture w;
    DialogScript script;
    w.gui->input_path.set(pdf);
    w.gui->_generate_preview();
    ASSERT_TRUE(w.settle());

    EXPECT_TRUE(script.boxes.empty()) << script.boxes[0].text.toStdString();
    EXPECT_EQ(w.gui->preview_image_path, dir.filePath("carte_preview.png"));
    EXPECT_FALSE(log_messages(*w.gui).join(u'\n').contains("Supprimé"));
    EXPECT_EQ(read_file(pdf + ".aux.xml"), side);
    EXPECT_EQ(read_file(dir.filePath("carte_extracted.tif")), extracted);
    // The full listing also catches a temporary file left under some other name.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name),
              QStringList({"carte.pdf", "carte.pdf.aux.xml", "carte_extracted.tif", "carte_preview.png"}));
}

// The lowest DPI that still gives twice the canvas in the direction that constrains the
// fit, at most 300.
TEST(PreviewImage, RenderDpiFromThePageSize) {
    // Page sizes are in points, 72 to the inch, and the target is 1000 by 700 pixels. Fractions
    // round up, since rounding down would fall short of the target: for the strip, 5000 / 72 =
    // 69.4 inches and 1000 / 69.4 = 14.4, which gives 15.
    const std::pair<QSizeF, int> cases[] = {
        {{2880, 2016}, 25},  // 40 × 28 in, the canvas's own shape: the width decides
        {{595, 842}, 60},    // A4 upright: the height decides, 700 px over 11.7 in
        {{3370, 2384}, 22},  // A0 lying: 1000 px over 46.8 in
        {{100, 70}, 300},    // a stamp-sized page would need 720: capped
        {{5000, 100}, 15},   // a strip: 1000 px over 69.4 in
    };
    for (const auto& [page, dpi] : cases)
        EXPECT_EQ(preview_dpi(page), dpi) << page.width() << "x" << page.height();
}

// The window keeps drawing while the tool works, and Escape ends the tool at once,
// leaving nothing beside the source.
TEST(Preview, RunsOffTheGuiThreadAndEscapeEndsIt) {
    QTemporaryDir dir;
    const QString pdf = make_geopdf(dir.path(), "carte.pdf", Georef::Geographic);
    const QString started = dir.filePath("started");
    FakeTools tools;
    // The loop leaves the last argument, the output path, in `last`. A partial output is written
    // before the marker file, so once the marker exists there is certainly something for the
    // cancellation to remove. The sleep then keeps the tool busy.
    tools.add("gdal_translate", QString(R"(for a in "$@"; do last=$a; done; echo partiel > "$last"
: > '%1'; sleep 30)")
                                    .arg(started));
    tools.activate();
    WindowFixture w;
    w.show(940, 800);
    DialogScript script;
    // The keyboard away from the source field, whose leaving would check the source and
    // start the automatic thumbnail beside this one.
    w.gui->canvas_wrapper->setFocus();
    w.gui->input_path.set(pdf);
    LoopTicks ticks;
    QElapsedTimer clock;
    clock.start();
    w.gui->_generate_preview();
    // The limit lies well below the tool's 30 seconds, so a handler that waited for it would fail
    // here.
    EXPECT_LT(clock.elapsed(), 10000) << "the handler does not wait for the 30-second tool";
    EXPECT_TRUE(w.gui->preview_running);
    // Escape must reach a tool that is really running; the marker proves that the script has
    // started.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(started); }, 30000));
    // Only turns of the event loop counted from here on matter, because the tool is known to be
    // running by now.
    const int before = ticks.count;
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks.count - before > 3; }, 20000))
        << "the event loop turns while the tool runs";
    EXPECT_TRUE(w.gui->progress_bar->running());

    // The key goes to the widget with the focus, as a real key press would, or to the window when
    // none has it.
    QWidget* focus = w.root.focusWidget();
    QTest::keyClick(focus ? focus : &w.root, Qt::Key_Escape);
    // 20 seconds is shorter than the sleep, so settling in time shows that the process was ended.
    ASSERT_TRUE(w.settle(20000)) << "the tool is ended, not waited for";
    EXPECT_TRUE(script.boxes.empty());
    const QStringList lines = log_messages(*w.gui);
    EXPECT_TRUE(lines.contains("Vignette annulée")) << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines.last(), "--- FIN TRAITEMENT ---");
    EXPECT_FALSE(w.gui->progress_bar->running());
    // Neither the partial raster nor a thumbnail remains, only the source and the script's own
    // marker.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"carte.pdf", "started"}));
}

TEST(Preview, FailedExtractionIsReportedAndCleanedUp) {
    QTemporaryDir dir;
    // The file name starts like an option and contains a space; the full path must still reach the
    // tool as one argument.
    const QString source = dir.filePath("-co carte.pdf");
    // Four bytes are enough because the script never reads the source. The file only has to exist
    // to get past the check for a missing one.
    write_file(source, "%PDF");
    FakeTools tools;
    const QString arguments = dir.filePath("arguments.txt");
    // Records each argument on its own line, leaves a partial output and fails with code 3, the
    // number expected in both the log and the box.
    tools.add("gdal_translate", QString(R"(printf '%s\n' "$@" > '%1'; for a in "$@"; do last=$a; done
echo partiel > "$last"; exit 3)")
                                    .arg(arguments));
    tools.activate();
    WindowFixture w;
    DialogScript script;
    w.gui->input_path.set(source);
    w.gui->_generate_preview();
    ASSERT_TRUE(w.settle());

    const QStringList lines = log_messages(*w.gui);
    EXPECT_TRUE(lines.contains("❌ Erreur: Extraction échouée (code 3)")) << lines.join(u'\n').toStdString();
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_EQ(script.boxes[0].title, "Erreur");
    EXPECT_EQ(script.boxes[0].text, "Impossible de générer la vignette:\n\nExtraction échouée (code 3)");
    EXPECT_FALSE(QFile::exists(dir.filePath("-co carte_extracted.tif")));
    EXPECT_EQ(lines.last(), "--- FIN TRAITEMENT ---");
    // A failure ends in the same state as a success: the closing log line is written and the
    // status is ready again.
    EXPECT_EQ(w.gui->status_var.get(), "Prêt");
    EXPECT_FALSE(w.gui->preview_image_path);
    // Ten fixed arguments, then the source and the output, make twelve lines; mid also cuts off
    // the empty piece after the last newline. The resolution is 300, the upper limit, for a source
    // that holds no page.
    EXPECT_EQ(read_file(arguments).split('\n').mid(0, 12).join('\n'),
              QByteArray("-of\nGTiff\n-co\nCOMPRESS=LZW\n--config\nGDAL_PDF_DPI\n300\n--config\nGDAL_PDF_MASK\nNO\n") +
                  source.toUtf8() + '\n' + dir.filePath("-co carte_extracted.tif").toUtf8());
}

// Three refusals in a row, each adding one box in order: no source chosen, a source that does not
// exist, and no thumbnail to open.
TEST(Preview, GuardsAndNothingToOpen) {
    WindowFixture w;
    DialogScript script;
    w.gui->_generate_preview();
    ASSERT_TRUE(w.settle());
    w.gui->input_path.set("/nulle/part/carte.pdf");
    w.gui->_generate_preview();
    ASSERT_TRUE(w.settle());
    w.gui->_open_preview_folder();
    ASSERT_EQ(script.boxes.size(), 3u);
    EXPECT_EQ(script.boxes[0].text, "Veuillez sélectionner un GeoPDF d'abord.");
    EXPECT_EQ(script.boxes[1].text, "Fichier source introuvable.");
    EXPECT_EQ(script.boxes[2].kind, dialogs::BoxKind::Information);
    EXPECT_EQ(script.boxes[2].text, "Aucune vignette générée pour le moment.");
    // The refusals come before any processing starts, so not even the opening line of a run is
    // logged.
    EXPECT_EQ(w.gui->log_text->toPlainText(), QString());
}
