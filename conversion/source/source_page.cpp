/*
 * Gathers into one SourcePage what the conversion must know of a page before rendering it.
 * read_source_page combines GDAL's report with MuPDF's survey in a fixed order: hidden layers,
 * raster, rotation undone, converted area, cut, extent and estimate, each step relying on the
 * raster as the previous ones left it. It returns early, with the later fields unset, when the
 * report failed or describes no usable raster. The other functions read that record, put it into
 * French report lines, or translate layer names and rotations between the PDF's view and GDAL's.
 */
#include "conversion/source/source_page.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace morvelan {

// The LAYERS metadata asked for here is what report_layer_names reads. The resolution fixes the
// raster size on which the area frames, the cut and the estimate are computed, so these must all
// come from a report made with the same arguments.
QStringList source_report_arguments(const QString& pdf) {
    return {QStringLiteral("-json"), QStringLiteral("-mdd"), QStringLiteral("LAYERS"), QStringLiteral("--config"),
            QStringLiteral("GDAL_PDF_DPI"), QStringLiteral("300"), pdf};
}

// False too when no report could be read, so `report` may be dereferenced once this has returned
// true, as wgs84_bounds does.
bool SourcePage::georeferenced() const {
    // Without a system of its own, the corners are declared as degrees; a pixel grid
    // declared so would send the tiler into a runaway job.
    return report && (report->has_own_srs() || corners_are_degrees(report->corners));
}

std::optional<Bounds> SourcePage::wgs84_bounds() const {
    if (!georeferenced())
        return std::nullopt;
    // The cut map is smaller than the page, so its bounds take precedence over those of the whole
    // raster.
    if (neatline)
        return neatline->wgs84;
    // read_source_page may have replaced the raster's georeferencing with that of the chosen area.
    // The report's own bounds do not follow that change, so they are computed from the raster
    // instead.
    if ((placed_by_area() || report->from_gcps) && raster)
        return raster_wgs84_bounds(*raster);
    return report->wgs84 ? *report->wgs84 : report->corners;
}

// Null without a survey or when the number is outside the document: with three pages, 3 gives
// index 2, while 0 and 4 give null. The pointer leads into `survey` and lasts only as long as that
// is left unchanged.
const SurveyedPage* SourcePage::surveyed() const {
    if (!survey || page_number < 1 || page_number > static_cast<int>(survey->pages.size()))
        return nullptr;
    return &survey->pages[static_cast<size_t>(page_number - 1)];
}

int SourcePage::rotation() const {
    const SurveyedPage* page = surveyed();
    return page ? page->boxes.rotate : 0;
}

QStringList document_report_lines(const SourcePage& page, const std::vector<int>& converted) {
    QStringList lines;
    if (!page.survey)
        return lines;
    const PdfSurvey& survey = *page.survey;
    if (survey.pages.size() > 1) {
        QStringList georeferenced;
        for (int number : georeferenced_pages(survey))
            georeferenced << QString::number(number);
        QStringList made;
        for (int number : converted)
            made << QString::number(number);
        lines << QStringLiteral("Ce PDF contient %1 pages (géoréférencées : %2) : %3")
                     .arg(survey.pages.size())
                     .arg(georeferenced.isEmpty() ? QStringLiteral("aucune")
                                                  : georeferenced.join(QStringLiteral(", ")))
                     .arg(made.size() > 1
                              ? QStringLiteral("pages %1 converties en une seule carte")
                                    .arg(made.join(QStringLiteral(", ")))
                              : QStringLiteral("page %1 convertie").arg(page.page_number));
    }
    // These lines describe `page` alone, so they are left out when several pages make one map. An
    // empty `converted` is treated like a single page.
    if (converted.size() <= 1)
        lines << page_report_lines(page);
    if (!survey.layers.empty()) {
        QStringList names;
        for (const PdfLayer& layer : survey.layers)
            names << QStringLiteral("« %1 »").arg(layer.key);
        // Takes the layers hidden for this conversion, which may differ from the document's
        // default view.
        QStringList hidden;
        for (const QString& name : page.layers_off)
            hidden << QStringLiteral("« %1 »").arg(name);
        lines << QStringLiteral("Calques : %1 ; masqués : %2")
                     .arg(names.join(QStringLiteral(", ")),
                          hidden.isEmpty() ? QStringLiteral("aucun") : hidden.join(QStringLiteral(", ")));
    }
    return lines;
}

QStringList page_report_lines(const SourcePage& page) {
    QStringList lines;
    if (page.rotation() != 0)
        lines << QStringLiteral("Page tournée de %1° à l'affichage : rendue avant ce tour, à sa "
                                "place sur la carte")
                     .arg(page.rotation());
    const SurveyedPage* surveyed = page.surveyed();
    if (!surveyed)
        return lines;
    // areas_on_page holds indices into surveyed->areas, so the difference is the number of areas
    // left aside: three declared with two on the page gives 1.
    const int off = static_cast<int>(surveyed->areas.size() - page.areas_on_page.size());
    if (off > 0)
        lines << (off == 1 ? QStringLiteral("1 zone géoréférencée est hors de la page (la carte d'une autre page) : "
                                            "ignorée")
                           : QStringLiteral("%1 zones géoréférencées sont hors de la page (les cartes d'autres "
                                            "pages) : ignorées")
                                 .arg(off));
    // The index is negative when the area asked for does not exist; it is then not found and the
    // sentence is skipped.
    const auto converted = std::find(page.areas_on_page.begin(), page.areas_on_page.end(), page.area.index);
    if (page.areas_on_page.size() > 1 && converted != page.areas_on_page.end()) {
        const int others = static_cast<int>(page.areas_on_page.size()) - 1;
        // The area's number is its position among those on the page, from 1, not its index in the
        // survey: with {0, 2, 3} on the page, index 2 is shown as zone 2. The last argument fills
        // both plural endings, giving "l'autre est laissée transparente" or "les 2 autres sont
        // laissées transparentes".
        lines << QStringLiteral("Cette page contient %1 zones géoréférencées : la zone %2 (%3) est convertie, "
                                "%4 laissée%5 transparente%5 (carton, carte de situation)")
                     .arg(page.areas_on_page.size())
                     .arg(converted - page.areas_on_page.begin() + 1)
                     .arg(page.area.asked     ? QStringLiteral("choisie")
                          : page.area.largest ? QStringLiteral("la plus grande")
                                              : QStringLiteral("celle du géoréférencement du PDF"))
                     .arg(others == 1 ? QStringLiteral("l'autre est") : QStringLiteral("les %1 autres sont").arg(others))
                     .arg(others == 1 ? QString() : QStringLiteral("s"));
    }
    return lines;
}

// GDAL lists the pages of a multi-page PDF as SUBDATASET_1_NAME, SUBDATASET_2_NAME and so on.
// Counting starts at 1 and looks for the next number, so entries up to 3 give 3. A report without
// that list, or one that does not parse, throws before the loop and leaves 1.
int report_page_count(const QString& json) {
    int pages = 1;
    try {
        const nlohmann::json report = nlohmann::json::parse(json.toStdString());
        const nlohmann::json& listed = report.at("metadata").at("SUBDATASETS");
        while (listed.contains("SUBDATASET_" + std::to_string(pages + 1) + "_NAME"))
            ++pages;
    } catch (const nlohmann::json::exception&) {
    }
    return pages;
}

// Substitutes the turned pixel into x = g0 + g1·u + g2·v, and likewise for y. For a quarter turn
// of a page 200 wide and 100 high, turned pixel (0, 0) is unturned (0, 100), its lower left
// corner, so the origin becomes g0 + g2·100. One column to the right then lowers v by one, which
// gives the coefficient -g2. The width and height used are those before the turn.
std::array<double, 6> turned_geotransform(const RasterGeometry& unturned, int rotation) {
    const std::array<double, 6>& g = unturned.geotransform;
    const double w = unturned.width, h = unturned.height;
    // Pixel (c, r) of the turned picture is pixel (u, v) of the unturned page.
    switch (rotation) {
    case 90: // u = r, v = h - c
        return {g[0] + g[2] * h, -g[2], g[1], g[3] + g[5] * h, -g[5], g[4]};
    case 180: // u = w - c, v = h - r
        return {g[0] + g[1] * w + g[2] * h, -g[1], -g[2], g[3] + g[4] * w + g[5] * h, -g[4], -g[5]};
    case 270: // u = w - r, v = c
        return {g[0] + g[1] * w, g[2], -g[1], g[3] + g[4] * w, g[5], -g[4]};
    default:
        return g;
    }
}

QStringList gdal_layer_names(const QStringList& pdf_names, const QStringList& gdal_names) {
    QStringList found;
    for (const QString& name : pdf_names) {
        // A key names its groups before it as GDAL does, with a dot.
        const QString gdal = QString(name).replace(u' ', u'_').replace(u'/', u'.');
        for (const QString& candidate : gdal_names) {
            // Accepts the whole name or a complete dotted tail: "Points" matches "Points" and
            // "Vélo.Points" but not "Mes_Points". One key may find several GDAL names and two keys
            // the same one, so each is added once. A name without a match is dropped.
            if ((candidate == gdal || candidate.endsWith(u'.' + gdal)) && !found.contains(candidate))
                found << candidate;
        }
    }
    return found;
}

// ALL switches on even the layers the document hides by default, and the second option then
// switches off those listed. The list must therefore hold every layer to hide, not just changes to
// the default view.
QStringList gdal_layer_options(const QStringList& gdal_layers_off) {
    if (gdal_layers_off.isEmpty())
        return {};
    return {QStringLiteral("--config"), QStringLiteral("GDAL_PDF_LAYERS"),     QStringLiteral("ALL"),
            QStringLiteral("--config"), QStringLiteral("GDAL_PDF_LAYERS_OFF"), gdal_layers_off.join(u',')};
}

// A report that does not parse or has no LAYERS metadata gives an empty list, and gdal_layer_names
// then finds nothing to hide.
QStringList report_layer_names(const QString& json) {
    QStringList names;
    try {
        const nlohmann::json report = nlohmann::json::parse(json.toStdString());
        const nlohmann::json& layers = report.at("metadata").at("LAYERS");
        for (auto item = layers.begin(); item != layers.end(); ++item) {
            if (item.key().ends_with("_NAME") && item->is_string())
                names << QString::fromStdString(item->get<std::string>());
        }
    } catch (const nlohmann::json::exception&) {
    }
    return names;
}

namespace {

// GDAL's raster of a page turned by a quarter or half turn, as the page lies before it:
// the same corners on the unswapped sizes.
RasterGeometry unturned(const RasterGeometry& gdal, int rotation) {
    // A half turn does not swap width and height, so it needs no correction here.
    if (rotation != 90 && rotation != 270)
        return gdal;
    RasterGeometry page = gdal;
    page.width = gdal.height;
    page.height = gdal.width;
    // Rescales the steps so that the same ground is covered by the swapped pixel counts. From 200
    // by 100 to 100 by 200, sx is 2 and sy 0.5: 100 columns of twice the step span what 200 did,
    // and the origin stays put.
    const double sx = double(gdal.width) / page.width, sy = double(gdal.height) / page.height;
    std::array<double, 6>& g = page.geotransform;
    const std::array<double, 6>& o = gdal.geotransform;
    g = {o[0], o[1] * sx, o[2] * sy, o[3], o[4] * sx, o[5] * sy};
    return page;
}

} // namespace

// Expected failures are recorded on the page, not thrown: the tool's exit status, report_error,
// area_error and neatline_missing. The caller has to look at them before using the rest.
SourcePage read_source_page(ToolResult report_run, const SourceRequest& request, std::optional<PdfSurvey> survey) {
    SourcePage page;
    page.report_run = std::move(report_run);
    page.survey = std::move(survey);
    page.page_number = request.page;
    // `survey` was moved from above, so the page's own copy is used from here on. Without a
    // surveyed page the document's defaults are unknown, and only an explicit choice can hide
    // layers.
    if (page.surveyed())
        page.layers_off = layers_hidden(request.layers_off, *page.survey);
    else if (request.layers_off)
        page.layers_off = *request.layers_off;
    if (page.report_run.exit_status != 0)
        return page;
    const QString& json = page.report_run.stdout_text;
    // The exception is kept for the caller. The layers and the raster are read from the same text
    // by other functions, so they can still be filled in.
    try {
        page.report = read_gdalinfo_report(json);
    } catch (...) {
        page.report_error = std::current_exception();
    }
    page.gdal_layers_off = gdal_layer_names(page.layers_off, report_layer_names(json));
    page.raster = raster_geometry(json);
    if (!page.raster)
        return page;
    // Must come before any use of the width or height below: the areas' frames are in points of
    // the unturned page.
    page.raster = unturned(*page.raster, page.rotation());
    QString area_frame; // the converted area's frame, when the page is placed by it
    // Ends up unset unless another area's frame, widened by one pixel on each side, contains it.
    // The margin lets an inset that touches its map's edge still count as inside.
    std::optional<QRectF> converted_area; // in pixels of the raster
    if (const SurveyedPage* surveyed = page.surveyed(); surveyed && !surveyed->areas.empty()) {
        page.areas_on_page = areas_on_page(*surveyed);
        page.area = choose_area(*surveyed, *page.raster, request.area);
        // Tested before the index, because with no area on the page the number asked for does not
        // matter and the message would mislead.
        if (page.areas_on_page.empty())
            page.area_error = QStringLiteral("Aucune zone géoréférencée de la page %1 n'est sur la page : rien à "
                                             "convertir")
                                  .arg(page.page_number);
        else if (page.area.index < 0)
            page.area_error = QStringLiteral("La page %1 n'a pas de zone géoréférencée %2 (elle en a %3)")
                                  .arg(page.page_number)
                                  .arg(request.area)
                                  .arg(page.areas_on_page.size());
        const QRectF media = surveyed->boxes.media;
        if (const std::optional<AreaPlacement>& own = page.area.placement) {
            // GDAL draws the page by another area's georeferencing: the converted one's own.
            page.raster->geotransform =
                raster_geotransform(own->page_to_map, media, page.raster->width, page.raster->height);
            // Changes together with the geotransform: coordinates of one area read in another's
            // system would place the map elsewhere.
            page.raster->srs = own->srs_wkt;
            const std::array<double, 6>& g = own->page_to_map;
            const QRectF f = surveyed->areas[static_cast<size_t>(page.area.index)].frame;
            // The first corner is repeated at the end because a WKT ring has to close. Seventeen
            // significant digits keep each double exact when it is read back.
            QStringList corners;
            for (const QPointF& p : {f.topLeft(), f.topRight(), f.bottomRight(), f.bottomLeft(), f.topLeft()})
                corners << QString::asprintf("%.17g %.17g", g[0] + g[1] * p.x() + g[2] * p.y(),
                                             g[3] + g[4] * p.x() + g[5] * p.y());
            area_frame = QStringLiteral("POLYGON ((%1))").arg(corners.join(u','));
        }
        // The areas on the page, from points of the MediaBox to the raster's pixels.
        const double sx = page.raster->width / media.width(), sy = page.raster->height / media.height();
        for (const int i : page.areas_on_page) {
            // What lies outside the page's visible box is not drawn, so that part of a frame is
            // left out.
            const QRectF area = surveyed->areas[static_cast<size_t>(i)].frame.intersected(surveyed->boxes.drawn());
            // Flips the vertical axis: bottom() is the upper edge in PDF coordinates, and pixel
            // rows count down from there. On a page 792 points high drawn 3300 pixels high, an
            // area whose upper edge is at 720 starts 72 points down, at row 300.
            const QRectF pixels(QPointF((area.left() - media.left()) * sx, (media.bottom() - area.bottom()) * sy),
                                QSizeF(area.width() * sx, area.height() * sy));
            if (i == page.area.index)
                converted_area = pixels;
            else
                page.other_areas.push_back(pixels);
        }
        // Only an inset converted from inside its map is kept out of the map's hole.
        if (converted_area && std::none_of(page.other_areas.begin(), page.other_areas.end(),
                                           [&](const QRectF& other) { return other.adjusted(-1, -1, 1, 1).contains(*converted_area); }))
            converted_area.reset();
    }
    // There are two separate reasons to cut: the collar is to go, or other areas must be left out.
    // In the second case alone the collar stays empty and only the other areas shape the cut.
    if (request.crop_collar || !page.other_areas.empty()) {
        // GDAL's neatline is the frame of the area it reads.
        QString collar =
            !request.crop_collar ? QString() : page.placed_by_area() ? area_frame : report_neatline_wkt(json);
        // Only the report's own frame is converted; area_frame was already computed in map
        // coordinates. The control points go along only when the report calls for a warp.
        if (!collar.isEmpty() && !page.placed_by_area() && page.report && page.report->from_gcps)
            collar = pixels_to_map_wkt(collar, *page.report->geotransform,
                                       page.report->gcp_warp ? page.report->gcps : std::vector<ControlPoint>{});
        if (request.crop_collar && collar.isEmpty())
            page.neatline_missing = true;
        page.neatline = neatline_on_raster(collar, *page.raster, page.other_areas, converted_area);
        // A frame that cannot be cropped to still leaves the page's other areas out.
        if (!page.neatline && !collar.isEmpty() && !page.other_areas.empty()) {
            page.neatline = neatline_on_raster({}, *page.raster, page.other_areas, converted_area);
            // A collar is only ever non-empty when cropping was asked for, so the cut succeeding
            // without it still has to be reported.
            page.neatline_missing = true;
        }
        if (page.neatline)
            page.cut_extent = cut_mercator_extent(*page.raster, *page.neatline);
        if (!page.neatline || !page.cut_extent) {
            // The frame and its extent are kept or dropped together, so neither is found without
            // the other. The loss counts as a missing neatline only if cropping was requested.
            page.neatline.reset();
            page.cut_extent.reset();
            page.neatline_missing = request.crop_collar;
        }
    }
    // The cut extent comes first so that the estimate counts the tiles of the cut map, not those
    // of its margins. Without either extent the estimate is left as it was.
    page.extent = page.cut_extent ? page.cut_extent : mercator_extent(*page.raster);
    if (page.extent) {
        // Widened before multiplying, since 50000 by 50000 pixels already exceeds a 32-bit int.
        // The pixel count is the whole page's even when the map is cut, as the temporary disk has
        // to hold the full render.
        page.estimate = estimate_with_scratch({*page.extent},
                                              static_cast<long long>(page.raster->width) * page.raster->height,
                                              request.min_zoom, request.max_zoom, request.engine);
    }
    return page;
}

} // namespace morvelan
