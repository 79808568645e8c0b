// Bad inputs on the command line: each gets a French message and what to do about it.
#include "support/test_support.h"

#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

using namespace morvelan::fixtures;

namespace {

// What one run of the converter left behind; `err` has lost its progress lines, `out` is whole.
struct Outcome {
    int status;
    QString err;
    QString out;
};

// Runs the built converter with its arguments as a list, so no shell has a say in quotes or
// spaces.
Outcome convert(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral(MORVELAN_BINARY_DIR "/morvelan-convert"), args);
    // Two minutes at most. A failed wait marks the test as failed but does not leave the function,
    // so the checks that follow still run.
    EXPECT_TRUE(process.waitForFinished(120000));
    // Progress lines are taken out so that the callers can expect the error message at the very
    // start of the text.
    const QString err = without_progress_lines(QString::fromUtf8(process.readAllStandardError()));
    return {process.exitCode(), err, QString::fromUtf8(process.readAllStandardOutput())};
}

} // namespace

// Every case must end with status 1, the error first and the advice on a line of its own after it.
TEST(BadInputs, CommandLineSaysWhatWentWrongAndWhatToDo) {
    QTemporaryDir dir;
    std::vector<BadInput> inputs = bad_sources(dir.path());
    // This file is never created. The expected message stops at the opening quote mark, since the
    // path after it changes with the temporary folder.
    inputs.push_back({"missing source", dir.filePath("absente.pdf"), {}, "Fichier source introuvable : « ",
                      "vérifiez le chemin du GeoPDF."});
    for (const BadInput& input : inputs) {
        QStringList args{input.source, "--min-zoom", "12", "--max-zoom", "14"};
        // The output goes right after the source, before the options: source, output, "--min-zoom"
        // and so on. Without one, the converter picks its own.
        if (!input.output.isEmpty())
            args.insert(1, input.output);
        const Outcome outcome = convert(args);
        EXPECT_EQ(outcome.status, 1) << input.name.toStdString();
        EXPECT_TRUE(outcome.err.startsWith("Erreur : " + input.message)) << input.name.toStdString() << ": "
                                                                         << outcome.err.toStdString();
        EXPECT_TRUE(outcome.err.contains("\nQue faire : " + input.advice)) << input.name.toStdString() << ": "
                                                                           << outcome.err.toStdString();
        // What the user reads is the program's French, with the tools' own words: never
        // the trace of one of its scripts.
        EXPECT_FALSE(outcome.out.contains(".js:")) << input.name.toStdString() << ": " << outcome.out.toStdString();
    }
}

TEST(BadInputs, CommandLineOutputFolderWithoutWritePermission) {
    QTemporaryDir dir;
    const QString source = make_geopdf(dir.path(), "carte.pdf", Georef::Geographic);
    const QString locked = dir.filePath("verrouillé");
    // The source lies outside this folder, so it can still be read and only the writing is
    // refused.
    ReadOnlyFolder read_only(locked);
    if (!read_only.active())
        GTEST_SKIP() << "no way to take the write permission here";
    const Outcome outcome = convert({source, QDir(locked).filePath("carte.mbtiles"), "--min-zoom", "12", "--max-zoom", "14"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(outcome.err.startsWith("Erreur : Impossible d'écrire dans le dossier")) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.err.contains("\nQue faire : Choisissez un dossier de sortie où vous pouvez écrire"))
        << outcome.err.toStdString();
}

// Arguments that are refused end with status 2, not the 1 of a failed conversion, and point to the
// help instead of giving advice.
TEST(BadInputs, CommandLineNumbersThatAreNotWhatTheyShouldBe) {
    QTemporaryDir dir;
    const QString source = dir.filePath("carte.pdf");
    // Four bytes are enough: the file exists, and the error expected is about the arguments, not
    // about its content.
    write_file(source, "%PDF");
    // In the second case each zoom is a valid number; only the pair is wrong, as 15 is above 12.
    const std::pair<QStringList, QString> cases[] = {
        {{source, "--threads", "quatre"}, "Erreur : --threads attend un nombre entier positif, reçu « quatre »"},
        {{source, "--min-zoom", "15", "--max-zoom", "12"}, "Erreur : le zoom minimal (15) dépasse le zoom maximal (12)"},
    };
    for (const auto& [args, message] : cases) {
        const Outcome outcome = convert(args);
        EXPECT_EQ(outcome.status, 2) << message.toStdString();
        EXPECT_TRUE(outcome.err.startsWith(message)) << outcome.err.toStdString();
        EXPECT_TRUE(outcome.err.contains("Aide : morvelan-convert --help")) << outcome.err.toStdString();
    }
}

// The name has a leading dash, spaces, an apostrophe, double quotes, a percent sign and accents,
// and must come through unchanged. "--" ends the options, so what follows is taken as the source.
TEST(BadInputs, CommandLineNamesWithAwkwardCharacters) {
    QTemporaryDir dir;
    const QString name = "-carte l'été \"100%\" ñ";
    const QString source = make_geopdf(dir.path(), name + ".pdf", Georef::Geographic);
    const Outcome outcome = convert({"--min-zoom", "12", "--max-zoom", "14", "--", source});
    EXPECT_EQ(outcome.status, 0) << outcome.err.toStdString();
    // No output was given: the map is expected beside the source, under the same name with
    // ".mbtiles" in place of ".pdf".
    EXPECT_TRUE(QFile::exists(dir.filePath(name + ".mbtiles")));
}
