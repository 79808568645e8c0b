/*
 * Turns the converter's command-line words into a ConverterRequest: the options, a wish for the
 * help or the version, or the first usage error met. One pass over the arguments fills the options
 * and sets the paths aside. Checks between options follow, once the whole line is known, then the
 * paths are shared out between sources and output. Refusals come back as a UsageError value with
 * its French text. The password file is noted here by name and not opened.
 */
#include "conversion/job/converter_options.h"

#include "conversion/common/failures.h"
#include "conversion/common/file_names.h"
#include "conversion/tools/gdal_tool.h"

#include <QFileInfo>

#include <charconv>
#include <optional>
#include <string>

namespace morvelan {
namespace {

// Reads the whole text as a decimal int, or gives nothing. std::from_chars takes no leading space
// and no "+", so " 5" and "+5" are refused, while "-3" is read as -3 and left to the caller's
// lower bound.
std::optional<int> whole_number(const QString& text) {
    const std::string s = text.toStdString();
    int value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The end pointer must reach the end of the text: "12a" parses as 12 but stops at the "a", and
    // is refused. A number too large for an int comes back as an error, not as a wrapped value.
    if (s.empty() || error != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return value;
}

} // namespace

// The zoom ranges and defaults are written out in this text, not taken from the constants or from
// ConverterOptions: a change there must be repeated here by hand.
QString converter_usage() {
    return QStringLiteral(
        "Usage : morvelan-convert SOURCE [SORTIE] [--min-zoom N] [--max-zoom N] [--threads N]\n"
        "                         [--tiler gdal|gdal2tiles] [--renderer mutool|gdal] "
        "[--crop-collar]\n"
        "                         [--compact] [--page N | --all-pages] [--area N] [--layers-off \"NOM,NOM\"]\n"
        "                         [--password-file FICHIER] [--force]\n"
        "        morvelan-convert SOURCE SOURCE... SORTIE|DOSSIER [options]\n"
        "        morvelan-convert --estimate SOURCE... [--min-zoom N] [--max-zoom N] [--crop-collar]\n"
        "                         [--compact]\n"
        "Convertit un GeoPDF en fichier MBTiles de tuiles PNG Web Mercator.\n"
        "\n"
        "  SOURCE          le GeoPDF à convertir\n"
        "  SORTIE          le fichier MBTiles à écrire (par défaut : SOURCE avec l'extension .mbtiles)\n"
        "  SOURCE SOURCE... SORTIE  les feuilles voisines d'une série assemblées en une seule\n"
        "                  carte, chacune rognée à son cadre (la suivante par-dessus où elles\n"
        "                  se recouvrent)\n"
        "  SOURCE... DOSSIER  un dossier qui existe : un MBTiles par GeoPDF, DOSSIER/SOURCE.mbtiles,\n"
        "                  l'un après l'autre ; une carte refusée n'arrête pas les autres\n"
        "  --min-zoom N    niveau de zoom minimal, de 8 à 15 (par défaut : 12)\n"
        "  --max-zoom N    niveau de zoom maximal, de 12 à 20 (par défaut : le zoom natif\n"
        "                  de la carte, de 12 à 18 ; 18 quand il est inconnu)\n"
        "  --threads N     nombre de threads du tuilage (par défaut : les processeurs de\n"
        "                  la machine)\n"
        "  --tiler MOTEUR  gdal : le moteur intégré, sur la bibliothèque GDAL (par défaut) ;\n"
        "                  gdal2tiles : l'outil gdal2tiles de GDAL\n"
        "  --renderer RENDU  mutool : la page dessinée par MuPDF (par défaut ; GDAL prend\n"
        "                  le relais quand mutool manque ou échoue) ; gdal : par GDAL seul\n"
        "  --crop-collar   rogne le cadre de la carte : hors de son cadre (NEATLINE), les\n"
        "                  marges, le titre et la légende deviennent transparents\n"
        "  --compact       fichier compact : tuiles de 256 couleurs au plus, plus petites,\n"
        "                  transparence gardée (avec le moteur intégré)\n"
        "  --page N        la page convertie (par défaut : 1)\n"
        "  --all-pages     toutes les pages géoréférencées, côte à côte dans un seul MBTiles\n"
        "                  (avec --crop-collar, chaque page est rognée à son propre cadre)\n"
        "  --area N        la zone géoréférencée convertie, quand la page en a plusieurs\n"
        "                  (carte et carton) : par leur ordre dans le PDF, le journal les\n"
        "                  compte (par défaut : celle du géoréférencement, ou la plus grande)\n"
        "  --layers-off \"NOM,NOM\"  les calques masqués, par leur nom dans le PDF ; les autres\n"
        "                  sont dessinés (par défaut : comme le document les montre) ; deux\n"
        "                  calques du même nom se distinguent par leur groupe : \"Vélo/Points\"\n"
        "  --password-file FICHIER  lit le mot de passe du PDF dans FICHIER (- : l'entrée\n"
        "                  standard), jamais sur la ligne de commande\n"
        "  --force         convertit même quand les disques semblent trop petits pour\n"
        "                  la carte estimée\n"
        "  --estimate      affiche les tuiles par niveau, leur total, la taille approchée\n"
        "                  et le zoom natif de la carte, sans rien écrire\n"
        "  --help          affiche cette aide\n"
        "  --version       affiche la version\n"
        "\n"
        "Ctrl+C arrête la conversion et l'outil GDAL en cours, puis fait le ménage ;\n"
        "un second Ctrl+C quitte immédiatement.\n");
}

// The arguments are read left to right and the first decisive one wins: "--help --foo" shows the
// help, "--foo --help" reports the unknown option. An option given twice keeps its last value.
ConverterRequest parse_converter_arguments(const QStringList& arguments) {
    ConverterOptions options;
    QStringList positional;
    bool options_ended = false;
    bool all_pages = false, one_page = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        // A lone "-" counts as a path, as does an empty argument. The "-" of "--password-file -"
        // does not come through here, since that option takes it as its value below.
        if (options_ended || !arg.startsWith(u'-') || arg == QStringLiteral("-")) {
            positional << arg;
            continue;
        }
        // Dropped itself, it makes everything after it a path, so that a file whose name begins
        // with a dash can be given: "-- -carte.pdf".
        if (arg == QStringLiteral("--")) {
            options_ended = true;
            continue;
        }
        if (arg == QStringLiteral("--help") || arg == QStringLiteral("-h"))
            return ShowHelp{};
        if (arg == QStringLiteral("--version"))
            return ShowVersion{};
        // The switches without a value are compared with the whole argument, so "--estimate=1"
        // matches none of them and ends as an unknown option.
        if (arg == QStringLiteral("--estimate")) {
            options.estimate_only = true;
            continue;
        }
        if (arg == QStringLiteral("--crop-collar")) {
            options.crop_collar = true;
            continue;
        }
        if (arg == QStringLiteral("--all-pages")) {
            all_pages = true;
            continue;
        }
        if (arg == QStringLiteral("--force")) {
            options.force = true;
            continue;
        }
        if (arg == QStringLiteral("--compact")) {
            options.compact = true;
            continue;
        }

        QString name = arg;
        std::optional<QString> value;
        // "--min-zoom=10" becomes the name "--min-zoom" and the value "10". The cut is at the
        // first "=", so a value may itself hold one: "--layers-off=a=b" hides "a=b". With
        // "--page=" the value is set but empty, and the next argument is not taken in its place.
        if (const qsizetype equals = arg.indexOf(u'='); equals > 0) {
            name = arg.left(equals);
            value = arg.mid(equals + 1);
        }
        if (name == QStringLiteral("--tiler")) {
            if (!value) {
                if (i + 1 >= arguments.size())
                    return UsageError{QStringLiteral("l'option --tiler attend gdal ou gdal2tiles")};
                // Stepping i past the value keeps the loop from reading it again as a path or an
                // option. The next argument is taken whatever it looks like: "--tiler --force" is
                // refused as an engine named "--force".
                value = arguments[++i];
            }
            const std::optional<TilingEngine> engine = tiling_engine_named(*value);
            if (!engine)
                return UsageError{QStringLiteral("--tiler attend gdal ou gdal2tiles, reçu « %1 »").arg(*value)};
            options.tiler = *engine;
            continue;
        }
        if (name == QStringLiteral("--renderer")) {
            if (!value) {
                if (i + 1 >= arguments.size())
                    return UsageError{QStringLiteral("l'option --renderer attend mutool ou gdal")};
                value = arguments[++i];
            }
            const std::optional<PageRendering> rendering = page_rendering_named(*value);
            if (!rendering)
                return UsageError{QStringLiteral("--renderer attend mutool ou gdal, reçu « %1 »").arg(*value)};
            options.renderer = *rendering;
            continue;
        }
        // Caught with or without "=", before a value is looked for, and the message does not
        // repeat what was typed.
        if (name == QStringLiteral("--password"))
            return UsageError{QStringLiteral("le mot de passe ne se donne pas en argument, où d'autres programmes "
                                             "le liraient : --password-file FICHIER (ou - pour l'entrée standard)")};
        if (name == QStringLiteral("--layers-off") || name == QStringLiteral("--password-file")) {
            if (!value) {
                if (i + 1 >= arguments.size())
                    return UsageError{name == QStringLiteral("--layers-off")
                                          ? QStringLiteral("l'option --layers-off attend des noms de calques")
                                          : QStringLiteral("l'option --password-file attend un fichier")};
                value = arguments[++i];
            }
            if (name == QStringLiteral("--password-file")) {
                // Kept as typed, without the path cleaning that the sources get, so "-" still
                // stands for the standard input.
                options.password_file = *value;
            } else {
                // "Routes, Relief" gives "Routes" and "Relief": names are trimmed, so a space
                // after a comma does no harm, but a layer whose name holds a comma cannot be
                // given. An empty value leaves a list that is set but empty, which is not the same
                // as unset, where the document's own choice applies.
                QStringList names;
                for (const QString& layer : value->split(u',', Qt::SkipEmptyParts))
                    names << layer.trimmed();
                options.layers_off = names;
            }
            continue;
        }
        // The numeric options share the reading and checks below. The branches choose the field to
        // fill and its bounds; the field is written once the number has passed.
        int* target = nullptr;
        int lowest = 0;
        std::optional<std::pair<int, int>> levels; // a zoom's bounds
        if (name == QStringLiteral("--min-zoom")) {
            target = &options.min_zoom;
            levels = {MIN_ZOOM_LOWEST, MIN_ZOOM_HIGHEST};
        } else if (name == QStringLiteral("--max-zoom")) {
            target = &options.max_zoom;
            levels = {MAX_ZOOM_LOWEST, MAX_ZOOM_HIGHEST};
            // Recorded apart from the value, because "--max-zoom 18" and no option at all both
            // leave max_zoom at 18, and the map's native zoom takes over in the second case alone.
            options.max_zoom_given = true;
        } else if (name == QStringLiteral("--threads")) {
            target = &options.threads;
            lowest = 1;
        } else if (name == QStringLiteral("--area")) {
            target = &options.area;
            lowest = 1;
        } else if (name == QStringLiteral("--page")) {
            target = &options.page;
            lowest = 1;
            // Needed for the same reason: page is 1 by default, so its value cannot tell whether
            // --page 1 was given beside --all-pages.
            one_page = true;
        } else {
            return UsageError{QStringLiteral("option inconnue « %1 »").arg(arg)};
        }
        if (!value) {
            if (i + 1 >= arguments.size())
                return UsageError{QStringLiteral("l'option %1 attend un nombre").arg(name)};
            value = arguments[++i];
        }
        const std::optional<int> number = whole_number(*value);
        // For a zoom, a word that is no number and a level out of range get the same message, with
        // the range in it. This check comes first, as the next one knows nothing of the upper
        // bound.
        if (levels && (!number || *number < levels->first || *number > levels->second))
            return UsageError{QStringLiteral("%1 attend un niveau de zoom de %2 à %3, reçu « %4 »")
                                  .arg(name)
                                  .arg(levels->first)
                                  .arg(levels->second)
                                  .arg(*value)};
        // Threads, areas and pages count from 1: "--threads 0" is read as 0, is below lowest, and
        // is refused.
        if (!number || *number < lowest)
            return UsageError{QStringLiteral("%1 attend un nombre entier%2, reçu « %3 »")
                                  .arg(name, lowest > 0 ? QStringLiteral(" positif") : QStringLiteral(" positif ou nul"), *value)};
        *target = *number;
    }
    // These exclusions wait for the end of the loop so that the order of the options on the line
    // does not matter.
    if (all_pages && one_page)
        return UsageError{QStringLiteral("--page et --all-pages s'excluent : une page, ou toutes")};
    // An area above 0 means that --area was given: the default is 0 and the option accepts nothing
    // below 1.
    if (all_pages && options.area > 0)
        return UsageError{QStringLiteral("--area et --all-pages s'excluent : --area choisit la zone d'une page")};
    if (options.compact && options.tiler == TilingEngine::Gdal2tiles)
        return UsageError{QStringLiteral("--compact ne va pas avec --tiler gdal2tiles : le fichier compact est fait par "
                                         "le moteur intégré")};
    // Set after the checks, so that the page number and ALL_PAGES do not overwrite one another
    // while the line is being read.
    if (all_pages)
        options.page = ALL_PAGES;
    if (positional.isEmpty())
        return UsageError{QStringLiteral("le GeoPDF source manque")};
    // Each level was checked against its own range, but the ranges overlap: "--min-zoom 14
    // --max-zoom 13" passes both and is refused here. Without --max-zoom the comparison is with
    // the default of 18.
    if (options.min_zoom > options.max_zoom)
        return UsageError{QStringLiteral("le zoom minimal (%1) dépasse le zoom maximal (%2)")
                              .arg(options.min_zoom)
                              .arg(options.max_zoom)};
    // Same order and count as positional, which stays as typed for the messages that quote the
    // user's last argument.
    QStringList paths;
    for (const QString& given : positional)
        paths << cleaned_path(given);
    // As cp takes them: the sources, then where they go, a file or an existing folder.
    auto is_output = [](const QString& path) {
        // A folder counts if it exists at this moment; a file counts by its extension, in either
        // case, whether it exists or not.
        return QFileInfo(path).isDir() || path.endsWith(QStringLiteral(".mbtiles"), Qt::CaseInsensitive);
    };
    if (options.estimate_only) {
        // An estimate has no output, so all the paths are sources. A last path that looks like an
        // output is refused by name here, before it could be opened as a GeoPDF.
        if (paths.size() > 1 && is_output(paths.last()))
            return UsageError{QStringLiteral("argument en trop « %1 » : --estimate n'écrit rien").arg(positional.last())};
        options.sources = paths;
    } else if (paths.size() == 1) {
        // The output stays empty here and is derived from the source at the end.
        options.sources = paths;
    } else {
        options.output = paths.takeLast();
        options.sources = paths;
        // An existing folder makes a batch even with one source: "A.pdf cartes" writes into the
        // folder cartes. If cartes does not exist, it is taken as the name of an output file.
        options.batch = QFileInfo(options.output).isDir();
        // Two GeoPDFs without an output would write the map over the second one (the
        // source itself as the output, the job refuses in its own words).
        if (!options.batch && options.output.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive) &&
            !options.sources.contains(options.output))
            return UsageError{QStringLiteral("la sortie « %1 » est un PDF : donnez un fichier .mbtiles ou un dossier qui "
                                             "existe (plusieurs GeoPDF : A.pdf B.pdf SORTIE.mbtiles)")
                                  .arg(positional.last())};
        // A closing slash marks a folder, and one that existed would have made a batch above.
        // Without this refusal the path would go on as a file's.
        if (!options.batch && (options.output.endsWith(u'/') || options.output.endsWith(u'\\')))
            return UsageError{QStringLiteral("le dossier de sortie « %1 » n'existe pas").arg(options.output)};
    }
    // The output has already been taken off the list, so an .mbtiles found here stands among the
    // sources, as in "A.pdf carte.mbtiles B.pdf".
    for (const QString& source : options.sources)
        if (source.endsWith(QStringLiteral(".mbtiles"), Qt::CaseInsensitive))
            return UsageError{QStringLiteral("« %1 » est un fichier MBTiles, pas un GeoPDF : la sortie se donne en "
                                             "dernier, après les GeoPDF")
                                  .arg(source)};
    // Allowed for a batch, where every source is a map of its own. Several sources to estimate are
    // not a batch, so they are refused here too.
    if (options.sources.size() > 1 && options.area > 0 && !options.batch)
        return UsageError{QStringLiteral("--area choisit la zone d'une page : il ne va pas avec plusieurs feuilles "
                                         "assemblées")};
    // The list cannot be empty: there is at least one path, and the output is taken off only when
    // there are two or more.
    options.source = options.sources.front();
    // Leaves before the default output is worked out, so an estimate carries an empty output.
    if (options.estimate_only)
        return options;
    if (options.output.isEmpty()) {
        try {
            options.output = default_output_path(options.source);
        } catch (const Failure& e) {
            // A source from which no output name can be made becomes a usage error, so the caller
            // has one kind of refusal to handle.
            return UsageError{e.message()};
        }
    }
    return options;
}

} // namespace morvelan
