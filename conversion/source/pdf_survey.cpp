/*
 * Surveys a PDF through MuPDF and answers questions from the result. One embedded script, run by
 * mutool, prints the pages, their georeferenced areas and the layers as a line of JSON, which
 * read_pdf_survey turns into a PdfSurvey; another script saves an unlocked copy. Both take the
 * password as the first line of their input. A locked document still yields a survey, with its
 * flags set and no pages or layers, so refuse_if_locked has to be asked before its lists are
 * relied on. Layers are matched by the keys given at the end of the reading: layers_hidden yields
 * keys and layer_places turns them into positions.
 */
#include "conversion/source/pdf_survey.h"

#include "conversion/common/failures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace morvelan {
namespace {

// Run by `mutool run`, the password on its first line of input. Prints one line of JSON.
constexpr char SURVEY_SCRIPT[] = R"JS(
function num(o) { return (o === undefined || o === null) ? undefined : Number(o.valueOf()); }
function rect(o) {
  if (!o || !o.isArray || !o.isArray() || o.length < 4) return null;
  var r = [num(o.get(0)), num(o.get(1)), num(o.get(2)), num(o.get(3))];
  for (var i = 0; i < 4; ++i) if (!isFinite(r[i])) return null;
  return r;
}
function inherited(page, key) {
  for (var node = page, depth = 0; node && depth < 64; node = node.get("Parent"), ++depth) {
    var value = node.get(key);
    if (value !== undefined && value !== null && !(value.isNull && value.isNull())) return value;
  }
  return undefined;
}
function list(o) {
  if (!o) return [];
  if (o.isArray && o.isArray()) { var a = []; for (var i = 0; i < o.length; ++i) a.push(o.get(i)); return a; }
  return [o];
}
function text(o) { return o && o.asString ? o.asString() : (o ? String(o) : ""); }
function key(o) { return o && o.isIndirect && o.isIndirect() ? o.asIndirect() : -1; }
var result = { needs_password: false, password_accepted: true, pages: [], layers: [] };
try {
  var password = readline();
  var doc = new PDFDocument(scriptArgs[0]);
  if (doc.needsPassword()) {
    result.needs_password = true;
    if (!password || !doc.authenticatePassword(password)) {
      result.password_accepted = false;
      print(JSON.stringify(result));
      quit();
    }
  }
  var count = doc.countPages();
  for (var p = 0; p < count; ++p) {
    var page = doc.findPage(p);
    var media = rect(inherited(page, "MediaBox")) || [0, 0, 612, 792];
    var entry = { media: media, crop: rect(inherited(page, "CropBox")), rotate: num(inherited(page, "Rotate")) || 0,
                  user_unit: num(page.get("UserUnit")), areas: [] };
    list(page.get("VP")).forEach(function (vp) {
      var box = rect(vp.get("BBox")), measure = vp.get("Measure");
      if (!box || !measure) return;
      // Its own georeferencing: points of the frame (LPTS, in its unit square) and where
      // they lie (GPTS, latitude then longitude), in the system GCS names.
      var area = { box: box, gpts: [], lpts: [] };
      list(measure.get("GPTS")).forEach(function (v) { area.gpts.push(num(v)); });
      list(measure.get("LPTS")).forEach(function (v) { area.lpts.push(num(v)); });
      var gcs = measure.get("GCS");
      if (gcs) { area.epsg = num(gcs.get("EPSG")); if (gcs.get("WKT")) area.wkt = text(gcs.get("WKT")); }
      entry.areas.push(area);
    });
    list(page.get("LGIDict")).forEach(function (lgi) {
      var line = lgi.get("Neatline");
      if (line && line.isArray && line.isArray() && line.length >= 4) {
        var xs = [], ys = [];
        for (var i = 0; i + 1 < line.length; i += 2) { xs.push(num(line.get(i))); ys.push(num(line.get(i + 1))); }
        entry.areas.push({ box: [Math.min.apply(null, xs), Math.min.apply(null, ys), Math.max.apply(null, xs), Math.max.apply(null, ys)] });
      } else {
        entry.areas.push({ box: media });
      }
    });
    result.pages.push(entry);
  }
  var oc = doc.getTrailer().get("Root").get("OCProperties");
  if (oc) {
    var d = oc.get("D");
    var base_off = d && d.get("BaseState") && String(d.get("BaseState")) == "OFF";
    var on = list(d ? d.get("ON") : null).map(key), off = list(d ? d.get("OFF") : null).map(key);
    // The groups each layer lies in, from the order of the reader's panel: an array
    // after a layer holds its children; one that starts with a text is a named group.
    var parents = {};
    function walk(items, first, above, depth) {
      var last = null;
      for (var i = first; items && depth < 32 && i < items.length; ++i) {
        var item = items.get(i);
        if (item.isArray && item.isArray()) {
          var inner = above.slice(), named = item.length > 0 && item.get(0).isString && item.get(0).isString();
          if (named) inner.push(text(item.get(0)));
          else if (last) inner.push(text(last.get("Name")));
          walk(item, named ? 1 : 0, inner, depth + 1);
        } else if (key(item) >= 0) {
          if (!(key(item) in parents)) parents[key(item)] = above;
          last = item;
        }
      }
    }
    walk(d ? d.get("Order") : null, 0, [], 0);
    var radio = {};
    list(d ? d.get("RBGroups") : null).forEach(function (group, n) { list(group).forEach(function (ocg) { radio[key(ocg)] = n; }); });
    list(oc.get("OCGs")).forEach(function (ocg) {
      var k = key(ocg);
      var shown = base_off ? on.indexOf(k) >= 0 : off.indexOf(k) < 0;
      result.layers.push({ name: text(ocg.get("Name")), shown: shown, parents: parents[k] || [],
                           radio: (k in radio) ? radio[k] : -1 });
    });
  }
  print(JSON.stringify(result));
} catch (error) {
  print(JSON.stringify({ error: String(error) }));
}
)JS";

// Takes the source and the copy as its two arguments. A refused password throws before the save,
// so no copy is written; a document that needs none is saved whatever the password line holds.
constexpr char DECRYPT_SCRIPT[] = R"JS(
var password = readline();
var doc = new PDFDocument(scriptArgs[0]);
if (doc.needsPassword() && !doc.authenticatePassword(password || "")) throw new Error("mot de passe refusé");
doc.save(scriptArgs[1], "decrypt");
)JS";

// The script as a file that `mutool run` reads, written once into `folder`.
QString script_file(const QString& folder, const QString& name, const char* text) {
    // A file already there is used without comparing its text, so within a folder each name must
    // stand for one script.
    const QString path = QDir(folder).filePath(name);
    if (QFile::exists(path))
        return path;
    // QSaveFile puts the file in place at commit, so a failed write leaves no half script for the
    // existence test above to accept later.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) < 0 || !file.commit())
        throw ConversionError(QStringLiteral("Écriture de « %1 » impossible : %2").arg(path, file.errorString()));
    return path;
}

// A PDF may give any two opposite corners: [612, 792, 0, 0] becomes 0, 0 to 612, 792. As y grows
// upwards here, top() of the result is the lower edge. A missing or null number throws a JSON
// exception, which read_pdf_survey turns into its own error.
QRectF rect_of(const nlohmann::json& box) {
    const double l = box.at(0).get<double>(), b = box.at(1).get<double>(), r = box.at(2).get<double>(),
                 t = box.at(3).get<double>();
    return QRectF(QPointF(std::min(l, r), std::min(b, t)), QPointF(std::max(l, r), std::max(b, t)));
}

// Numbers that the script could not read come as null: the pair is dropped.
MapArea map_area_of(const nlohmann::json& area) {
    MapArea read;
    read.frame = rect_of(area.at("box"));
    // A named empty array, because the references below must bind to something that outlives them;
    // an area without points of its own then skips the loop.
    const nlohmann::json none = nlohmann::json::array();
    const nlohmann::json& geo = area.contains("gpts") ? area.at("gpts") : none;
    const nlohmann::json& local = area.contains("lpts") ? area.at("lpts") : none;
    // Both lists hold flat pairs, and the shorter one sets the end: 8 numbers in one and 6 in the
    // other give 3 points, and an odd last number is left out.
    for (size_t i = 0; i + 1 < geo.size() && i + 1 < local.size(); i += 2) {
        // Both halves are dropped together, which keeps frame_points and lonlat_points the same
        // length, a given index meaning the same point in both.
        if (!geo[i].is_number() || !geo[i + 1].is_number() || !local[i].is_number() || !local[i + 1].is_number())
            continue;
        read.frame_points.emplace_back(local[i].get<double>(), local[i + 1].get<double>());
        // The script gives latitude first and the field wants longitude first: 45, 6 is stored as
        // (6, 45).
        read.lonlat_points.emplace_back(geo[i + 1].get<double>(), geo[i].get<double>());
    }
    // The script's numbers may be written as null when they could not be read, so the type is
    // checked; epsg then keeps its 0.
    if (area.contains("epsg") && area.at("epsg").is_number())
        read.epsg = static_cast<int>(area.at("epsg").get<double>());
    if (area.contains("wkt") && area.at("wkt").is_string())
        read.wkt = QString::fromStdString(area.at("wkt").get<std::string>());
    return read;
}

} // namespace

PdfSurvey read_pdf_survey(const QString& json_text) {
    // mutool prints warnings of its own before the line.
    const QStringList lines = json_text.split(u'\n', Qt::SkipEmptyParts);
    // Searched from the end, so that the last line opening with a brace is taken, whatever was
    // printed before it.
    const auto line = std::find_if(lines.rbegin(), lines.rend(),
                                   [](const QString& l) { return l.trimmed().startsWith(u'{'); });
    if (line == lines.rend())
        throw ConversionError(QStringLiteral("Lecture du PDF par MuPDF impossible"));
    // A malformed or incomplete survey throws a JSON exception, reported below as a
    // ConversionError; the ConversionError thrown inside the block passes through with its own
    // message.
    try {
        const nlohmann::json survey = nlohmann::json::parse(line->trimmed().toStdString());
        // The script's own trace ("at lecture_pdf.js:65") is no one's business: the
        // error's first line is kept as MuPDF's word, after what it means.
        if (survey.contains("error"))
            throw ConversionError(
                QStringLiteral("Lecture du PDF par MuPDF impossible : le PDF semble endommagé (MuPDF : %1)")
                    .arg(QString::fromStdString(survey.at("error").get<std::string>()).section(u'\n', 0, 0).trimmed()));
        PdfSurvey read;
        // For a refused password the script prints just the flags and empty lists, so both loops
        // below run over nothing and the survey is still returned.
        read.needs_password = survey.value("needs_password", false);
        read.password_accepted = survey.value("password_accepted", true);
        for (const nlohmann::json& page : survey.value("pages", nlohmann::json::array())) {
            SurveyedPage surveyed;
            surveyed.boxes.media = rect_of(page.at("media"));
            // The script writes null for a page without a usable CropBox; crop then stays unset
            // and drawn() falls back to the whole MediaBox.
            if (page.contains("crop") && page.at("crop").is_array())
                surveyed.boxes.crop = rect_of(page.at("crop"));
            const int rotate = static_cast<int>(page.value("rotate", 0.0));
            // The remainder keeps the sign of a negative angle, hence the added turn: -90 becomes
            // 270, and 450 becomes 90.
            surveyed.boxes.rotate = ((rotate % 360) + 360) % 360;
            // Readers take a unit that is missing, not a number or not positive as 1.
            const nlohmann::json unit = page.value("user_unit", nlohmann::json());
            // Fetched as raw JSON, since asking value() for a number would throw on a null. When
            // the test fails, user_unit keeps its default of 1.
            if (unit.is_number() && std::isfinite(unit.get<double>()) && unit.get<double>() > 0)
                surveyed.boxes.user_unit = unit.get<double>();
            for (const nlohmann::json& area : page.value("areas", nlohmann::json::array())) {
                // One map written both ways (a viewport and an LGIDict entry, as GDAL's
                // GEO_ENCODING=BOTH does) is one area: the first, a viewport, is kept.
                MapArea read_area = map_area_of(area);
                // Frames are the same when each side differs by less than one point, so 10 and
                // 10.4 match. Only the frames are compared, not the georeferencing.
                const auto same = [&](const MapArea& other) {
                    const QRectF a = other.frame, b = read_area.frame;
                    return std::abs(a.left() - b.left()) < 1 && std::abs(a.right() - b.right()) < 1 &&
                           std::abs(a.top() - b.top()) < 1 && std::abs(a.bottom() - b.bottom()) < 1;
                };
                // The script lists viewports before LGIDict entries, so keeping the first keeps
                // the one that carries its own points. The comparison stays within the page: equal
                // frames on two pages are two areas.
                if (std::none_of(surveyed.areas.begin(), surveyed.areas.end(), same))
                    surveyed.areas.push_back(std::move(read_area));
            }
            read.pages.push_back(surveyed);
        }
        // The order of the script's list is kept, because layer_places returns positions in it.
        for (const nlohmann::json& layer : survey.value("layers", nlohmann::json::array())) {
            PdfLayer read_layer;
            read_layer.name = QString::fromStdString(layer.value("name", std::string()));
            read_layer.shown = layer.value("shown", true);
            for (const nlohmann::json& parent : layer.value("parents", nlohmann::json::array()))
                if (parent.is_string())
                    read_layer.parents << QString::fromStdString(parent.get<std::string>());
            if (layer.contains("radio") && layer.at("radio").is_number())
                read_layer.radio_group = static_cast<int>(layer.at("radio").get<double>());
            read.layers.push_back(read_layer);
        }
        // Done once the list is complete, since a name shared with a later layer changes the key
        // of an earlier one.
        for (PdfLayer& layer : read.layers) {
            const auto same_name = std::count_if(read.layers.begin(), read.layers.end(),
                                                 [&](const PdfLayer& other) { return other.name == layer.name; });
            // The count includes the layer itself, hence more than 1. Two "Points" in the groups
            // "Vélo" and "Rando" become "Vélo/Points" and "Rando/Points", while a lone "Fond"
            // stays "Fond". Layers alike in both name and groups share a key, and are then hidden
            // together.
            layer.key = same_name > 1 ? (layer.parents + QStringList{layer.name}).join(u'/') : layer.name;
        }
        return read;
    } catch (const nlohmann::json::exception& error) {
        throw ConversionError(QStringLiteral("Lecture du PDF par MuPDF impossible : ") + QString::fromUtf8(error.what()));
    }
}

// Prepares the run without starting it, but writes the script at once: script_folder must exist
// now and last until the run has ended.
ToolRun pdf_survey_run(const QString& mutool, const QString& pdf, const QString& password,
                       const QString& script_folder) {
    ToolRun run = tool_run(mutool, {QStringLiteral("run"),
                                    script_file(script_folder, QStringLiteral("lecture_pdf.js"), SURVEY_SCRIPT), pdf});
    // The newline ends the line that the script's readline() waits for; with no password the
    // script reads an empty line.
    run.stdin_bytes = password.toUtf8() + '\n';
    return run;
}

std::optional<PdfSurvey> survey_document(const QString& mutool, const QString& pdf, const QString& password,
                                         std::shared_ptr<const std::atomic<bool>> cancel,
                                         std::optional<std::chrono::milliseconds> timeout) {
    if (mutool.isEmpty())
        return std::nullopt;
    // Holds the script while mutool reads it and goes, with its content, when the function
    // returns, after the run is over.
    const QTemporaryDir folder(QDir(QDir::tempPath()).filePath(QStringLiteral("morvelan_lecture_XXXXXX")));
    if (!folder.isValid())
        return std::nullopt;
    ToolRun run = pdf_survey_run(mutool, pdf, password, folder.path());
    run.cancel = std::move(cancel);
    run.timeout = timeout;
    try {
        // The exit status is not looked at: what decides is whether the output holds a survey. A
        // locked document is therefore not "none" here but a survey whose password_accepted is
        // false.
        return read_pdf_survey(run_gdal_tool(run).stdout_text);
    } catch (const ConversionError&) {
        return std::nullopt;
    } catch (const ToolStartError&) {
        return std::nullopt;
    }
}

// The survey's flags tell that the document stays closed; whether `password` is empty only picks
// the message, so it must be the one the survey was made with.
void refuse_if_locked(const PdfSurvey& survey, const QString& password) {
    if (survey.needs_password && !survey.password_accepted)
        throw ConversionError(password.isEmpty()
                                  ? QStringLiteral("Ce PDF est protégé par un mot de passe : donnez-le pour l'ouvrir")
                                  : QStringLiteral("Mot de passe incorrect : ce PDF ne s'ouvre pas avec celui-ci"));
}

bool looks_like_pdf(const QString& path) {
    QFile file(path);
    if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly))
        return false;
    // A shorter file gives the bytes it has, and an empty one gives none, so the mark is not
    // found.
    return file.read(1024).contains("%PDF");
}

std::vector<int> georeferenced_pages(const PdfSurvey& survey) {
    std::vector<int> pages;
    for (size_t i = 0; i < survey.pages.size(); ++i) {
        // The index counts from 0 and pages from 1: areas on the first and third pages give 1 and
        // 3.
        if (!survey.pages[i].areas.empty())
            pages.push_back(static_cast<int>(i + 1));
    }
    return pages;
}

QStringList layers_hidden(const std::optional<QStringList>& chosen, const PdfSurvey& survey) {
    // A choice that is set but empty is still a choice: it hides nothing, even the layers that the
    // document hides by default.
    if (chosen)
        return *chosen;
    QStringList hidden;
    for (const PdfLayer& layer : survey.layers) {
        // Keys rather than names, because layer_places compares keys and a bare name could mean
        // several layers.
        if (!layer.shown)
            hidden << layer.key;
    }
    return hidden;
}

// Places count from 0 and come in the document's order, not that of `hidden`. With the layers
// Fond, Points and Relief, hiding Relief and an unknown Autre gives 2 alone: a key that matches no
// layer is passed over.
std::vector<int> layer_places(const QStringList& hidden, const PdfSurvey& survey) {
    std::vector<int> places;
    for (size_t i = 0; i < survey.layers.size(); ++i)
        if (hidden.contains(survey.layers[i].key))
            places.push_back(static_cast<int>(i));
    return places;
}

// Only prepares the run: the caller starts it, checks that `copy` exists and removes it after use,
// as trace_page_content does. The script has a file name of its own, so it can share a folder with
// the survey's.
ToolRun decrypted_copy_run(const QString& mutool, const QString& pdf, const QString& password,
                           const QString& copy, const QString& script_folder) {
    ToolRun run = tool_run(mutool, {QStringLiteral("run"),
                                    script_file(script_folder, QStringLiteral("ouverture_pdf.js"), DECRYPT_SCRIPT),
                                    pdf, copy});
    run.stdin_bytes = password.toUtf8() + '\n';
    return run;
}

} // namespace morvelan
