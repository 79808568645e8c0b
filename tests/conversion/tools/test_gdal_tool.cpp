/*
 * Runs short shell scripts in place of GDAL's tools and checks what run_gdal_tool and
 * run_gdal_tools_at_once give back. A script's own failure comes back as an exit status in the
 * result, while a tool that cannot start or overruns its time ends in an exception. Where a
 * timeout is tested, a script leaves its background worker's process number in a file, and the
 * test follows that worker through /proc until it has ended, so these tests need Linux.
 */
#include "conversion/common/failures.h"
#include "conversion/tools/gdal_tool.h"
#include "support/test_support.h"

#include <QFile>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

using namespace morvelan;
using namespace std::chrono_literals;

namespace {

ToolRun fake_run(const QString& program, QStringList args = {}) {
    ToolRun run;
    run.program = program;
    run.arguments = std::move(args);
    return run;
}

// Whether the process has ended, waiting half a minute at most on a loaded machine.
// Killed with its group and orphaned, it may linger as a zombie until something reaps
// it, which counts as ended.
bool ended(pid_t pid) {
    const QString stat_file = QString("/proc/%1/stat").arg(pid);
    for (int i = 0; i < 1500; ++i) {
        const QByteArray stat = fixtures::read_file(stat_file);
        // The state letter follows the command name, which stands in parentheses and may itself
        // hold spaces or a parenthesis, hence the search from the end: in "812 (sleep) Z 1" the
        // letter two places after the last ")" is Z. An empty read means the entry is gone from
        // /proc.
        if (stat.isEmpty() || stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z")
            return true;
        QThread::msleep(20);
    }
    return false;
}

} // namespace

TEST(GdalTool, KeepsStreamsApartWithExitStatusAndArgumentsAsGiven) {
    fixtures::FakeTools tools;
    const QString tool = tools.add(
        "tool", R"(printf 'out:%s|' "$@"; printf 'err line\r\nsecond\r' >&2; exit 3)");
    // The shell's printf repeats its format for each argument, so an argument split at its space
    // or expanded like $HOME would show in the output.
    const ToolResult result =
        run_gdal_tool(fake_run(tool, {"a b", "it's", "$HOME", "-co.pdf", "é"}));
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_EQ(result.stdout_text, QStringLiteral("out:a b|out:it's|out:$HOME|out:-co.pdf|out:é|"));
    EXPECT_EQ(result.stderr_text, QStringLiteral("err line\nsecond\n"));
}

TEST(GdalTool, ReplacesBytesThatDoNotDecode) {
    fixtures::FakeTools tools;
    const QString tool = tools.add("tool", R"(printf 'a\377\376b')");
    const ToolResult result = run_gdal_tool(fake_run(tool));
    EXPECT_TRUE(result.stdout_text.startsWith(u'a'));
    EXPECT_TRUE(result.stdout_text.endsWith(u'b'));
    EXPECT_TRUE(result.stdout_text.contains(QChar(0xFFFD)));
}

// GDAL's tools write UTF-8 whatever the system's code page: "é" is the two bytes C3 A9,
// never "Ã©" as a Windows-1252 reading would make it.
TEST(GdalTool, OutputIsReadAsUtf8WhateverTheSystem) {
    const std::pair<QByteArray, QString> cases[] = {
        {"Carte d'\xc3\xa9t\xc3\xa9.pdf\r\n", QStringLiteral("Carte d'été.pdf\n")},
        {"ERROR 4: \xc2\xab r\xc3\xa9sum\xc3\xa9 \xc2\xbb\r", QStringLiteral("ERROR 4: « résumé »\n")},
        {"\xe2\x9c\x85 ok", QStringLiteral("✅ ok")},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(decode_tool_output(bytes), text) << bytes.toStdString();

    // Live pieces cut between the two bytes of an "é" still read as one letter.
    fixtures::FakeTools tools;
    // The octal escapes \303 and \251 are the bytes C3 and A9; the pause between them lets the
    // first reach the reader alone.
    const QString tool = tools.add("tool", R"(printf 'r\303'; sleep 0.3; printf '\251sum\303\251')");
    ToolRun run = fake_run(tool);
    QString live;
    run.on_output = [&](const QString& piece) { live += piece; };
    EXPECT_EQ(run_gdal_tool(run).stdout_text, QStringLiteral("résumé"));
    EXPECT_EQ(live, QStringLiteral("résumé"));
}

TEST(GdalTool, NullStandardInputEndsAReadingTool) {
    fixtures::FakeTools tools;
    const QString tool = tools.add("tool", "cat; echo done");
    ToolRun run = fake_run(tool);
    // cat returns only at the end of its input, which the null device gives at once; an input left
    // open would hold the script before its echo.
    run.stdin_from_null = true;
    EXPECT_EQ(run_gdal_tool(run).stdout_text, QStringLiteral("done\n"));
}

TEST(GdalTool, MissingToolFailsWithTheSystemsReason) {
    try {
        run_gdal_tool(fake_run("/nonexistent/gdalinfo"));
        FAIL() << "expected ToolStartError";
    } catch (const ToolStartError& e) {
        EXPECT_TRUE(e.message().contains("/nonexistent/gdalinfo")) << e.what();
        EXPECT_TRUE(e.message().contains("No such file")) << e.what();
    }
}

TEST(GdalTool, OverrunningToolIsEndedWithTheWorkersItStarted) {
    fixtures::FakeTools tools;
    const QString pid_file = tools.path() + "/worker.pid";
    const QString tool =
        tools.add("tool", QString("sleep 60 & echo $! > '%1'; wait").arg(pid_file));
    ToolRun run = fake_run(tool);
    run.timeout = 500ms;
    EXPECT_THROW(run_gdal_tool(run), TimeoutError);
    // A missing file gives 0, which the next check stops: /proc/0 does not exist, so ended(0)
    // would answer true without any worker having been looked at.
    const pid_t worker = QFile(pid_file).exists()
                             ? fixtures::read_file(pid_file).trimmed().toInt()
                             : 0;
    ASSERT_GT(worker, 0);
    EXPECT_TRUE(ended(worker));
}

TEST(GdalTool, ToolsAtOnceRunSideBySideAndATimeoutEndsThemAll) {
    fixtures::FakeTools tools;
    // The first ends only once the second has run: they run side by side, each with its input.
    const QString mark = tools.path() + "/second.ran";
    const QString first = tools.add(
        "first", QString(R"(read line; while [ ! -f '%1' ]; do sleep 0.01; done; printf 'first:%s' "$line")").arg(mark));
    const QString second = tools.add("second", QString(R"(read line; touch '%1'; printf 'second:%s' "$line"; exit 4)").arg(mark));
    std::vector<ToolRun> runs{fake_run(first), fake_run(second)};
    runs[0].stdin_bytes = "un\n";
    runs[1].stdin_bytes = "deux\n";
    // Run one after the other, the first would wait for a mark that never comes; the timeout turns
    // that into a failure instead of a hang.
    for (ToolRun& run : runs)
        run.timeout = 60s;
    const std::vector<ToolResult> results = run_gdal_tools_at_once(runs);
    // Results stand in the order of the runs, not of their ending: the second finishes first yet
    // is read at index 1.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].stdout_text, QStringLiteral("first:un"));
    EXPECT_EQ(results[0].exit_status, 0);
    EXPECT_EQ(results[1].stdout_text, QStringLiteral("second:deux"));
    EXPECT_EQ(results[1].exit_status, 4);

    // One overruns: the other, still running, is ended too, with what it started.
    const QString pid_file = tools.path() + "/worker.pid";
    const QString late = tools.add("late", QString("while [ ! -s '%1' ]; do sleep 0.01; done; sleep 60").arg(pid_file));
    const QString slow = tools.add("slow", QString("sleep 60 & echo $! > '%1'; wait").arg(pid_file));
    std::vector<ToolRun> hanging{fake_run(late), fake_run(slow)};
    // Only the first run is given a timeout here, but the worker checked below belongs to the
    // second, so its end shows that one overrun stops the whole set.
    hanging[0].timeout = 1s;
    EXPECT_THROW(run_gdal_tools_at_once(hanging), TimeoutError);
    ASSERT_TRUE(QFile(pid_file).exists());
    EXPECT_TRUE(ended(fixtures::read_file(pid_file).trimmed().toInt()));
}

TEST(GdalTool, EnvironmentIsHandedToTheTool) {
    fixtures::FakeTools tools;
    const QString tool = tools.add("tool", R"(printf '%s' "$GDAL_DATA")");
    ToolRun run = fake_run(tool);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("GDAL_DATA", "/opt/gdal data");
    run.environment = env;
    EXPECT_EQ(run_gdal_tool(run).stdout_text, QStringLiteral("/opt/gdal data"));
}
