// The window as a pilot uses it day to day: the keyboard, the form locked while a
// conversion runs, choices kept between launches, the output's name, the automatic
// thumbnail and closing during a conversion.
#include "conversion/common/app_constants.h"
#include "ui/dialog_script.h"
#include "ui/bouncing_progress_bar.h"
#include "ui/page_canvas.h"
#include "ui/preview_canvas.h"
#include "ui/thread_spin_box.h"
#include "ui/window_helpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <functional>
#include <gtest/gtest.h>

using namespace window_helpers;

namespace {

std::vector<QWidget*> form_controls(const GeoPDFTileConverterGUI& gui) {
    return {gui.btn_browse_input, gui.btn_browse_output, gui.zoom_min_slider, gui.zoom_max_slider,
            gui.spin_threads,     gui.auto_name_box,     gui.preview_box,     gui.tiler_box,
            gui.renderer_box,     gui.crop_box,          gui.compact_box};
}

// Whether the widget lies wholly within the window's visible part: the page's view for
// what the page holds, the window for the rest.
bool in_view(const GeoPDFTileConverterGUI& gui, const QWidget* widget) {
    const QWidget* view = gui.canvas_wrapper->viewport();
    const QWidget* within = view->isAncestorOf(widget) ? view : gui.root;
    return widget->isVisible() && within->rect().contains(QRect(widget->mapTo(within, QPoint(0, 0)), widget->size()));
}

} // namespace

TEST(Keyboard, ButtonsLogAndSlidersAnswerTheKeys) {
    WindowFixture w;
    w.show(940, 700);
    DialogScript script;
    GeoPDFTileConverterGUI& gui = *w.gui;

    // Return and Space on a focused button press that button, not CONVERTIR.
    gui.btn_browse_input->setFocus();
    press(w, Qt::Key_Return);
    ASSERT_EQ(script.files.size(), 1u);
    EXPECT_EQ(script.files[0].title, "Sélectionner un GeoPDF");
    gui.btn_browse_output->setFocus();
    press(w, Qt::Key_Space);
    ASSERT_EQ(script.files.size(), 2u);
    EXPECT_EQ(script.files[1].title, "Sauvegarder MBTiles");
    EXPECT_TRUE(script.boxes.empty());
    EXPECT_FALSE(gui.conversion_running);

    // The log is read, not edited: Return and typing change nothing, Tab moves on; its
    // text can still be selected and copied.
    gui._log(QStringLiteral("Une ligne du journal"));
    const QString logged = gui.log_text->toPlainText();
    gui.log_text->setFocus();
    press(w, Qt::Key_Return);
    QTest::keyClicks(gui.log_text, "abc");
    EXPECT_EQ(gui.log_text->toPlainText(), logged);
    EXPECT_TRUE(script.boxes.empty());
    gui.log_text->selectAll();
    EXPECT_TRUE(gui.log_text->textCursor().selectedText().contains("Une ligne du journal"));
    press(w, Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), gui.log_text);
    EXPECT_EQ(gui.log_text->toPlainText(), logged);
    gui._clear_logs();

    // Elsewhere Return starts a conversion (here refused: no source).
    gui.spin_threads->setFocus();
    press(w, Qt::Key_Return);
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_EQ(script.boxes[0].text, "Veuillez sélectionner un GeoPDF d'abord.");

    // The sliders move by whole levels, and their labels show the level converted.
    gui.zoom_min_slider->setFocus();
    press(w, Qt::Key_Right);
    EXPECT_EQ(gui.min_zoom.text(), "13");
    EXPECT_EQ(gui.lbl_zoom_min->text(), "13");
    press(w, Qt::Key_PageUp);
    EXPECT_EQ(gui.min_zoom.text(), "14");
    gui.zoom_max_slider->setFocus();
    press(w, Qt::Key_PageDown);
    EXPECT_EQ(gui.max_zoom.text(), "17");
    EXPECT_EQ(gui.lbl_zoom_max->text(), "17");
}

// One press of Return, wherever the keyboard is (a field, a slider, a box, CONVERTIR),
// is one conversion: no "already running" box, no second start, no replace question
// about the map just made.
TEST(Keyboard, ReturnAnywhereStartsExactlyOneConversion) {
    FakeConversion fake;
    using Focus = std::function<QWidget*(GeoPDFTileConverterGUI&)>;
    const std::pair<const char*, Focus> fields[] = {
        {"source field", [](GeoPDFTileConverterGUI& gui) { return gui.entry_input; }},
        {"output field", [](GeoPDFTileConverterGUI& gui) { return gui.entry_output; }},
        {"threads", [](GeoPDFTileConverterGUI& gui) { return gui.spin_threads; }},
        {"zoom slider", [](GeoPDFTileConverterGUI& gui) { return gui.zoom_max_slider; }},
        {"engine list", [](GeoPDFTileConverterGUI& gui) { return gui.tiler_box; }},
        {"crop box", [](GeoPDFTileConverterGUI& gui) { return gui.crop_box; }},
        {"CONVERTIR", [](GeoPDFTileConverterGUI& gui) { return gui.btn_convert; }},
    };
    for (const auto& [name, focus] : fields) {
        SCOPED_TRACE(name);
        QFile::remove(QDir(fake.dir.path()).filePath("carte.mbtiles"));
        WindowFixture w;
        w.gui->set_tiling_engine(TilingEngine::Gdal2tiles); // the fake tools' tiler
        w.gui->show_preview.set(false);
        w.show(940, 800);
        DialogScript script;
        GeoPDFTileConverterGUI& gui = *w.gui;
        gui.input_path.set(fake.source);
        focus(gui)->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), focus(gui)->focusProxy() ? focus(gui)->focusProxy() : focus(gui));
        press(w, Qt::Key_Return);
        // Leaving the source field checks it, and the start waits for that check.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !gui.check_running && !gui.conversion_running &&
                                                 messages(gui).contains("=== CONVERSION RÉUSSIE ==="); }, 60000));
        ASSERT_TRUE(wait_for_reset(gui));
        QApplication::processEvents();
        EXPECT_EQ(messages(gui).count("=== DÉBUT CONVERSION ==="), 1);
        EXPECT_EQ(messages(gui).count("=== CONVERSION RÉUSSIE ==="), 1);
        ASSERT_EQ(script.boxes.size(), 1u) << script.boxes.back().text.toStdString();
        EXPECT_EQ(script.boxes[0].title, "Terminé");
    }
}

TEST(Conversion, FormLockedWhileRunningAndAPreviewLeavesItBusy) {
    WaitingConversion fake;
    WindowFixture w;
    w.gui->set_tiling_engine(TilingEngine::Gdal2tiles); // the fake tools' tiler
    w.show(940, 600);
    DialogScript script;
    GeoPDFTileConverterGUI& gui = *w.gui;
    gui.input_path.set(fake.source);
    gui.canvas_wrapper->verticalScrollBar()->setValue(0);

    QTest::mouseClick(gui.btn_convert, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(fake.started); }, 30000));
    for (QWidget* control : form_controls(gui))
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    // The work shows: the progress row and the stop button are in view.
    EXPECT_TRUE(in_view(gui, gui.progress_bar));
    EXPECT_TRUE(in_view(gui, gui.btn_stop));

    // A preview made meanwhile (it fails on the fake PDF) leaves the conversion's look.
    gui._generate_preview();
    ASSERT_TRUE(w.settle());
    EXPECT_TRUE(gui.btn_stop->isEnabled());
    EXPECT_FALSE(gui.btn_convert->isEnabled());
    EXPECT_TRUE(gui.progress_bar->running());
    EXPECT_EQ(gui.status_var.get(), "⏳ Traitement en cours...");
    for (QWidget* control : form_controls(gui))
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();

    QTest::mouseClick(gui.btn_stop, Qt::LeftButton);
    ASSERT_TRUE(wait_for_reset(gui));
    for (QWidget* control : form_controls(gui)) {
        // gdal2tiles, the fake tools' tiler, cannot write the compact file.
        const bool engines_own = control == gui.compact_box && gui.tiling_engine() == TilingEngine::Gdal2tiles;
        EXPECT_EQ(control->isEnabled(), !engines_own) << control->objectName().toStdString();
    }
    EXPECT_EQ(gui.status_var.get(), "Conversion arrêtée");
}

// Each choice is written as it is made: a second window started while the first still
// runs finds them (WindowOnScreen kills a real program and starts it again).
TEST(Remembered, ChoicesSurviveARestart) {
    QTemporaryDir maps, outputs;
    const QString source = QDir(maps.path()).filePath("carte.pdf");
    write_file(source, "%PDF");
    WindowFixture first;
    first.show(950, 700);
    DialogScript script;
    GeoPDFTileConverterGUI& gui = *first.gui;
    gui.zoom_min_slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    gui.zoom_max_slider->triggerAction(QAbstractSlider::SliderSingleStepSub);
    gui.spin_threads->set_text("2");
    gui.auto_name_box->click();
    gui.preview_box->click();
    EXPECT_EQ(gui.tiling_engine(), TilingEngine::Gdal) << "our engine by default";
    gui.tiler_box->setCurrentIndex(gui.tiler_box->findText("gdal2tiles"));
    EXPECT_EQ(gui.page_rendering(), PageRendering::Mutool) << "MuPDF draws the page by default";
    gui.renderer_box->setCurrentIndex(gui.renderer_box->findText("GDAL"));
    EXPECT_FALSE(gui.crop_collar.get()) << "the collar is kept by default";
    gui.crop_box->click();
    script.file_answers = {source, QDir(outputs.path()).filePath("sortie.mbtiles")};
    gui._browse_input();
    gui._browse_output();
    first.settle();

    const QByteArray file = read_file(window_settings::open()->fileName());
    EXPECT_TRUE(file.contains("min=13")) << file.toStdString();
    EXPECT_TRUE(file.contains("threads=2")) << file.toStdString();

    WindowFixture second({}, WindowFixture::Settings::Kept);
    GeoPDFTileConverterGUI& again = *second.gui;
    EXPECT_EQ(again.min_zoom.get(), 13);
    EXPECT_EQ(again.max_zoom.get(), 17);
    EXPECT_EQ(again.lbl_zoom_min->text(), "13");
    EXPECT_EQ(again.nb_processes.text(), "2");
    EXPECT_TRUE(again.auto_name.get());
    EXPECT_FALSE(again.show_preview.get());
    EXPECT_EQ(again.tiling_engine(), TilingEngine::Gdal2tiles);
    EXPECT_EQ(again.page_rendering(), PageRendering::Gdal);
    EXPECT_TRUE(again.crop_collar.get());
    again._browse_input();
    again._browse_output();
    ASSERT_EQ(script.files.size(), 4u);
    EXPECT_EQ(script.files[2].folder, maps.path());
    EXPECT_EQ(script.files[3].folder, outputs.path());

    // A hand-edited file never reaches the form: out of range or not a number.
    {
        const auto settings = window_settings::open();
        settings->setValue(window_settings::MIN_ZOOM, 40);
        settings->setValue(window_settings::THREADS, "beaucoup");
    }
    WindowFixture third({}, WindowFixture::Settings::Kept);
    EXPECT_EQ(third.gui->min_zoom.get(), 12);
    EXPECT_EQ(third.gui->nb_processes.text(), QString::number(processor_count()));
}

TEST(OutputName, NomAutoFollowsEachSourceAndTypedNamesGetTheExtension) {
    QTemporaryDir dir;
    const QDir folder(dir.path());
    WindowFixture w;
    DialogScript script;
    GeoPDFTileConverterGUI& gui = *w.gui;
    auto native = [&](const char* name) { return QDir::toNativeSeparators(folder.filePath(name)); };

    // Unticked: a name the window gave follows the next source, chosen or typed, so that
    // no map lands in another's file; a name the pilot typed stays.
    script.file_answers = {folder.filePath("a.pdf"), folder.filePath("b.pdf")};
    gui._browse_input();
    EXPECT_EQ(gui.output_path.get(), native("a.mbtiles"));
    gui._browse_input();
    EXPECT_EQ(gui.output_path.get(), native("b.mbtiles"));
    gui.input_path.set(folder.filePath("e.pdf"));
    gui._validate_input();
    EXPECT_EQ(gui.output_path.get(), native("e.mbtiles"));
    gui.output_path.set("perso.mbtiles");
    script.file_answers = {folder.filePath("a.pdf")};
    gui._browse_input();
    EXPECT_EQ(gui.output_path.get(), "perso.mbtiles");
    script.file_answers = {folder.filePath("b.pdf")};
    gui._browse_input();

    // Ticked: at once, then for each new source, chosen or typed.
    gui.auto_name_box->click();
    EXPECT_EQ(gui.output_path.get(), native("b.mbtiles"));
    script.file_answers = {folder.filePath("c.pdf")};
    gui._browse_input();
    EXPECT_EQ(gui.output_path.get(), native("c.mbtiles"));
    gui.output_path.set("perso.mbtiles");
    gui._validate_input(); // the same source, left again: the user's name stays
    EXPECT_EQ(gui.output_path.get(), "perso.mbtiles");
    gui.input_path.set(folder.filePath("d.pdf"));
    gui._validate_input();
    EXPECT_EQ(gui.output_path.get(), native("d.mbtiles"));
    ASSERT_TRUE(w.settle());

    // A typed name gets ".mbtiles" when the field is left, whatever the case of one there.
    const std::pair<const char*, const char*> typed[] = {
        {"sortie", "sortie.mbtiles"}, {"carte.v2", "carte.v2.mbtiles"}, {"CARTE.MBTILES", "CARTE.MBTILES"}};
    for (const auto& [text, expected] : typed) {
        gui.entry_output->setText(text);
        Q_EMIT gui.entry_output->editingFinished();
        EXPECT_EQ(gui.output_path.get(), expected) << text;
    }
}

TEST(OutputName, AnExistingFileIsReplacedOnlyAfterAYes) {
    FakeConversion fake;
    const QString output = fake.dir.filePath("carte.mbtiles");
    write_file(output, "carte précédente");
    WindowFixture w;
    w.gui->set_tiling_engine(TilingEngine::Gdal2tiles); // the fake tools' tiler
    DialogScript script;
    GeoPDFTileConverterGUI& gui = *w.gui;
    gui.input_path.set(fake.source);
    gui.output_path.set(fake.dir.filePath("carte"));

    // Asked once the source is checked.
    gui._start_conversion_thread();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !gui.check_running; }, 30000));
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_EQ(script.boxes[0].kind, dialogs::BoxKind::Confirm);
    EXPECT_EQ(script.boxes[0].text, "Le fichier « carte.mbtiles » existe déjà. Le remplacer ?");
    // No: nothing changed, nothing started.
    EXPECT_FALSE(gui.conversion_running);
    EXPECT_EQ(gui.log_text->toPlainText(), QString());
    EXPECT_EQ(gui.output_path.get(), fake.dir.filePath("carte"));
    EXPECT_EQ(read_file(output), QByteArray("carte précédente"));
}

// Return pressed in the source field that was never left: the source as it stands is
// checked and names the output before anything is asked or written, so the map never
// goes into the previous source's file; a name the pilot typed stays.
TEST(OutputName, ReturnRightAfterTypingANewSourceConvertsThatSource) {
    QTemporaryDir dir;
    const QDir folder(dir.path());
    const QString damaged = folder.filePath("abime.pdf");
    write_file(damaged, "%PDF-1.4\nceci n'est plus un PDF\n");
    const QString map = make_geopdf(dir.path(), "carte.pdf", Georef::Geographic);
    const QString earlier = folder.filePath("abime.mbtiles");
    const QString typed = folder.filePath("perso.mbtiles");
    struct Case {
        bool nom_auto;
        QString output; // typed by the pilot before the sources; empty: the window names it
        QString expected;
    };
    for (const Case& c : {Case{false, {}, folder.filePath("carte.mbtiles")}, Case{true, {}, folder.filePath("carte.mbtiles")},
                          Case{false, typed, typed}}) {
        SCOPED_TRACE(c.nom_auto ? "Nom auto" : c.output.isEmpty() ? "nom donné" : "nom saisi");
        write_file(earlier, "carte précédente");
        WindowFixture w;
        ASSERT_TRUE(w.show_active(1366, 768));
        DialogScript script;
        GeoPDFTileConverterGUI& gui = *w.gui;
        gui.max_zoom.set(12);
        if (c.nom_auto)
            gui.auto_name_box->click();
        if (!c.output.isEmpty()) {
            gui.entry_output->setFocus();
            QTest::keyClicks(gui.entry_output, c.output);
        }

        // The first source, left with Tab: checked, and the output named after it.
        gui.entry_input->setFocus();
        QTest::keyClicks(gui.entry_input, damaged);
        press(w, Qt::Key_Tab);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !gui.check_running; }, 30000));
        EXPECT_EQ(gui.output_path.get(), c.output.isEmpty() ? earlier : typed);

        // The second, typed over it, and Return at once.
        gui.entry_input->setFocus();
        gui.entry_input->selectAll();
        QTest::keyClicks(gui.entry_input, map);
        ASSERT_EQ(QApplication::focusWidget(), gui.entry_input);
        press(w, Qt::Key_Return);
        ASSERT_TRUE(wait_for_reset(gui, 120000));

        ASSERT_EQ(script.boxes.size(), 1u);
        EXPECT_EQ((script.boxes[0].title + u'|' + script.boxes[0].text.section(u'\n', 0, 0)).toStdString(),
                  "Terminé|Conversion réussie!");
        EXPECT_EQ(gui.output_path.get().toStdString(), c.expected.toStdString());
        EXPECT_GT(sqlite_answer(c.expected, "SELECT count(*) FROM tiles").toInt(), 0);
        EXPECT_EQ(read_file(earlier), QByteArray("carte précédente"));
        QFile::remove(c.expected);
    }
}

TEST(AutoPreview, ShownForAGeoreferencedSourceAndClearedWhenItChanges) {
    QTemporaryDir dir;
    const QString pdf = make_geopdf(dir.path(), "carte.pdf", Georef::Projected);
    const QString scan = make_geopdf(dir.path(), "scan.pdf", Georef::None);
    const QStringList before = QDir(dir.path()).entryList(QDir::Files);
    WindowFixture w;
    GeoPDFTileConverterGUI& gui = *w.gui;
    auto shows_image = [&] {
        const auto& items = gui.canvas_preview->items();
        return !items.empty() && items[0].kind == PreviewCanvas::Item::Kind::Image;
    };

    gui.input_path.set(pdf);
    gui._validate_input();
    ASSERT_TRUE(w.settle());
    EXPECT_TRUE(shows_image());
    EXPECT_FALSE(gui.preview_image_path) << "shown, not saved";
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), before) << "nothing written beside the source";

    // Its stamp follows the zoom range as the sliders move, back to the same picture.
    const QImage first = gui.preview_image_ref->toImage();
    gui.zoom_max_slider->triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_NE(gui.preview_image_ref->toImage(), first) << "Zoom: 12 - 18 would be stale";
    gui.zoom_max_slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(gui.preview_image_ref->toImage(), first);
    // Shown, not saved: "Ouvrir dossier" says how to save it.
    {
        DialogScript script;
        gui._open_preview_folder();
        ASSERT_EQ(script.boxes.size(), 1u);
        EXPECT_TRUE(script.boxes[0].text.startsWith("La vignette affichée n'est pas enregistrée.")) << script.boxes[0].text.toStdString();
    }

    // Another source: the thumbnail goes; one without georeferencing gets none.
    gui.input_path.set(scan);
    EXPECT_FALSE(shows_image());
    gui._validate_input();
    ASSERT_TRUE(w.settle());
    EXPECT_FALSE(shows_image());

    // Unticked: nothing made by itself.
    gui.preview_box->click();
    gui.input_path.set(pdf);
    gui._validate_input();
    ASSERT_TRUE(w.settle());
    EXPECT_FALSE(shows_image());
    // Ticking it again shows the checked source's.
    gui.preview_box->click();
    ASSERT_TRUE(w.settle());
    EXPECT_TRUE(shows_image());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), before);
}

// Closing during a run asks first. Non keeps it running; a run that ends while the
// question is open stacks no box over it, then Oui closes the window at once and Non
// shows the run's outcome.
TEST(WindowClose, TheQuestionWhileARunGoesOnOrEnds) {
    struct Case {
        const char* what;
        bool quit;
        bool ends_while_open;
    };
    for (const Case& c : {Case{"Non", false, false}, Case{"Non, the run ends meanwhile", false, true},
                          Case{"Oui, the run ends meanwhile", true, true}}) {
        SCOPED_TRACE(c.what);
        WaitingConversion fake;
        WindowFixture w;
        w.show(940, 700);
        DialogScript script;
        GeoPDFTileConverterGUI& gui = *w.gui;
        ASSERT_TRUE(start_until_the_tiler_waits(gui, fake));
        script.box_answers = {c.quit};
        script.while_open = [&](const dialogs::BoxRequest& box) {
            if (box.kind != dialogs::BoxKind::Confirm || !c.ends_while_open)
                return;
            write_file(fake.go, "");
            EXPECT_TRUE(wait_for_reset(gui)); // the run's last posts arrive while the box is open
            EXPECT_EQ(script.boxes.size(), 1u) << "nothing over the question";
            // The question now asks about what is: a run that has ended.
            EXPECT_EQ(dialogs::open_box_text(), "La conversion est terminée. Quitter ?");
        };
        EXPECT_EQ(w.root.close(), c.quit);
        script.while_open = {};
        ASSERT_GE(script.boxes.size(), 1u);
        EXPECT_EQ(script.boxes[0].kind, dialogs::BoxKind::Confirm);
        EXPECT_EQ(script.boxes[0].text, "Une conversion est en cours. L'arrêter et quitter ?");
        EXPECT_EQ(w.root.isVisible(), !c.quit);
        EXPECT_FALSE(gui.quit_requested);
        if (!c.ends_while_open) {
            EXPECT_TRUE(gui.conversion_running);
            write_file(fake.go, "");
            ASSERT_TRUE(wait_for_reset(gui));
        }
        EXPECT_EQ(gui.status_var.get(), "Conversion terminée!");
        // The outcome's box comes after the answer, or not at all once the window goes.
        ASSERT_EQ(script.boxes.size(), c.quit ? 1u : 2u);
        if (!c.quit) {
            EXPECT_EQ(script.boxes[1].title, "Terminé");
        }
    }
}

// A sheet with a collar: the thumbnail shows its neatline, and "Rogner le cadre de la
// carte" makes the estimate count the cut map's tiles.
TEST(CropCollar, PreviewDrawsTheNeatlineAndTheEstimateFollowsTheBox) {
    QTemporaryDir dir;
    const QString pdf = make_collared_geopdf(dir.path(), "feuille.pdf", 30, 60);
    WindowFixture w;
    GeoPDFTileConverterGUI& gui = *w.gui;
    QLabel* line = w.find<QLabel>("estimate_label");
    gui.input_path.set(pdf);
    gui._validate_input();
    ASSERT_TRUE(w.settle_with_weighing());
    const auto& items = gui.canvas_preview->items();
    ASSERT_EQ(items.size(), 2u);
    ASSERT_EQ(items[0].kind, PreviewCanvas::Item::Kind::Image);
    ASSERT_EQ(items[1].kind, PreviewCanvas::Item::Kind::Outline);
    // Inside the picture, short of its edges by the margin and the inset.
    const QRectF picture(items[0].at, items[0].image.size());
    const QRectF neatline = items[1].outline.boundingRect();
    EXPECT_TRUE(picture.contains(neatline)) << neatline.x() << "," << neatline.y();
    EXPECT_GT(neatline.left() - picture.left(), picture.width() * 0.1);
    EXPECT_GT(picture.bottom() - neatline.bottom(), picture.height() * 0.1);
    EXPECT_EQ(items[1].colour, QColor(NEATLINE_COLOR));

    const SourceMap map = source_map(pdf);
    ASSERT_TRUE(map.cut_extent);
    const int low = gui.min_zoom.get(), high = gui.max_zoom.get();
    // Its size from the tiles the window weighed.
    ASSERT_TRUE(gui.tile_weights_);
    auto estimate = [&](const MercatorExtent& extent, bool compact = false) {
        MapEstimate made = estimate_tiles(extent, low, high, TilingEngine::Gdal);
        made.scratch_bytes = scratch_bytes(map.raster_pixels, made, TilingEngine::Gdal);
        return with_tile_bytes(made, compact ? gui.tile_weights_->compact : gui.tile_weights_->lossless);
    };
    EXPECT_EQ(line->text().section("<br>", 0, 0), estimate_summary(estimate(map.extent)).toHtmlEscaped());
    gui.crop_box->click();
    const MapEstimate cut = estimate(*map.cut_extent);
    EXPECT_EQ(line->text().section("<br>", 0, 0), estimate_summary(cut).toHtmlEscaped());
    EXPECT_LT(cut.tiles, estimate_tiles(map.extent, low, high, TilingEngine::Gdal).tiles);
    EXPECT_FALSE(line->text().contains("NEATLINE"));
    // The compact file: the same tiles, its own size; gdal2tiles cannot write it.
    gui.compact_box->click();
    EXPECT_EQ(line->text().section("<br>", 0, 0), estimate_summary(estimate(*map.cut_extent, true)).toHtmlEscaped());
    gui.tiler_box->setCurrentIndex(gui.tiler_box->findText("gdal2tiles"));
    EXPECT_FALSE(gui.compact.get());
    EXPECT_FALSE(gui.compact_box->isEnabled());
    gui.tiler_box->setCurrentIndex(gui.tiler_box->findData(tiling_engine_name(TilingEngine::Gdal)));
    EXPECT_TRUE(gui.compact_box->isEnabled());

    // A sheet whose neatline is its whole page: nothing to crop, said as the log says it.
    const QString whole = make_collared_geopdf(dir.path(), "sans marge.pdf", 0, 0);
    gui.input_path.set(whole);
    gui._validate_input();
    ASSERT_TRUE(w.settle());
    EXPECT_TRUE(line->text().endsWith("⚠️ Le cadre de la carte (NEATLINE) est la page entière : rien à rogner, la "
                                      "page est convertie entière</span>"))
        << line->text().toStdString();

    // A sheet without a neatline: no line over its thumbnail, and the estimate line says
    // that it will be converted whole.
    FakeTools tools;
    fake_neatline(tools, "\"AUTRE\": \"\"");
    const QString bare = make_collared_geopdf(dir.path(), "sans cadre.pdf", 30, 0);
    gui.input_path.set(bare);
    gui._validate_input();
    ASSERT_TRUE(w.settle());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, PreviewCanvas::Item::Kind::Image);
    EXPECT_TRUE(line->text().endsWith(
        "⚠️ Ce PDF n'a pas de cadre de carte à rogner (NEATLINE) : conversion sans rognage</span>"))
        << line->text().toStdString();
}


// Layers of the same name, told apart by their groups; a reader's radio group shows one
// of them at a time in the form too.
TEST(DocumentChoices, NestedLayersOfTheSameNameAndRadioGroups) {
    QTemporaryDir dir;
    const QString pdf = fixtures::make_nested_layers_geopdf(dir.path(), "thèmes.pdf", true);
    WindowFixture w;
    GeoPDFTileConverterGUI& gui = *w.gui;
    gui.show_preview.set(false);
    w.show(1000, 800);
    gui.input_path.set(pdf);
    gui._validate_input();
    ASSERT_TRUE(w.settle());
    QStringList texts;
    for (const QCheckBox* box : gui.layer_boxes)
        texts << box->text() + (box->isChecked() ? " ✓" : "");
    EXPECT_EQ(texts, (QStringList{"Fond ✓", "Randonnée ✓", "Randonnée › Points ✓", "Vélo ✓", "Vélo › Points"}));
    EXPECT_EQ(gui.document_choice().layers_off, QStringList{"Vélo/Points"});
    gui.layer_boxes[4]->setChecked(true);
    EXPECT_FALSE(gui.layer_boxes[2]->isChecked()) << "one theme at a time";
    EXPECT_EQ(gui.document_choice().layers_off, QStringList{"Randonnée/Points"});
    gui.layer_boxes[0]->setChecked(false);
    EXPECT_TRUE(gui.layer_boxes[4]->isChecked()) << "a layer outside the group leaves it be";
}

// A layer unticked is weighed hidden: the map's picture in a layer of its own, hidden,
// leaves white tiles, and the estimate line says so.
TEST(DocumentChoices, ALayerUntickedIsWeighedHidden) {
    QTemporaryDir dir;
    fixtures::make_relief_geopdf(dir.path(), "calque.pdf", 400, 300, "Relief");
    WindowFixture w;
    GeoPDFTileConverterGUI& gui = *w.gui;
    gui.show_preview.set(false);
    w.show(1000, 800);
    gui.input_path.set(dir.filePath("calque.pdf"));
    gui._validate_input();
    ASSERT_TRUE(w.settle_with_weighing());
    ASSERT_TRUE(gui.tile_weights_);
    ASSERT_EQ(gui.layer_boxes.size(), 1u);
    const long long shown = gui.tile_weights_->lossless.rbegin()->second;
    gui.layer_boxes[0]->setChecked(false);
    ASSERT_TRUE(w.settle_with_weighing());
    ASSERT_TRUE(gui.tile_weights_);
    EXPECT_LT(gui.tile_weights_->lossless.rbegin()->second, shown / 10);
}

// A document's own choices, once it is checked: its pages and layers as it shows them,
// the page followed by the estimate, and a password asked for and never converted on
// Return; the conversion then opens it with the page and layers the form holds.
TEST(DocumentChoices, PagesLayersAndPasswordInTheForm) {
    QTemporaryDir dir;
    const QString atlas = fixtures::make_atlas_geopdf(dir.path(), "atlas.pdf");
    const QString plain = fixtures::make_geopdf(dir.path(), "plain.pdf", fixtures::Georef::Projected);
    const QString locked = dir.filePath("verrouillée.pdf");
    fixtures::run_program("mutool", {"clean", "-E", "aes-128", "-U", "ouvre-toi", "-O", "proprio", plain, locked});
    WindowFixture w;
    DialogScript script; // answers the success box
    GeoPDFTileConverterGUI& gui = *w.gui;
    gui.show_preview.set(false);
    w.show(1000, 800);

    gui.input_path.set(atlas);
    gui._validate_input();
    ASSERT_TRUE(w.settle());
    EXPECT_FALSE(gui.page_row->isHidden());
    EXPECT_FALSE(gui.layers_row->isHidden());
    EXPECT_TRUE(gui.password_row->isHidden());
    ASSERT_EQ(gui.page_box->count(), 3);
    EXPECT_EQ(gui.page_box->itemText(1), "Page 2");
    EXPECT_EQ(gui.page_box->itemText(2), "Toutes les pages");
    ASSERT_EQ(gui.layer_boxes.size(), 2u);
    EXPECT_EQ(gui.layer_boxes[1]->property("layer_name").toString(), "Grille de l'été");
    EXPECT_TRUE(gui.layer_boxes[0]->isChecked());
    EXPECT_FALSE(gui.layer_boxes[1]->isChecked()) << "hidden in the document's default view";
    EXPECT_EQ(gui.document_choice().layers_off, QStringList{"Grille de l'été"});
    ASSERT_TRUE(gui.source_map_);
    const double first_west = gui.source_map_->extent.west;
    // The first page's map and inset: the inset chosen, the estimate is its own.
    EXPECT_FALSE(gui.area_row->isHidden());
    ASSERT_EQ(gui.area_box->count(), 3);
    EXPECT_EQ(gui.area_box->itemText(1), "Zone 1 : 14,1 × 10,6 cm");
    EXPECT_EQ(gui.area_box->itemText(2), "Zone 2 : 2,8 × 2,1 cm");
    gui.area_box->setCurrentIndex(2);
    ASSERT_TRUE(w.settle());
    ASSERT_TRUE(gui.source_map_);
    EXPECT_LT(gui.source_map_->extent.west, first_west - 10000) << "the estimate is the inset's";
    EXPECT_EQ(gui.area_box->currentIndex(), 2) << "the area stays chosen";
    EXPECT_EQ(gui.document_choice().area, 2);
    gui.area_box->setCurrentIndex(0);
    ASSERT_TRUE(w.settle());
    EXPECT_EQ(gui.source_map_->extent.west, first_west);
    gui.page_box->setCurrentIndex(1);
    ASSERT_TRUE(w.settle());
    ASSERT_TRUE(gui.source_map_);
    EXPECT_GT(gui.source_map_->extent.west, first_west + 2000) << "the estimate is the second sheet's";
    EXPECT_EQ(gui.page_box->currentIndex(), 1) << "the page stays chosen";
    EXPECT_TRUE(gui.area_row->isHidden()) << "one area on the second sheet";
    gui.layer_boxes[1]->setChecked(true);
    EXPECT_EQ(gui.document_choice().layers_off, QStringList());

    // Both sheets: the estimate and the conversion are the whole map's.
    gui.page_box->setCurrentIndex(2);
    ASSERT_TRUE(w.settle());
    ASSERT_TRUE(gui.source_map_);
    ASSERT_EQ(gui.source_map_->sheets.size(), 2u);
    EXPECT_EQ(gui.validation_label->text(), "✅ GeoPDF valide détecté");
    EXPECT_TRUE(gui.estimate_label->text().section("<br>", 0, 0).endsWith(" · 2 pages"))
        << gui.estimate_label->text().toStdString();
    gui.output_path.set(dir.filePath("atlas.mbtiles"));
    gui.min_zoom.set(12);
    gui.max_zoom.set(13);
    gui._start_conversion_thread();
    ASSERT_TRUE(wait_for_reset(gui, 120000));
    EXPECT_TRUE(gui.log_text->toPlainText().contains("pages 1, 2 converties en une seule carte"))
        << gui.log_text->toPlainText().toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("atlas.mbtiles")));

    gui.input_path.set(locked);
    gui._validate_input();
    ASSERT_TRUE(w.settle());
    EXPECT_TRUE(gui.page_row->isHidden());
    EXPECT_TRUE(gui.layers_row->isHidden());
    EXPECT_FALSE(gui.password_row->isHidden());
    EXPECT_EQ(gui.validation_label->text(), "🔒 Ce PDF est protégé par un mot de passe : saisissez-le ci-dessous");
    EXPECT_FALSE(gui.source_map_);
    gui.password_entry->setFocus();
    QTest::keyClicks(gui.password_entry, "mauvais");
    QTest::keyClick(gui.password_entry, Qt::Key_Return);
    EXPECT_FALSE(gui.conversion_running) << "Return in the password field opens the PDF";
    ASSERT_TRUE(w.settle());
    EXPECT_EQ(gui.validation_label->text(), "⚠️ Mot de passe incorrect");
    gui.password_entry->clear();
    QTest::keyClicks(gui.password_entry, "ouvre-toi");
    QTest::keyClick(gui.password_entry, Qt::Key_Return);
    // The retry's check under way: the wrong password's verdict is not left standing.
    EXPECT_TRUE(gui.check_running);
    EXPECT_EQ(gui.validation_label->text(), "🔍 Analyse du GeoPDF...");
    ASSERT_TRUE(w.settle());
    EXPECT_EQ(gui.validation_label->text(), "✅ GeoPDF valide détecté");
    EXPECT_NE(gui.status_var.get(), "🔍 Analyse du GeoPDF...");
    EXPECT_TRUE(gui.source_map_);
    EXPECT_TRUE(gui.page_row->isHidden()) << "one page";

    gui.output_path.set(dir.filePath("verrouillée.mbtiles"));
    gui.min_zoom.set(12);
    gui.max_zoom.set(13);
    gui._start_conversion_thread();
    ASSERT_TRUE(wait_for_reset(gui, 120000));
    EXPECT_TRUE(gui.log_text->toPlainText().contains("CONVERSION RÉUSSIE")) << gui.log_text->toPlainText().toStdString();
    EXPECT_FALSE(gui.log_text->toPlainText().contains("ouvre-toi"));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("verrouillée.mbtiles")));
}
