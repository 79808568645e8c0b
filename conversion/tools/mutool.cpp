/*
 * Locates the mutool executable and holds the opening lines of a script for it to run. The script
 * takes its settings from standard input, unlocks the document, changes its layer view in memory
 * and only then loads the page.
 */
#include "conversion/tools/mutool.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace morvelan {

// Both lines must be sent even when empty, or the reads go out of step. With four layers, "0,2"
// puts places 0 and 2 in OFF and 1 and 3 in ON; an empty line turns every layer on, while "-"
// leaves the view as it was. Page 1 is loaded as index 0.
const char MUTOOL_OPEN_PAGE_SCRIPT[] = R"JS(
var password = readline();
var hidden = readline();
var doc = new PDFDocument(scriptArgs[0]);
if (doc.needsPassword() && !doc.authenticatePassword(password || "")) throw new Error("mot de passe refusé");
var oc = doc.getTrailer().get("Root").get("OCProperties");
if (hidden != "-" && oc && oc.isDictionary() && oc.get("OCGs").isArray() && oc.get("D").isDictionary()) {
  var ocgs = oc.get("OCGs"), view = oc.get("D"), on = doc.newArray(), off = doc.newArray();
  var places = hidden.length > 0 ? hidden.split(",").map(Number) : [];
  for (var i = 0; i < ocgs.length; i++)
    (places.indexOf(i) >= 0 ? off : on).push(ocgs.get(i));
  view.put("BaseState", doc.newName("ON"));
  view.put("ON", on);
  view.put("OFF", off);
}
var page = doc.loadPage(parseInt(scriptArgs[1]) - 1);
)JS";

QString mutool_program(const QString& program_path) {
#ifdef _WIN32
    // The bundle carries mutool.exe in a folder of its own beside the program.
    const QString folder = QFileInfo(program_path).absolutePath();
    // The first match wins, so the copy in the "mupdf" folder goes before one lying directly
    // beside the program.
    for (const QString& candidate : {QDir(folder).filePath(QStringLiteral("mupdf/mutool.exe")),
                                     QDir(folder).filePath(QStringLiteral("mutool.exe"))}) {
        if (QFileInfo::exists(candidate))
            return QDir::toNativeSeparators(candidate);
    }
#else
    (void)program_path;
#endif
    // Windows comes here too when neither candidate exists.
    return QStandardPaths::findExecutable(QStringLiteral("mutool"));
}

} // namespace morvelan
