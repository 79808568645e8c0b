// The program as a user starts it: the GDAL check before any window.
#include "support/test_support.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

const QString program = QStringLiteral(MORVELAN_BINARY_DIR "/morvelan");

} // namespace

TEST(Startup, WithoutGdalTranslateItSaysSoAndEndsWithStatusOne) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", "/nonexistent");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.start(program, {});
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_EQ(process.readAllStandardOutput(), QByteArray("❌ GDAL non détecté!\n"));
}

TEST(Startup, OnlyGdalTranslateIsLookedForAndTheWindowOpens) {
    // A search path that holds gdal_translate and nothing else of GDAL.
    morvelan::fixtures::FakeTools tools;
    tools.add("gdal_translate", "exit 0");
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", tools.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.start(program, {});
    ASSERT_TRUE(process.waitForStarted());
    // The window's event loop runs until the window is closed: the program is still up.
    EXPECT_FALSE(process.waitForFinished(1500)) << process.readAllStandardOutput().toStdString();
    EXPECT_EQ(process.state(), QProcess::Running);
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
    process.kill();
    process.waitForFinished();
}

// ./run.sh on a built tree: the program's own output first, no build chatter.
TEST(Startup, RunScriptIsQuietWhenNothingIsToBuild) {
    const QString root = QStringLiteral(MORVELAN_SOURCE_DIR);
    QProcess dry;
    dry.start("ninja", {"-C", root + "/build", "-n"});
    if (!dry.waitForFinished(60000) || dry.exitCode() != 0 ||
        !QString::fromUtf8(dry.readAll()).contains("ninja: no work to do"))
        GTEST_SKIP() << "the source tree's build/ is not built and up to date";
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(root + "/run.sh", {"convert", "--version"});
    ASSERT_TRUE(run.waitForFinished(120000));
    EXPECT_EQ(run.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(run.readAll()), "2.1.0\n");
}
