#include "support/job_fixtures.h"
#include "support/test_support.h"
#include "ui/bouncing_progress_bar.h"
#include "ui/progress_label.h"
#include "ui/thread_spin_box.h"
#include "ui/dialog_script.h"
#include "ui/window_fixture.h"
#include "ui/window_helpers.h"

#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QLabel>
#include <QTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QLineEdit>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace morvelan;
using namespace morvelan::fixtures;
using namespace window_helpers;

TEST(Conversion, GuardsShowTheirBoxAndChangeNothingElse) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        bool running;
        QString source;
        dialogs::BoxKind kind;
        QString title, text;
    };
    // Each case isolates one guard. The first has a source path that exists, so only the running
    // flag can refuse it.
    const Case cases[] = {
        {"already running", true, dir.path(), dialogs::BoxKind::Warning, "Attention", "Une conversion est déjà en cours."},
        {"no source", false, {}, dialogs::BoxKind::Warning, "Attention", "Veuillez sélectionner un GeoPDF d'abord."},
        {"missing source", false, dir.filePath("absente.pdf"), dialogs::BoxKind::Error, "Erreur",
         "Fichier source introuvable."},
    };
    for (const Case& c : cases) {
        WindowFixture w;
        DialogScript script;
        // The flag is raised by hand with no job behind it, and the last check of the loop wants
        // it left as it was found.
        w.gui->conversion_running = c.running;
        w.gui->input_path.set(c.source);
        w.gui->_start_conversion_thread();
        ASSERT_EQ(script.boxes.size(), 1u) << c.name;
        EXPECT_EQ(script.boxes[0].kind, c.kind) << c.name;
        EXPECT_EQ(script.boxes[0].title, c.title) << c.name;
        EXPECT_EQ(script.boxes[0].text, c.text) << c.name;
        EXPECT_EQ(w.gui->log_text->toPlainText(), QString()) << c.name;
        // The default output name must not be filled in for a start that is refused; a start that
        // is accepted does fill it in.
        EXPECT_EQ(w.gui->output_path.get(), QString()) << c.name;
        EXPECT_EQ(w.gui->status_var.get(), "Prêt - Sélectionnez un GeoPDF") << c.name;
        EXPECT_TRUE(w.gui->btn_convert->isEnabled()) << c.name;
        EXPECT_EQ(w.gui->conversion_running, c.running) << c.name;
    }
}

TEST(Conversion, SuccessThroughTheWindowInOrder) {
    FakeConversion fake;
    WindowFixture w;
    w.gui->set_tiling_engine(TilingEngine::Gdal2tiles); // the fake tools' tiler
    DialogScript script;
    // The desktop's file manager, as the window calls it.
    const QString opened = fake.dir.filePath("ouvert.txt");
    fake.gdal.tools.add("xdg-open", QString("printf '%s' \"$1\" > '%1'").arg(opened));
    GeoPDFTileConverterGUI& gui = *w.gui;
    gui.input_path.set(fake.source);
    // The sliders' levels reach the job.
    gui.zoom_min_slider->setValue(12);
    gui.zoom_max_slider->setValue(17);
    script.box_answers = {false};
    // Checked first, so that the click starts the run at once.
    gui._validate_input();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !gui.check_running; }, 30000));

    QTest::mouseClick(gui.btn_convert, Qt::LeftButton);
    const QString output = QDir::toNativeSeparators(QDir(fake.dir.path()).filePath("carte.mbtiles"));
    EXPECT_EQ(gui.output_path.get(), output);
    EXPECT_FALSE(gui.entry_output->isEnabled());
    ASSERT_TRUE(wait_for_reset(gui));

    const QStringList lines = messages(gui);
    ASSERT_GE(lines.size(), 10) << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines.mid(0, 2), QStringList({"--- DÉBUT TRAITEMENT ---", "=== DÉBUT CONVERSION ==="}));
    EXPECT_EQ(lines[3], "  MORVELAN - GeoPDF → MBTiles Backend");
    EXPECT_TRUE(lines.contains("  Zoom   : 12 - 17"));
    EXPECT_EQ(lines.mid(lines.size() - 6),
              QStringList({"Nettoyage...", "  ✅ Tempory cleaned", "=== CONVERSION RÉUSSIE ===", "Fichier final: " + output,
                           "Taille: 0.0 Mo", "--- FIN TRAITEMENT ---"}));
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_EQ(script.boxes[0].kind, dialogs::BoxKind::Question);
    EXPECT_EQ(script.boxes[0].title, "Terminé");
    EXPECT_EQ(script.boxes[0].text, "Conversion réussie!\n\nSortie: " + output + "\n\nOuvrir le dossier?");
    EXPECT_FALSE(QFile::exists(opened));
    EXPECT_EQ(gui.status_var.get(), "Conversion terminée!");
    EXPECT_TRUE(gui.btn_convert->isEnabled());
    EXPECT_FALSE(gui.btn_stop->isEnabled());

    // Again: replacing the map now there is asked first; answering yes to the end opens
    // the folder holding the output.
    script.box_answers = {true, true};
    gui._start_conversion_thread();
    ASSERT_TRUE(wait_for_reset(gui));
    ASSERT_EQ(script.boxes.size(), 3u);
    EXPECT_EQ(script.boxes[1].kind, dialogs::BoxKind::Confirm);
    EXPECT_EQ(script.boxes[1].text, "Le fichier « carte.mbtiles » existe déjà. Le remplacer ?");
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(opened); }, 10000));
    EXPECT_EQ(read_file(opened), fake.dir.path().toUtf8());
}

TEST(Conversion, FailureIsReportedWithItsTraceThenTheReset) {
    FakeConversion fake;
    fake.gdal.tools.add("gdal_translate", "echo 'ERROR 1: rendu impossible' >&2; exit 1");
    WindowFixture w;
    w.gui->set_tiling_engine(TilingEngine::Gdal2tiles); // the fake tools' tiler
    DialogScript script;
    w.gui->input_path.set(fake.source);
    w.gui->_start_conversion_thread();
    ASSERT_TRUE(wait_for_reset(*w.gui));

    const QStringList lines = messages(*w.gui);
    const qsizetype error = find_line(lines, "^ERREUR: ");
    // An index above 0 means both that the line was found and that there is a line before it to
    // read.
    ASSERT_GT(error, 0) << lines.join(u'\n').toStdString();
    // The temporary files are removed before the failure is reported, so the clean-up line comes
    // directly above the error.
    EXPECT_EQ(lines[error - 1], "  ✅ Tempory cleaned");
    EXPECT_EQ(lines.last(), "--- FIN TRAITEMENT ---");
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_EQ(script.boxes[0].kind, dialogs::BoxKind::Error);
    EXPECT_EQ(script.boxes[0].title, "Erreur");
    // The box tells the failure and what to do; its trace waits under the details, and
    // the log has all of it.
    const QString advice = "Que faire : Vérifiez que le PDF s'ouvre dans un lecteur de PDF et qu'il reste de la place "
                           "dans le dossier temporaire.";
    EXPECT_EQ(script.boxes[0].text, "La conversion a échoué:\n\nÉchec extraction GDAL\n\n" + advice);
    const QString trace = script.boxes[0].details;
    EXPECT_TRUE(trace.startsWith("Étape en cours : Étape 1/3 - Extraction du raster\n")) << trace.toStdString();
    EXPECT_TRUE(trace.contains("morvelan::ConversionError")) << trace.toStdString();
    // The log joins the same pieces in a fixed order: the message, a blank line, the advice, then
    // the very trace shown under the box's details.
    EXPECT_TRUE(w.gui->log_text->toPlainText().contains("ERREUR: Échec extraction GDAL\n\n" + advice + "\n" + trace));
    EXPECT_EQ(w.gui->status_var.get(), "Erreur pendant la conversion");
    // A check of the same source afterwards keeps the outcome said, not "Prêt".
    w.gui->_validate_input();
    // Waits for the check to finish; reading the status earlier would prove nothing about what the
    // check leaves there.
    ASSERT_TRUE(w.settle());
    EXPECT_EQ(w.gui->status_var.get(), "Erreur pendant la conversion");
}

TEST(Conversion, StopDuringTileGenerationAndReturnWhileRunning) {
    WaitingConversion fake;
    WindowFixture w;
    w.show(940, 800);
    DialogScript script;
    GeoPDFTileConverterGUI& gui = *w.gui;
    ASSERT_TRUE(start_until_the_tiler_waits(gui, fake));

    // Return while running: only the box.
    const QString before = gui.log_text->toPlainText();
    press(w, Qt::Key_Return);
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_EQ(script.boxes[0].text, "Une conversion est déjà en cours.");
    EXPECT_EQ(gui.log_text->toPlainText(), before);

    press(w, Qt::Key_Escape);
    EXPECT_TRUE(messages(gui).last() == "Demande d'arrêt envoyée...");
    EXPECT_EQ(gui.status_var.get(), "Arrêt en cours...");
    EXPECT_TRUE(gui.conversion_running);
    // The stop ends the tiler, which would otherwise wait half a minute for its go.
    ASSERT_TRUE(wait_for_reset(gui));

    const QStringList lines = messages(gui);
    EXPECT_LT(find_line(lines, "tuiles générées$"), 0) << "the tiler was ended, not waited for";
    EXPECT_FALSE(lines.contains("Étape 3/3 - Création MBTiles"));
    // Told as a stop: one line, no error, no trace.
    const qsizetype stop = find_line(lines, "^Conversion arrêtée$");
    ASSERT_GT(stop, 0) << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines[stop - 1], "  ✅ Tempory cleaned");
    EXPECT_LT(find_line(lines, "ERREUR"), 0) << lines.join(u'\n').toStdString();
    EXPECT_FALSE(gui.log_text->toPlainText().contains("[×]"));
    EXPECT_EQ(lines.last(), "--- FIN TRAITEMENT ---");
    // A stop the user asked for is told as one: no error, no trace.
    ASSERT_EQ(script.boxes.size(), 2u);
    EXPECT_EQ(script.boxes[1].kind, dialogs::BoxKind::Information);
    EXPECT_EQ(script.boxes[1].title, "Info");
    EXPECT_EQ(script.boxes[1].text, "Conversion arrêtée.");
    EXPECT_EQ(script.boxes[1].details, QString());
    EXPECT_EQ(gui.status_var.get(), "Conversion arrêtée");
    EXPECT_TRUE(gui.btn_convert->isEnabled());
    EXPECT_FALSE(gui.btn_stop->isEnabled());
    EXPECT_FALSE(gui.progress_bar->running());
    EXPECT_FALSE(QFile::exists(QDir(fake.dir.path()).filePath("carte.mbtiles")));
}

// A stop request made while idle must not be kept: if it were, the next run would end as stopped
// instead of reaching its success lines.
TEST(Conversion, EscapeWhileIdleDoesNotStopTheNextConversion) {
    FakeConversion fake;
    WindowFixture w;
    w.gui->set_tiling_engine(TilingEngine::Gdal2tiles); // the fake tools' tiler
    w.show(940, 800);
    DialogScript script;
    w.gui->input_path.set(fake.source);
    const QString status = w.gui->status_var.get();
    press(w, Qt::Key_Escape);
    EXPECT_EQ(messages(*w.gui), QStringList()) << "nothing to stop, nothing said";
    EXPECT_EQ(w.gui->status_var.get(), status);

    press(w, Qt::Key_Return);
    ASSERT_TRUE(wait_for_reset(*w.gui));
    EXPECT_TRUE(messages(*w.gui).contains("=== CONVERSION RÉUSSIE ==="));
    EXPECT_EQ(w.gui->status_var.get(), "Conversion terminée!");
}

// Letters cannot be typed in Threads; a count out of range is told by its field before
// the replace question and before anything starts, and goes back once the field is left.
TEST(Conversion, ThreadCountOutOfRangeIsToldBeforeAnything) {
    FakeConversion fake;
    write_file(QDir(fake.dir.path()).filePath("carte.mbtiles"), "carte précédente");
    WindowFixture w;
    w.gui->set_tiling_engine(TilingEngine::Gdal2tiles); // the fake tools' tiler
    w.show(940, 800);
    GeoPDFTileConverterGUI& gui = *w.gui;
    gui.input_path.set(fake.source);
    QLineEdit* field = gui.spin_threads->field();

    gui.spin_threads->setFocus();
    field->selectAll();
    QTest::keyClicks(gui.spin_threads, "quatre");
    const QString processors = QString::number(processor_count());
    EXPECT_EQ(field->text(), processors) << "letters are not taken";

    for (const char* typed : {"0", "64", ""}) {
        DialogScript script;
        gui.spin_threads->setFocus();
        field->selectAll();
        QTest::keyClick(gui.spin_threads, Qt::Key_Backspace);
        QTest::keyClicks(gui.spin_threads, typed);
        ASSERT_EQ(field->text(), typed);
        gui._start_conversion_thread();
        EXPECT_FALSE(gui.conversion_running) << typed;
        ASSERT_EQ(script.boxes.size(), 1u) << typed << ": no replace question";
        EXPECT_EQ(script.boxes[0].text, QString("Threads : « %1 » n'est pas un nombre de threads. Saisissez un nombre "
                                                "entier de 1 à %2, par exemple 4.")
                                            .arg(typed)
                                            .arg(std::max(QThread::idealThreadCount(), 4)));
        EXPECT_TRUE(messages(gui).isEmpty()) << typed;
        gui.entry_output->setFocus();
        EXPECT_EQ(field->text(), processors) << typed << ": the last count comes back";
    }
    EXPECT_EQ(read_file(QDir(fake.dir.path()).filePath("carte.mbtiles")), "carte précédente");
}

TEST(Conversion, DefaultOutputNames) {
    FakeConversion fake;
    // Only a final ".pdf" is replaced, in capitals or not: "zone.tar.pdf" keeps its ".tar". A name
    // without the extension, or made of nothing else, gets ".mbtiles" added. The four outputs
    // differ, so no turn meets a file left by another and its replace question.
    const std::pair<const char*, const char*> names[] = {
        {"zone.tar.pdf", "zone.tar.mbtiles"}, {"carte", "carte.mbtiles"}, {".pdf", ".pdf.mbtiles"}, {"ZONE.PDF", "ZONE.mbtiles"}};
    for (const auto& [source, output] : names) {
        const QString path = fake.dir.filePath(source);
        write_file(path, "%PDF");
        WindowFixture w;
        w.gui->set_tiling_engine(TilingEngine::Gdal2tiles); // the fake tools' tiler
        DialogScript script;
        w.gui->input_path.set(path);
        w.gui->_start_conversion_thread();
        // The name is checked before the wait, as it is set when the run starts; the file itself
        // can only be checked afterwards.
        EXPECT_EQ(w.gui->output_path.get(), QDir::toNativeSeparators(fake.dir.filePath(output))) << source;
        ASSERT_TRUE(wait_for_reset(*w.gui));
        EXPECT_TRUE(QFile::exists(fake.dir.filePath(output))) << source;
    }
}

TEST(Conversion, SizeLine) {
    QTemporaryDir dir;
    // Sizes are divided by 1048576 and shown with one decimal. 262144 bytes are exactly 0.25 and
    // show as 0.2, while 786432 are exactly 0.75 and show as 0.8: ties go to the even digit. 52428
    // bytes are just under 0.05 and show as 0.0.
    const std::pair<qint64, const char*> sizes[] = {
        {262144, "Taille: 0.2 Mo"}, {786432, "Taille: 0.8 Mo"}, {1048576, "Taille: 1.0 Mo"}, {52428, "Taille: 0.0 Mo"}};
    for (const auto& [bytes, line] : sizes) {
        const QString path = dir.filePath("carte.mbtiles");
        write_file(path, QByteArray(bytes, 'x'));
        WindowFixture w;
        DialogScript script;
        // The closing report is called directly, without a conversion; its question is answered
        // "no" by the empty script.
        w.gui->_conversion_completed(path);
        // The size is the third line. value() gives an empty string when the log is shorter, so
        // the comparison fails without an index out of range.
        EXPECT_EQ(messages(*w.gui).value(2), line) << bytes;
    }

    // A file gone before its size is read: the first two lines, then the failure leaves
    // the report.
    WindowFixture w;
    DialogScript script;
    // The exception reaches the caller, and the closing box must not have been shown by then.
    EXPECT_THROW(w.gui->_conversion_completed(dir.filePath("partie.mbtiles")), std::exception);
    EXPECT_EQ(messages(*w.gui).size(), 2);
    EXPECT_TRUE(script.boxes.empty());
}

TEST(Conversion, RealGeoPdfFromConvertToTheFinishedBox) {
    QTemporaryDir dir;
    const QString pdf = make_geopdf(dir.path(), "carte réelle.pdf", Georef::Projected);
    WindowFixture w;
    w.show(940, 800);
    DialogScript script;
    GeoPDFTileConverterGUI& gui = *w.gui;
    gui.input_path.set(pdf);
    gui.min_zoom.set(12);
    gui.max_zoom.set(14);
    // gdal2tiles, whose run is long enough here for the time left to show.
    gui.set_tiling_engine(TilingEngine::Gdal2tiles);
    // Every text the progress line comes to show, when it shows it: recorded as the
    // window sets it, however rarely this thread gets its turn on a loaded machine.
    auto* label = w.find<ProgressLabel>("progress_label");
    ASSERT_NE(label, nullptr);
    struct Shown {
        QString text;
        qint64 at_ms;
    };
    std::vector<Shown> shown;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(label, &ProgressLabel::shown,
                     [&](const QString& text) { shown.push_back({text, clock.elapsed()}); });
    QTest::mouseClick(gui.btn_convert, Qt::LeftButton);
    ASSERT_TRUE(wait_for_reset(gui, 300000));

    std::string said;
    for (const Shown& s : shown)
        said += std::to_string(s.at_ms) + " ms: " + s.text.toStdString() + "\n";
    ASSERT_GE(shown.size(), 4u) << said;
    EXPECT_EQ(shown.back().text, QString()) << "idle again: " << said;
    EXPECT_TRUE(label->text().isEmpty()) << said;
    const QRegularExpression form("^(Extraction du raster|Tuiles de base|Tuiles des petits zooms|Écriture du MBTiles) · "
                                  "([0-9]+) %( · reste ≈ .+)?$");
    int previous = 0;
    for (std::size_t i = 0; i + 1 < shown.size(); ++i) {
        const QRegularExpressionMatch match = form.match(shown[i].text);
        ASSERT_TRUE(match.hasMatch()) << said;
        EXPECT_GE(match.captured(2).toInt(), previous) << said;
        previous = match.captured(2).toInt();
    }
    // The time left shows from two seconds of the run on: a run whose reports spread
    // over longer than that has said it by its last one.
    const Shown& last_report = shown[shown.size() - 2];
    if (last_report.at_ms - shown.front().at_ms > 3000) {
        EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                                [](const Shown& s) { return s.text.contains(" · reste ≈ "); }))
            << said;
    }

    ASSERT_EQ(script.boxes.size(), 1u) << messages(gui).join(u'\n').toStdString();
    EXPECT_EQ(script.boxes[0].title, "Terminé");
    const QString output = dir.filePath("carte réelle.mbtiles");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(output.toUtf8(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*), MIN(zoom_level), MAX(zoom_level) FROM tiles", -1, &count, nullptr);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_GT(sqlite3_column_int(count, 0), 0);
    EXPECT_EQ(sqlite3_column_int(count, 1), 12);
    EXPECT_EQ(sqlite3_column_int(count, 2), 14);
    sqlite3_finalize(count);
    sqlite3_close(db);
}


// Return in the source field starts the run; the field then loses the keyboard, and the
// check that leaving it starts runs beside the conversion: its verdict shows, and the
// status line stays the conversion's.
TEST(Conversion, SourceCheckDuringTheRunKeepsTheRunsStatus) {
    WaitingConversion fake;
    WindowFixture w;
    ASSERT_TRUE(w.show_active(940, 800));
    DialogScript script;
    GeoPDFTileConverterGUI& gui = *w.gui;
    gui.set_tiling_engine(TilingEngine::Gdal2tiles); // the fake tools' tiler
    auto* field = w.find<QLineEdit>("entry_input");
    auto* verdict = w.find<QLabel>("validation_label");
    auto* status = w.find<QLabel>("status_label");
    ASSERT_TRUE(field && verdict && status);
    field->setFocus();
    QTest::keyClicks(field, fake.source);
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(fake.started); }, 30000));
    EXPECT_FALSE(field->hasFocus());
    // The check began as the field was left, at the start; now it has said its verdict.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !verdict->text().startsWith("🔍"); }, 30000))
        << verdict->text().toStdString();
    EXPECT_EQ(status->text().toStdString(), "⏳ Traitement en cours...")
        << messages(gui).join(u'\n').toStdString();
    EXPECT_TRUE(w.find<QPushButton>("btn_stop")->isEnabled()) << "still running";

    write_file(fake.go, "");
    ASSERT_TRUE(wait_for_reset(gui));
    EXPECT_EQ(status->text().toStdString(), "Conversion terminée!");
    EXPECT_TRUE(messages(gui).contains("=== CONVERSION RÉUSSIE ===")) << messages(gui).join(u'\n').toStdString();
}

// The tiles the window weighed at the check are the job's when they are of its choices
// (its deepest level, its cut, its page): the job does not draw them again. Weighed for
// another maximum zoom, they are not: the job weighs its own.
TEST(Conversion, TheWindowsWeighedTilesServeTheJob) {
    QTemporaryDir dir;
    const QString pdf = make_geopdf(dir.path(), "carte.pdf", Georef::Projected);
    WindowFixture w;
    w.show(940, 800);
    DialogScript script;
    GeoPDFTileConverterGUI& gui = *w.gui;
    gui.input_path.set(pdf);
    gui.min_zoom.set(12);
    gui.max_zoom.set(14);
    gui.btn_convert->setFocus(); // the source field left now, not by the click
    gui._validate_input();
    ASSERT_TRUE(w.settle_with_weighing());
    ASSERT_TRUE(gui.tile_weights_);
    // A weight no drawing would give, so that the job's line shows whose it is.
    auto estimate_said = [&] {
        const QString log = gui.log_text->toPlainText();
        const qsizetype at = log.lastIndexOf("Estimation : ");
        return at < 0 ? QString() : log.mid(at).section(u'\n', 0, 0);
    };
    for (const int deepest : {14, 13}) {
        SCOPED_TRACE(deepest);
        ASSERT_TRUE(w.settle_with_weighing());
        TileWeights made_up;
        for (int zoom = 8; zoom <= deepest; ++zoom)
            made_up.lossless[zoom] = made_up.compact[zoom] = 7'000'000;
        gui.tile_weights_ = made_up;
        gui.weighed_deepest_ = deepest; // 13: as if weighed before the maximum was moved to 14
        QFile::remove(dir.filePath("carte.mbtiles"));
        QTest::mouseClick(gui.btn_convert, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return gui.conversion_running; }, 30000));
        ASSERT_TRUE(wait_for_reset(gui, 300000));
        ASSERT_EQ(script.boxes.size(), size_t(deepest == 14 ? 1 : 2)) << messages(gui).join(u'\n').toStdString();
        const MapEstimate tiles = estimate_tiles(source_map(pdf).extent, 12, 14, TilingEngine::Gdal);
        const QString size = estimate_summary(with_tile_bytes(tiles, made_up.lossless)).section(QStringLiteral(" · "), 1, 1);
        if (deepest == 14)
            EXPECT_TRUE(estimate_said().contains(" · " + size + " · ")) << estimate_said().toStdString() << " / " << size.toStdString();
        else
            EXPECT_FALSE(estimate_said().contains(" · " + size + " · ")) << estimate_said().toStdString();
    }
}

TEST(Dialogs, RealBoxesAnswerInFrench) {
    QStringList buttons;
    // show_box blocks until the box is answered, so the answer is prepared beforehand: the timer
    // fires inside the box's own event loop, reads the buttons and clicks "No" to let the call
    // return.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        // The ampersands that mark keyboard shortcuts are removed so that only the words are
        // compared.
        for (QAbstractButton* button : box->buttons())
            buttons << button->text().remove(u'&');
        box->button(QMessageBox::No)->click();
    });
    EXPECT_FALSE(dialogs::show_box(nullptr, dialogs::BoxKind::Question, "Terminé", "Ouvrir le dossier?"));
    // The order of the buttons depends on the platform's style, so they are sorted first.
    buttons.sort();
    EXPECT_EQ(buttons, QStringList({"Non", "Oui"}));
}
