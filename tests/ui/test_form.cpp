/*
 * Drives the main window through Qt and checks what the user sees against the values behind it.
 * Each test builds its own WindowFixture, changes state by setters, synthetic mouse, wheel and
 * focus events or direct calls to the window's handlers, then reads back both the widgets and the
 * bound values. Tests that depend on real positions, view heights or clicks call show first, so
 * that the layout has its size. Checks of a source go through _validate_input and then settle,
 * which must succeed before the rows are read.
 */
#include "support/test_support.h"
#include "ui/bouncing_progress_bar.h"
#include "ui/page_canvas.h"
#include "ui/preview_canvas.h"
#include "ui/thread_spin_box.h"
#include "ui/url_recorder.h"
#include "ui/window_fixture.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace morvelan;

namespace {

// A missing label gives "<absent>" instead of a null dereference, so a failed comparison tells a
// label that is gone from one that is there but empty.
QString label_text(const WindowFixture& w, const QString& name) {
    const auto* label = w.find<QLabel>(name);
    return label ? label->text() : QStringLiteral("<absent>");
}

// Every text shown by a label or button of the page, in the order of the widget tree.
QStringList shown_texts(const QWidget* page) {
    QStringList texts;
    for (const QObject* child : page->findChildren<QObject*>()) {
        // A QCheckBox is a QAbstractButton too, which is how captions such as "Nom auto (même nom
        // que source)" reach the list. Empty texts are left out.
        if (const auto* label = qobject_cast<const QLabel*>(child); label && !label->text().isEmpty())
            texts << label->text();
        else if (const auto* button = qobject_cast<const QAbstractButton*>(child); button && !button->text().isEmpty())
            texts << button->text();
    }
    return texts;
}

// Sends one wheel event to the middle of the target; 120 is one notch of an ordinary wheel, and a
// positive delta scrolls up.
void wheel(QWidget* target, int delta) {
    const QPointF inside(target->width() / 2.0, target->height() / 2.0);
    // The pixel delta stays null, so only the angle delta carries the movement.
    QWheelEvent event(inside, target->mapToGlobal(inside), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // sendEvent delivers before it returns, so callers can read the scrollbars on the next line.
    QApplication::sendEvent(target, &event);
}

} // namespace

// Walks through a freshly built window: its captions, the order of its rows, the starting state of
// its controls, and then the links between sliders, thread box and their values.
TEST(Form, WidgetsTextsAndStartingStates) {
    WindowFixture w;
    const WindowFixture& c = w;
    GeoPDFTileConverterGUI& gui = *w.gui;

    // Whole texts are compared, so a changed space or emoji in a caption fails; the streamed text
    // names the one not found. "12" and "18" are the starting zoom levels shown as labels.
    for (const char* text : {"Morvelan - Conversion GeoPDF → MBTiles", "Pour DJI Pilot 2", "v2.1.0", "📄 Fichier Source",
                             "GeoPDF:", "Parcourir...", "📦 Fichier Sortie", "MBTiles:",
                             "Nom auto (même nom que source)", "🔍 Niveaux de Zoom", "Min:", "12", "Max:", "18",
                             "⚙️ Paramètres", "Threads:", "Prévisualisation", "🖼️ Vignette", "Générer Vignette",
                             "Ouvrir dossier", "Prêt - Sélectionnez un GeoPDF", "📋 Journal", "Effacer",
                             "▶️ CONVERTIR", "⏹️ ARRÊTER", "Conçu par Morvelan - https://www.morvelan.fr"})
        EXPECT_TRUE(shown_texts(w.root.centralWidget()).contains(QString::fromUtf8(text))) << text;
    // Rows from top to bottom: the page, then under it the pinned progress and actions,
    // the status beside the buttons.
    QStringList order;
    for (const char* name : {"header_title", "source_section", "output_section", "zoom_section", "settings_section",
                             "preview_section", "log_section", "footer_credit"}) {
        const QWidget* widget = c.find<QWidget>(QString::fromLatin1(name));
        // Stops the test here, since the next line dereferences the widget.
        ASSERT_TRUE(widget) << name;
        // Padding to six digits makes the text order equal the numeric order: 90 and 120 become
        // "000090" and "000120", whereas plain "120" would sort before "90".
        order << QString::number(widget->mapTo(gui.scrollable_frame, QPoint()).y()).rightJustified(6, u'0');
    }
    QStringList sorted = order;
    sorted.sort();
    // Sorting leaves a list that already ascends unchanged, so equality means the names above are
    // listed from top to bottom.
    EXPECT_EQ(order, sorted);
    EXPECT_FALSE(gui.scrollable_frame->isAncestorOf(gui.btn_convert)) << "the actions never scroll away";
    // The positions inside the action panel are compared only after the window is shown and laid
    // out.
    w.show(940, 800);
    EXPECT_TRUE(gui.action_panel->isAncestorOf(gui.progress_bar));
    EXPECT_LT(gui.progress_bar->mapTo(gui.action_panel, QPoint()).y(), gui.btn_convert->mapTo(gui.action_panel, QPoint()).y());
    EXPECT_GT(gui.status_label->mapTo(gui.action_panel, QPoint()).x(), gui.btn_stop->mapTo(gui.action_panel, QPoint()).x());

    EXPECT_TRUE(gui.entry_input->isEnabled());
    EXPECT_TRUE(gui.entry_output->isEnabled());
    EXPECT_EQ(gui.entry_input->text(), QString());
    EXPECT_EQ(gui.validation_label->text(), QString());
    EXPECT_EQ(gui.status_var.get(), QStringLiteral("Prêt - Sélectionnez un GeoPDF"));
    EXPECT_EQ(gui.status_label->text(), gui.status_var.get());
    EXPECT_EQ(gui.log_text->toPlainText(), QString());
    EXPECT_TRUE(gui.btn_convert->isEnabled());
    EXPECT_FALSE(gui.btn_stop->isEnabled());
    EXPECT_FALSE(gui.progress_bar->running());
    EXPECT_FALSE(gui.preview_image_ref);
    EXPECT_FALSE(gui.auto_name.get());
    EXPECT_FALSE(c.find<QCheckBox>("auto_name")->isChecked());
    EXPECT_TRUE(c.find<QCheckBox>("show_preview")->isChecked());
    EXPECT_EQ(c.find<QCheckBox>("show_preview")->text(), "Prévisualisation");
    // The item count is asserted first because the following lines index item 0.
    ASSERT_EQ(gui.canvas_preview->items().size(), 1u);
    EXPECT_EQ(gui.canvas_preview->items()[0].text, QStringLiteral("Aucune prévisualisation"));
    // The middle of the 500 by 350 canvas.
    EXPECT_EQ(gui.canvas_preview->items()[0].at, QPoint(250, 175));
    EXPECT_EQ(gui.canvas_preview->area(), QSize(500, 350));
    EXPECT_EQ(label_text(c, "lbl_zoom_min"), "12");
    EXPECT_EQ(label_text(c, "lbl_zoom_max"), "18");
    EXPECT_TRUE(c.find<QLabel>("header_logo") == nullptr);

    // Slider ends, in whole levels.
    const std::tuple<QSlider*, WholeNumberValue*, int, int, int> sliders[] = {
        {gui.zoom_min_slider, &gui.min_zoom, 8, 15, 12}, {gui.zoom_max_slider, &gui.max_zoom, 12, 20, 18}};
    // Checks the link in both directions: moving the slider changes the value, then setting the
    // value moves the slider. For the minimum zoom, 8 + 2 gives 10, then 15 takes the slider to
    // its end. That 15 is still set when the maximum zoom goes to 14, and 14 is expected to stand,
    // so neither slider limits the other.
    for (const auto& [slider, value, low, high, start] : sliders) {
        EXPECT_EQ(value->get(), start);
        EXPECT_EQ(slider->minimum(), low);
        EXPECT_EQ(slider->maximum(), high);
        slider->setValue(slider->minimum() + 2);
        EXPECT_EQ(value->get(), low + 2);
        value->set(high);
        EXPECT_EQ(slider->value(), slider->maximum());
    }

    // The thread count starts at the machine's processors, and its arrows keep to the range.
    const int processors = QThread::idealThreadCount();
    EXPECT_EQ(gui.spin_threads->minimum(), 1);
    EXPECT_EQ(gui.spin_threads->maximum(), processors);
    EXPECT_EQ(gui.spin_threads->text(), QString::number(processors));
    EXPECT_EQ(gui.nb_processes.get(), processors);
    // A step past either end stops at that end: already at the maximum, 100 more changes nothing;
    // with 8 processors, 8 - 100 ends at 1.
    gui.spin_threads->stepBy(100);
    EXPECT_EQ(gui.nb_processes.get(), processors);
    gui.spin_threads->stepBy(-100);
    EXPECT_EQ(gui.nb_processes.get(), 1);
}

TEST(Form, CaptionAndAutomaticNameTouchNothingElse) {
    WindowFixture w;
    w.show(940, 800);
    // The word "Prévisualisation" is the box's own: clicking it ticks and unticks it.
    QCheckBox* preview = w.find<QCheckBox>("show_preview");
    // Five pixels from the right edge falls on the caption and not on the tick box at the left.
    const QPoint word(preview->width() - 5, preview->height() / 2);
    QTest::mouseClick(preview, Qt::LeftButton, {}, word);
    EXPECT_FALSE(w.gui->show_preview.get());
    QTest::mouseClick(preview, Qt::LeftButton, {}, word);
    EXPECT_TRUE(w.gui->show_preview.get());

    // The three texts are joined into one string, so a change in the output path, the status or
    // the log shows up in a single comparison after the click. No source is chosen at this point.
    const QString before = w.gui->output_path.get() + w.gui->status_var.get() + w.gui->log_text->toPlainText();
    QTest::mouseClick(w.find<QCheckBox>("auto_name"), Qt::LeftButton);
    EXPECT_TRUE(w.gui->auto_name.get());
    EXPECT_EQ(w.gui->output_path.get() + w.gui->status_var.get() + w.gui->log_text->toPlainText(), before);
}

// Covers a logo file that can't be decoded and one of an unsuitable shape, both under the same
// file name.
TEST(Form, HeaderLogoIsOptionalAndAlways72By48) {
    QTemporaryDir dir;
    fixtures::write_file(dir.filePath("morvelan_logo_small.png"), "pas une image");
    {
        // The inner scope destroys this window before a real image replaces the file; the second
        // window then reads the folder afresh.
        WindowFixture broken(dir.path());
        EXPECT_FALSE(broken.gui->_header_logo_ref);
        EXPECT_TRUE(broken.find<QLabel>("header_logo") == nullptr);
    }
    // 300 by 37 is far from the target's proportions: keeping them at a width of 72 would give a
    // height of about 9, so the size check shows that the logo is stretched to 72 by 48.
    QImage logo(300, 37, QImage::Format_RGB32);
    logo.fill(Qt::darkBlue);
    ASSERT_TRUE(logo.save(dir.filePath("morvelan_logo_small.png")));
    WindowFixture w(dir.path());
    ASSERT_TRUE(w.gui->_header_logo_ref);
    EXPECT_EQ(w.gui->_header_logo_ref->size(), QSize(72, 48));
    ASSERT_TRUE(w.find<QLabel>("header_logo"));
    EXPECT_EQ(w.find<QLabel>("header_logo")->pixmap().size(), QSize(72, 48));
}

// The page follows the view up to 900 pixels and never hides under the scrollbar; below
// what its content needs, the view scrolls sideways instead.
TEST(Form, PageWidthRules) {
    // Both widths depend on the fonts and style in use, so they are measured on a temporary window
    // instead of being written as constants. Only the two integers outlive it.
    const auto [natural, minimum] = [] {
        WindowFixture w;
        return std::pair(w.gui->scrollable_frame->sizeHint().width(), w.gui->scrollable_frame->minimumSizeHint().width());
    }();
    ASSERT_GT(natural, 600);
    ASSERT_LT(minimum, 800) << "a page that fits a 1024-pixel screen with room to spare";

    // The widths are applied in order to the same window, and only the final page width is
    // compared.
    struct Case {
        const char* name;
        std::vector<int> widths;
        int expected;
    };
    // With a natural width of 700 and a minimum of 640, the second case asks for 650 and gets 650;
    // were the minimum 680, it would get 680. A width of 0 gives the natural width, and 1000
    // followed by 850 shows that reaching the cap does not stick.
    const Case cases[] = {
        {"wide canvas", {1000}, 900},
        {"narrower than natural", {natural - 50}, std::max(natural - 50, minimum)},
        {"no width at all", {0}, natural},
        {"wider than 900, then narrower", {1000, 850}, 850},
        {"narrower than the content allows", {minimum - 100}, minimum},
    };
    for (const Case& c : cases) {
        // A new window for each case keeps one case's widths from influencing the next.
        WindowFixture w;
        for (int width : c.widths)
            w.gui->_on_canvas_configure(width);
        EXPECT_EQ(w.gui->scrollable_frame->width(), c.expected) << c.name;
    }

    // And through the real window: the view is the window less the scrollbar.
    WindowFixture w;
    w.show(1300, 800);
    EXPECT_EQ(w.gui->scrollable_frame->width(), 900);
    // The scrollbar is a widget beside the view, not over it, so the two widths add up to the
    // whole window.
    EXPECT_EQ(w.gui->canvas_wrapper->width() + w.gui->scrollbar_wrapper->width(), 1300);
    // Wider than the page, the window shows it in the middle, the action row in line.
    QApplication::processEvents();
    const int page_left = w.gui->scrollable_frame->mapTo(&w.root, QPoint()).x();
    // One pixel of tolerance absorbs the rounding when the spare width is odd.
    EXPECT_NEAR(page_left, (w.gui->canvas_wrapper->viewport()->width() - 900) / 2, 1);
    EXPECT_NEAR(w.gui->action_panel->mapTo(&w.root, QPoint()).x(), page_left, 1);
    EXPECT_EQ(w.gui->action_panel->width(), 900);
    // The page keeps its full natural height whatever the window's height, and that is what leaves
    // something to scroll.
    EXPECT_EQ(w.gui->scrollable_frame->height(), w.gui->scrollable_frame->sizeHint().height());
}

TEST(Form, WheelScrollsWholeTenthsOfTheView) {
    WindowFixture w;
    w.show(940, 800);
    QScrollBar* bar = w.gui->canvas_wrapper->verticalScrollBar();
    // The cases below start from 200, a position that exists only if the bar's range reaches that
    // far.
    ASSERT_GT(bar->maximum(), 300) << "the page should be taller than the view";
    // Integer division: a view 655 pixels high scrolls by 65.
    const int unit = w.gui->canvas_wrapper->viewport()->height() / 10;

    // Wheel delta and the expected move in units, positive downwards. Only whole multiples of 120
    // count and the rest is dropped towards zero: -180 moves one unit, while 60 and -100 move
    // none.
    const std::pair<int, int> cases[] = {{120, -1}, {-240, 2}, {-180, 1}, {60, 0}, {-100, 0}};
    for (const auto& [delta, units] : cases) {
        bar->setValue(200);
        wheel(w.find<QWidget>("log_section"), delta);
        EXPECT_EQ(bar->value(), 200 + units * unit) << delta;
        // The visible scrollbar is a separate object from the view's own bar, and the two must
        // agree after each event.
        EXPECT_EQ(w.gui->scrollbar_wrapper->value(), bar->value()) << delta;
    }
    // The view stays within the page.
    bar->setValue(0);
    wheel(w.gui->entry_input, 360);
    EXPECT_EQ(bar->value(), 0);
    // A zoom slider does not move under the wheel; the page does.
    bar->setValue(200);
    wheel(w.gui->zoom_min_slider, -120);
    EXPECT_EQ(w.gui->min_zoom.get(), 12);
    EXPECT_EQ(bar->value(), 200 + unit);

    // Over the log, both the log's text and the page scroll.
    for (int i = 0; i < 60; ++i)
        w.gui->_log(QStringLiteral("ligne %1").arg(i));
    // Sixty lines overflow the log, and starting from its end leaves room for the upward notch to
    // move it.
    QScrollBar* log_bar = w.gui->log_text->verticalScrollBar();
    log_bar->setValue(log_bar->maximum());
    const int log_before = log_bar->value();
    bar->setValue(200);
    // A text edit receives its wheel events on the viewport, so that is the target here.
    wheel(w.gui->log_text->viewport(), 120);
    // Only the direction is checked for the log, whose step is not measured in the page's tenths.
    EXPECT_LT(log_bar->value(), log_before);
    EXPECT_EQ(bar->value(), 200 - unit);
}

TEST(Form, LeavingThePageUnbindsTheWheelAndTakesTheFocus) {
    WindowFixture w;
    w.show(940, 800);
    w.root.activateWindow();
    // hasFocus is true only in the active window, so the focus checks below would fail without
    // this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.root));
    QScrollBar* bar = w.gui->canvas_wrapper->verticalScrollBar();
    const int unit = w.gui->canvas_wrapper->viewport()->height() / 10;

    w.gui->entry_input->setFocus();
    ASSERT_TRUE(w.gui->entry_input->hasFocus());
    // The Leave and Enter events are sent by hand, so the result does not depend on where the real
    // pointer is.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w.gui->canvas_wrapper, &leave);
    EXPECT_TRUE(w.gui->canvas_wrapper->hasFocus());
    bar->setValue(200);
    wheel(w.find<QWidget>("log_section"), -120);
    EXPECT_EQ(bar->value(), 200);
    // Nor does the wheel over the scrollbar itself.
    wheel(w.gui->scrollbar_wrapper, -120);
    EXPECT_EQ(bar->value(), 200);

    // Entering again must bring back scrolling by exactly one unit, which proves that leaving
    // suspended it and did not end it.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(w.gui->canvas_wrapper, &enter);
    wheel(w.find<QWidget>("log_section"), -120);
    EXPECT_EQ(bar->value(), 200 + unit);
}

TEST(Form, FooterCreditOpensTheMakersAddress) {
    WindowFixture w;
    w.show(940, 800);
    UrlRecorder recorder;
    // Sends https addresses to the recorder, so the click opens no browser during the test.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    auto* credit = w.find<QLabel>("footer_credit");
    ASSERT_TRUE(credit);
    EXPECT_EQ(credit->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(credit->font().underline());
    // The right button goes first, while the list is still empty; the final comparison then also
    // proves that the left click opened the address exactly once.
    QTest::mouseClick(credit, Qt::RightButton);
    EXPECT_TRUE(recorder.opened.isEmpty());
    QTest::mouseClick(credit, Qt::LeftButton);
    // The handler applies to the whole process, so it is withdrawn before the test ends.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    EXPECT_EQ(recorder.opened, QList<QUrl>{QUrl(w.gui->maker_web_address)});
}


// The rows of a document go with it: after a path that names nothing, or nothing at
// all, no page, area, layer or password row of the last map stays; the verdict keeps
// its line meanwhile, so the form below it does not move; and a path pasted in quotes
// or as an address is read and shown as the path it names.
TEST(Form, RowsOfASourceGoWithItAndPastedPathsAreCleaned) {
    QTemporaryDir maps;
    const QString atlas = morvelan::fixtures::make_atlas_geopdf(maps.path(), "atlas.pdf");
    WindowFixture w;
    // With the preview on, checking a source could also start the automatic thumbnail, which has
    // no part in this test.
    w.gui->show_preview.set(false);
    w.show(940, 800);
    GeoPDFTileConverterGUI& gui = *w.gui;
    // Taken before a source is chosen; the output field must be back at this height once the rows
    // are gone.
    const int output_top = gui.entry_output->mapTo(&w.root, QPoint(0, 0)).y();
    // Each pass loads the atlas again, so the rows are known to be showing before the missing
    // path, or the empty one, has to remove them.
    for (const QString& gone : {maps.filePath("absente.pdf"), QString()}) {
        // setText alone does not emit editingFinished, so the signal is emitted by hand as if the
        // user had left the field. The pasted text has quotes around the path and a space after
        // it.
        gui.entry_input->setText("\"" + atlas + "\" ");
        emit gui.entry_input->editingFinished();
        EXPECT_EQ(gui.entry_input->text(), atlas) << "shown as the path it names";
        gui._validate_input();
        ASSERT_TRUE(w.settle());
        QApplication::processEvents();
        // isHidden looks at the row's own state and not at whether its parents are on screen.
        ASSERT_FALSE(gui.page_row->isHidden()) << gui.validation_label->text().toStdString();
        ASSERT_FALSE(gui.layers_row->isHidden());
        EXPECT_EQ(gui.output_path.get(), maps.filePath("atlas.mbtiles")) << "no stray quote in the name";

        gui.input_path.set(gone);
        gui._validate_input();
        ASSERT_TRUE(w.settle());
        QApplication::processEvents();
        EXPECT_TRUE(gui.page_row->isHidden()) << gone.toStdString();
        EXPECT_TRUE(gui.layers_row->isHidden()) << gone.toStdString();
        EXPECT_TRUE(gui.area_row->isHidden()) << gone.toStdString();
        EXPECT_TRUE(gui.password_row->isHidden()) << gone.toStdString();
        // The layout settles over a few turns of the event loop.
        (void)QTest::qWaitFor([&] { return gui.entry_output->mapTo(&w.root, QPoint(0, 0)).y() == output_top; }, 3000);
        // The wait above discards its result; this comparison is the one that fails the test and
        // prints both positions.
        EXPECT_EQ(gui.entry_output->mapTo(&w.root, QPoint(0, 0)).y(), output_top) << gone.toStdString();
    }
    // A file:// address, percent-decoded.
    gui.entry_input->setText(QUrl::fromLocalFile(atlas).toString(QUrl::FullyEncoded));
    emit gui.entry_input->editingFinished();
    EXPECT_EQ(gui.input_path.get(), atlas);
}
