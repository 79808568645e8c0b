// The source, the output and the zoom settings.
#include "ui/geopdf_tile_converter_gui.h"

#include "conversion/common/app_constants.h"
#include "conversion/common/file_names.h"
#include "conversion/tools/gdal_tool.h"
#include "conversion/tools/mutool.h"
#include "conversion/files/side_file.h"
#include "conversion/source/map_areas.h"
#include "conversion/source/source_reading.h"
#include "ui/dialogs.h"
#include "ui/guarded.h"
#include "ui/window_settings.h"

#include <QCheckBox>
#include <QRadioButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QGridLayout>
#include <QLineEdit>
#include <QLocale>
#include <QSignalBlocker>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QFutureWatcher>
#include <QMainWindow>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <chrono>

namespace morvelan {
namespace {

// Where a dialog opens when nothing better is known: the home folder's Documents when it
// exists, else the home folder itself (a folder that does not exist would be taken for
// a file name by the dialog).
QString documents_folder() {
    const QString documents = QDir(QDir::homePath()).filePath(QStringLiteral("Documents"));
    return QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

// An empty string means no usable folder is kept under the key; both browse methods test for that
// before falling back.
QString kept_folder(const char* key) { return window_settings::existing_folder(*window_settings::open(), key); }

// The folder holding a path, when it exists.
std::optional<QString> existing_parent(const QString& path) {
    // A relative path is resolved against the current directory first, so a bare name such as
    // "carte.pdf" yields the working directory.
    const QString folder = QFileInfo(path).absolutePath();
    if (QFileInfo(folder).isDir())
        return folder;
    return std::nullopt;
}

} // namespace

// The colour travels through a copy of the label's palette, because only setPalette makes a
// changed palette take effect.
void GeoPDFTileConverterGUI::show_verdict(const QString& text, const char* colour) {
    validation_label->setText(text);
    QPalette palette = validation_label->palette();
    palette.setColor(QPalette::WindowText, QColor(QString::fromLatin1(colour)));
    validation_label->setPalette(palette);
}

void GeoPDFTileConverterGUI::_browse_input() {
    // The current source's folder, else the last one a source was taken from.
    QString folder = kept_folder(window_settings::SOURCE_FOLDER);
    if (folder.isEmpty())
        folder = documents_folder();
    const QString current = source_list(input_path.get()).value(0);
    if (!current.isEmpty())
        folder = existing_parent(current).value_or(folder);
    // Several may be chosen: the sheets of a series, or maps to convert one by one.
    dialogs::FileRequest request{
        false, QStringLiteral("Sélectionner un GeoPDF"), folder, QString(),
        {{QStringLiteral("GeoPDF Files"), QStringLiteral("*.pdf")}, {QStringLiteral("All Files"), QStringLiteral("*.*")}},
        QString()};
    request.several = true;
    const QStringList chosen = source_list(dialogs::choose_file(root, request));
    if (chosen.isEmpty())
        return;
    input_path.set(source_list_text(chosen));
    remember_folder(window_settings::SOURCE_FOLDER, chosen.front());
    follow_source(true);
    _validate_input();
}

void GeoPDFTileConverterGUI::_browse_output() {
    // The current output's folder, else the last one an output went to, else the source's.
    const QString source = source_list(input_path.get()).value(0);
    const QString current = output_path.get();
    std::optional<QString> folder;
    if (!current.isEmpty())
        folder = existing_parent(current);
    if (const QString kept = kept_folder(window_settings::OUTPUT_FOLDER); !folder && !kept.isEmpty())
        folder = kept;
    if (!folder && !source.isEmpty())
        folder = existing_parent(source);
    QString name;
    if (!source.isEmpty())
        name = file_stem(file_name_of(source)) + QStringLiteral(".mbtiles");
    // A batch's maps go into a folder, each under its source's name.
    if (several_sources() && batch_choice->isChecked()) {
        dialogs::FileRequest request{false, QStringLiteral("Dossier des MBTiles"),
                                     QFileInfo(current).isDir() ? current : folder.value_or(documents_folder()),
                                     QString(), {}, QString()};
        request.folder_only = true;
        const QString chosen_folder = dialogs::choose_file(root, request);
        if (chosen_folder.isEmpty())
            return;
        output_path.set(QDir::toNativeSeparators(chosen_folder));
        remember_folder(window_settings::OUTPUT_FOLDER, QDir(chosen_folder).filePath(QStringLiteral("carte.mbtiles")));
        return;
    }
    if (several_sources())
        name = file_name_of(several_sources_output());
    const QString chosen = dialogs::choose_file(
        root, {true, QStringLiteral("Sauvegarder MBTiles"), folder.value_or(documents_folder()), name,
               {{QStringLiteral("MBTiles Files"), QStringLiteral("*.mbtiles")}, {QStringLiteral("All Files"), QStringLiteral("*.*")}},
               QStringLiteral("mbtiles")});
    if (chosen.isEmpty())
        return;
    output_path.set(with_mbtiles_extension(chosen));
    remember_folder(window_settings::OUTPUT_FOLDER, chosen);
}

void GeoPDFTileConverterGUI::_validate_input() {
    const QString path = input_path.get();
    if (path.isEmpty()) {
        // Nothing chosen is not a fault: a field merely passed through stays quiet.
        forget_check();
        forget_document();
        checked_source_.clear();
        return;
    }
    // A typed source is followed by the output too.
    if (!conversion_running)
        follow_source();
    if (const QStringList paths = source_list(path); paths.size() > 1) {
        // The rows of one document have no place beside several.
        if (!check_running || checking_source_ != path)
            forget_document();
        check_sheets(paths);
        return;
    }
    show_sheets();
    if (!path_exists(path)) {
        forget_check();
        forget_document();
        show_verdict(QStringLiteral("⚠️ Fichier introuvable"), ERROR_COLOR);
        return;
    }

    if (check_running) {
        recheck_ = true; // the path may have changed since that check began
        return;
    }
    root->setCursor(Qt::WaitCursor);
    // The last verdict, of another path or another password, is not this check's.
    show_verdict(QStringLiteral("🔍 Analyse du GeoPDF..."), NOTICE_COLOR);
    // A conversion or a preview keeps its own status line.
    if (!conversion_running && !preview_running)
        status_var.set(QStringLiteral("🔍 Analyse du GeoPDF..."));
    // An absolute path, so that a name such as "-co.pdf" reaches gdalinfo as a file.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const auto side_file = std::make_shared<SideFileWatch>(absolute);
    // Another document starts from its first page, as it shows its layers, no password.
    if (path != surveyed_source_) {
        surveyed_source_.clear();
        survey_.reset();
        show_document_rows(std::nullopt, true);
        show_area_row(true);
    }
    const DocumentChoice choice = document_choice();
    const QString mutool = mutool_program(QCoreApplication::arguments().value(0));

    check_running = true;
    checking_source_ = path;
    // MuPDF and gdalinfo run off the GUI thread, which keeps drawing the window meanwhile.
    auto* watcher = new QFutureWatcher<SourceReading>(lifetime_);
    QObject::connect(watcher, &QFutureWatcherBase::finished, lifetime_, [this, watcher, side_file, path] {
        const SourceReading reading = watcher->result();
        watcher->deleteLater();
        run_guarded([&] {
            // `unreadable`: the verdict for a file GDAL cannot open as a PDF.
            QString unreadable;
            if (reading.stop == SourceReading::Stop::NotPdf)
                unreadable = QStringLiteral("⚠️ Ce fichier n'est pas un PDF lisible : il est vide, endommagé ou "
                                            "d'un autre format");
            else if (reading.stop == SourceReading::Stop::Unreadable)
                unreadable = QStringLiteral("⚠️ PDF illisible : il est sans doute endommagé, GDAL ne peut pas "
                                            "l'ouvrir");
            source_refusal_details_ = reading.tool_said;
            finish_source_check(path, reading.report, unreadable.isEmpty() ? reading.failure : unreadable, *side_file,
                                reading.map, reading.survey, !unreadable.isEmpty());
        });
    });
    watcher->setFuture(QtConcurrent::run([absolute, choice, mutool, timeout = source_check_timeout] {
        return read_source(absolute, choice, mutool, timeout);
    }));
}

void GeoPDFTileConverterGUI::finish_source_check(const QString& source, const QString& report,
                                                 const QString& failure, const SideFileWatch& side_file,
                                                 const std::optional<SourceMap>& map,
                                                 const std::optional<PdfSurvey>& survey, bool unreadable) {
    check_running = false;
    checking_source_.clear();
    source_map_ = failure.isEmpty() ? map : std::nullopt;
    checked_source_ = source;
    // A document just unlocked shows its pages and layers for the first time.
    const bool new_document = source != surveyed_source_ || !survey_ ||
                              (survey_->needs_password && !survey_->password_accepted);
    surveyed_source_ = source;
    if (survey)
        survey_ = survey;
    show_document_rows(survey, new_document);
    show_area_row(new_document);
    follow_native_zoom();
    weigh_tiles();
    _update_estimate();
    draw_neatline();
    const bool locked = survey && survey->needs_password && !survey->password_accepted;
    source_refusal_.clear();
    if (locked)
        source_refusal_ = QStringLiteral("Ce PDF est protégé par un mot de passe : saisissez-le sous le GeoPDF");
    else if (unreadable && !looks_like_pdf(QFileInfo(source).absoluteFilePath()))
        source_refusal_ = not_a_pdf(source);
    else if (unreadable)
        source_refusal_ = failure.mid(failure.indexOf(u' ') + 1); // the verdict without its sign
    if (locked)
        show_verdict(password_entry->text().isEmpty()
                         ? QStringLiteral("🔒 Ce PDF est protégé par un mot de passe : saisissez-le ci-dessous")
                         : QStringLiteral("⚠️ Mot de passe incorrect"),
                     ERROR_COLOR);
    else if (unreadable)
        show_verdict(failure, ERROR_COLOR);
    else if (!failure.isEmpty())
        show_verdict(QStringLiteral("⚠️ Erreur: ") + failure, ERROR_COLOR);
    else if (report.contains(QStringLiteral("PROJCRS")) || report.contains(QStringLiteral("GEOGCS")) ||
             report.contains(QStringLiteral("Origin"))) {
        show_verdict(QStringLiteral("✅ GeoPDF valide détecté"), SUCCESS_COLOR);
        if (show_preview.get())
            _start_auto_preview();
    }
    else {
        show_verdict(QStringLiteral("⚠️ PDF sans géoréférencement"), NOTICE_COLOR);
        // Refused here only when GDAL described the PDF and the map cannot be placed
        // either: the job decides the rest.
        if (!source_map_ && report.contains(QStringLiteral("Driver: PDF")))
            source_refusal_ =
                QStringLiteral("PDF sans géoréférencement : les tuiles ne peuvent pas être placées sur la carte");
    }
    // GDAL's leftover from this check only; one that cannot go stays, silently.
    side_file.remove_leftover();
    after_check();
}

void GeoPDFTileConverterGUI::after_check() {
    root->unsetCursor();
    // After a conversion of this source its outcome stays said.
    if (!conversion_running && !preview_running)
        status_var.set(idle_status());
    if (recheck_) {
        recheck_ = false;
        _validate_input();
    }
    if (start_after_check_ && !check_running) {
        start_after_check_ = false;
        _start_conversion_thread();
    }
}

void GeoPDFTileConverterGUI::show_document_rows(const std::optional<PdfSurvey>& survey, bool new_document) {
    const bool locked = survey && survey->needs_password && !survey->password_accepted;
    if (!survey && new_document)
        password_entry->clear(); // another document: its password is not this one's
    password_row->setVisible(survey && survey->needs_password);
    if (locked) {
        password_entry->setFocus(Qt::OtherFocusReason);
        password_entry->selectAll();
    }
    if (!new_document)
        return;
    {
        const QSignalBlocker quiet(page_box);
        page_box->clear();
        if (survey && !locked) {
            for (size_t i = 0; i < survey->pages.size(); ++i)
                page_box->addItem(QStringLiteral("Page %1%2")
                                      .arg(i + 1)
                                      .arg(survey->pages[i].areas.empty() ? QStringLiteral(" (non géoréférencée)")
                                                                          : QString()),
                                  int(i + 1));
            // Neighbouring sheets bound as one document make one map.
            if (georeferenced_pages(*survey).size() > 1)
                page_box->addItem(QStringLiteral("Toutes les pages"), ALL_PAGES);
        }
    }
    page_row->setVisible(page_box->count() > 1);
    for (QCheckBox* box : layer_boxes)
        delete box;
    layer_boxes.clear();
    if (survey && !locked) {
        auto* grid = static_cast<QGridLayout*>(layers_layout_);
        for (const PdfLayer& layer : survey->layers) {
            // "&" would mark a shortcut; the key itself is kept beside the text. Layers of
            // the same name are told apart by their groups, as a reader's panel nests them.
            auto* box = new QCheckBox(
                QString(layer.key).replace(u'&', QStringLiteral("&&")).replace(u'/', QStringLiteral(" › ")));
            box->setProperty("layer_name", layer.key);
            box->setProperty("radio_group", layer.radio_group);
            box->setObjectName(QStringLiteral("layer_%1").arg(layer_boxes.size()));
            box->setChecked(layer.shown);
            box->setToolTip(layer.radio_group >= 0
                                ? QStringLiteral("Un seul calque de ce groupe est montré à la fois, comme dans un "
                                                 "lecteur de PDF : cocher celui-ci masque les autres.")
                                : QStringLiteral("Décochez pour masquer ce calque dans la vignette et dans les tuiles."));
            QObject::connect(box, &QCheckBox::toggled, lifetime_, [this, box](bool checked) {
                run_guarded([&] {
                    // A reader shows one layer of a radio group at a time.
                    const int group = box->property("radio_group").toInt();
                    if (checked && group >= 0) {
                        for (QCheckBox* other : layer_boxes) {
                            if (other != box && other->property("radio_group").toInt() == group) {
                                const QSignalBlocker quiet(other);
                                other->setChecked(false);
                            }
                        }
                    }
                    clear_preview();
                    _start_auto_preview();
                    // The tiles weigh as they will be drawn.
                    weigh_tiles();
                    _update_estimate();
                });
            });
            const int index = static_cast<int>(layer_boxes.size());
            grid->addWidget(box, index / 3, index % 3);
            layer_boxes.push_back(box);
        }
    }
    layers_row->setVisible(!layer_boxes.empty());
}

// Lists the map areas of the page selected in page_box, which must therefore be filled first. The
// row appears only when that page has more than one area.
void GeoPDFTileConverterGUI::show_area_row(bool new_document) {
    const int page = page_box->count() > 0 ? page_box->currentData().toInt() : 1;
    const bool locked = survey_ && survey_->needs_password && !survey_->password_accepted;
    const SurveyedPage* surveyed = survey_ && !locked && page >= 1 && page <= int(survey_->pages.size())
                                       ? &survey_->pages[size_t(page - 1)]
                                       : nullptr;
    // The same page of the same document keeps its list, and so the area selected in it.
    if (!new_document && page == area_page_ && surveyed)
        return; // the pilot's choice stays
    // Zero matches no surveyed page, so the next call that finds one rebuilds the list.
    area_page_ = surveyed ? page : 0;
    {
        const QSignalBlocker quiet(area_box);
        area_box->clear();
        // These are indexes into the page's areas. With {0, 2}, the second entry is labelled "Zone
        // 2" and carries 2, but takes its frame from areas[2].
        const std::vector<int> on = surveyed ? areas_on_page(*surveyed) : std::vector<int>{};
        if (on.size() > 1) {
            // With one area or none the box stays empty, and document_choice then gives 0, the
            // same value as this item.
            area_box->addItem(QStringLiteral("Automatique (la carte principale)"), 0);
            // Sizes as printed, in centimetres: what the pilot sees on the sheet.
            const double unit = surveyed->boxes.user_unit * 2.54 / 72;
            for (size_t i = 0; i < on.size(); ++i) {
                const QRectF frame = surveyed->areas[size_t(on[i])].frame;
                area_box->addItem(QStringLiteral("Zone %1 : %2 × %3 cm")
                                      .arg(i + 1)
                                      .arg(QLocale(QLocale::French).toString(frame.width() * unit, 'f', 1))
                                      .arg(QLocale(QLocale::French).toString(frame.height() * unit, 'f', 1)),
                                  int(i + 1));
            }
        }
    }
    area_row->setVisible(area_box->count() > 1);
}

void GeoPDFTileConverterGUI::forget_document() {
    if (check_running)
        recheck_ = true; // the check under way answers for another path
    surveyed_source_.clear();
    survey_.reset();
    source_refusal_.clear();
    show_document_rows(std::nullopt, true);
    show_area_row(true);
}

MapEstimate GeoPDFTileConverterGUI::form_estimate() const {
    // Joined sheets are each cut to their frame.
    MapEstimate estimate =
        source_map_->estimate(crop_collar.get() || joins_sheets(), min_zoom.get(), max_zoom.get(), tiling_engine());
    // Only MuPDF draws the page finer than its picture.
    if (page_rendering() != PageRendering::Mutool)
        estimate.sharp_dpi = 0;
    if (tile_weights_)
        return with_tile_bytes(estimate, compact.get() ? tile_weights_->compact : tile_weights_->lossless);
    return compact.get() ? compacted(estimate) : estimate;
}

void GeoPDFTileConverterGUI::weigh_tiles() {
    tile_weights_.reset();
    // A weighing under way answers for a check that is over.
    ++weighing_request_;
    weighing_running = false;
    // Several sources take the usual weight.
    if (!source_map_ || several_sources())
        return;
    // A few tiles drawn and written, away from the GUI thread; the line first tells the
    // usual weight, then the measured one.
    const int request = weighing_request_;
    weighing_running = true;
    const DocumentChoice choice = document_choice();
    const QString pdf = QFileInfo(checked_source_).absoluteFilePath();
    const int page = source_map_->sheets.empty() ? shown_page(choice) : source_map_->sheets.front().page;
    const MercatorExtent extent = source_map_->extent;
    const double user_unit = source_map_->user_unit;
    const std::optional<PdfSurvey> survey = survey_;
    const std::optional<Neatline> neatline = crop_collar.get() ? source_map_->neatline : std::nullopt;
    // The levels that weigh most: the deepest and the three above it.
    const int deepest = max_zoom.get();
    const int from = std::max(MIN_ZOOM_LOWEST, deepest - 3);
    weighed_deepest_ = deepest;
    weighed_crop_ = crop_collar.get();
    weighed_choice_ = choice;
    const QString mutool = mutool_program(QCoreApplication::arguments().value(0));
    auto* watcher = new QFutureWatcher<std::optional<TileWeights>>(lifetime_);
    QObject::connect(watcher, &QFutureWatcherBase::finished, lifetime_, [this, watcher, request] {
        const std::optional<TileWeights> weights = watcher->result();
        watcher->deleteLater();
        if (request != weighing_request_)
            return; // another source, or another check, since
        weighing_running = false;
        if (!source_map_)
            return;
        tile_weights_ = weights;
        run_guarded([&] { _update_estimate(); });
    });
    watcher->setFuture(QtConcurrent::run([=] {
        std::optional<std::vector<int>> hidden; // the layers as the pilot shows them
        if (survey)
            hidden = layer_places(layers_hidden(choice.layers_off, *survey), *survey);
        return sampled_tile_bytes(mutool, pdf, page, choice.password, extent, neatline, user_unit, from, deepest,
                                  TileKinds::Both, hidden);
    }));
}

void GeoPDFTileConverterGUI::forget_check() {
    ++weighing_request_;
    weighing_running = false;
    tile_weights_.reset();
    show_verdict(QString(), SUCCESS_COLOR);
    source_map_.reset();
    _update_estimate();
}

// Gives the one page that stands for the choice: when all pages are chosen, the first
// georeferenced one, or 1 while none is known.
int GeoPDFTileConverterGUI::shown_page(const DocumentChoice& choice) const {
    if (choice.page != ALL_PAGES)
        return choice.page;
    const std::vector<int> pages = survey_ ? georeferenced_pages(*survey_) : std::vector<int>{};
    return pages.empty() ? 1 : pages.front();
}

DocumentChoice GeoPDFTileConverterGUI::document_choice() const {
    DocumentChoice choice;
    choice.page = page_box->count() > 0 ? page_box->currentData().toInt() : 1;
    // An area belongs to one page, so choosing all pages forces 0, the automatic area.
    choice.area = choice.page != ALL_PAGES && area_box->count() > 0 ? area_box->currentData().toInt() : 0;
    choice.password = password_entry->text();
    // With no boxes layers_off keeps its default; with all of them ticked it is set to an empty
    // list.
    if (!layer_boxes.empty()) {
        QStringList off;
        for (const QCheckBox* box : layer_boxes) {
            if (!box->isChecked())
                off << box->property("layer_name").toString();
        }
        choice.layers_off = off;
    }
    return choice;
}

// The slider's value is ignored and both zooms are read from their variables, so either slider can
// use this method.
void GeoPDFTileConverterGUI::_update_zoom_labels(double) {
    const int minimum = min_zoom.get();
    const int maximum = max_zoom.get();
    lbl_zoom_min->setText(QString::number(minimum));
    lbl_zoom_max->setText(QString::number(maximum));
    // The maximum must stay above the minimum, and it is the maximum that gives way: 14 and 14
    // become 14 and 15. The estimate is computed afterwards, on the corrected range.
    if (minimum >= maximum) {
        max_zoom.set(minimum + 1);
        lbl_zoom_max->setText(QString::number(minimum + 1));
    }
    _update_estimate();
    restamp_preview();
}

void GeoPDFTileConverterGUI::follow_engine_with_compact_box() {
    const bool ours = tiling_engine() == TilingEngine::Gdal;
    if (!ours)
        compact.set(false);
    compact_box->setEnabled(ours && !conversion_running);
}

void GeoPDFTileConverterGUI::follow_native_zoom() {
    if (!source_map_ || !untouched_max_zoom_ || max_zoom.get() != *untouched_max_zoom_ || conversion_running)
        return;
    const int native =
        source_map_->estimate(crop_collar.get(), min_zoom.get(), max_zoom.get(), tiling_engine()).native_zoom;
    const int target = native_max_zoom(native, min_zoom.get());
    if (target == max_zoom.get() && !max_follows_native_)
        return; // already there by default: nothing was changed
    max_zoom.set(target);
    lbl_zoom_max->setText(QString::number(target));
    untouched_max_zoom_ = target;
    max_follows_native_ = true;
    restamp_preview();
}

void GeoPDFTileConverterGUI::_update_estimate() {
    if (!source_map_) {
        estimate_label->clear();
        estimate_label->hide();
        return;
    }
    // Cropped, the map makes the tiles of its neatline only.
    const MapEstimate estimate = form_estimate();
    QString text = estimate_summary(estimate).toHtmlEscaped();
    if (several_sources())
        text += QStringLiteral(" · %1 feuilles%2")
                    .arg(source_map_->sheets.size())
                    .arg(joins_sheets() ? QStringLiteral(" assemblées") : QStringLiteral(", un fichier chacune"));
    else if (source_map_->sheets.size() > 1)
        text += QStringLiteral(" · %1 pages").arg(source_map_->sheets.size());
    if (max_follows_native_)
        text += QStringLiteral("<br>") + (native_zoom_line(max_zoom.get(), estimate.native_zoom) +
                                          QStringLiteral(" : déplacez le curseur Max pour en choisir un autre."))
                                             .toHtmlEscaped();
    if (const QString note = estimate_note(estimate); !note.isEmpty())
        text += QStringLiteral("<br>") + note.toHtmlEscaped();
    QStringList warnings{estimate_warning(estimate)};
    // Told before the conversion, not only in its log.
    if (joins_sheets() && source_map_->lacks_neatline())
        warnings << QStringLiteral("⚠️ Une des feuilles n'a pas de cadre de carte (NEATLINE) : elle est assemblée avec "
                                   "sa page entière");
    else if (crop_collar.get() && source_map_->lacks_neatline())
        warnings << (source_map_->sheets.size() > 1
                         ? QStringLiteral("⚠️ Une des pages n'a pas de cadre de carte à rogner (NEATLINE) : elle sera "
                                          "convertie sans rognage")
                         : QStringLiteral("⚠️ Ce PDF n'a pas de cadre de carte à rogner (NEATLINE) : conversion sans rognage"));
    else if (crop_collar.get() && source_map_->sheets.size() == 1 && source_map_->neatline &&
             source_map_->neatline->whole_page)
        warnings << whole_page_neatline_warning();
    for (const QString& warning : warnings)
        if (!warning.isEmpty())
            text += QStringLiteral("<br><span style=\"color: %1;\">%2</span>")
                        .arg(QLatin1String(WARNING_COLOR), warning.toHtmlEscaped());
    estimate_label->setText(text);
    estimate_label->show();
}

} // namespace morvelan
