// Bad inputs in the window: each ends in a box with a French message and what to do.
#include "support/test_support.h"
#include "ui/dialog_script.h"
#include "ui/thread_spin_box.h"
#include "ui/window_fixture.h"

#include <QDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace morvelan;
using namespace morvelan::fixtures;

namespace {

// Starts a conversion and returns the title and text of the one box it ends with, and
// the details under it.
QString box_after_conversion(WindowFixture& w, DialogScript& script) {
    // Starts the run by a direct call and keeps the event loop turning until the window says it is
    // over. The script must be fresh, since exactly one box is expected. With no box at all it
    // returns an empty string, so the callers' startsWith checks fail instead of reading past the
    // end.
    w.gui->_start_conversion_thread();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.gui->conversion_running; }, 120000));
    EXPECT_EQ(script.boxes.size(), 1u);
    if (script.boxes.empty())
        return {};
    const dialogs::BoxRequest& box = script.boxes.back();
    // Title and text are joined by a bar so that one prefix such as "Erreur|La conversion a
    // échoué" checks both.
    return box.title + u'|' + box.text + (box.details.isEmpty() ? QString() : "\n\n" + box.details);
}

} // namespace

TEST(BadInputs, WindowSaysWhatWentWrongAndWhatToDo) {
    QTemporaryDir dir;
    for (const BadInput& input : bad_sources(dir.path())) {
        // The window gives a typed output ".mbtiles", so it cannot name the PDF itself.
        if (input.output == input.source)
            continue;
        // A new window and a new script for each source keep the count of boxes at one per run.
        WindowFixture w;
        DialogScript script;
        w.gui->input_path.set(input.source);
        w.gui->output_path.set(input.output);
        w.gui->max_zoom.set(14);
        const QString box = box_after_conversion(w, script);
        EXPECT_TRUE(box.startsWith("Erreur|La conversion a échoué:\n\n" + input.message)) << box.toStdString();
        EXPECT_TRUE(box.contains("\n\nQue faire : " + input.advice)) << box.toStdString();
    }

    // The source's absence is caught before anything starts.
    WindowFixture w;
    DialogScript script;
    w.gui->input_path.set(dir.filePath("absente.pdf"));
    w.gui->_start_conversion_thread();
    // No waiting here: the box must already have been recorded when the call returns.
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_EQ(script.boxes[0].text, "Fichier source introuvable.");
}

TEST(BadInputs, WindowOutputFolderWithoutWritePermissionAndThreadCount) {
    QTemporaryDir dir;
    const QString source = make_geopdf(dir.path(), "carte.pdf", Georef::Geographic);
    const QString locked = dir.filePath("verrouillé");
    {
        // The inner block ends the write lock before the temporary folder is removed and before
        // the thread check below.
        ReadOnlyFolder read_only(locked);
        // Where neither the mount nor the permissions took effect, only this half is skipped.
        if (read_only.active()) {
            WindowFixture w;
            DialogScript script;
            w.gui->input_path.set(source);
            w.gui->output_path.set(QDir(locked).filePath("carte.mbtiles"));
            w.gui->max_zoom.set(14);
            const QString box = box_after_conversion(w, script);
            EXPECT_TRUE(box.startsWith("Erreur|La conversion a échoué:\n\nImpossible d'écrire dans le dossier"))
                << box.toStdString();
            EXPECT_TRUE(box.contains("\n\nQue faire : Choisissez un dossier de sortie")) << box.toStdString();
        }
    }
    WindowFixture w;
    DialogScript script;
    w.gui->input_path.set(source);
    // The text is set directly, because the field does not accept letters typed on the keyboard.
    w.gui->spin_threads->set_text("quatre");
    const QString box = box_after_conversion(w, script);
    // The prefix stops before the upper bound, which depends on the machine's processors.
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
