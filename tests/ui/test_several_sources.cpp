// Several GeoPDFs at once in the window: chosen, dropped or pasted, each checked and
// listed, then joined into one map or converted one file each into a folder.
#include "conversion/common/file_names.h"
#include "ui/dialog_script.h"
#include "ui/page_canvas.h"
#include "ui/window_helpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTreeView>
#include <gtest/gtest.h>

using namespace window_helpers;

namespace {

QStringList row_texts(const QTreeView* list, int row) {
    QStringList texts;
    for (int column = 0; column < list->model()->columnCount(); ++column)
        texts << list->model()->index(row, column).data().toString();
    return texts;
}

bool save_screenshot(QWidget& window, const QString& name) {
    const QString folder = QStringLiteral(MORVELAN_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    return window.grab().save(QDir(folder).filePath(name));
}

} // namespace

// Four sheets of a series chosen at once with the keyboard alone: each listed with its
// verdict, system, native zoom and frame, the choice shown, the output named for the
// joined map; Return makes that one map. Dropped or pasted, the same list.
TEST(SeveralSources, FourSheetsListedThenJoinedWithTheKeyboard) {
    QTemporaryDir dir;
    const std::vector<JoinedSheet> sheets = make_joined_sheets(dir.path());
    QStringList paths;
    for (const JoinedSheet& sheet : sheets)
        paths << sheet.pdf;
    WindowFixture w;
    ASSERT_TRUE(w.show_active(1366, 768));
    DialogScript script;
    GeoPDFTileConverterGUI& gui = *w.gui;
    gui.max_zoom.set(14);

    script.file_answers = {source_list_text(paths)};
    gui.btn_browse_input->setFocus();
    press(w, Qt::Key_Return);
    ASSERT_EQ(script.files.size(), 1u);
    EXPECT_TRUE(script.files[0].several);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !gui.check_running; }, 60000));
    ASSERT_TRUE(gui.sheets_row->isVisible());
    ASSERT_EQ(gui.sheets_list->model()->rowCount(), 4);
    const QString utm = "WGS 84 / UTM zone 31N", lambert = "RGF93 v1 / Lambert-93";
    for (int row = 0; row < 4; ++row) {
        const QStringList texts = row_texts(gui.sheets_list, row);
        EXPECT_EQ(texts[0], QFileInfo(paths[row]).fileName());
        EXPECT_EQ(texts[1], "✅ GeoPDF valide");
        EXPECT_EQ(texts[2], sheets[size_t(row)].lambert ? lambert : utm);
        EXPECT_GE(texts[3].toInt(), 16) << texts.join('|').toStdString();
        EXPECT_EQ(texts[4], "oui");
    }
    EXPECT_EQ(gui.validation_label->text(), "✅ 4 GeoPDF valides détectés");
    EXPECT_TRUE(gui.join_choice->isChecked());
    EXPECT_EQ(gui.output_path.get(), QDir::toNativeSeparators(QDir(dir.path()).filePath("nord-ouest_assemblage.mbtiles")));
    EXPECT_TRUE(gui.estimate_label->text().contains("4 feuilles assemblées")) << gui.estimate_label->text().toStdString();
    EXPECT_FALSE(gui.page_row->isVisible());
    // Joined sheets are always cut to their frames: the crop box stands aside.
    EXPECT_FALSE(gui.crop_box->isEnabled());
    EXPECT_TRUE(gui.crop_box->toolTip().startsWith("Les feuilles assemblées sont toujours coupées"));
    // Every sheet in sight, no column cut.
    EXPECT_EQ(gui.sheets_list->verticalScrollBar()->maximum(), 0);
    EXPECT_LE(gui.sheets_list->header()->length(), gui.sheets_list->viewport()->width());
    // The thumbnail shows the sheets together, their collars cut away.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !gui.auto_preview_running; }, 60000));
    ASSERT_TRUE(gui.preview_image_ref);
    const QImage thumbnail = gui.preview_image_ref->toImage();
    int collar = 0, map_pixels = 0;
    for (int y = 0; y < thumbnail.height(); ++y) {
        for (int x = 0; x < thumbnail.width(); ++x) {
            const QRgb p = thumbnail.pixel(x, y);
            collar += qRed(p) > 180 && qBlue(p) > 180 && qGreen(p) < 80;
            map_pixels += qBlue(p) < 90 && qRed(p) > 30; // the ramps on blue 60
        }
    }
    EXPECT_EQ(collar, 0);
    EXPECT_GT(map_pixels, thumbnail.width() * thumbnail.height() / 2);
    gui.canvas_wrapper->ensureWidgetVisible(gui.sheets_row);
    QApplication::processEvents();
    EXPECT_TRUE(save_screenshot(w.root, "window-sheets-1366x768.png"));

    // Saved, the joined thumbnail goes beside the first sheet under the map's name, and
    // nothing else is left there.
    const QStringList before = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    gui._generate_preview();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !gui.preview_running; }, 60000));
    QStringList after = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    after.removeOne("nord-ouest_assemblage_preview.png");
    EXPECT_EQ(after, before);
    EXPECT_TRUE(script.boxes.empty());

    // Return anywhere makes the joined map.
    gui.sheets_list->setFocus();
    press(w, Qt::Key_Return);
    ASSERT_TRUE(wait_for_reset(gui, 120000));
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_EQ(script.boxes[0].title.toStdString() + "|" + script.boxes[0].text.section(u'\n', 0, 0).toStdString(),
              "Terminé|Conversion réussie!");
    const QString map = QDir(dir.path()).filePath("nord-ouest_assemblage.mbtiles");
    EXPECT_EQ(sqlite_answer(map, "SELECT value FROM metadata WHERE name = 'name'"), "Morvelan_nord-ouest_assemblage");
    EXPECT_NE(find_line(messages(gui), "^  Sources : nord-ouest.pdf \\+ nord-est.pdf \\+ sud-ouest.pdf \\+ sud-est.pdf$"), -1);

    // A drop of two of them, then a pasted list of three, one a line.
    {
        WindowFixture again;
        DialogScript quiet;
        QMimeData files;
        files.setUrls({QUrl::fromLocalFile(paths[0]), QUrl::fromLocalFile(paths[1])});
        // As a drag from the file manager comes: it enters, then it is dropped.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(again.gui->entry_input, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(again.gui->entry_input, &drop);
        EXPECT_EQ(source_list(again.gui->input_path.get()), paths.mid(0, 2));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !again.gui->check_running; }, 60000));
        EXPECT_EQ(again.gui->sheets_list->model()->rowCount(), 2);

        QApplication::clipboard()->setText(paths.mid(1).join(u'\n') + u'\n');
        again.gui->entry_input->setFocus();
        again.gui->entry_input->selectAll();
        QTest::keySequence(again.gui->entry_input, QKeySequence::Paste);
        EXPECT_EQ(source_list(again.gui->input_path.get()), paths.mid(1));
        again.gui->_validate_input();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !again.gui->check_running; }, 60000));
        EXPECT_EQ(again.gui->sheets_list->model()->rowCount(), 3);
        // Delete takes the chosen sheet off the list.
        again.gui->sheets_list->setCurrentIndex(again.gui->sheets_list->model()->index(0, 0));
        QTest::keyClick(again.gui->sheets_list, Qt::Key_Delete);
        EXPECT_EQ(source_list(again.gui->input_path.get()), paths.mid(2));
    }
}

// One file each into a folder: a broken source among three is told and the others are
// made, each verified; the box sums the batch up.
TEST(SeveralSources, OneFileEachIntoAFolderGoesOnPastABrokenOne) {
    QTemporaryDir dir;
    const std::vector<JoinedSheet> sheets = make_joined_sheets(dir.path());
    const QString broken = QDir(dir.path()).filePath("abîmée.pdf");
    write_file(broken, "%PDF-1.4\nplus rien de lisible\n");
    const QString folder = QDir(dir.path()).filePath("lot");
    QDir().mkpath(folder);
    WindowFixture w;
    ASSERT_TRUE(w.show_active(1366, 768));
    DialogScript script;
    GeoPDFTileConverterGUI& gui = *w.gui;
    gui.max_zoom.set(13);
    gui.input_path.set(source_list_text({sheets[0].pdf, broken, sheets[3].pdf}));
    gui._validate_input();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !gui.check_running; }, 60000));
    EXPECT_EQ(row_texts(gui.sheets_list, 1)[1], "⚠️ PDF illisible");
    EXPECT_TRUE(gui.validation_label->text().startsWith("⚠️ 1 GeoPDF sur 3 ne peut pas être converti : « abîmée.pdf » : "))
        << gui.validation_label->text().toStdString();

    // The choice with the keyboard: the output becomes the sources' folder.
    gui.batch_choice->setFocus();
    press(w, Qt::Key_Space);
    ASSERT_TRUE(gui.batch_choice->isChecked());
    EXPECT_EQ(gui.output_path.get(), QDir::toNativeSeparators(dir.path()));
    EXPECT_EQ(gui.output_caption->text(), "Dossier:");
    EXPECT_TRUE(gui.crop_box->isEnabled()); // each map as the box says
    {
        // The choice is kept for the next launch.
        WindowFixture next({}, WindowFixture::Settings::Kept);
        EXPECT_TRUE(next.gui->batch_choice->isChecked());
    }
    // A folder typed stays a folder.
    gui.entry_output->setText(folder);
    Q_EMIT gui.entry_output->editingFinished();
    EXPECT_EQ(gui.output_path.get(), folder);
    script.file_answers = {folder};
    gui._browse_output();
    ASSERT_EQ(script.files.size(), 1u);
    EXPECT_TRUE(script.files[0].folder_only);
    EXPECT_EQ(gui.output_path.get(), QDir::toNativeSeparators(folder));
    write_file(QDir(folder).filePath("sud-est.mbtiles"), "carte précédente");

    script.box_answers = {true};
    gui._start_conversion_thread();
    ASSERT_TRUE(wait_for_reset(gui, 120000));
    ASSERT_EQ(script.boxes.size(), 2u);
    EXPECT_EQ(script.boxes[0].text, "Le fichier « sud-est.mbtiles » existe déjà dans le dossier. Le remplacer ?");
    const QString summary = script.boxes[1].text;
    EXPECT_TRUE(summary.startsWith("Lot terminé : 2 cartes faites sur 3 (1 refusée)\n\n")) << summary.toStdString();
    EXPECT_TRUE(summary.contains("  ❌ abîmée.pdf : ")) << summary.toStdString();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name), QStringList({"nord-ouest.mbtiles", "sud-est.mbtiles"}));
    for (const char* made : {"nord-ouest.mbtiles", "sud-est.mbtiles"})
        EXPECT_EQ(sqlite_answer(QDir(folder).filePath(made), "PRAGMA integrity_check"), "ok") << made;
    const QStringList lines = messages(gui);
    EXPECT_NE(find_line(lines, "^=== Carte 2 / 3 : abîmée.pdf ===$"), -1) << lines.join('\n').toStdString();
    EXPECT_NE(find_line(lines, "^=== LOT TERMINÉ : 2 cartes faites sur 3 \\(1 refusée\\) ===$"), -1);
    EXPECT_TRUE(gui.status_var.get().startsWith("Lot terminé : 2 cartes faites sur 3"));
}
