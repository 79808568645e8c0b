#include "conversion/common/app_constants.h"
#include "support/job_fixtures.h"
#include "support/test_support.h"
#include "ui/dialog_script.h"
#include "ui/page_canvas.h"
#include "ui/window_fixture.h"

#include <QCheckBox>
#include <QRegularExpression>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QLockFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

using namespace morvelan;
using namespace morvelan::fixtures;
using namespace std::chrono_literals;

namespace {

QString verdict_colour(const GeoPDFTileConverterGUI& gui) {
    return gui.validation_label->palette().color(QPalette::WindowText).name();
}

// Where the dialogs open when nothing better is known: Documents, or the home folder
// when there is none (never a folder that does not exist).
QString documents() {
    const QString folder = QDir(QDir::homePath()).filePath("Documents");
    return QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

} // namespace

TEST(SourceAndOutput, BrowsingForTheSource) {
    QTemporaryDir dir;
    const QString source = dir.filePath("ZONE.PDF");
    fixtures::write_file(source, "%PDF");
    fixtures::FakeTools tools;
    tools.add("gdalinfo", "echo 'Origin = (2.3,48.87)'");
    tools.activate();
    WindowFixture w;
    DialogScript script;

    // Cancelled: nothing changes and no check runs.
    w.gui->_browse_input();
    ASSERT_TRUE(w.settle());
    ASSERT_EQ(script.files.size(), 1u);
    const dialogs::FileRequest& first = script.files[0];
    EXPECT_FALSE(first.save);
    EXPECT_EQ(first.title, "Sélectionner un GeoPDF");
    EXPECT_EQ(first.folder, documents());
    ASSERT_EQ(first.filters.size(), 2u);
    EXPECT_EQ(first.filters[0], std::pair(QStringLiteral("GeoPDF Files"), QStringLiteral("*.pdf")));
    EXPECT_EQ(first.filters[1], std::pair(QStringLiteral("All Files"), QStringLiteral("*.*")));
    EXPECT_EQ(w.gui->input_path.get(), QString());
    EXPECT_EQ(w.gui->validation_label->text(), QString());

    // Chosen: the output is named after it, whatever the extension's case, then checked.
    script.file_answers = {source};
    w.gui->_browse_input();
    ASSERT_TRUE(w.settle());
    EXPECT_EQ(w.gui->input_path.get(), source);
    EXPECT_EQ(w.gui->output_path.get(), QDir::toNativeSeparators(dir.filePath("ZONE.mbtiles")));
    EXPECT_EQ(w.gui->validation_label->text(), "✅ GeoPDF valide détecté");

    // A filled-in output stays; the dialog opens in the source's folder.
    w.gui->output_path.set("choisie.mbtiles");
    script.file_answers = {dir.filePath("autre.pdf")};
    w.gui->_browse_input();
    ASSERT_TRUE(w.settle());
    EXPECT_EQ(script.files.back().folder, dir.path());
    EXPECT_EQ(w.gui->output_path.get(), "choisie.mbtiles");
    EXPECT_EQ(w.gui->validation_label->text(), "⚠️ Fichier introuvable");
}

TEST(SourceAndOutput, BrowsingForTheOutput) {
    QTemporaryDir dir;
    WindowFixture w;
    DialogScript script;

    w.gui->_browse_output();
    ASSERT_EQ(script.files.size(), 1u);
    EXPECT_TRUE(script.files[0].save);
    EXPECT_EQ(script.files[0].title, "Sauvegarder MBTiles");
    EXPECT_EQ(script.files[0].folder, documents());
    EXPECT_EQ(script.files[0].file_name, QString());
    EXPECT_EQ(script.files[0].default_suffix, "mbtiles");
    EXPECT_EQ(script.files[0].filters[0], std::pair(QStringLiteral("MBTiles Files"), QStringLiteral("*.mbtiles")));
    EXPECT_EQ(w.gui->output_path.get(), QString());

    w.gui->input_path.set(dir.filePath("zone.tar.pdf"));
    script.file_answers = {dir.filePath("sortie.mbtiles")};
    w.gui->_browse_output();
    EXPECT_EQ(script.files[1].folder, dir.path());
    EXPECT_EQ(script.files[1].file_name, "zone.tar.mbtiles");
    EXPECT_EQ(w.gui->output_path.get(), dir.filePath("sortie.mbtiles"));
}

TEST(SourceCheck, VerdictsFromGdalinfo) {
    QTemporaryDir dir;
    const QString source = dir.filePath("-co.pdf");
    fixtures::write_file(source, "%PDF");
    const QString side_file = source + ".aux.xml";
    const QString arguments = dir.filePath("arguments.txt");

    struct Case {
        const char* name;
        QString script;
        QString verdict; // the start of it
        const char* colour;
    };
    const Case cases[] = {
        {"projected", "echo 'PROJCRS[\"RGF93 / Lambert-93\"'", "✅ GeoPDF valide détecté", SUCCESS_COLOR},
        {"old-style system", "echo 'GEOGCS[\"WGS 84\"'", "✅ GeoPDF valide détecté", SUCCESS_COLOR},
        {"origin only", "echo 'Origin = (650000.0,6863000.0)'", "✅ GeoPDF valide détecté", SUCCESS_COLOR},
        {"lower case does not count", "echo 'origin projcrs geogcs'", "⚠️ PDF sans géoréférencement", NOTICE_COLOR},
        {"failure with nothing printed", "echo 'ERROR 4' >&2; exit 1", "⚠️ PDF illisible : il est sans doute endommagé",
         ERROR_COLOR},
        {"overrunning its limit", "sleep 20", "⚠️ Erreur: ", ERROR_COLOR},
    };
    for (const Case& c : cases) {
        fixtures::FakeTools tools;
        // Leaves a side file, as GDAL does when it has something to keep. The estimate's
        // own report (-json) is refused here: these are not real PDFs.
        tools.add("gdalinfo", QString("[ \"$1\" = -json ] && exit 1\n"
                                      "printf '%s\\n' \"$@\" > '%1'\necho '<PAMDataset/>' > '%2'\n")
                                  .arg(arguments, side_file) +
                                  c.script);
        tools.activate();
        WindowFixture w;
        w.gui->source_check_timeout = 500ms;
        w.gui->input_path.set(source);
        w.gui->_validate_input();
        ASSERT_TRUE(w.settle());
        EXPECT_TRUE(w.gui->validation_label->text().startsWith(c.verdict)) << c.name << ": "
                                                                           << w.gui->validation_label->text().toStdString();
        EXPECT_EQ(verdict_colour(*w.gui), QColor(c.colour).name()) << c.name;
        EXPECT_EQ(w.gui->status_var.get(), "Prêt") << c.name;
        EXPECT_EQ(w.root.cursor().shape(), Qt::ArrowCursor) << c.name;
        EXPECT_FALSE(QFile::exists(side_file)) << c.name << ": GDAL's leftover goes";
        // The name reaches the tool as a file, not as an option.
        EXPECT_EQ(fixtures::read_file(arguments), source.toUtf8() + '\n') << c.name;
    }

    // A file that is not a PDF at all (broken, another format, empty, a folder) is told
    // so at the check, in French, before any tool reads it.
    const QString broken = dir.filePath("broken.pdf");
    fixtures::write_file(broken, "<html>Page introuvable</html>\n");
    for (const QString& path : {broken, dir.filePath("dossier.pdf")}) {
        QDir().mkpath(dir.filePath("dossier.pdf"));
        WindowFixture w;
        w.gui->input_path.set(path);
        w.gui->_validate_input();
        ASSERT_TRUE(w.settle());
        EXPECT_EQ(w.gui->validation_label->text(),
                  "⚠️ Ce fichier n'est pas un PDF lisible : il est vide, endommagé ou d'un autre format");
        EXPECT_EQ(verdict_colour(*w.gui), QColor(ERROR_COLOR).name());
        EXPECT_FALSE(w.gui->source_map_);
    }

    // The user's own side file (fixes, statistics) stays as it was, whatever GDAL does.
    {
        const QByteArray users = "<PAMDataset><Metadata><MDI key=\"à moi\">1</MDI></Metadata></PAMDataset>\n";
        fixtures::write_file(side_file, users);
        fixtures::FakeTools tools;
        tools.add("gdalinfo", "echo 'PROJCRS'");
        tools.activate();
        WindowFixture w;
        w.gui->input_path.set(source);
        w.gui->_validate_input();
        ASSERT_TRUE(w.settle());
        EXPECT_EQ(fixtures::read_file(side_file), users);
        QFile::remove(side_file);
    }

    // gdalinfo nowhere on the search path.
    fixtures::FakeTools empty;
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", empty.path().toUtf8());
    WindowFixture w;
    w.gui->input_path.set(source);
    w.gui->_validate_input();
    ASSERT_TRUE(w.settle());
    qputenv("PATH", path);
    EXPECT_TRUE(w.gui->validation_label->text().startsWith("⚠️ Erreur: ")) << w.gui->validation_label->text().toStdString();
    EXPECT_GT(w.gui->validation_label->text().size(), QString("⚠️ Erreur: ").size());
    EXPECT_EQ(verdict_colour(*w.gui), QColor(ERROR_COLOR).name());
}

// gdalinfo runs off the GUI thread: the window keeps drawing while it works.
TEST(SourceCheck, RunsOffTheGuiThread) {
    QTemporaryDir dir;
    const QString source = dir.filePath("carte.pdf");
    fixtures::write_file(source, "%PDF");
    fixtures::FakeTools tools;
    // gdalinfo waits for the test's go, so that the loop is seen turning while it runs.
    const QString started = dir.filePath("started"), go = dir.filePath("go");
    tools.add("gdalinfo", fixtures::wait_for_go_script(started, go) + "echo 'PROJCRS'");
    tools.activate();
    WindowFixture w;
    w.gui->input_path.set(source);
    LoopTicks ticks;
    w.gui->_validate_input();
    EXPECT_EQ(w.gui->status_var.get(), "🔍 Analyse du GeoPDF...");
    EXPECT_EQ(w.root.cursor().shape(), Qt::WaitCursor);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(started); }, 30000));
    const int before = ticks.count;
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks.count - before > 5; }, 20000))
        << "the event loop turns while gdalinfo runs";
    EXPECT_FALSE(QFile::exists(go));
    fixtures::write_file(go, "");
    ASSERT_TRUE(w.settle());
    EXPECT_EQ(w.gui->validation_label->text(), "✅ GeoPDF valide détecté");
    EXPECT_EQ(w.gui->status_var.get(), "Prêt");
    EXPECT_EQ(w.root.cursor().shape(), Qt::ArrowCursor);
}

TEST(SourceCheck, EmptyOrMissingSourceOnlySetsTheLabel) {
    QTemporaryDir dir;
    const QString missing = dir.filePath("absente.pdf");
    fixtures::write_file(missing + ".aux.xml", "<PAMDataset/>");
    WindowFixture w;
    // An empty field (Tab through it) says nothing; a missing file says so in red.
    const std::pair<QString, QString> cases[] = {{QString(), QString()}, {missing, "⚠️ Fichier introuvable"}};
    for (const auto& [text, verdict] : cases) {
        w.gui->input_path.set(text);
        w.gui->_validate_input();
        ASSERT_TRUE(w.settle());
        EXPECT_EQ(w.gui->validation_label->text(), verdict);
        if (!verdict.isEmpty()) {
            EXPECT_EQ(verdict_colour(*w.gui), QColor(ERROR_COLOR).name());
        }
        EXPECT_EQ(w.gui->status_var.get(), "Prêt - Sélectionnez un GeoPDF");
        EXPECT_TRUE(QFile::exists(missing + ".aux.xml"));
    }
}

TEST(SourceCheck, RunsWhenTheSourceFieldLosesTheFocus) {
    WindowFixture w;
    w.show(940, 800);
    w.root.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.root));
    w.gui->entry_input->setFocus();
    QTest::keyClicks(w.gui->entry_input, "/nulle/part.pdf");
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w.gui->canvas_wrapper, &leave);
    EXPECT_EQ(w.gui->validation_label->text(), "⚠️ Fichier introuvable");
}

TEST(Zoom, TheMaximumStaysAboveTheMinimum) {
    WindowFixture w;
    GeoPDFTileConverterGUI& gui = *w.gui;
    auto labels = [&] { return w.find<QLabel>("lbl_zoom_min")->text() + u'/' + w.find<QLabel>("lbl_zoom_max")->text(); };

    // Moves made through the sliders, as a drag reports them.
    gui.zoom_min_slider->setSliderPosition(12);
    gui.zoom_max_slider->setSliderPosition(17);
    EXPECT_EQ(labels(), "12/17");
    EXPECT_EQ(gui.min_zoom.get(), 12);
    EXPECT_EQ(gui.max_zoom.get(), 17);

    gui.max_zoom.set(12);
    QTest::keyClick(gui.zoom_min_slider, Qt::Key_End);
    EXPECT_EQ(labels(), "15/16");
    EXPECT_EQ(gui.max_zoom.get(), 16);
    EXPECT_EQ(gui.zoom_max_slider->value(), 16);

    gui.min_zoom.set(12);
    gui.zoom_max_slider->setSliderPosition(12);
    EXPECT_EQ(labels(), "12/13");
    EXPECT_EQ(gui.max_zoom.get(), 13);
    EXPECT_EQ(gui.min_zoom.get(), 12);
}

// Once a georeferenced PDF is checked, the line under the zoom levels tells what the range
// will make, follows the sliders and warns when the range goes past the native zoom; a
// PDF without georeferencing has no line.
TEST(Estimate, LineForACheckedGeoPdfFollowsTheSliders) {
    QTemporaryDir dir;
    const QString pdf = fixtures::make_geopdf(dir.path(), "utm.pdf", fixtures::Georef::Projected);
    const QString scan = fixtures::make_geopdf(dir.path(), "scan.pdf", fixtures::Georef::None);
    WindowFixture w;
    GeoPDFTileConverterGUI& gui = *w.gui;
    QLabel* line = w.find<QLabel>("estimate_label");
    EXPECT_TRUE(line->isHidden()) << "no source checked yet";

    gui.input_path.set(pdf);
    gui._validate_input();
    ASSERT_TRUE(w.settle_with_weighing());
    ASSERT_FALSE(line->isHidden());
    const SourceMap map = source_map(pdf);
    const MercatorExtent& extent = map.extent;
    // The window's estimate, with the temporary disk the page's render needs.
    // Its size from the tiles the window weighed.
    ASSERT_TRUE(gui.tile_weights_);
    auto estimate = [&](int low, int high) {
        MapEstimate made = estimate_tiles(extent, low, high, TilingEngine::Gdal);
        made.scratch_bytes = scratch_bytes(map.raster_pixels, made, TilingEngine::Gdal);
        return with_tile_bytes(made, gui.tile_weights_->lossless);
    };
    const int native = estimate_tiles(extent, 12, 12).native_zoom;
    ASSERT_GE(native, 14);
    ASSERT_LE(native, 18) << "the fixture's 300-dpi render is a few metres per pixel";

    gui.zoom_min_slider->setSliderPosition(12);
    // The check brought the maximum to the native zoom; the pilot's own moves follow.
    gui.zoom_max_slider->setSliderPosition(native + 1);
    gui.zoom_max_slider->setSliderPosition(native);
    EXPECT_EQ(line->text(), estimate_summary(estimate(12, native)).toHtmlEscaped());
    EXPECT_TRUE(line->text().endsWith(" de disque temporaire")) << line->text().toStdString();
    EXPECT_TRUE(line->text().contains(QString("zoom natif %1").arg(native))) << line->text().toStdString();

    gui.zoom_max_slider->setSliderPosition(native + 2);
    const MapEstimate past = estimate(12, native + 2);
    EXPECT_TRUE(line->text().startsWith(estimate_summary(past).toHtmlEscaped())) << line->text().toStdString();
    EXPECT_TRUE(line->text().contains(QString("color: %1;").arg(WARNING_COLOR)));
    EXPECT_TRUE(line->text().contains(
        QString("Au-delà du zoom natif %1, les niveaux %2 à %3 ajoutent ≈ ").arg(native).arg(native + 1).arg(native + 2)))
        << line->text().toStdString();

    gui.input_path.set(scan);
    gui._validate_input();
    ASSERT_TRUE(w.settle());
    EXPECT_TRUE(line->isHidden());
    EXPECT_TRUE(line->text().isEmpty());
}

// A vector sheet: past its native zoom the line says that the map stays sharp and at
// which resolution the page is drawn, not that the levels add nothing; drawn by GDAL
// (which draws it at 300 dpi), the usual warning comes back.
TEST(Estimate, VectorSheetStaysSharpPastItsNativeZoom) {
    QTemporaryDir dir;
    const QString pdf = fixtures::make_vector_sheet_geopdf(dir.path(), "vecteurs.pdf");
    WindowFixture w;
    w.show(940, 800);
    GeoPDFTileConverterGUI& gui = *w.gui;
    QLabel* line = w.find<QLabel>("estimate_label");
    auto* renderer = w.find<QComboBox>("renderer_box");
    ASSERT_TRUE(line && renderer);
    gui.input_path.set(pdf);
    gui._validate_input();
    ASSERT_TRUE(w.settle_with_weighing());
    const int native = estimate_tiles(source_map(pdf).extent, 12, 12).native_zoom;
    ASSERT_LT(native, 18);
    gui.zoom_max_slider->setSliderPosition(18);
    const QRegularExpression note(QString("Au-delà du zoom natif %1, la carte reste nette : la page est dessinée à "
                                          "[0-9\\x{00A0}]+ dpi pour le zoom 18\\.")
                                      .arg(native));
    EXPECT_TRUE(note.match(line->text()).hasMatch()) << line->text().toStdString();
    EXPECT_FALSE(line->text().contains("sans détail de plus")) << line->text().toStdString();

    renderer->setCurrentIndex(renderer->findText("GDAL"));
    EXPECT_FALSE(note.match(line->text()).hasMatch()) << line->text().toStdString();
    EXPECT_TRUE(line->text().contains("sans détail de plus")) << line->text().toStdString();
}

// After a check, a maximum the pilot has not chosen comes down to the map's native zoom
// and the estimate line says so; once the pilot moves it, it stays and is remembered. A
// path being typed drops the last check's verdict and estimate.
TEST(Zoom, TheMaximumFollowsTheNativeZoomUntilThePilotChoosesIt) {
    QTemporaryDir dir;
    const QString pdf = fixtures::make_geopdf(dir.path(), "utm.pdf", fixtures::Georef::Projected);
    const int native = estimate_tiles(source_map(pdf).extent, 12, 12).native_zoom;
    ASSERT_LT(native, 18) << "the fixture's native zoom lies under the default maximum";
    WindowFixture w;
    w.show(940, 800);
    GeoPDFTileConverterGUI& gui = *w.gui;
    QLabel* line = w.find<QLabel>("estimate_label");
    const QString followed = QString("Zoom max réglé sur le zoom natif %1 de cette carte").arg(native);

    gui.input_path.set(pdf);
    gui._validate_input();
    ASSERT_TRUE(w.settle());
    EXPECT_EQ(gui.max_zoom.get(), native);
    EXPECT_EQ(gui.lbl_zoom_max->text(), QString::number(native));
    EXPECT_TRUE(line->text().contains(followed)) << line->text().toStdString();
    EXPECT_FALSE(line->text().contains("Au-delà du zoom natif"));
    gui.crop_box->click(); // any other choice is written: not the followed maximum
    EXPECT_FALSE(window_settings::open()->contains(window_settings::MAX_ZOOM));

    // Typing another path: the verdict and the estimate of the last one go.
    gui.entry_input->setFocus();
    QTest::keyClick(gui.entry_input, Qt::Key_End);
    QTest::keyClicks(gui.entry_input, "x");
    EXPECT_EQ(gui.validation_label->text(), QString());
    EXPECT_TRUE(line->isHidden());
    gui.input_path.set(pdf);

    // The pilot's own maximum stays through the next check, and is kept.
    gui.zoom_max_slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(gui.max_zoom.get(), native + 1);
    gui._validate_input();
    ASSERT_TRUE(w.settle());
    EXPECT_EQ(gui.max_zoom.get(), native + 1);
    EXPECT_FALSE(line->text().contains(followed));
    EXPECT_EQ(window_settings::open()->value(window_settings::MAX_ZOOM).toInt(), native + 1);
}

// A run killed outright (here the converter, as a window killed during a run would be)
// leaves its part file and its lock beside the map. The next window sweeps them from
// the folder it remembers, and a check of that output does the same; a live run's, and
// a name that only looks like ours, stay.
TEST(SourceAndOutput, WhatADeadRunLeftBesideTheMapIsSwept) {
    QTemporaryDir dir;
    FakeGdal gdal(degrees_report("2.3", "48.84", "2.34", "48.87"));
    const QString started = dir.filePath("tiler-started");
    gdal.tools.add("gdal2tiles.py", QString(": > '%1'; sleep 60").arg(started));
    const QString source = dir.filePath("carte.pdf");
    write_file(source, "%PDF");
    const QString maps = dir.filePath("cartes");
    QDir().mkpath(maps);
    auto killed_run = [&](const QString& output) {
        QFile::remove(started);
        QProcess run;
        run.start(QStringLiteral(MORVELAN_BINARY_DIR "/morvelan-convert"),
                  {source, output, "--min-zoom", "12", "--max-zoom", "12", "--tiler", "gdal2tiles"});
        EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(started); }, 30000));
        run.kill();
        EXPECT_TRUE(run.waitForFinished(30000));
        EXPECT_TRUE(QFile::exists(output + ".lock"));
        // What the writer had begun, as it names it.
        write_file(output + ".k2x9q1.part", "base à moitié écrite");
    };
    const QString first = QDir(maps).filePath("carte.mbtiles");
    killed_run(first);
    write_file(QDir(maps).filePath("carte.mbtiles.mes-notes.part"), "à moi");
    QLockFile live(QDir(maps).filePath("vivante.mbtiles.lock"));
    ASSERT_TRUE(live.tryLock(0));
    write_file(QDir(maps).filePath("vivante.mbtiles.a1.part"), "en cours");

    morvelan::window_settings::open()->clear();
    morvelan::window_settings::open()->setValue(QLatin1String(morvelan::window_settings::OUTPUT_FOLDER), maps);
    {
        WindowFixture w({}, WindowFixture::Settings::Kept);
        EXPECT_TRUE(w.gui->log_text->toPlainText().contains(
            "Fichier partiel d'une conversion interrompue supprimé : carte.mbtiles.k2x9q1.part"));
    }
    EXPECT_EQ(QDir(maps).entryList(QDir::Files | QDir::Hidden),
              QStringList({"carte.mbtiles.mes-notes.part", "vivante.mbtiles.a1.part", "vivante.mbtiles.lock"}));

    // Elsewhere, the output field's check sweeps that output.
    const QString other = dir.filePath("autre.mbtiles");
    killed_run(other);
    WindowFixture w;
    w.gui->entry_output->setText(other);
    emit w.gui->entry_output->editingFinished();
    EXPECT_FALSE(QFile::exists(other + ".k2x9q1.part"));
    EXPECT_FALSE(QFile::exists(other + ".lock"));
}
