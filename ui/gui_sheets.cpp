// Several sources at once: each checked and listed, then joined into one map or each
// converted into a folder.
#include "ui/geopdf_tile_converter_gui.h"

#include "conversion/common/failures.h"
#include "conversion/common/file_names.h"
#include "conversion/files/side_file.h"
#include "conversion/map_batch.h"
#include "conversion/source/source_reading.h"
#include "conversion/tools/gdal_tool.h"
#include "conversion/tools/mutool.h"
#include "ui/dialogs.h"
#include "ui/guarded.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QTreeView>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace morvelan {
namespace {

// The reference system's name in gdalinfo's report: PROJCRS["RGF93 v1 / Lambert-93", …
QString system_name(const QString& report) {
    // The leftmost match wins, and a projected system is written before the geographic one nested
    // in it: PROJCS["A",GEOGCS["B",… gives A, not B. A report with none of the four keywords gives
    // an empty name.
    static const QRegularExpression name(QStringLiteral("(?:PROJCRS|GEOGCRS|PROJCS|GEOGCS)\\[\"([^\"]+)\""));
    const QRegularExpressionMatch match = name.match(report);
    return match.hasMatch() ? match.captured(1) : QString();
}

// One sheet checked as a source alone is, with what the list says of it.
GeoPDFTileConverterGUI::SheetCheck check_sheet(const QString& path, const QString& mutool,
                                               std::chrono::milliseconds timeout) {
    // Runs in a worker thread, so it touches no widget and hands everything back in the returned
    // value. Every refused sheet comes back with `refusal` filled and `map` unset;
    // finish_sheets_check sorts the sheets on those two fields.
    GeoPDFTileConverterGUI::SheetCheck sheet;
    sheet.path = path;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (!path_exists(path)) {
        sheet.verdict = QStringLiteral("⚠️ Fichier introuvable");
        sheet.refusal = QStringLiteral("fichier introuvable");
        return sheet;
    }
    // The default DocumentChoice carries no answer from the user, since nothing can be asked from
    // the worker: a locked PDF is therefore refused below, with the advice to convert it alone.
    const SourceReading reading = read_source(absolute, DocumentChoice{}, mutool, timeout);
    switch (reading.stop) {
    case SourceReading::Stop::NotPdf:
        sheet.verdict = QStringLiteral("⚠️ Pas un PDF lisible");
        sheet.refusal = QStringLiteral("ce fichier n'est pas un PDF lisible : il est vide, endommagé ou d'un autre format");
        return sheet;
    case SourceReading::Stop::Locked:
        sheet.verdict = QStringLiteral("🔒 Protégé par un mot de passe");
        sheet.refusal = QStringLiteral("ce PDF est protégé par un mot de passe : convertissez-le seul pour le saisir");
        return sheet;
    case SourceReading::Stop::Unreadable:
        sheet.verdict = QStringLiteral("⚠️ PDF illisible");
        sheet.refusal = QStringLiteral("PDF illisible : il est sans doute endommagé, GDAL ne peut pas l'ouvrir");
        return sheet;
    // These two stops share the tail of the function: a failed reading brings its own text, and a
    // completed one may still have been unable to make a map.
    case SourceReading::Stop::Failed:
    case SourceReading::Stop::None:
        break;
    }
    // From here an empty text means that a map exists, and the block below dereferences
    // `reading.map` on that ground.
    QString refusal = reading.stop == SourceReading::Stop::Failed ? reading.failure : reading.map_failure;
    if (refusal.isEmpty()) {
        try {
            // The estimate comes first because it may throw: `sheet.map` is then still unset and
            // the message becomes the refusal. The widest zoom range is passed so that the form's
            // current limits play no part in the result.
            sheet.native_zoom =
                reading.map->estimate(true, MIN_ZOOM_LOWEST, MAX_ZOOM_HIGHEST, TilingEngine::Gdal).native_zoom;
            sheet.system = system_name(reading.report);
            // A neatline that is merely the whole page does not count as a frame; the list shows
            // such a sheet as "non : page entière".
            sheet.framed = reading.map->neatline && !reading.map->neatline->whole_page;
            sheet.map = reading.map;
            sheet.verdict = QStringLiteral("✅ GeoPDF valide");
            return sheet;
        } catch (const std::exception& e) {
            refusal = QString::fromUtf8(e.what());
        }
    }
    sheet.refusal = refusal;
    // The case is chosen by a phrase inside the message, so rewording that phrase where the
    // failure is raised would change the verdict shown here. Other messages are shortened for the
    // column, while `refusal` keeps the full text for the tooltip.
    sheet.verdict = refusal.contains(QStringLiteral("PDF sans géoréférencement"))
                        ? QStringLiteral("⚠️ Sans géoréférencement")
                        : QStringLiteral("⚠️ ") + first_characters(refusal, 60);
    return sheet;
}

} // namespace

bool GeoPDFTileConverterGUI::several_sources() const { return source_list(input_path.get()).size() > 1; }

bool GeoPDFTileConverterGUI::joins_sheets() const { return several_sources() && !batch_choice->isChecked(); }

QString GeoPDFTileConverterGUI::several_sources_output() const {
    const QFileInfo first(source_list(input_path.get()).value(0));
    if (batch_choice->isChecked())
        return QDir::toNativeSeparators(first.absolutePath());
    return QDir::toNativeSeparators(
        first.absoluteDir().filePath(file_stem(first.fileName()) + QStringLiteral("_assemblage.mbtiles")));
}

void GeoPDFTileConverterGUI::check_sheets(const QStringList& paths) {
    // The list as one text identifies this check: show_sheets trusts the stored verdicts only
    // while the source field still yields the same text.
    const QString key = source_list_text(paths);
    show_sheets();
    if (check_running) {
        recheck_ = true; // the check under way reads other sources
        return;
    }
    root->setCursor(Qt::WaitCursor);
    show_verdict(QStringLiteral("🔍 Analyse des GeoPDF..."), NOTICE_COLOR);
    // A conversion or preview under way keeps the status line for its own messages; only the
    // verdict tells of the check then.
    if (!conversion_running && !preview_running)
        status_var.set(QStringLiteral("🔍 Analyse des GeoPDF..."));
    // GDAL may leave a side file beside each; only those of this check go.
    auto side_files = std::make_shared<std::vector<std::unique_ptr<SideFileWatch>>>();
    // The watches are set up before the worker opens any file. The finished handler shares their
    // ownership, which keeps them alive until the leftovers are removed.
    for (const QString& path : paths)
        side_files->push_back(std::make_unique<SideFileWatch>(QFileInfo(path).absoluteFilePath()));
    const QString mutool = mutool_program(QCoreApplication::arguments().value(0));
    check_running = true;
    checking_source_ = key;
    // `lifetime_` is both parent of the watcher and context of the connection: once the
    // controller's destructor deletes it, the handler can no longer run with a dangling `this`.
    auto* watcher = new QFutureWatcher<std::vector<SheetCheck>>(lifetime_);
    QObject::connect(watcher, &QFutureWatcherBase::finished, lifetime_, [this, watcher, key, side_files] {
        const std::vector<SheetCheck> checks = watcher->result();
        watcher->deleteLater();
        run_guarded([&] {
            for (const auto& side_file : *side_files)
                side_file->remove_leftover();
            finish_sheets_check(key, checks);
        });
    });
    // The future is set after the connection, so that the finished signal cannot be missed. The
    // worker gets copies and never `this`; it checks the sheets one after another, in list order,
    // each with the full timeout.
    watcher->setFuture(QtConcurrent::run([paths, mutool, timeout = source_check_timeout] {
        std::vector<SheetCheck> checks;
        for (const QString& path : paths)
            checks.push_back(check_sheet(path, mutool, timeout));
        return checks;
    }));
}

void GeoPDFTileConverterGUI::finish_sheets_check(const QString& key, const std::vector<SheetCheck>& checks) {
    // These four fields are updated together and before show_sheets below, which compares
    // `checked_source_` with the source field and looks up its rows in `sheet_checks`.
    check_running = false;
    checking_source_.clear();
    checked_source_ = key;
    sheet_checks = checks;
    // The sheets that can be converted, as one map; the others' reasons.
    std::optional<SourceMap> usable;
    QStringList refused;
    for (const SheetCheck& sheet : checks) {
        if (!sheet.refusal.isEmpty() || !sheet.map) {
            // Both markers are replaced in one call, so a file name that itself contains "%2"
            // stays as it is.
            refused << QStringLiteral("« %1 » : %2").arg(file_name_of(sheet.path), sheet.refusal);
            continue;
        }
        // The first usable map is copied and the later ones add only their `sheets`; whatever else
        // a SourceMap holds stays that of the first. `sheet_checks` keeps its separate maps, which
        // prepare_several needs to weigh a batch.
        if (!usable)
            usable = *sheet.map;
        else
            usable->sheets.insert(usable->sheets.end(), sheet.map->sheets.begin(), sheet.map->sheets.end());
    }
    source_map_ = usable;
    source_refusal_details_.clear();
    // Joined, every sheet must be; a batch goes on without those it cannot make.
    source_refusal_ = refused.isEmpty() || (!joins_sheets() && usable) ? QString() : refused.front();
    show_sheets();
    // The reasons go in as the last argument, after which no marker is replaced, so a percent sign
    // in a file name does no harm. The endings follow the number refused: 1 gives "peut …
    // converti", 2 gives "peuvent … convertis".
    if (refused.isEmpty())
        show_verdict(QStringLiteral("✅ %1 GeoPDF valides détectés").arg(checks.size()), SUCCESS_COLOR);
    else
        show_verdict(QStringLiteral("⚠️ %1 GeoPDF sur %2 ne peu%3 pas être converti%4 : %5")
                         .arg(refused.size())
                         .arg(checks.size())
                         .arg(refused.size() > 1 ? QStringLiteral("vent") : QStringLiteral("t"))
                         .arg(refused.size() > 1 ? QStringLiteral("s") : QString())
                         .arg(refused.join(QStringLiteral(" ; "))),
                     ERROR_COLOR);
    follow_native_zoom();
    weigh_tiles();
    _update_estimate();
    // The preview starts by itself only for a joined map whose sheets all passed; a batch has no
    // single map to show.
    if (joins_sheets() && refused.isEmpty() && show_preview.get())
        _start_auto_preview();
    after_check();
}

void GeoPDFTileConverterGUI::show_sheets() {
    const QStringList paths = source_list(input_path.get());
    const bool several = paths.size() > 1;
    sheets_row->setVisible(several);
    // Joined sheets are always cut to their frames: the box says so, and waits.
    const bool joined = several && !batch_choice->isChecked();
    // A running conversion also keeps the box locked, so refreshing the list in the middle of one
    // does not free it.
    crop_box->setEnabled(!joined && !conversion_running);
    crop_box->setToolTip(joined ? QStringLiteral("Les feuilles assemblées sont toujours coupées à leur cadre "
                                                 "(NEATLINE) : leurs marges couvriraient la feuille voisine.")
                                : crop_tooltip_);
    output_caption->setText(several && batch_choice->isChecked() ? QStringLiteral("Dossier:") : QStringLiteral("MBTiles:"));
    entry_output->setToolTip(several && batch_choice->isChecked()
                                 ? QStringLiteral("Le dossier où chaque MBTiles prend le nom de son GeoPDF.")
                                 : QStringLiteral("Le fichier MBTiles à charger dans DJI Pilot 2 ; l'extension "
                                                  ".mbtiles est ajoutée au besoin."));
    // Leaving only here lets a return from several sources to one restore the crop box, the
    // caption and the tooltips set above.
    if (!several)
        return;
    // Adding C to a checked list A, B changes the text, so all three rows show as pending until
    // the new check ends.
    const bool checked = checked_source_ == source_list_text(paths);
    // Emptying the model loses the current row, so its number is noted and restored after the
    // refill. It is a position, not a path: another list may have another sheet there.
    const int current = sheets_list->currentIndex().isValid() ? sheets_list->currentIndex().row() : -1;
    sheets_model->removeRows(0, sheets_model->rowCount());
    for (const QString& path : paths) {
        const auto found = std::find_if(sheet_checks.begin(), sheet_checks.end(),
                                        [&](const SheetCheck& check) { return check.path == path; });
        const SheetCheck* sheet = checked && found != sheet_checks.end() ? &*found : nullptr;
        QList<QStandardItem*> row;
        // One item per column, even where nothing will be written: the code below indexes up to
        // `row[4]`, so the model must have at least five columns. Refused or pending sheets leave
        // the last three blank.
        for (int column = 0; column < sheets_model->columnCount(); ++column)
            row << new QStandardItem;
        row[0]->setText(file_name_of(path));
        row[0]->setToolTip(QDir::toNativeSeparators(path));
        row[1]->setText(sheet ? sheet->verdict : QStringLiteral("🔍 Analyse..."));
        if (sheet && !sheet->refusal.isEmpty())
            row[1]->setToolTip(sheet->refusal);
        if (sheet && sheet->map) {
            row[2]->setText(sheet->system);
            row[3]->setText(QString::number(sheet->native_zoom));
            row[4]->setText(sheet->framed ? QStringLiteral("oui") : QStringLiteral("non : page entière"));
        }
        sheets_model->appendRow(row);
    }
    if (current >= 0 && current < sheets_model->rowCount())
        sheets_list->setCurrentIndex(sheets_model->index(current, 0));
    for (int column = 0; column < sheets_model->columnCount(); ++column)
        sheets_list->resizeColumnToContents(column);
    // Every sheet in sight up to eight; more scroll.
    const int rows = std::min<int>(static_cast<int>(paths.size()), 8);
    // The view gives no positive row height when it has nothing to measure; the font's height plus
    // a small margin then stands in.
    const int row_height = sheets_list->sizeHintForRow(0) > 0 ? sheets_list->sizeHintForRow(0)
                                                              : sheets_list->fontMetrics().height() + 4;
    // With ten sheets, eight rows count: a header of 24, rows of 20 and a frame of 1 give 24 + 160
    // + 2 + 2 = 188 pixels.
    sheets_list->setFixedHeight(sheets_list->header()->sizeHint().height() + rows * row_height +
                                2 * sheets_list->frameWidth() + 2);
}

// Needs a non-empty source list, as it takes the front element. False means that the run must not
// start and that the user has already seen a box; `output` may have been filled even so.
bool GeoPDFTileConverterGUI::prepare_several(ConversionRun& run, QString& output) {
    const QStringList paths = source_list(input_path.get());
    // Sources A, B, C give `input_path` A and `joined` B, C, in a batch too: `run.batch` alone
    // tells the two uses apart.
    run.input_path = paths.front();
    run.joined = paths.mid(1);
    run.batch = batch_choice->isChecked();
    if (!run.batch) {
        output = with_mbtiles_extension(output_path.get().isEmpty() ? several_sources_output() : output_path.get());
        return true;
    }
    // Each map weighs what its check says it will make; one unknown leaves them alike.
    for (const QString& path : paths) {
        // A check without a map is passed over as if absent and gives weight 0. One weight is
        // pushed for each path, which keeps `weights` in step with the order of the sources.
        const auto sheet = std::find_if(sheet_checks.begin(), sheet_checks.end(),
                                        [&](const SheetCheck& check) { return check.path == path && check.map; });
        run.weights.push_back(sheet == sheet_checks.end()
                                  ? 0
                                  : static_cast<double>(sheet->map->estimate(crop_collar.get(), min_zoom.get(),
                                                                             max_zoom.get(), tiling_engine())
                                                            .tiles));
    }
    output = output_path.get().isEmpty() ? several_sources_output() : output_path.get();
    if (!QFileInfo(output).isDir()) {
        dialogs::show_box(root, dialogs::BoxKind::Error, QStringLiteral("Erreur"),
                          QStringLiteral("Le dossier de sortie « %1 » n'existe pas.\n\nQue faire : choisissez un dossier "
                                         "qui existe (Parcourir...) : chaque MBTiles y prendra le nom de son GeoPDF.")
                              .arg(QDir::toNativeSeparators(output)));
        return false;
    }
    std::vector<BatchMap> maps;
    try {
        // The output names are settled before the question about replacing, which needs them to
        // find the files already there.
        maps = batch_maps(paths, output);
    } catch (const Failure& failure) {
        dialogs::show_box(root, dialogs::BoxKind::Error, QStringLiteral("Erreur"),
                          QStringLiteral("La conversion ne peut pas commencer :\n\n%1.").arg(failure.message()));
        return false;
    }
    // Asked once for them all, at the moment of replacing: No leaves everything as it was.
    QStringList existing;
    for (const BatchMap& map : maps)
        if (QFileInfo(map.output).isFile())
            existing << QStringLiteral("« %1 »").arg(file_name_of(map.output));
    if (!existing.isEmpty() &&
        !dialogs::show_box(root, dialogs::BoxKind::Confirm, QStringLiteral("Attention"),
                           (existing.size() > 1 ? QStringLiteral("Les fichiers %1 existent déjà dans le dossier. Les "
                                                                 "remplacer ?")
                                                : QStringLiteral("Le fichier %1 existe déjà dans le dossier. Le "
                                                                 "remplacer ?"))
                               .arg(existing.join(QStringLiteral(", ")))))
        return false;
    return true;
}

void GeoPDFTileConverterGUI::batch_completed(const QString& summary, const QStringList& lines, bool all_made,
                                             const QString& folder) {
    // The status and the outcome are recorded even when the user has asked to quit; only the box
    // is dropped then.
    status_var.set(QStringLiteral("Lot terminé : ") + summary);
    remember_outcome();
    if (quit_requested)
        return;
    // Success is read from the mark in the lines, so whoever writes them must keep ✅ for maps
    // really made. It is separate from `all_made`: two maps made out of three give true here and
    // false there.
    const bool made_one = !lines.filter(QStringLiteral("✅")).isEmpty();
    const QString text = QStringLiteral("Lot terminé : %1\n\n%2").arg(summary, lines.join(u'\n'));
    // The texts and the folder are captured by value because the box may open after this call has
    // returned and its reference arguments are gone.
    auto box = [this, text, made_one, all_made, folder] {
        if (!made_one) {
            dialogs::show_box(root, dialogs::BoxKind::Error, QStringLiteral("Erreur"), text);
            return;
        }
        if (dialogs::show_box(root, all_made ? dialogs::BoxKind::Question : dialogs::BoxKind::Confirm,
                              QStringLiteral("Terminé"), text + QStringLiteral("\n\nOuvrir le dossier?")))
            open_folder(folder);
    };
    // While the question about closing is open, this box is stored rather than opened on top of
    // it.
    if (asking_to_close_)
        deferred_box_ = box;
    else
        box();
}

} // namespace morvelan
