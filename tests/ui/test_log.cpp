/*
 * Drives the window's log and its busy state through a WindowFixture and reads the outcome back
 * from the widgets. Lines reach log_text directly through _log, or from another thread through
 * _log_thread_safe, which queues them until the GUI thread's event loop turns; the tests therefore
 * wait for the posted lines before reading them. Entering and leaving _set_busy_state writes start
 * and end lines to the same log, which is how the busy test counts its calls. Every check on
 * entries coming back needs an enter followed by a leave, since the leave decides which fields are
 * enabled.
 */
#include "support/test_support.h"
#include "ui/bouncing_progress_bar.h"
#include "ui/window_fixture.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <gtest/gtest.h>
#include <thread>

using namespace morvelan;

namespace {

// The log's lines, each without its line feed.
QStringList log_lines(const GeoPDFTileConverterGUI& gui) {
    QStringList lines = gui.log_text->toPlainText().split(u'\n');
    // A text ending in a line feed splits into one extra empty piece. Dropping it makes the size
    // the number of lines, and 0 for an empty log.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Matches a whole log text "{prefix} HH:MM:SS {message}\n".
void expect_line(const QString& text, const QString& prefix, const QString& message) {
    static const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"));
    ASSERT_TRUE(text.startsWith(prefix + u' ')) << text.toStdString();
    // The time is the 8 characters after the prefix and its space, so the message's own space sits
    // at prefix.size() + 9. For "[i] 10:20:30 x" the prefix has 3 characters, the time starts at 4
    // and the space is at 12.
    EXPECT_TRUE(time.match(text.mid(prefix.size() + 1, 8)).hasMatch()) << text.toStdString();
    EXPECT_EQ(text.mid(prefix.size() + 9), u' ' + message + u'\n') << text.toStdString();
}

} // namespace

TEST(Log, LineForEachLevelAndMessage) {
    // DEBUG and the empty level have no prefix, but their lines still start with the space that
    // would follow one.
    const std::pair<const char*, const char*> levels[] = {
        {"INFO", "[i]"}, {"SUCCESS", "[✓]"}, {"WARNING", "[!]"}, {"ERROR", "[×]"},
        {"STEP", "►"},   {"DEBUG", ""},      {"", ""},
    };
    for (const auto& [level, prefix] : levels) {
        // A fresh window for each level, because expect_line compares the whole log text and not
        // just its last line.
        WindowFixture w;
        w.gui->_log(QStringLiteral("Étape « test » ✅"), QString::fromUtf8(level));
        expect_line(w.gui->log_text->toPlainText(), QString::fromUtf8(prefix), QStringLiteral("Étape « test » ✅"));
    }

    WindowFixture w;
    w.gui->_log(QString());
    expect_line(w.gui->log_text->toPlainText(), QStringLiteral("[i]"), QString());
    w.gui->_clear_logs();
    // A message with line feeds is one entry: one prefix and one time for three lines, with the
    // third line's indent kept.
    w.gui->_log(QStringLiteral("première\nseconde\n  troisième"), LogLevel::ERROR);
    expect_line(w.gui->log_text->toPlainText(), QStringLiteral("[×]"), QStringLiteral("première\nseconde\n  troisième"));
    EXPECT_EQ(log_lines(*w.gui).size(), 3);
}

TEST(Log, WritesAtTheEndWhateverTheUserDidAndClearsEverything) {
    WindowFixture w;
    w.show(940, 800);
    GeoPDFTileConverterGUI& gui = *w.gui;
    for (int i = 0; i < 40; ++i)
        gui._log(QStringLiteral("ligne %1").arg(i));
    // The user types, then selects an early line and scrolls back to the top.
    QTextCursor typing = gui.log_text->textCursor();
    typing.movePosition(QTextCursor::End);
    // The typed text has no line feed, so the next entry must start right after it on the same
    // line; the startsWith check below relies on this.
    typing.insertText(QStringLiteral("note du pilote"));
    QTextCursor selection(gui.log_text->document());
    selection.setPosition(4);
    selection.setPosition(9, QTextCursor::KeepAnchor);
    // The selection covers characters 4 to 9 of the first line. Writing through the widget's own
    // text cursor would move or replace it, so the log has to append without touching that cursor.
    gui.log_text->setTextCursor(selection);
    gui.log_text->verticalScrollBar()->setValue(0);
    const QString before = gui.log_text->toPlainText();

    gui._log(QStringLiteral("après"), LogLevel::SUCCESS);
    const QString after = gui.log_text->toPlainText();
    ASSERT_TRUE(after.startsWith(before + QStringLiteral("[✓] "))) << after.right(80).toStdString();
    EXPECT_TRUE(after.endsWith(QStringLiteral(" après\n")));
    EXPECT_EQ(gui.log_text->textCursor().selectionStart(), 4);
    EXPECT_EQ(gui.log_text->textCursor().selectionEnd(), 9);
    QScrollBar* bar = gui.log_text->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    gui.status_var.set(QStringLiteral("Prêt"));
    gui._clear_logs();
    EXPECT_EQ(gui.log_text->toPlainText(), QString());
    EXPECT_EQ(gui.status_var.get(), QStringLiteral("Prêt"));
}

TEST(Log, PostedLinesArriveInOrderAlsoUnderAModalBox) {
    WindowFixture w;
    w.show(940, 800);
    GeoPDFTileConverterGUI& gui = *w.gui;
    constexpr int COUNT = 300;
    auto post_lines = [&gui] {
        for (int i = 0; i < COUNT; ++i)
            gui._log_thread_safe(QStringLiteral("ligne %1").arg(i), i % 2 ? LogLevel::WARNING : LogLevel::INFO);
    };

    // Posting returns at once; nothing is written until the GUI thread runs the actions.
    std::thread(post_lines).join();
    // The worker has ended, so all 300 lines are posted, yet this thread has not turned its event
    // loop and the log must still be empty.
    EXPECT_EQ(gui.log_text->toPlainText(), QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return log_lines(gui).size() == COUNT; }, 10000));
    for (int i = 0; i < COUNT; ++i)
        EXPECT_TRUE(log_lines(gui)[i].endsWith(QStringLiteral(" ligne %1").arg(i))) << i;
    EXPECT_TRUE(log_lines(gui)[1].startsWith(QStringLiteral("[!] ")));

    gui._clear_logs();
    QMessageBox box(QMessageBox::Information, QStringLiteral("Info"), QStringLiteral("Boîte ouverte"),
                    QMessageBox::Ok, &w.root);
    int seen_while_open = -1;
    std::thread worker;
    // A zero timer fires once exec() turns its loop, so the worker starts posting when the box is
    // already open.
    QTimer::singleShot(0, &box, [&] { worker = std::thread(post_lines); });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &box, [&] {
        if (log_lines(gui).size() == COUNT) {
            // Stays at -1 if the box is closed by the ten-second timer instead, which tells lines
            // written under the box from lines written after it.
            seen_while_open = COUNT;
            box.done(QMessageBox::Ok);
        }
    });
    poll.start(5);
    // Ends exec() if the lines do not arrive, so a failure is reported instead of hanging the run.
    QTimer::singleShot(10000, &box, [&] { box.done(QMessageBox::Ok); });
    box.exec();
    // The join comes before the end of the test because the thread uses gui, and destroying a
    // std::thread that is still joinable terminates the program.
    worker.join();
    EXPECT_EQ(seen_while_open, COUNT);
}

TEST(Log, PostedLinesAfterTheWindowIsGoneAreDropped) {
    auto w = std::make_unique<WindowFixture>();
    w->gui->_log_thread_safe(QStringLiteral("trop tard"));
    // No event loop has turned since the posting, so the line is still waiting when the controller
    // goes. The rest of the fixture lives on.
    w->gui.reset();
    QApplication::processEvents(); // would run the line on a dead controller
    SUCCEED();
}

TEST(BusyState, EnteringTwiceAndLeavingOnce) {
    WindowFixture w;
    w.show(940, 800);
    GeoPDFTileConverterGUI& gui = *w.gui;

    gui._set_busy_state(true);
    EXPECT_EQ(w.root.cursor().shape(), Qt::WaitCursor);
    EXPECT_EQ(gui.status_var.get(), QStringLiteral("⏳ Traitement en cours..."));
    EXPECT_FALSE(gui.btn_convert->isEnabled());
    EXPECT_EQ(gui.btn_convert->text(), QStringLiteral("⏸️ EN COURS..."));
    EXPECT_TRUE(gui.btn_stop->isEnabled());
    EXPECT_FALSE(gui.entry_input->isEnabled());
    EXPECT_FALSE(gui.entry_output->isEnabled());
    EXPECT_TRUE(gui.progress_bar->running());
    EXPECT_EQ(gui.progress_bar->interval(), 10);
    ASSERT_TRUE(gui._busy_overlay);
    EXPECT_EQ(gui._busy_overlay->text(), QStringLiteral("⏳ Travail en cours..."));
    // Kept to check that a second enter reuses this label and that the leave hides it without
    // deleting it.
    QLabel* overlay = gui._busy_overlay;
    // Beneath the form, which covers the window: the log stays readable.
    EXPECT_LT(w.root.children().indexOf(overlay), w.root.children().indexOf(w.root.centralWidget()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return gui.progress_bar->position() > 0; }, 2000));

    // Busy calls are not counted: the second enter logs another start line, but a single leave
    // ends the state. That makes three lines in all.
    gui._set_busy_state(true);
    EXPECT_EQ(gui._busy_overlay, overlay);
    // A status set while busy must survive the leave, which may not put its own text over it.
    gui.status_var.set(QStringLiteral("Conversion terminée!"));
    gui._set_busy_state(false);

    const QStringList lines = log_lines(gui);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("► ")) && lines[0].endsWith(QStringLiteral(" --- DÉBUT TRAITEMENT ---")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" --- DÉBUT TRAITEMENT ---")));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("► ")) && lines[2].endsWith(QStringLiteral(" --- FIN TRAITEMENT ---")));
    EXPECT_EQ(w.root.cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(gui.status_var.get(), QStringLiteral("Conversion terminée!"));
    EXPECT_TRUE(gui.btn_convert->isEnabled());
    EXPECT_EQ(gui.btn_convert->text(), QStringLiteral("▶️ CONVERTIR"));
    EXPECT_FALSE(gui.btn_stop->isEnabled());
    EXPECT_EQ(gui.btn_stop->text(), QStringLiteral("⏹️ ARRÊTER"));
    EXPECT_TRUE(gui.entry_input->isEnabled());
    EXPECT_TRUE(gui.entry_output->isEnabled());
    EXPECT_FALSE(gui.progress_bar->running());
    EXPECT_EQ(gui.progress_bar->position(), 0);
    EXPECT_TRUE(overlay->isHidden());
}

TEST(BusyState, WhichEntriesComeBack) {
    QTemporaryDir dir;
    const QString existing = dir.filePath("carte.pdf");
    fixtures::write_file(existing, "%PDF");
    const QString deleted = dir.filePath("effacée.pdf");
    const QString missing_output = dir.filePath("absent/sortie.mbtiles");
    // A null character cannot be part of a file name, so this text names nothing that exists.
    const QString invalid = QStringLiteral("carte") + QChar(u'\0') + QStringLiteral(".pdf");

    struct Case {
        const char* name;
        QString input, output;
        bool input_enabled, output_enabled;
    };
    // The source field comes back when its path exists, and an empty text counts as the working
    // folder. The output field comes back in every case here, as an output need not exist before a
    // conversion.
    const Case cases[] = {
        {"empty fields name the working folder", {}, {}, true, true},
        {"existing source and output", existing, existing, true, true},
        {"source deleted while busy", deleted, {}, false, true},
        {"output that does not exist yet", existing, missing_output, true, true},
        {"texts that are not valid names", invalid, invalid, false, true},
    };
    for (const Case& c : cases) {
        WindowFixture w;
        // Written again in each round because the removal below runs for every case, not just the
        // one that names this file.
        fixtures::write_file(deleted, "%PDF");
        w.gui->input_path.set(c.input);
        w.gui->output_path.set(c.output);
        w.gui->_set_busy_state(true);
        QFile::remove(deleted);
        w.gui->_set_busy_state(false);
        EXPECT_EQ(w.gui->entry_input->isEnabled(), c.input_enabled) << c.name;
        EXPECT_EQ(w.gui->entry_output->isEnabled(), c.output_enabled) << c.name;
    }

    // A source field left disabled comes back at the next leave once its path exists.
    WindowFixture w;
    // The last round of the loop removed this file, so the first leave finds no source.
    w.gui->input_path.set(deleted);
    w.gui->_set_busy_state(true);
    w.gui->_set_busy_state(false);
    EXPECT_FALSE(w.gui->entry_input->isEnabled());
    fixtures::write_file(deleted, "%PDF");
    w.gui->_set_busy_state(true);
    w.gui->_set_busy_state(false);
    EXPECT_TRUE(w.gui->entry_input->isEnabled());
}
