/*
 * Checks, with tables of inputs and expected results, how the text of a path becomes the paths a
 * conversion reads and writes. Names are split into stem and extension, and the output path is
 * derived from the source by the same idea of what an extension is. Pasted text is cleaned path by
 * path, and a field holding several sources is split into a list whose entries come out clean too.
 * Only the last test touches the disk, because there the result depends on a file being present.
 */
#include "conversion/common/failures.h"
#include "conversion/common/file_names.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace morvelan;

TEST(FileNames, ExtensionAndStem) {
    struct Case {
        const char* name;
        const char* extension;
        const char* stem;
    };
    // Only the last dot counts, and a dot that opens or ends the name starts no extension. In each
    // row stem plus extension gives back the name, its case unchanged.
    const Case cases[] = {
        {"zone.pdf", ".pdf", "zone"},       {"zone.nord.pdf", ".pdf", "zone.nord"},
        {"carte", "", "carte"},             {".pdf", "", ".pdf"},
        {"carte.", "", "carte."},           {"ZONE.PDF", ".PDF", "ZONE"},
        {"Ma carte IGN.pdf", ".pdf", "Ma carte IGN"}, {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(file_extension(c.name), QString::fromUtf8(c.extension)) << c.name;
        EXPECT_EQ(file_stem(c.name), QString::fromUtf8(c.stem)) << c.name;
    }
}

TEST(FileNames, DefaultOutputPath) {
    // The extension is replaced, not added to: zone.tar.pdf loses only .pdf. A name without one,
    // such as .pdf itself, gets the suffix appended, and the dot in the folder a.b is left alone.
    const std::pair<const char*, const char*> cases[] = {
        {"/data/zone.pdf", "/data/zone.mbtiles"},
        {"/data/zone.tar.pdf", "/data/zone.tar.mbtiles"},
        {"/data/carte", "/data/carte.mbtiles"},
        {"/data/.pdf", "/data/.pdf.mbtiles"},
        {"/data/ZONE.PDF", "/data/ZONE.mbtiles"},
        {"relatif.pdf", "relatif.mbtiles"},
        {"/a.b/carte", "/a.b/carte.mbtiles"},
        {"/data/dossier/", "/data/dossier.mbtiles"},
    };
    for (const auto& [source, output] : cases)
        EXPECT_EQ(default_output_path(source), QString::fromUtf8(output)) << source;
    // Neither path has a last component to name the output after, so an exception is expected
    // instead of a path.
    EXPECT_THROW(default_output_path("/"), ConversionError);
    EXPECT_THROW(default_output_path(""), ConversionError);
}

TEST(FileNames, PastedPathsAreCleaned) {
    // Blanks come off before quotes, and quotes before the file URL is decoded; quotes go only as
    // a matching pair around the whole text.
    const std::pair<const char*, const char*> cases[] = {
        {"\"/data/zone.pdf\"", "/data/zone.pdf"},   // Windows Explorer's "copy as path"
        {"  /data/zone.pdf \t", "/data/zone.pdf"},  // blanks around a pasted path
        {" \"/data/zone.pdf\" ", "/data/zone.pdf"}, // both
        {"'/data/zone.pdf'", "/data/zone.pdf"},
        {"file:///data/ma%20carte%C3%A9.pdf", "/data/ma carteé.pdf"},
        {"\"file:///data/zone.pdf\"", "/data/zone.pdf"},
        {"/data/l'ouest.pdf", "/data/l'ouest.pdf"}, // a lone quote belongs to the name
        {"\"/data/zone.pdf", "\"/data/zone.pdf"},
        {"/data/zone.pdf", "/data/zone.pdf"},
        {"", ""},
    };
    for (const auto& [typed, path] : cases)
        EXPECT_EQ(cleaned_path(QString::fromUtf8(typed)), QString::fromUtf8(path)) << typed;
}

// Several sources in one field, as Windows' dialog shows a choice of several, or a
// pasted list of lines; one path in quotes is one source.
TEST(FileNames, SourceListsOfOneOrSeveral) {
    // Quoted paths may be separated by a blank or a semicolon, unquoted ones by line breaks, with
    // empty lines dropped.
    const std::pair<const char*, QStringList> cases[] = {
        {"\"/a/nord.pdf\" \"/a/sud.pdf\"", {"/a/nord.pdf", "/a/sud.pdf"}},
        {" \"/a/nord.pdf\";\"/a/sud est.pdf\" ", {"/a/nord.pdf", "/a/sud est.pdf"}},
        {"/a/nord.pdf\n\n  /a/sud.pdf \n", {"/a/nord.pdf", "/a/sud.pdf"}},
        {"file:///a/nord.pdf\nfile:///a/sud%20est.pdf", {"/a/nord.pdf", "/a/sud est.pdf"}},
        {"\"/a/nord.pdf\"", {"/a/nord.pdf"}},
        {"/a/ma \"carte\" de l'été.pdf", {"/a/ma \"carte\" de l'été.pdf"}},
        {"\"/a/nord.pdf\" et \"/a/sud.pdf\"", {"/a/nord.pdf\" et \"/a/sud.pdf"}}, // not a list: one path, its quotes gone
        {"  ", {}},
    };
    for (const auto& [text, paths] : cases) {
        EXPECT_EQ(source_list(QString::fromUtf8(text)), paths) << text;
        // A list of several must survive being written as text and read again.
        if (paths.size() > 1) {
            EXPECT_EQ(source_list(source_list_text(paths)), paths) << text;
        }
    }
}

TEST(FileNames, AnExistingNameIsKeptAsItStands) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The path starts with a slash, so its quotes are not a surrounding pair; the final blank is
    // what cleaning would remove.
    const QString odd = folder.filePath(QStringLiteral("\"carte\" "));
    QFile file(odd);
    // Opening for writing creates the file, without which the path would be trimmed like other
    // pasted text.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(cleaned_path(odd), odd);
}
