// What keeps the window usable from one launch to the next: remembered choices, a size
// that fits the screen, the form locked while a conversion runs, and a close that asks.
#include "ui/geopdf_tile_converter_gui.h"

#include "conversion/common/file_names.h"
#include "conversion/files/output_files.h"
#include "ui/dialogs.h"
#include "ui/event_hook.h"
#include "ui/guarded.h"
#include "ui/page_canvas.h"
#include "ui/thread_spin_box.h"
#include "ui/window_settings.h"

#include <QCheckBox>
#include <QRadioButton>
#include <QComboBox>
#include <QStandardItemModel>
#include <QCloseEvent>
#include <QFileInfo>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QTimer>
#include <algorithm>

namespace morvelan {
namespace {

// What the window manager adds around the window (borders and title bar), which the
// screen's free area must hold too.
constexpr QSize FRAME_ALLOWANCE(16, 40);
// The smallest window, where the screen has room for it.
constexpr QSize PREFERRED_MINIMUM(900, 800);

} // namespace

void GeoPDFTileConverterGUI::restore_settings() {
    const auto settings = window_settings::open();
    restoring_ = true;
    const int low = window_settings::whole_number(*settings, window_settings::MIN_ZOOM, MIN_ZOOM_LOWEST, MIN_ZOOM_HIGHEST, min_zoom.get());
    const int high = window_settings::whole_number(*settings, window_settings::MAX_ZOOM, MAX_ZOOM_LOWEST,
                                                     MAX_ZOOM_HIGHEST, max_zoom.get());
    min_zoom.set(low);
    max_zoom.set(high);
    // A kept maximum was the pilot's choice; else the window may follow the map's.
    if (!settings->contains(QLatin1String(window_settings::MAX_ZOOM)))
        untouched_max_zoom_ = high;
    // The kept pair obeys the same rule as the sliders: the maximum above the minimum.
    _update_zoom_labels(low);
    nb_processes.set(
        window_settings::whole_number(*settings, window_settings::THREADS, 1, spin_threads->highest_count(),
                                      processor_count()));
    if (settings->contains(QLatin1String(window_settings::SHOW_PREVIEW)))
        show_preview.set(settings->value(QLatin1String(window_settings::SHOW_PREVIEW)).toBool());
    if (settings->contains(QLatin1String(window_settings::AUTO_NAME)))
        auto_name.set(settings->value(QLatin1String(window_settings::AUTO_NAME)).toBool());
    if (settings->contains(QLatin1String(window_settings::CROP_COLLAR)))
        crop_collar.set(settings->value(QLatin1String(window_settings::CROP_COLLAR)).toBool());
    if (settings->contains(QLatin1String(window_settings::COMPACT)))
        compact.set(settings->value(QLatin1String(window_settings::COMPACT)).toBool());
    (settings->value(QLatin1String(window_settings::SEVERAL)).toString() == QLatin1String("batch") ? batch_choice
                                                                                                  : join_choice)
        ->setChecked(true);
    if (const std::optional<TilingEngine> engine =
            tiling_engine_named(settings->value(QLatin1String(window_settings::TILER)).toString()))
        set_tiling_engine(*engine);
    if (const std::optional<PageRendering> rendering =
            page_rendering_named(settings->value(QLatin1String(window_settings::RENDERER)).toString()))
        set_page_rendering(*rendering);
    restoring_ = false;

    // What a window killed during a run left beside its map, in the folder last used.
    sweep_leftovers_of(window_settings::existing_folder(*settings, window_settings::OUTPUT_FOLDER), true);

    size_saver_ = new QTimer(lifetime_);
    size_saver_->setSingleShot(true);
    QObject::connect(size_saver_, &QTimer::timeout, lifetime_, [this] {
        const auto kept = window_settings::open();
        kept->setValue(QLatin1String(window_settings::WINDOW_SIZE), root->size());
        kept->sync();
    });
}

void GeoPDFTileConverterGUI::save_settings() {
    if (restoring_)
        return;
    const auto settings = window_settings::open();
    settings->setValue(QLatin1String(window_settings::MIN_ZOOM), min_zoom.get());
    // Only a maximum the pilot chose: one that followed a map's native zoom is not theirs.
    if (!untouched_max_zoom_ || max_zoom.get() != *untouched_max_zoom_)
        settings->setValue(QLatin1String(window_settings::MAX_ZOOM), max_zoom.get());
    // A count being typed is kept once it reads as one.
    bool whole = false;
    const int threads = nb_processes.text().trimmed().toInt(&whole);
    if (whole && threads >= 1)
        settings->setValue(QLatin1String(window_settings::THREADS), threads);
    settings->setValue(QLatin1String(window_settings::SHOW_PREVIEW), show_preview.get());
    settings->setValue(QLatin1String(window_settings::AUTO_NAME), auto_name.get());
    settings->setValue(QLatin1String(window_settings::SEVERAL),
                       batch_choice->isChecked() ? QStringLiteral("batch") : QStringLiteral("join"));
    settings->setValue(QLatin1String(window_settings::TILER), tiling_engine_name(tiling_engine()));
    settings->setValue(QLatin1String(window_settings::RENDERER), page_rendering_name(page_rendering()));
    settings->setValue(QLatin1String(window_settings::CROP_COLLAR), crop_collar.get());
    settings->setValue(QLatin1String(window_settings::COMPACT), compact.get());
    settings->sync();
}

void GeoPDFTileConverterGUI::remember_folder(const char* key, const QString& path) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir())
        return;
    const auto settings = window_settings::open();
    settings->setValue(QLatin1String(key), folder);
    settings->sync();
}

void GeoPDFTileConverterGUI::fit_to_screen() {
    const QScreen* screen = root->screen();
    const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), PREFERRED_MINIMUM + FRAME_ALLOWANCE);
    const QSize room = (area.size() - FRAME_ALLOWANCE).expandedTo(QSize(320, 240));
    const QSize minimum = PREFERRED_MINIMUM.boundedTo(room);
    root->setMinimumSize(minimum);

    // The size the user left it at, else the whole page at its widest.
    QSize wanted(900 + scrollbar_wrapper->sizeHint().width(),
                 scrollable_frame->sizeHint().height() + action_panel->sizeHint().height());
    const QSize kept = window_settings::open()->value(QLatin1String(window_settings::WINDOW_SIZE)).toSize();
    if (kept.isValid())
        wanted = kept;
    wanted = wanted.boundedTo(room).expandedTo(minimum);
    root->resize(wanted);
    const QSize outer = wanted + FRAME_ALLOWANCE;
    root->move(area.x() + std::max(0, (area.width() - outer.width()) / 2),
               area.y() + std::max(0, (area.height() - outer.height()) / 2));

    root->installEventFilter(new EventHook(
        [this](QObject*, QEvent* event) {
            if (event->type() == QEvent::Resize && size_saver_ && root->isVisible())
                size_saver_->start(400);
            if (event->type() == QEvent::Close && !may_close()) {
                event->ignore();
                return true;
            }
            return false;
        },
        lifetime_));
}

void GeoPDFTileConverterGUI::lock_for_conversion(bool locked) {
    for (QWidget* control : std::initializer_list<QWidget*>{btn_browse_input, btn_browse_output, zoom_min_slider,
                                                            zoom_max_slider, spin_threads, auto_name_box, preview_box,
                                                            tiler_box, renderer_box, crop_box, compact_box, page_box,
                                                            area_box, password_entry, join_choice, batch_choice})
        control->setEnabled(!locked);
    if (!locked) {
        follow_engine_with_compact_box();
        show_sheets();
    }
    for (QCheckBox* box : layer_boxes)
        box->setEnabled(!locked);
}

TilingEngine GeoPDFTileConverterGUI::tiling_engine() const {
    return tiling_engine_named(tiler_box->currentData().toString()).value_or(TilingEngine::Gdal);
}

void GeoPDFTileConverterGUI::set_tiling_engine(TilingEngine engine) {
    const int index = tiler_box->findData(tiling_engine_name(engine));
    // An engine this installation cannot run is never chosen, even from the kept settings.
    if (const auto* items = qobject_cast<QStandardItemModel*>(tiler_box->model());
        items && items->item(index) && !items->item(index)->isEnabled())
        return;
    tiler_box->setCurrentIndex(index);
}

PageRendering GeoPDFTileConverterGUI::page_rendering() const {
    return page_rendering_named(renderer_box->currentData().toString()).value_or(PageRendering::Mutool);
}

void GeoPDFTileConverterGUI::set_page_rendering(PageRendering rendering) {
    renderer_box->setCurrentIndex(renderer_box->findData(page_rendering_name(rendering)));
}

void GeoPDFTileConverterGUI::follow_source(bool now) {
    const QString source = input_path.get();
    if (source.isEmpty() || (source == followed_source_ && !now))
        return;
    const QString current = output_path.get();
    const bool given = current.isEmpty() || current == given_output_;
    if (!auto_name.get() && !given)
        return; // the pilot's own name stays
    followed_source_ = source;
    const bool several = several_sources();
    given_output_ = several ? several_sources_output() : default_output_path(source);
    output_path.set(given_output_);
    sweep_leftovers_of(given_output_, several && batch_choice->isChecked());
}

void GeoPDFTileConverterGUI::sweep_leftovers_of(const QString& output, bool whole_folder) {
    if (conversion_running || output.isEmpty())
        return;
    const QStringList removed = whole_folder ? sweep_dead_runs_in(output) : sweep_dead_run(output);
    for (const QString& name : removed)
        _log(QStringLiteral("Fichier partiel d'une conversion interrompue supprimé : ") + name);
}

QString GeoPDFTileConverterGUI::with_mbtiles_extension(const QString& path) {
    if (path.trimmed().isEmpty() || path.endsWith(u'/') || path.endsWith(u'\\'))
        return path;
    if (file_extension(file_name_of(path)).compare(QStringLiteral(".mbtiles"), Qt::CaseInsensitive) == 0)
        return path;
    return path + QStringLiteral(".mbtiles");
}

void GeoPDFTileConverterGUI::show_progress_area() {
    // The progress and the buttons are always in sight below the page: the log, which
    // tells how the work goes, comes into view.
    QScrollBar* bar = canvas_wrapper->verticalScrollBar();
    const QWidget* log_section = log_text->parentWidget();
    const int bottom = log_section->mapTo(scrollable_frame, QPoint(0, log_section->height())).y();
    bar->setValue(std::clamp(bottom - canvas_wrapper->viewport()->height(), 0, bar->maximum()));
}

bool GeoPDFTileConverterGUI::may_close() {
    if (!conversion_running || quit_requested)
        return true;
    // The run may end while the question is open: its outcome waits for the answer.
    asking_to_close_ = true;
    const bool quit = dialogs::show_box(root, dialogs::BoxKind::Confirm, QStringLiteral("Attention"),
                                        QStringLiteral("Une conversion est en cours. L'arrêter et quitter ?"));
    asking_to_close_ = false;
    std::function<void()> outcome = std::move(deferred_box_);
    deferred_box_ = {};
    if (!quit) {
        if (outcome)
            outcome();
        return false;
    }
    // Already over: nothing left to stop, the window closes now.
    if (!conversion_running)
        return true;
    // The window closes once the job has stopped and cleaned up (_reset_ui).
    quit_requested = true;
    _stop_conversion();
    return false;
}

} // namespace morvelan
