// Bad inputs in the window: each ends in a box with a French message and what to do.
#include "support/test_support.h"
#include "ui/dialog_script.h"
#include "ui/thread_spin_box.h"
#include "ui/window_fixture.h"

#include <QDir>
#include <QTest>
#include <map>
#include <sys/mount.h>
#include <unistd.h>
#include <gtest/gtest.h>

using namespace morvelan;
using namespace morvelan::fixtures;

namespace {

// Starts a conversion and returns the title and text of the last of the boxes it shows
// (one unless told), and the details under it.
QString box_after_conversion(WindowFixture& w, DialogScript& script, size_t boxes = 1) {
    w.gui->_start_conversion_thread();
    // A source not yet checked is checked first; the conversion starts when that ends.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.gui->check_running && !w.gui->conversion_running; }, 120000));
    EXPECT_EQ(script.boxes.size(), boxes);
    if (script.boxes.empty())
        return {};
    const dialogs::BoxRequest& box = script.boxes.back();
    return box.title + u'|' + box.text + (box.details.isEmpty() ? QString() : "\n\n" + box.details);
}

} // namespace

TEST(BadInputs, WindowSaysWhatWentWrongAndWhatToDo) {
    QTemporaryDir dir;
    // The window checks the source before it starts, so these never reach the job.
    const QString not_pdf = "Ce fichier n'est pas un PDF lisible : « %1 » est vide, endommagé ou d'un autre format.";
    const QString open_it = "Ouvrez-le dans un lecteur de PDF ; s'il ne s'ouvre pas, demandez une nouvelle copie";
    const std::map<QString, std::pair<QString, QString>> refusals = {
        {"empty file", {not_pdf.arg("vide.pdf"), open_it}},
        {"not a PDF", {not_pdf.arg("texte.pdf"), open_it}},
        {"folder as source", {not_pdf.arg("dossier.pdf"), open_it}},
        {"corrupt PDF",
         {"PDF illisible : il est sans doute endommagé, GDAL ne peut pas l'ouvrir.",
          "Vérifiez que le PDF s'ouvre dans un lecteur de PDF"}},
        {"PDF without georeferencing",
         {"PDF sans géoréférencement : les tuiles ne peuvent pas être placées sur la carte.",
          "Utilisez un GeoPDF géoréférencé"}},
    };
    for (const BadInput& input : bad_sources(dir.path())) {
        // The window gives a typed output ".mbtiles", so it cannot name the PDF itself.
        if (input.output == input.source)
            continue;
        SCOPED_TRACE(input.name.toStdString());
        ASSERT_TRUE(refusals.count(input.name));
        const auto& [message, advice] = refusals.at(input.name);
        WindowFixture w;
        DialogScript script;
        w.gui->input_path.set(input.source);
        w.gui->output_path.set(input.output);
        w.gui->max_zoom.set(14);
        const QString box = box_after_conversion(w, script);
        EXPECT_TRUE(box.startsWith("Erreur|La conversion ne peut pas commencer :\n\n" + message)) << box.toStdString();
        EXPECT_TRUE(box.contains("\n\nQue faire : " + advice)) << box.toStdString();
        // GDAL's English is kept under the details only.
        if (input.name == "corrupt PDF") {
            EXPECT_FALSE(box.section("\n\n", 1, 2).contains("ERROR")) << box.toStdString();
            EXPECT_TRUE(box.contains("\n\ngdalinfo échoué: ERROR 1: ")) << box.toStdString();
        }
        EXPECT_FALSE(QFile::exists(input.output));
    }

    // The source's absence is caught before anything starts.
    WindowFixture w;
    DialogScript script;
    w.gui->input_path.set(dir.filePath("absente.pdf"));
    w.gui->_start_conversion_thread();
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_EQ(script.boxes[0].text, "Fichier source introuvable.");
}

TEST(BadInputs, WindowOutputFolderWithoutWritePermissionAndThreadCount) {
    QTemporaryDir dir;
    const QString source = make_geopdf(dir.path(), "carte.pdf", Georef::Geographic);
    const QString locked = dir.filePath("verrouillé");
    {
        ReadOnlyFolder read_only(locked);
        if (read_only.active()) {
            WindowFixture w;
            DialogScript script;
            w.gui->input_path.set(source);
            w.gui->output_path.set(QDir(locked).filePath("carte.mbtiles"));
            w.gui->max_zoom.set(14);
            // As root the folder is a tiny read-only file system: its space is asked about
            // first, and the pilot goes on.
            script.box_answers = {true};
            const QString box = box_after_conversion(w, script, ::geteuid() == 0 ? 2 : 1);
            EXPECT_TRUE(box.startsWith("Erreur|La conversion a échoué:\n\nImpossible d'écrire dans le dossier"))
                << box.toStdString();
            EXPECT_TRUE(box.contains("\n\nQue faire : Choisissez un dossier de sortie")) << box.toStdString();
        }
    }
    WindowFixture w;
    DialogScript script;
    w.gui->input_path.set(source);
    w.gui->spin_threads->set_text("quatre");
    const QString box = box_after_conversion(w, script);
    EXPECT_TRUE(box.startsWith("Attention|Threads : « quatre » n'est pas un nombre de threads. Saisissez un nombre "
                               "entier de 1 à "))
        << box.toStdString();
}

TEST(BadInputs, WindowNamesWithAwkwardCharacters) {
    QTemporaryDir dir;
    const QString name = "-carte l'été \"100%\" ñ";
    const QString source = make_geopdf(dir.path(), name + ".pdf", Georef::Geographic);
    WindowFixture w;
    DialogScript script;
    w.gui->input_path.set(source);
    w.gui->max_zoom.set(14);
    // No answer is scripted, so the closing question gets "no" and no folder is opened.
    const QString box = box_after_conversion(w, script);
    EXPECT_TRUE(box.startsWith("Terminé|Conversion réussie!")) << box.toStdString();
    EXPECT_TRUE(QFile::exists(dir.filePath(name + ".mbtiles")));
}

// A source the check found unusable is refused before the replace question: no "Oui"
// is asked for a conversion that cannot start. Pressed during the check, CONVERTIR
// waits for its verdict.
TEST(BadInputs, TheSourceIsJudgedBeforeTheReplaceQuestion) {
    QTemporaryDir dir;
    const QString flat = make_geopdf(dir.path(), "plan.pdf", Georef::None);
    const QString output = dir.filePath("plan.mbtiles");
    write_file(output, "carte précédente");
    for (const bool during_the_check : {false, true}) {
        WindowFixture w;
        DialogScript script;
        script.box_answers = {true, true};
        w.gui->input_path.set(flat);
        w.gui->output_path.set(output);
        w.gui->_validate_input();
        if (during_the_check) {
            ASSERT_TRUE(w.gui->check_running);
            w.gui->_start_conversion_thread();
            EXPECT_TRUE(script.boxes.empty());
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.gui->check_running; }, 30000));
        if (!during_the_check)
            w.gui->_start_conversion_thread();
        ASSERT_EQ(script.boxes.size(), 1u) << during_the_check;
        EXPECT_EQ(script.boxes[0].kind, dialogs::BoxKind::Error);
        EXPECT_TRUE(script.boxes[0].text.startsWith("La conversion ne peut pas commencer :\n\nPDF sans géoréférencement"))
            << script.boxes[0].text.toStdString();
        EXPECT_TRUE(script.boxes[0].text.contains("Que faire : Utilisez un GeoPDF géoréférencé"));
        EXPECT_FALSE(w.gui->conversion_running);
        EXPECT_EQ(read_file(output), QByteArray("carte précédente"));
    }
}

// An output disk too small for the estimated map: the window asks before anything
// starts, and "Non" leaves everything as it was.
TEST(BadInputs, TooSmallADiskIsAskedAbout) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    QTemporaryDir dir;
    const QString source = make_geopdf(dir.path(), "carte.pdf", Georef::Geographic);
    const QString small = dir.filePath("petit disque");
    QDir().mkpath(small);
    ASSERT_EQ(::mount("tmpfs", small.toUtf8(), "tmpfs", 0, "size=64k"), 0);
    {
        WindowFixture w;
        DialogScript script;
        w.gui->input_path.set(source);
        w.gui->output_path.set(QDir(small).filePath("carte.mbtiles"));
        w.gui->_validate_input();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.gui->check_running; }, 30000));
        w.gui->_start_conversion_thread();
        EXPECT_EQ(script.boxes.size(), 1u);
        if (!script.boxes.empty()) {
            EXPECT_EQ(script.boxes[0].kind, dialogs::BoxKind::Confirm);
            EXPECT_TRUE(script.boxes[0].text.startsWith("Espace disque insuffisant : il faut ≈ "))
                << script.boxes[0].text.toStdString();
            EXPECT_TRUE(script.boxes[0].text.endsWith("Convertir quand même ?"));
        }
        EXPECT_FALSE(w.gui->conversion_running);
    }
    const QStringList left = QDir(small).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    ::umount(small.toUtf8());
    EXPECT_EQ(left, QStringList());
}
