/*
 * Turns a caught exception, with the causes that std::throw_with_nested attached to it, into
 * French texts for the user. The short message comes from the outermost exception alone, while the
 * trace and the advice walk down the chain, rethrowing one link at a time to learn its type, text
 * and cause. The explanation of a tool's own words is then looked up in the finished trace text.
 * Nothing is kept between calls, and an empty string means that there is nothing to add.
 */
#include "conversion/common/failure_trace.h"

#include "conversion/common/failures.h"

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#endif
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace morvelan {
namespace {

// Gives the name that a trace line starts with: under the Itanium ABI, "N8morvelan9StopErrorE"
// becomes "morvelan::StopError".
QString demangled(const std::type_info& type) {
#if __has_include(<cxxabi.h>)
    // GCC and Clang, MinGW's included, name types in the Itanium ABI's mangled form.
    int status = 0;
    // __cxa_demangle allocates its result with malloc, so it must be released with free, not
    // delete. On failure it returns null and a non-zero status, and the mangled name is then shown
    // as it is.
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    QString text = QString::fromUtf8(status == 0 && name ? name.get() : type.name());
#else
    // MSVC's names are readable already ("class morvelan::StopError").
    QString text = QString::fromUtf8(type.name());
    for (const QString prefix : {QStringLiteral("class "), QStringLiteral("struct ")})
        if (text.startsWith(prefix))
            text = text.mid(prefix.size());
#endif
    // std::throw_with_nested wraps the thrown type; show the type the code threw.
    const QString wrapper = QStringLiteral("std::_Nested_exception<");
    // Both ends are checked so that the length below removes exactly the wrapper and its closing
    // bracket. "std::_Nested_exception<std::runtime_error>" has 42 characters and the wrapper 23,
    // so mid(23, 18) leaves "std::runtime_error". A name without this wrapper passes unchanged.
    if (text.startsWith(wrapper) && text.endsWith(u'>'))
        text = text.mid(wrapper.size(), text.size() - wrapper.size() - 1);
    return text;
}

} // namespace

// Needs a non-null pointer, because std::rethrow_exception has no defined behaviour on null; the
// functions below accept null. Causes are left out here.
QString failure_message(std::exception_ptr failure) {
    // An exception_ptr gives no direct access to what it holds, so the exception is thrown again
    // and read in the handler.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        // The text is copied into the QString here, since what() points into the exception's own
        // storage.
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Erreur inconnue");
    }
}

// Lists the chain from the outermost exception to its first cause, one indented line each; every
// line after the first starts with "causée par". With a null pointer, the heading alone is
// returned.
QString failure_trace(std::exception_ptr failure) {
    QString trace = QStringLiteral("Trace (de l'erreur à sa cause première) :");
    int depth = 0;
    while (failure) {
        // Starts out null on every turn, so a link that carries no cause ends the loop.
        std::exception_ptr cause;
        QString line;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            // typeid on a reference to a polymorphic class gives the type of the object thrown, so
            // the line names the derived class and not std::exception.
            line = demangled(typeid(e)) + QStringLiteral(": ") + QString::fromUtf8(e.what());
            // The wrapper made by std::throw_with_nested inherits from both the thrown type and
            // std::nested_exception. This cast crosses from one base to the other, and gives null
            // for an exception thrown plainly.
            if (auto nested = dynamic_cast<const std::nested_exception*>(&e))
                cause = nested->nested_ptr();
        } catch (...) {
            line = QStringLiteral("exception de type inconnu");
        }
        trace += QStringLiteral("\n  ") + (depth == 0 ? QString() : QStringLiteral("causée par ")) +
                 line;
        // The cause holds its own share of the nested exception, so letting go of the outer one
        // here does not destroy it.
        failure = cause;
        ++depth;
    }
    return trace;
}

// Goes from the outermost link inwards and stops at the first that settles the answer. If
// "gdal2tiles a échoué" wraps a TimeoutError, the outer text matches a rule first and the
// timeout's advice is not given.
QString failure_advice(std::exception_ptr failure) {
    // The advice follows the first failure of the chain that has one.
    struct Rule {
        // Sought as a case-sensitive substring of the exception's text. Rewording a message where
        // it is thrown, without changing its rule here, silently loses the advice.
        const char* message_part;
        const char* advice;
    };
    static const char* const damaged = "Vérifiez que le PDF s'ouvre dans un lecteur de PDF ; s'il est endommagé, "
                                       "demandez une nouvelle copie de la carte.";
    // Within one message the first matching row wins, so a narrower text must stand above a
    // broader one that it contains.
    static const Rule rules[] = {
        {"Le fichier de sortie doit être différent", "Choisissez un autre fichier de sortie, avec l'extension .mbtiles."},
        {"PDF sans géoréférencement",
         "Utilisez un GeoPDF géoréférencé, ou géoréférencez ce PDF (dans QGIS par exemple) avant de le convertir."},
        {"n'est pas un PDF lisible",
         "Ouvrez-le dans un lecteur de PDF ; s'il ne s'ouvre pas, demandez une nouvelle copie de la carte."},
        {"PDF illisible", damaged},
        {"gdalinfo échoué", damaged},
        {"Échec extraction GDAL",
         "Vérifiez que le PDF s'ouvre dans un lecteur de PDF et qu'il reste de la place dans le dossier temporaire."},
        {"gdal2tiles a généré seulement",
         "Vérifiez le géoréférencement du PDF et choisissez des niveaux de zoom adaptés à la taille de la carte."},
        {"tuiles sur les", "Vérifiez qu'il reste de la place dans le dossier temporaire du système, puis relancez "
                           "la conversion."},
        {"Estimation impossible", "Vérifiez le système de coordonnées du GeoPDF (essayez : gdalinfo « fichier »)."},
        {"Dossier 'osgeo4w' non trouvé", "Installez GDAL et son utilitaire gdal2tiles, ou placez le dossier osgeo4w "
                                         "à côté du programme."},
        {"n'est pas un fichier MBTiles : il n'est pas remplacé",
         "Donnez un autre fichier de sortie (NOM.mbtiles), ou déplacez d'abord ce fichier s'il ne sert plus."},
        {"Impossible de remplacer", "Choisissez un fichier de sortie dans un dossier où vous pouvez écrire."},
        {"Impossible d'écrire", "Choisissez un dossier de sortie où vous pouvez écrire et qui a assez de place."},
        {"Écriture du MBTiles impossible", "Vérifiez qu'il reste de la place sur le disque de sortie et que vous "
                                           "pouvez y écrire, puis relancez la conversion."},
        {"Le MBTiles écrit est invalide", "Vérifiez le disque de sortie (place libre, erreurs), puis relancez la "
                                          "conversion."},
        {"Une autre conversion écrit déjà", "Attendez la fin de l'autre conversion, ou choisissez un autre fichier "
                                            "de sortie."},
        {"gdal2tiles a échoué", "Vérifiez qu'il reste de la place dans le dossier temporaire du système, puis "
                                "relancez la conversion."},
        {"gdal2tiles n'a pas généré", "Vérifiez qu'il reste de la place dans le dossier temporaire du système et "
                                      "choisissez des niveaux de zoom adaptés à la taille de la carte."},
        {"Espace disque insuffisant", "Libérez de la place, choisissez un autre disque ou moins de niveaux de zoom ; "
                                      "en ligne de commande, --force convertit quand même."},
        {"Dossier temporaire plein", "Libérez de la place dans le dossier temporaire du système, puis relancez "
                                     "la conversion."},
        {"La reprojection de la carte a échoué", "Vérifiez le système de coordonnées du GeoPDF, ou relancez avec "
                                                 "le moteur gdal2tiles."},
        {"Impossible de lire la tuile", "Relancez la conversion ; si l'erreur revient, vérifiez le disque du dossier "
                                        "temporaire."},
        {"Ce PDF est protégé par un mot de passe", "Donnez le mot de passe du PDF (fenêtre : champ « Mot de passe » ; "
                                                   "ligne de commande : --password-file)."},
        {"Mot de passe incorrect", "Vérifiez le mot de passe auprès de qui vous a fourni la carte (majuscules, "
                                   "accents), puis relancez."},
        {"Ce PDF n'a que", "Choisissez une page du PDF (--page N) ; le journal dit combien il en contient."},
        {"Calque inconnu", "Reprenez les noms des calques tels que le message les cite, séparés par des virgules."},
        {"Nombre entier attendu", "Saisissez un nombre entier, par exemple 4."},
        {"Impossible de créer le dossier temporaire", "Libérez de la place dans le dossier temporaire du système."},
    };
    while (failure) {
        std::exception_ptr cause;
        try {
            std::rethrow_exception(failure);
        } catch (const StopError&) {
            // A stop gets no advice, and the causes beneath it are not looked at. The specific
            // types are caught before std::exception because handlers are tried in order, and the
            // general one would take any type derived from it.
            return {};
        } catch (const TimeoutError&) {
            return QStringLiteral("Réduisez le zoom maximal ou la taille de la carte, puis relancez la conversion.");
        } catch (const ToolStartError&) {
            return QStringLiteral("Vérifiez que GDAL est installé et que ses outils sont dans le chemin de recherche.");
        } catch (const std::exception& e) {
            const QString message = QString::fromUtf8(e.what());
            for (const Rule& rule : rules)
                if (message.contains(QString::fromUtf8(rule.message_part)))
                    return QString::fromUtf8(rule.advice);
            // Reached only when no rule matched this link's message; the search then goes on with
            // its cause.
            if (auto nested = dynamic_cast<const std::nested_exception*>(&e))
                cause = nested->nested_ptr();
        } catch (...) {
        }
        failure = cause;
    }
    return {};
}

// Finds the tools' words at any depth, since the trace holds the text of every std::exception in
// the chain. Returns an empty string when none is known.
QString failure_meaning(std::exception_ptr failure) {
    // The tools' own words, most often GDAL's English, said in French.
    struct Meaning {
        const char* tool_words;
        const char* french;
    };
    // Row order decides between several matches, not depth in the chain. A trace holding both
    // "Permission denied" and "No space left on device" gives "Le disque est plein.", whichever
    // came first.
    static const Meaning meanings[] = {
        {"not recognized as a supported file format",
         "GDAL ne reconnaît pas ce fichier comme un PDF qu'il sait lire : il est sans doute endommagé ou incomplet."},
        {"not recognised as a supported file format",
         "GDAL ne reconnaît pas ce fichier comme un PDF qu'il sait lire : il est sans doute endommagé ou incomplet."},
        {"trailer dictionary", "Ce PDF est endommagé ou incomplet (sa table des objets est illisible) : GDAL ne "
                               "peut pas le lire."},
        {"xref table", "Ce PDF est endommagé ou incomplet (sa table des objets est illisible) : GDAL ne peut pas "
                       "le lire."},
        {"Invalid PDF", "Ce PDF est endommagé : GDAL ne peut pas le lire."},
        {"unable to open", "GDAL ne peut pas ouvrir ce fichier : il est sans doute endommagé."},
        {"No space left on device", "Le disque est plein."},
        {"Permission denied", "Le système refuse l'accès à un fichier ou à un dossier."},
        {"No such file or directory", "Un fichier attendu est introuvable."},
        {"cannot find startxref", "MuPDF ne trouve pas la table du PDF : le fichier est endommagé ou incomplet."},
        {"cannot open document", "MuPDF ne peut pas ouvrir ce PDF : il est sans doute endommagé."},
    };
    const QString message = failure_trace(failure);
    // Case is ignored here, unlike in the advice rules, so "invalid pdf" matches as well as
    // "Invalid PDF".
    for (const Meaning& meaning : meanings)
        if (message.contains(QString::fromUtf8(meaning.tool_words), Qt::CaseInsensitive))
            return QString::fromUtf8(meaning.french);
    return {};
}

} // namespace morvelan
