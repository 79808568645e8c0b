// Renders the idle window, tall enough to show the whole form, to
// build/screenshots/window.png, and the window with a sheet chosen; scripts/screenshot.sh copies it into docs/ for the README.
#include "support/test_support.h"
#include "ui/geopdf_tile_converter_gui.h"
#include "ui/page_canvas.h"
#include "ui/preview_canvas.h"
#include "ui/window_fixture.h"

#include <QComboBox>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMainWindow>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QCheckBox>
#include <QTest>
#include <QLabel>
#include <cmath>
#include <map>
#include <tuple>
#include <gtest/gtest.h>

using namespace morvelan;

namespace {

// Saves the picture as build/screenshots/`name`, where scripts/screenshot.sh finds it.
bool save_screenshot(const QImage& picture, const QString& name) {
    const QString folder = QStringLiteral(MORVELAN_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    return picture.save(QDir(folder).filePath(name));
}

// The whole form of the window in view, grabbed once it has settled.
QImage whole_form(QMainWindow& root, const GeoPDFTileConverterGUI& gui) {
    // The whole page above the pinned action row.
    root.resize(940, root.height() - gui.canvas_wrapper->viewport()->height() + gui.scrollable_frame->height());
    QApplication::processEvents();
    const QImage picture = root.grab().toImage();
    GeoPDFTileConverterGUI::set_script_dir_for_tests(std::nullopt);
    return picture;
}

} // namespace

TEST(WindowPicture, IdleWindowRendersToPng) {
    QTemporaryDir program_dir;
    GeoPDFTileConverterGUI::set_script_dir_for_tests(program_dir.path());
    QMainWindow root;
    GeoPDFTileConverterGUI gui(&root);
    root.resize(940, 800);
    root.show();
    QApplication::processEvents();
    // Tall enough for the whole page above the pinned action row.
    const QSize size(940, root.height() - gui.canvas_wrapper->viewport()->height() + gui.scrollable_frame->height());
    root.resize(size);
    QApplication::processEvents();

    const QImage picture = root.grab().toImage();
    GeoPDFTileConverterGUI::set_script_dir_for_tests(std::nullopt);
    ASSERT_EQ(picture.size(), size * picture.devicePixelRatio());
    // The whole page is in view.
    EXPECT_EQ(gui.canvas_wrapper->verticalScrollBar()->maximum(), 0);
    // More than a blank window: the title's black text and the footer's purple at least.
    bool black = false;
    for (int y = 0; y < picture.height() && !black; ++y)
        for (int x = 0; x < picture.width() && !black; ++x)
            black = qGray(picture.pixel(x, y)) < 40;
    EXPECT_TRUE(black);

    EXPECT_TRUE(save_screenshot(picture, "window.png"));
}

// A sheet with a collar chosen, its neatline over the thumbnail and the crop ticked, to
// build/screenshots/window-collar.png.
TEST(WindowPicture, SheetWithItsNeatline) {
    QTemporaryDir program_dir, maps;
    GeoPDFTileConverterGUI::set_script_dir_for_tests(program_dir.path());
    const QString pdf = fixtures::make_collared_geopdf(maps.path(), "feuille.pdf", 30, 60);
    QMainWindow root;
    GeoPDFTileConverterGUI gui(&root);
    root.resize(940, 800);
    root.show();
    gui.input_path.set(pdf);
    gui.crop_box->setChecked(true);
    gui._validate_input();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gui.canvas_preview->items().size() == 2; }, 60000));
    EXPECT_TRUE(save_screenshot(whole_form(root, gui), "window-collar.png"));
}

// A document of two sheets with a hidden layer and an inset, checked: its page, area and
// layer rows, to build/screenshots/window-document.png.
TEST(WindowPicture, DocumentWithItsPagesAndLayers) {
    QTemporaryDir program_dir, maps;
    GeoPDFTileConverterGUI::set_script_dir_for_tests(program_dir.path());
    const QString pdf = fixtures::make_atlas_geopdf(maps.path(), "atlas.pdf");
    QMainWindow root;
    GeoPDFTileConverterGUI gui(&root);
    root.resize(940, 800);
    root.show();
    gui.input_path.set(pdf);
    gui._validate_input();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !gui.check_running && !gui.auto_preview_running && gui.preview_image_ref; }, 60000));
    EXPECT_FALSE(gui.page_row->isHidden());
    EXPECT_FALSE(gui.layers_row->isHidden());
    // The inset chosen among the first page's areas, to build/screenshots/window-area.png.
    EXPECT_FALSE(gui.area_row->isHidden());
    gui.area_box->setCurrentIndex(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !gui.check_running && !gui.auto_preview_running && gui.preview_image_ref; }, 60000));
    EXPECT_TRUE(save_screenshot(whole_form(root, gui), "window-area.png"));
    gui.page_box->setCurrentIndex(gui.page_box->findText("Toutes les pages"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !gui.check_running && !gui.auto_preview_running && gui.preview_image_ref; }, 60000));
    EXPECT_TRUE(save_screenshot(whole_form(root, gui), "window-document.png"));
}

namespace {

double luminance(QRgb pixel) {
    auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(pixel)) + 0.7152 * channel(qGreen(pixel)) + 0.0722 * channel(qBlue(pixel));
}

double contrast(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A label's contrast as it is drawn: its most common pixel is the background, its text
// the pixel that stands out most from it (the inside of a stroke, at its full colour).
double drawn_contrast(const QImage& picture) {
    std::map<QRgb, int> counts;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            ++counts[picture.pixel(x, y) | 0xff000000u];
    QRgb background = 0;
    int most = -1;
    for (const auto& [pixel, count] : counts)
        if (count > most)
            std::tie(background, most) = std::pair{pixel, count};
    double best = 1;
    for (const auto& [pixel, count] : counts)
        best = std::max(best, contrast(pixel, background));
    return best;
}

} // namespace

// Every text of the window, in each of the colours it can take, reads at 4.5:1 or more
// on the background it is drawn on (WCAG AA), measured on the window's own pixels.
TEST(WindowPicture, EveryTextReadsAtAaContrast) {
    WindowFixture w;
    w.show(940, 800);
    QMainWindow& root = w.root;
    GeoPDFTileConverterGUI& gui = *w.gui;
    auto check_labels = [&](const std::string& when) {
        for (QLabel* label : root.findChildren<QLabel*>()) {
            if (!label->isVisible() || label->text().trimmed().isEmpty() || !label->pixmap().isNull())
                continue;
            const double measured = drawn_contrast(label->grab().toImage());
            EXPECT_GE(measured, 4.5) << when << ": " << label->objectName().toStdString() << " « "
                                     << label->text().toStdString() << " »";
        }
    };
    check_labels("idle");
    // The verdict line in each of its colours.
    for (const char* colour : {SUCCESS_COLOR, ERROR_COLOR, WARNING_COLOR, NOTICE_COLOR, PRIMARY_COLOR}) {
        gui.validation_label->setText(QStringLiteral("⚠️ Fichier introuvable"));
        QPalette palette = gui.validation_label->palette();
        palette.setColor(QPalette::WindowText, QColor(QString::fromLatin1(colour)));
        gui.validation_label->setPalette(palette);
        QApplication::processEvents();
        check_labels(colour);
    }
}
