// The command-line converter as a user runs it: exit statuses, messages, Ctrl+C.
#include "support/job_fixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QUrl>
#include <csignal>
#include <gtest/gtest.h>

using namespace morvelan::fixtures;

namespace {

// Starts the built converter as a separate process and checks what a user would see: its exit
// status, its two output streams and the files it leaves. Most runs go through convert, which
// waits for the end and splits standard error into messages and progress; runs that need input or
// a signal midway drive their own QProcess. Sources come from fixtures written into a temporary
// folder per test, and finished maps are read back through SQLite. Across the tests, status 2
// means the arguments were refused, 1 a run that failed or was stopped, and 130 a forced quit.
const QString converter = QStringLiteral(MORVELAN_BINARY_DIR "/morvelan-convert");

// convert fills this by position with a braced list, so the order of the fields matters. err and
// progress are cut from the same standard error text: an empty err means no message was printed,
// even when progress was.
struct Outcome {
    int status;
    QString out, err; // err without the progress lines
    QStringList progress;
};

// Blocks until the converter ends, for at most two minutes. With no folder the child keeps the
// test's own working directory; with one, relative names in args are looked up there and default
// outputs land there. No environment is set, so the child inherits that of the test process.
Outcome convert(const QStringList& args, const QString& folder = {}) {
    QProcess process;
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    // The arguments go as a list, without a shell: spaces, quotes and apostrophes reach the
    // converter exactly as written in the tests.
    process.start(converter, args);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return an Outcome.
    EXPECT_TRUE(process.waitForFinished(120000));
    // Reading empties QProcess's buffer, so the text is kept once and handed to both filters
    // below.
    const QString err = QString::fromUtf8(process.readAllStandardError());
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()), without_progress_lines(err),
            progress_lines(err)};
}

} // namespace

// The informational options answer on standard output, while a refused command line speaks on
// standard error alone. The PDFs named here are not created by the test: the refusals have to come
// from the arguments.
TEST(Converter, HelpVersionAndUsageErrors) {
    EXPECT_EQ(convert({"--version"}).out, "2.1.0\n");
    const Outcome help = convert({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.startsWith("Usage : morvelan-convert SOURCE [SORTIE]"));

    // Each entry pairs the arguments with the start of the message expected. The accepted ranges
    // are 8 to 15 for the minimum and 12 to 20 for the maximum, so 7, 16 and 11 fall just outside.
    // In the 15 and 14 case each value is valid alone, which leaves the comparison between them to
    // fail. B.PDF shows that the extension is recognised in capitals too, and both the "--option
    // value" and "--option=value" spellings appear.
    const std::pair<QStringList, const char*> usage_errors[] = {
        {{}, "le GeoPDF source manque"},
        {{"carte.pdf", "--zoom", "3"}, "option inconnue « --zoom »"},
        {{"carte.pdf", "--min-zoom", "abc"}, "--min-zoom attend un niveau de zoom de 8 à 15, reçu « abc »"},
        // The window's limits.
        {{"carte.pdf", "--max-zoom", "25"}, "--max-zoom attend un niveau de zoom de 12 à 20, reçu « 25 »"},
        {{"carte.pdf", "--max-zoom=11"}, "--max-zoom attend un niveau de zoom de 12 à 20, reçu « 11 »"},
        {{"carte.pdf", "--min-zoom", "7"}, "--min-zoom attend un niveau de zoom de 8 à 15, reçu « 7 »"},
        {{"--estimate", "carte.pdf", "--min-zoom", "16"}, "--min-zoom attend un niveau de zoom de 8 à 15, reçu « 16 »"},
        {{"carte.pdf", "--threads", "1.5"}, "--threads attend un nombre entier positif"},
        {{"carte.pdf", "--threads=0"}, "--threads attend un nombre entier positif"},
        {{"carte.pdf", "--max-zoom"}, "l'option --max-zoom attend un nombre"},
        {{"carte.pdf", "--min-zoom", "15", "--max-zoom", "14"}, "le zoom minimal (15) dépasse le zoom maximal (14)"},
        {{"a.pdf", "b.mbtiles", "c"}, "« b.mbtiles » est un fichier MBTiles, pas un GeoPDF : la sortie se donne en dernier"},
        {{"a.pdf", "b.pdf", "nulle-part/"}, "le dossier de sortie « nulle-part/ » n'existe pas"},
        {{"a.pdf", "B.PDF"}, "la sortie « B.PDF » est un PDF : donnez un fichier .mbtiles ou un dossier qui existe"},
        {{"a.pdf", "b.pdf", "c.mbtiles", "--area", "2"}, "--area choisit la zone d'une page : il ne va pas avec plusieurs"},
        {{"--estimate", "a.pdf", "b.mbtiles"}, "argument en trop « b.mbtiles » : --estimate n'écrit rien"},
        {{"a.pdf", "--tiler", "mapnik"}, "--tiler attend gdal ou gdal2tiles, reçu « mapnik »"},
        {{"a.pdf", "--tiler"}, "l'option --tiler attend gdal ou gdal2tiles"},
        {{"a.pdf", "--page", "0"}, "--page attend un nombre entier positif, reçu « 0 »"},
        {{"a.pdf", "--all-pages", "--page", "2"},
         "--page et --all-pages s'excluent : une page, ou toutes"},
        {{"a.pdf", "--area", "0"}, "--area attend un nombre entier positif, reçu « 0 »"},
        {{"a.pdf", "--all-pages", "--area", "2"}, "--area et --all-pages s'excluent"},
        {{"a.pdf", "--compact", "--tiler", "gdal2tiles"}, "--compact ne va pas avec --tiler gdal2tiles"},
        {{"a.pdf", "--password", "secret"}, "le mot de passe ne se donne pas en argument"},
        {{"a.pdf", "--password-file"}, "l'option --password-file attend un fichier"},
    };
    for (const auto& [args, message] : usage_errors) {
        const Outcome outcome = convert(args);
        EXPECT_EQ(outcome.status, 2) << args.join(' ').toStdString();
        // A prefix is compared, so an entry may stop before the end of the message, as the
        // --threads ones do before any received value.
        EXPECT_TRUE(outcome.err.startsWith(QString("Erreur : ") + QString::fromUtf8(message)))
            << outcome.err.toStdString();
        EXPECT_TRUE(outcome.err.contains("Usage : morvelan-convert"));
        EXPECT_TRUE(outcome.out.isEmpty());
    }
}

// Without --max-zoom, the estimate and the conversion stop at the map's native zoom, as
// the window proposes, and say so.
TEST(Converter, WithoutMaxZoomTheNativeZoomIsTheMaximum) {
    QTemporaryDir dir;
    make_geopdf(dir.path(), "utm.pdf", Georef::Projected);
    const Outcome estimate = convert({"--estimate", "utm.pdf", "--min-zoom", "10"}, dir.path());
    ASSERT_EQ(estimate.status, 0) << estimate.err.toStdString();
    // The native zoom is read from the estimate itself rather than written here, so the
    // expectations below follow whatever the fixture's resolution gives.
    const QRegularExpressionMatch native =
        QRegularExpression("  Zoom natif : ([0-9]+)\n").match(estimate.out);
    ASSERT_TRUE(native.hasMatch()) << estimate.out.toStdString();
    // The default maximum is the native zoom held between 12 and 18: a native zoom of 16 stays 16,
    // 19 becomes 18 and 10 becomes 12. The ceiling is lower than the 20 that --max-zoom accepts.
    const int expected = std::clamp(native.captured(1).toInt(), 12, 18);
    // Two wordings exist: one when the native zoom is taken as it is, another naming both figures
    // when the clamp moved it. For a native zoom of 19 the second is expected, with 18 first and
    // 19 after.
    const QString told =
        (expected == native.captured(1).toInt()
             ? QStringLiteral("Zoom max réglé sur le zoom natif %1 de cette carte").arg(expected)
             : QStringLiteral("Zoom max réglé à %1, au plus près du zoom natif %2 de cette carte")
                   .arg(expected)
                   .arg(native.captured(1))) +
        " (--max-zoom N pour un autre)\n";
    EXPECT_TRUE(estimate.out.startsWith(told)) << estimate.out.toStdString();
    EXPECT_TRUE(estimate.out.contains(QStringLiteral("  Zoom %1 : ").arg(expected, 2))) << estimate.out.toStdString();
    // The line of the chosen level alone would not show that the estimate stops there; the absence
    // of the next level does.
    EXPECT_FALSE(estimate.out.contains(QStringLiteral("  Zoom %1 : ").arg(expected + 1, 2))) << estimate.out.toStdString();

    const Outcome converted = convert({"utm.pdf", "--min-zoom", "10"}, dir.path());
    ASSERT_EQ(converted.status, 0) << converted.err.toStdString();
    EXPECT_TRUE(converted.out.contains("  Zoom   : 10 - zoom natif de la carte\n")) << converted.out.toStdString();
    // Trimming drops the final newline, and the sentence is looked for anywhere, since in a
    // conversion it is one line among the log's others.
    EXPECT_TRUE(converted.out.contains(told.trimmed())) << converted.out.toStdString();
    const QString map = dir.filePath("utm.mbtiles");
    // The deepest level really stored and the one the metadata declares are checked apart, because
    // a map reader trusts the second to find the first.
    EXPECT_EQ(sqlite_answer(map, "SELECT max(zoom_level) FROM tiles"), QString::number(expected));
    EXPECT_EQ(sqlite_answer(map, "SELECT value FROM metadata WHERE name = 'maxzoom'"), QString::number(expected));

    // Asked for, the maximum is the one asked; a source pasted as an address or in
    // quotes is read as its path.
    for (const QString& source : {QUrl::fromLocalFile(dir.filePath("utm.pdf")).toString(), QStringLiteral(" \"utm.pdf\" ")}) {
        const Outcome asked = convert({"--estimate", source, "--min-zoom", "10", "--max-zoom", "12"}, dir.path());
        EXPECT_EQ(asked.status, 0) << source.toStdString() << asked.err.toStdString();
        EXPECT_FALSE(asked.out.contains("Zoom max réglé")) << asked.out.toStdString();
        EXPECT_TRUE(asked.out.contains("  Zoom 12 : ")) << asked.out.toStdString();
    }
}

// The size the estimate tells is the file's within a quarter, lossless and compact: it
// is measured on a few of the map's own tiles, not a fixed weight a tile; and on a page
// of a large unit (/UserUnit, which MuPDF draws larger and GDAL's grid ignores) alike.
// The tiles are weighed with the layers the pilot hides hidden.
TEST(Converter, EstimatedSizeIsTheFilesWithinAQuarter) {
    QTemporaryDir dir;
    make_relief_geopdf(dir.path(), "utm.pdf", 800, 600);
    edit_first_page(dir.filePath("utm.pdf"), "unite.pdf", "page.put(\"UserUnit\", 2.5)");
    // The plain sheet is sized lossless and compact, then its copy with a UserUnit of 2.5 is sized
    // lossless.
    for (const auto& [pdf, choice] : {std::pair{"utm.pdf", QStringList{}}, std::pair{"utm.pdf", QStringList{"--compact"}},
                                      std::pair{"unite.pdf", QStringList{}}}) {
        SCOPED_TRACE(pdf);
        const QStringList range{"--min-zoom", "13", "--max-zoom", "17"};
        const Outcome estimate = convert(QStringList{"--estimate", pdf} + range + choice, dir.path());
        const QRegularExpressionMatch said =
            QRegularExpression("Taille estimée : ≈ ([0-9, ]+) Mo").match(estimate.out);
        ASSERT_TRUE(said.hasMatch()) << estimate.out.toStdString();
        const double told = said.captured(1).remove(QChar(0x00a0)).replace(',', '.').toDouble() * 1e6;
        const QString output = dir.filePath(QString(pdf).replace(".pdf", ".mbtiles"));
        // utm.pdf is converted twice to the same default output. Removing the file first ensures
        // that the size measured below comes from this run.
        QFile::remove(output);
        const Outcome made = convert(QStringList{pdf} + range + choice, dir.path());
        ASSERT_EQ(made.status, 0) << made.err.toStdString();
        const double size = static_cast<double>(QFileInfo(output).size());
        // 0.8 is 1 / 1.25, so the ratio may err by the same factor either way: for a file of 10 Mo
        // the estimate may say from 8 to 12.5.
        EXPECT_GE(told / size, 0.8) << choice.join(' ').toStdString() << ": " << told << " said, " << size << " made";
        EXPECT_LE(told / size, 1.25) << choice.join(' ').toStdString() << ": " << told << " said, " << size << " made";
    }

    // The same picture in a layer: hidden, the map is a white page.
    make_relief_geopdf(dir.path(), "calque.pdf", 800, 600, "Relief");
    auto size_said = [&](const QStringList& layers) {
        const Outcome estimate =
            convert(QStringList{"--estimate", "calque.pdf", "--min-zoom", "13", "--max-zoom", "17"} + layers, dir.path());
        return estimate.out.section("  Taille estimée : ≈ ", 1).section(u' ', 0, 0).replace(u',', u'.').toDouble();
    };
    const double shown = size_said({}), hidden = size_said({"--layers-off", "Relief"});
    // Shows that a size was found and that it is large enough for a tenth of it to mean something
    // in the comparison that follows.
    EXPECT_GT(shown, 1);
    EXPECT_LT(hidden, shown / 10);
}

// The estimate of a real GeoPDF: the tiles per level, written by nothing; and a source
// that GDAL cannot read fails as a conversion would.
TEST(Converter, EstimateWritesNothingAndMatchesTheConversion) {
    QTemporaryDir dir;
    make_geopdf(dir.path(), "utm.pdf", Georef::Projected);
    const Outcome estimate = convert({"--estimate", "utm.pdf", "--min-zoom", "13", "--max-zoom", "15"}, dir.path());
    EXPECT_EQ(estimate.status, 0) << estimate.err.toStdString();
    EXPECT_TRUE(estimate.err.isEmpty()) << estimate.err.toStdString();
    const QStringList lines = estimate.out.split(u'\n', Qt::SkipEmptyParts);
    // One headline, one line for each of zooms 13, 14 and 15, then four closing lines: the total
    // is at index 4 and the temporary disk at index 7. ASSERT stops here on another count, as the
    // indexes below would run past the end of the list.
    ASSERT_EQ(lines.size(), 1 + 3 + 4) << estimate.out.toStdString();
    EXPECT_TRUE(QRegularExpression("^Estimation : ≈ [0-9\u00a0]+ tuiles · ≈ [0-9,\u00a0]+ Mo · zoom natif [0-9]+ · "
                                   "≈ [0-9,\u00a0]+ Mo de disque temporaire$")
                    .match(lines[0])
                    .hasMatch())
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("  Zoom 13 : ")) << lines[1].toStdString();
    EXPECT_TRUE(lines[4].startsWith("  Total : "));
    EXPECT_TRUE(lines[7].startsWith("  Disque temporaire : ≈ ")) << lines[7].toStdString();
    // The run's working folder is the one listed, so a map written under its default name would
    // show up beside the source.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"utm.pdf"}));

    // The conversion prints the same lines before its first stage.
    const Outcome converted = convert({"utm.pdf", "--min-zoom", "13", "--max-zoom", "15"}, dir.path());
    EXPECT_EQ(converted.status, 0) << converted.err.toStdString();
    const qsizetype at = converted.out.indexOf("Estimation : ");
    // indexOf gives -1 for a missing text, and -1 would pass the "less than" check on the next
    // line; hence the stop here.
    ASSERT_GE(at, 0) << converted.out.toStdString();
    EXPECT_LT(at, converted.out.indexOf("Étape 1/3"));
    for (const QString& line : lines)
        EXPECT_TRUE(converted.out.contains(line + "\n")) << line.toStdString();
    // Progress on standard error only, a line per phase per tenth, up to the whole.
    EXPECT_FALSE(converted.out.contains(" · total ")) << converted.out.toStdString();
    // err has had its progress lines taken out, so any text left would be a warning or an error in
    // a run that succeeded.
    EXPECT_TRUE(converted.err.isEmpty()) << converted.err.toStdString();
    const QStringList progress = converted.progress;
    // first() and last() below need a list that is not empty.
    ASSERT_FALSE(progress.isEmpty());
    for (const QString& line : progress)
        EXPECT_TRUE(QRegularExpression("^(Extraction du raster|Tuiles de base|Tuiles des petits zooms|Écriture du "
                                       "MBTiles) : [0-9]+ % · total [0-9]+ %( · reste ≈ .+)?$")
                        .match(line)
                        .hasMatch())
            << line.toStdString();
    // The two ends are pinned: the first line is the raster at 0 % and the last is the MBTiles at
    // 100 %, of its phase and of the total alike.
    EXPECT_TRUE(progress.first().startsWith("Extraction du raster : 0 % · total 0 %"));
    EXPECT_TRUE(progress.last().startsWith("Écriture du MBTiles : 100 % · total 100 %")) << progress.last().toStdString();

    write_file(dir.filePath("texte.pdf"), "pas un PDF");
    const Outcome unreadable = convert({"--estimate", "texte.pdf"}, dir.path());
    // Status 1, not 2: the command line was valid and the failure came from the file. The missing
    // source further down ends the same way but with a message of its own, not gdalinfo's.
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_TRUE(unreadable.err.startsWith("Erreur : gdalinfo échoué: ")) << unreadable.err.toStdString();
    EXPECT_TRUE(unreadable.err.contains("Que faire : "));
    EXPECT_TRUE(unreadable.out.isEmpty());
    const Outcome missing = convert({"--estimate", "absent.pdf"}, dir.path());
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.err.startsWith("Erreur : Fichier source introuvable")) << missing.err.toStdString();
}

// --crop-collar: the estimate counts the cut sheet's tiles, as the conversion makes them.
TEST(Converter, CropCollarEstimatesAndConvertsTheCutSheet) {
    QTemporaryDir dir;
    make_collared_geopdf(dir.path(), "feuille.pdf", 30, 60);
    const QStringList zooms{"--min-zoom", "13", "--max-zoom", "15"};
    const Outcome whole = convert(QStringList{"--estimate", "feuille.pdf"} + zooms, dir.path());
    const Outcome cut = convert(QStringList{"--estimate", "feuille.pdf", "--crop-collar"} + zooms, dir.path());
    ASSERT_EQ(cut.status, 0) << cut.err.toStdString();
    // Keeps the word after the label: "  Total : 42 tuiles" gives "42". It stays a string so that
    // the cut sheet's count can also be looked for, as printed, in the conversion's log.
    const QString whole_total = whole.out.section("  Total : ", 1).section(u' ', 0, 0);
    const QString cut_total = cut.out.section("  Total : ", 1).section(u' ', 0, 0);
    EXPECT_LT(cut_total.toInt(), whole_total.toInt()) << cut.out.toStdString();

    const Outcome converted = convert(QStringList{"feuille.pdf", "--crop-collar"} + zooms, dir.path());
    ASSERT_EQ(converted.status, 0) << converted.err.toStdString();
    EXPECT_TRUE(converted.out.contains("Cadre de la carte : les tuiles sont coupées au cadre (NEATLINE)\n"));
    // The whole cut estimate has to reappear line for line in the conversion, which shows that
    // --crop-collar reaches both paths.
    for (const QString& line : cut.out.split(u'\n', Qt::SkipEmptyParts))
        EXPECT_TRUE(converted.out.contains(line + "\n")) << line.toStdString();
    // The count announced for the finished file must equal the estimate exactly, where joined
    // sheets are allowed a margin.
    EXPECT_TRUE(converted.out.contains(QString("MBTiles créé: %1 tuiles").arg(cut_total))) << converted.out.toStdString();
}

// --compact: the estimate sized for the compact file.
TEST(Converter, CompactEstimateIsSmaller) {
    QTemporaryDir dir;
    make_collared_geopdf(dir.path(), "feuille.pdf", 30, 60);
    // --estimate is part of the shared arguments, so both runs below print figures and neither
    // makes a map.
    const QStringList how{"--estimate", "feuille.pdf", "--min-zoom", "13", "--max-zoom", "16"};
    auto size_said = [](const QString& out) {
        return out.section("  Taille estimée : ≈ ", 1).section(u' ', 0, 0).replace(u',', u'.').toDouble();
    };
    const Outcome lossless = convert(how, dir.path());
    const Outcome compact = convert(how + QStringList{"--compact"}, dir.path());
    ASSERT_EQ(compact.status, 0) << compact.err.toStdString();
    // The compact size is expected at 0.45 of the lossless one, within 0.1 Mo: 2,0 lossless calls
    // for 0.8 to 1.0 compact. The margin leaves room for the rounding of the two printed figures.
    EXPECT_NEAR(size_said(compact.out), size_said(lossless.out) * 0.45, 0.1) << compact.out.toStdString();
}

// A page, the layers and a password, as the command line gives them: the password from a
// file or from standard input, never from the arguments and never printed.
TEST(Converter, PageLayersAndPasswordFile) {
    QTemporaryDir dir;
    make_atlas_geopdf(dir.path(), "atlas.pdf");
    const QStringList zooms{"--min-zoom", "12", "--max-zoom", "13"};
    // The layer's name has spaces, an accent and an apostrophe, and travels as a single argument.
    // Hiding it must not drop it from the list of layers: the log names it in both places.
    const Outcome second = convert(QStringList{"atlas.pdf", "--page", "2", "--layers-off", "Grille de l'été"} + zooms, dir.path());
    ASSERT_EQ(second.status, 0) << second.err.toStdString();
    EXPECT_TRUE(second.out.contains(
        "Ce PDF contient 2 pages (géoréférencées : 1, 2) : page 2 convertie\n"));
    EXPECT_TRUE(second.out.contains(
        "Calques : « Carte », « Grille de l'été » ; masqués : « Grille de l'été »\n"));
    // Both sheets in one file, its estimate the whole map's.
    const Outcome estimated =
        convert(QStringList{"--estimate", "atlas.pdf", "--all-pages"} + zooms, dir.path());
    ASSERT_EQ(estimated.status, 0) << estimated.err.toStdString();
    EXPECT_TRUE(estimated.out.contains("Pages 1, 2 en une seule carte\n"))
        << estimated.out.toStdString();
    const Outcome both =
        convert(QStringList{"atlas.pdf", "tout.mbtiles", "--all-pages"} + zooms, dir.path());
    ASSERT_EQ(both.status, 0) << both.err.toStdString();
    EXPECT_TRUE(both.out.contains(
        "Ce PDF contient 2 pages (géoréférencées : 1, 2) : pages 1, 2 converties en une "
        "seule carte\n"));
    // The total is compared as text, so whatever grouping the estimate prints inside the number
    // must be the same in the conversion.
    const QString total = estimated.out.section("Estimation : ≈ ", 1).section(u' ', 0, 0);
    EXPECT_TRUE(both.out.contains("Estimation : ≈ " + total + " tuiles")) << both.out.toStdString();
    // The inset chosen, its estimate and its conversion; an area the page lacks refused.
    const Outcome inset_estimate = convert(QStringList{"--estimate", "atlas.pdf", "--area", "2"} + zooms, dir.path());
    ASSERT_EQ(inset_estimate.status, 0) << inset_estimate.err.toStdString();
    EXPECT_NE(inset_estimate.out.section(u'\n', 0, 0), estimated.out.section(u'\n', 0, 0));
    const Outcome inset = convert(QStringList{"atlas.pdf", "carton.mbtiles", "--area=2"} + zooms, dir.path());
    ASSERT_EQ(inset.status, 0) << inset.err.toStdString();
    EXPECT_TRUE(inset.out.contains("la zone 2 (choisie) est convertie")) << inset.out.toStdString();
    // The number is well formed, and only the PDF can show that page 1 has no third area: the run
    // fails with status 1 instead of a usage error. Without --page, the area is sought on page 1.
    const Outcome no_area = convert(QStringList{"--estimate", "atlas.pdf", "--area", "3"} + zooms, dir.path());
    EXPECT_EQ(no_area.status, 1);
    EXPECT_TRUE(no_area.err.startsWith("Erreur : La page 1 n'a pas de zone géoréférencée 3 (elle en a 2)\n"))
        << no_area.err.toStdString();
    // "Grille" is the beginning of a real layer's name. It is refused, so names have to match
    // whole, and the message lists the ones that exist.
    const Outcome unknown =
        convert(QStringList{"atlas.pdf", "--layers-off", "Grille"} + zooms, dir.path());
    EXPECT_EQ(unknown.status, 1);
    EXPECT_TRUE(unknown.err.startsWith("Erreur : Calque inconnu : « Grille » ; les calques de ce PDF sont « Carte », "
                                       "« Grille de l'été »\n"))
        << unknown.err.toStdString();

    const QString plain = make_geopdf(dir.path(), "plain.pdf", Georef::Projected);
    // Makes an AES-256 copy with mutool: -U sets the password that opens the document and -O the
    // owner's.
    run_program("mutool", {"clean", "-E", "aes-256", "-U", "ouvre-toi", "-O", "proprio", plain, dir.filePath("secret.pdf")});
    // The line ends with a newline, as an editor would leave it. The conversion below succeeds
    // only if that newline is not taken as part of the password.
    write_file(dir.filePath("mdp.txt"), "ouvre-toi\n");
    const Outcome from_file = convert(QStringList{"secret.pdf", "--password-file", "mdp.txt"} + zooms, dir.path());
    ASSERT_EQ(from_file.status, 0) << from_file.err.toStdString();
    EXPECT_FALSE((from_file.out + from_file.err).contains("ouvre-toi"));
    // No password is given here, and the message differs from the one for a wrong password tested
    // next.
    const Outcome locked = convert(QStringList{"secret.pdf", "autre.mbtiles"} + zooms, dir.path());
    EXPECT_EQ(locked.status, 1);
    EXPECT_TRUE(locked.err.startsWith("Erreur : Ce PDF est protégé par un mot de passe : donnez-le pour l'ouvrir\n"))
        << locked.err.toStdString();

    // convert has no way to write to the child's standard input, so this run is driven by hand.
    QProcess piped;
    piped.setWorkingDirectory(dir.path());
    piped.start(converter, QStringList{"secret.pdf", "autre.mbtiles", "--password-file", "-"} + zooms);
    piped.write("mauvais\n");
    // Closing the channel signals the end of the input, without which a reader waiting for that
    // end would block until the timeout.
    piped.closeWriteChannel();
    ASSERT_TRUE(piped.waitForFinished(120000));
    EXPECT_EQ(piped.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(piped.readAllStandardError())
                    .contains("Erreur : Mot de passe incorrect : ce PDF ne s'ouvre pas avec celui-ci\n"));
    // The run without a password and the one with a wrong one both named this output; neither may
    // create it.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("autre.mbtiles")));
}

// Runs on fake GDAL tools, so the sources need no real content. The first half follows a success
// through its log, the second the exact text of a failure.
TEST(Converter, ConvertsWithDefaultsAndReportsFailures) {
    QTemporaryDir dir;
    FakeGdal gdal(degrees_report("2.3", "48.84", "2.34", "48.87"));
    // The tile matches the fake report at level 12: longitude 2.3 gives column (2.3 + 180) / 360 ×
    // 4096 = 2074. Rows count from the south here: the row near latitude 48.85 is 1409 from the
    // north, and 4095 - 1409 = 2686.
    add_tile(gdal.tiles(), "12", "2074", "2686.png");
    write_file(dir.filePath("-co.pdf"), "%PDF");
    // "--" ends the options, so a source starting with a dash is taken as a file. The name is also
    // GDAL's own -co option, which a tool would read as such if it received the name bare.
    const Outcome ok = convert({"--threads", "2", "--tiler", "gdal2tiles", "--", "-co.pdf"}, dir.path());
    EXPECT_EQ(ok.status, 0) << ok.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("-co.mbtiles")));
    const QStringList lines = ok.out.split(u'\n', Qt::SkipEmptyParts);
    const QRegularExpression format(R"(^(\[i\]|\[✓\]|\[!\]|\[×\]|►) \d\d:\d\d:\d\d )");
    // A line that opens with a bracket must carry a known mark and the time; the others, such as
    // the summary's indented lines, are free.
    for (const QString& line : lines)
        EXPECT_TRUE(format.match(line).hasMatch() || !line.startsWith(u'[')) << line.toStdString();
    EXPECT_TRUE(lines.first().endsWith(QString(60, u'=')));
    EXPECT_TRUE(ok.out.contains("  Sortie : -co.mbtiles\n"));
    EXPECT_TRUE(ok.out.contains("Fichier final: " + dir.filePath("-co.mbtiles") + "\n"));

    // Takes the place of the working gdalinfo for the next run: it prints GDAL's own complaint and
    // fails.
    gdal.tools.add("gdalinfo", "echo 'ERROR 4: illisible.pdf: not recognized as a supported file format.' >&2; exit 1");
    write_file(dir.filePath("illisible.pdf"), "%PDF");
    const Outcome failed = convert({"illisible.pdf"}, dir.path());
    EXPECT_EQ(failed.status, 1);
    // The full text is compared, to hold the order of its three parts: the tool's own words, what
    // they mean, then what to do.
    EXPECT_EQ(failed.err, "Erreur : gdalinfo échoué: ERROR 4: illisible.pdf: not recognized as a supported file format.\n"
                          "Ce que cela veut dire : GDAL ne reconnaît pas ce fichier comme un PDF qu'il sait lire : il "
                          "est sans doute endommagé ou incomplet.\n"
                          "Que faire : Vérifiez que le PDF s'ouvre dans un lecteur de PDF ; s'il est endommagé, "
                          "demandez une nouvelle copie de la carte.\n");
}

// The first Ctrl+C ends the running tool (the fake tiler would sleep a minute) and cleans
// up; the second quits at once.
TEST(Converter, FirstInterruptStopsCleanlySecondQuitsAtOnce) {
    QTemporaryDir dir;
    FakeGdal gdal(degrees_report("2.3", "48.84", "2.34", "48.87"));
    const QString started = dir.filePath("tiler-started");
    // The script leaves a marker, sleeps, then writes eleven tiles into the folder named by its
    // last argument. If the converter waited for it instead of ending it, those tiles would be
    // found and reported, which the check on "tuiles générées" would catch.
    gdal.tools.add("gdal2tiles.py", QString(R"(: > '%1'; sleep 60
for a in "$@"; do last=$a; done
mkdir -p "$last/12/1"; for i in 0 1 2 3 4 5 6 7 8 9 10; do : > "$last/12/1/$i.png"; done)")
                                        .arg(started));
    write_file(dir.filePath("carte.pdf"), "%PDF");
    const QByteArray earlier = write_earlier_map(dir.filePath("carte.mbtiles"), QStringLiteral("précédente"));

    // Polls every 20 ms for up to 20 seconds, then looks once more, so the result tells a file
    // that appeared from a timeout.
    auto wait_for = [](const QString& file) {
        QElapsedTimer timer;
        timer.start();
        while (!QFileInfo::exists(file) && timer.elapsed() < 20000)
            QThread::msleep(20);
        return QFileInfo::exists(file);
    };

    QProcess once;
    once.setWorkingDirectory(dir.path());
    once.start(converter, {"carte.pdf", "--min-zoom", "12", "--max-zoom", "12", "--tiler", "gdal2tiles"});
    // The marker proves that the conversion is inside the tiler stage. A signal sent sooner could
    // reach the process before it is ready to handle it.
    ASSERT_TRUE(wait_for(started));
    ::kill(static_cast<pid_t>(once.processId()), SIGINT);
    // Thirty seconds is half the script's sleep: finishing within it means that the tool was
    // ended, not waited for.
    ASSERT_TRUE(once.waitForFinished(30000));
    EXPECT_EQ(once.exitCode(), 1);
    const QString out = QString::fromUtf8(once.readAllStandardOutput());
    const QString err = without_progress_lines(QString::fromUtf8(once.readAllStandardError()));
    // A stop asked for is no error.
    EXPECT_TRUE(err.contains("Conversion arrêtée.\n")) << err.toStdString();
    EXPECT_FALSE(err.contains("Erreur")) << err.toStdString();
    EXPECT_FALSE(out.contains("tuiles générées")) << "the tiler is ended, not waited for";
    EXPECT_TRUE(out.contains("✅ Tempory cleaned"));
    EXPECT_EQ(read_file(dir.filePath("carte.mbtiles")), earlier);

    // The marker of the first run would make the next wait return at once, before the second tiler
    // has started.
    QFile::remove(started);
    gdal.tools.add("gdal2tiles.py", QString(": > '%1'; sleep 60").arg(started));
    QProcess twice;
    twice.setWorkingDirectory(dir.path());
    twice.start(converter, {"carte.pdf", "--tiler", "gdal2tiles"});
    ASSERT_TRUE(wait_for(started));
    // Started before the first signal, this clock bounds the wait for the notice and also the
    // whole stop: under 20 seconds in all, against a tiler that sleeps 60.
    QElapsedTimer timer;
    timer.start();
    ::kill(static_cast<pid_t>(twice.processId()), SIGINT);
    // The second interrupt once the first is taken: two pending ones would count as one.
    QByteArray notice;
    // waitForReadyRead watches the current read channel, which is standard output by default,
    // while the notice comes on standard error.
    twice.setReadChannel(QProcess::StandardError);
    while (!notice.contains("Arrêt demandé") && timer.elapsed() < 20000) {
        twice.waitForReadyRead(100);
        // The pieces are gathered, since the notice may arrive split over several reads.
        notice += twice.readAllStandardError();
    }
    ASSERT_TRUE(notice.contains("Arrêt demandé")) << notice.toStdString();
    ::kill(static_cast<pid_t>(twice.processId()), SIGINT);
    ASSERT_TRUE(twice.waitForFinished(30000));
    EXPECT_LT(timer.elapsed(), 20000) << "the second interrupt does not wait for the tiler";
    // 130 is 128 + 2, the shell's convention for a process ended by SIGINT, and sets this exit
    // apart from the clean stop's 1.
    EXPECT_EQ(twice.exitCode(), 130);
    EXPECT_EQ(read_file(dir.filePath("carte.mbtiles")), earlier);
}

// Several sources as cp takes them: before a file, joined into that one map; before an
// existing folder, one map each in it, a broken source told and the others made, the
// status then non-zero.
TEST(Converter, SeveralSourcesJoinedOrEachIntoAFolder) {
    QTemporaryDir dir;
    const std::vector<JoinedSheet> sheets = make_joined_sheets(dir.path());
    QStringList names;
    for (const JoinedSheet& sheet : sheets)
        names << QFileInfo(sheet.pdf).fileName();

    // With no map named, the four sources still count as one joined map, as the headline says.
    const Outcome estimate = convert(QStringList{"--estimate"} + names + QStringList{"--max-zoom", "15"}, dir.path());
    ASSERT_EQ(estimate.status, 0) << estimate.err.toStdString();
    EXPECT_TRUE(estimate.out.startsWith("4 feuilles assemblées en une seule carte\n")) << estimate.out.toStdString();
    // The spaces before the colon vary with the alignment of the column, and the number may hold
    // grouping spaces, removed before it is parsed.
    const QRegularExpressionMatch told = QRegularExpression("  Total +: ([0-9 ]+) tuiles").match(estimate.out);
    ASSERT_TRUE(told.hasMatch()) << estimate.out.toStdString();

    const Outcome joined = convert(names + QStringList{"série.mbtiles", "--max-zoom", "15"}, dir.path());
    ASSERT_EQ(joined.status, 0) << joined.err.toStdString() << joined.out.toStdString();
    const QString map = dir.filePath("série.mbtiles");
    // The map's name is a fixed prefix followed by the output's base name, accent included.
    EXPECT_EQ(sqlite_answer(map, "SELECT value FROM metadata WHERE name = 'name'"), "Morvelan_série");
    // The union's estimate: the sheets' frames in Web Mercator, within the tiles that a
    // warped edge grazes.
    const double estimated = QString(told.captured(1)).remove(u' ').toDouble();
    // Five per cent either way: for 200 tiles estimated, 190 to 210 pass.
    EXPECT_NEAR(sqlite_answer(map, "SELECT count(*) FROM tiles").toDouble(), estimated, 0.05 * estimated);

    // The file opens with a PDF header but holds nothing readable, so it is refused when its
    // content is read.
    write_file(dir.filePath("abîmée.pdf"), "%PDF-1.4\nplus rien de lisible\n");
    // The folder has to exist beforehand: that is what makes "lot" a place for one map per source.
    QDir(dir.path()).mkdir("lot");
    // The broken source stands between two good ones, so the map of the third shows that the batch
    // went on after the refusal.
    const Outcome batch = convert({names[0], "abîmée.pdf", names[3], "lot", "--max-zoom", "13"}, dir.path());
    EXPECT_EQ(batch.status, 1);
    const QStringList lot = QDir(dir.filePath("lot")).entryList(QDir::Files, QDir::Name);
    // The refused sheet leaves no file under its name, and the two good ones take their sources'
    // base names.
    EXPECT_EQ(lot, QStringList({"nord-ouest.mbtiles", "sud-est.mbtiles"}));
    for (const QString& made : lot) {
        // A listed file could still be unfinished: both maps must pass SQLite's own check and hold
        // at least one tile.
        EXPECT_EQ(sqlite_answer(dir.filePath("lot/" + made), "PRAGMA integrity_check"), "ok");
        EXPECT_GT(sqlite_answer(dir.filePath("lot/" + made), "SELECT count(*) FROM tiles").toInt(), 0);
    }
    EXPECT_TRUE(batch.out.contains("=== Carte 2 / 3 : abîmée.pdf ===")) << batch.out.toStdString();
    EXPECT_TRUE(batch.out.contains("Carte 2 / 3 refusée (abîmée.pdf) : ")) << batch.out.toStdString();
    EXPECT_TRUE(batch.out.contains("=== LOT TERMINÉ : 2 cartes faites sur 3 (1 refusée) ===")) << batch.out.toStdString();
    // Said in French in the summary.
    EXPECT_TRUE(batch.out.contains(QRegularExpression("  ❌ abîmée.pdf : GDAL ne reconnaît pas ce fichier.*\n"))) << batch.out.toStdString();
    EXPECT_TRUE(batch.out.contains(QRegularExpression("  ✅ sud-est.pdf → .*lot/sud-est.mbtiles \\([0-9.,]+ Mo\\)\n")))
        << batch.out.toStdString();
    // The whole batch's progress, map by map.
    EXPECT_FALSE(batch.progress.filter(QRegularExpression("^Carte 3 / 3 · ")).isEmpty()) << batch.progress.join('\n').toStdString();
}
