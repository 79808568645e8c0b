#pragma once

#include "conversion/common/app_constants.h"
#include "conversion/common/log_line.h"
#include "conversion/source/collar_crop.h"
#include "conversion/common/progress.h"
#include "conversion/common/page_rendering.h"
#include "conversion/common/tiling_engine.h"
#include "conversion/tiling/size_sample.h"
#include "ui/form_values.h"
#include "ui/preview_image.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QBoxLayout;
class QCloseEvent;
class QComboBox;
class QTimer;
class QCheckBox;
class QLabel;
class QLayout;
class QLineEdit;
class QMainWindow;
class QObject;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStandardItemModel;
class QTreeView;
class QScrollBar;
class QSlider;
class QWidget;

namespace morvelan {

class BouncingProgressBar;
class EventHook;
class GuiPoster;
class PageCanvas;
class PreviewCanvas;
class ProgressLabel;
class SideFileWatch;
class ThreadSpinBox;
struct PreviewRender;

// The window controller: owns every widget, form value and the busy state, and holds the
// form's handlers. One exists per run, created by main with the main window.
class GeoPDFTileConverterGUI {
public:
    explicit GeoPDFTileConverterGUI(QMainWindow* root);
    ~GeoPDFTileConverterGUI();
    GeoPDFTileConverterGUI(const GeoPDFTileConverterGUI&) = delete;
    GeoPDFTileConverterGUI& operator=(const GeoPDFTileConverterGUI&) = delete;

    // The folder that holds the program; the optional images are read from it.
    static QString _get_script_dir();
    // Tests point the program folder elsewhere; an empty optional restores the real one.
    static void set_script_dir_for_tests(std::optional<QString> folder);

    // The form (gui_form.cpp) and its scrolling page (gui_scrolling.cpp).
    void _setup_ui();
    void _bind_events();
    void _on_frame_configure();
    void _on_canvas_configure(int width);
    void _on_mousewheel(int delta);
    void _bind_mousewheel();
    void _unbind_mousewheel();
    void _open_maker_site();

    // The log panel, the status line and the busy state (gui_log.cpp).
    void _log(const QString& message, const QString& level = LogLevel::INFO);
    void _clear_logs();
    void _log_thread_safe(const QString& message, const QString& level = LogLevel::INFO);
    void _set_busy_state(bool busy);

    // The source, the output and the zoom (gui_settings.cpp).
    void _validate_input();
    void _browse_input();
    void _browse_output();
    void _update_zoom_labels(double position);
    // The estimate line under the zoom levels, for the checked source and the range now.
    void _update_estimate();
    // After a check, a maximum zoom the pilot has not chosen follows the map's native
    // zoom (within 12 to 18): levels above it add tiles, not detail.
    void follow_native_zoom();
    // The compact file is our engine's: with gdal2tiles its box is unticked and greyed.
    void follow_engine_with_compact_box();

    // The conversion (gui_conversion.cpp) and the preview (gui_preview.cpp).
    // The form's values as the GUI thread holds them when a conversion starts; the
    // numbers are read (and may fail to read) on the worker.
    struct ConversionRun {
        QString input_path, output_path, min_zoom, max_zoom, nb_processes;
        bool show_preview = true;
        TilingEngine tiler = TilingEngine::Gdal;
        PageRendering renderer = PageRendering::Mutool;
        bool crop_collar = false;
        bool compact = false;
        DocumentChoice document;
        std::shared_ptr<std::atomic<bool>> stop_flag;
        std::shared_ptr<GuiPoster> poster;
        // The pilot chose to go on although a disk seemed too small.
        bool allow_low_space = false;
        // Further sources joined after input_path into output_path; or, with `batch`,
        // every source (input_path first) converted into the folder output_path.
        QStringList joined;
        bool batch = false;
        // A batch's maps by what each will make (its tiles), for the time left.
        std::vector<double> weights;
        // What a tile of each level of the one source weighs, as the window measured it
        // for these choices; empty: the job measures them.
        std::map<int, long long> tile_bytes;
    };
    void _start_conversion_thread();
    void _stop_conversion();
    // The worker thread's body. It touches nothing of the controller itself: all it
    // shows goes through posted actions, which run only while the window lives.
    void _run_conversion(const ConversionRun& run);
    void _conversion_completed(const QString& mbtiles_path);
    // A batch's end: its summary in a box, which offers the folder when a map was made.
    void batch_completed(const QString& summary, const QStringList& lines, bool all_made, const QString& folder);
    // The log keeps "ERREUR: {message}\n\n{trace}"; a stop the user asked for is told as
    // a stop, a failure in an error box with the trace under its details.
    // `meaning`: a tool's own words in the message said in French, shown in their place
    // (they go under the details).
    void _conversion_error(const QString& message, const QString& trace, bool stopped, const QString& meaning = {});
    void _reset_ui();
    void _generate_preview();
    // The preview's end, back on the GUI thread: the outcome shown, its files cleaned up.
    struct PreviewFinish {
        QString extracted, preview_png;
        std::shared_ptr<SideFileWatch> side_file;
        std::exception_ptr failure; // null on success; StopError when cancelled
    };
    void _finish_preview(const PreviewFinish& finish);
    void _display_preview(const QString& image_path);
    // The thumbnail shown by itself when a georeferenced source is chosen and
    // "Prévisualisation" is ticked: made in a temporary folder, nothing beside the source.
    void _start_auto_preview();
    // Back to the placeholder; a thumbnail of an earlier source goes, and an automatic
    // one still being made is abandoned.
    void clear_preview();
    void _open_preview_folder();
    // The folder in the desktop's file manager; a box says where it is when none opens.
    void open_folder(const QString& folder);
    // The window is closing while work runs: ends the tools and removes the preview's
    // own half-made raster, so that the program can end at once.
    void abandon_background_work();

    // Choices kept between launches (gui_session.cpp): restored when the form is built,
    // written as soon as they change.
    void restore_settings();
    void save_settings();
    void remember_folder(const char* key, const QString& path);
    // Minimum size, size and place that fit the screen's free area; the page scrolls for
    // the rest.
    void fit_to_screen();
    // What would change a running conversion is locked while it runs.
    void lock_for_conversion(bool locked);
    // With "Nom auto" ticked, the output is the source with ".mbtiles": for each new
    // source, or at once when `now`. Unticked, a new source renames an output the
    // program named (or an empty one), never one the pilot typed or chose.
    void follow_source(bool now = false);
    // The part files and lock that a dead run left for this output (or, `whole_folder`,
    // for every map in this folder) go, each told in the log.
    void sweep_leftovers_of(const QString& output, bool whole_folder = false);
    // The output as a conversion would use it: a typed name gets ".mbtiles".
    static QString with_mbtiles_extension(const QString& path);
    // Brings the log into view; the progress and the action row are always in sight.
    void show_progress_area();
    // Closing during a conversion asks first; true when the window may close now.
    bool may_close();
    // The status once idle again: the last conversion's outcome while its source is the
    // one chosen, else "Prêt".
    QString idle_status() const;

    // Several sources (gui_sheets.cpp): each is checked and listed with what it makes;
    // they are joined into one map, or each converted into a folder.
    struct SheetCheck {
        QString path;
        QString verdict; // what the list says of it
        QString refusal; // why it cannot be converted; empty when it can
        QString system;  // its reference system's name
        int native_zoom = 0;
        bool framed = false; // it has a frame (NEATLINE) to be cut to
        std::optional<SourceMap> map;
    };
    // The source field holds more than one source.
    bool several_sources() const;
    // Several, joined into one map (else each into the folder).
    bool joins_sheets() const;
    void check_sheets(const QStringList& paths);
    void finish_sheets_check(const QString& key, const std::vector<SheetCheck>& checks);
    // What follows any check's end: the status back, the check it left waiting, and a
    // conversion asked for meanwhile.
    void after_check();
    // The sheets' rows and the choice shown for several sources, hidden for one.
    void show_sheets();
    // The output several sources propose: the joined map beside the first, or its folder.
    QString several_sources_output() const;
    // From the start of a conversion with several sources: false when it cannot start.
    bool prepare_several(ConversionRun& run, QString& output);
    void run_batch_of(const ConversionRun& run);

    // The progress bar moves one step every so many milliseconds while busy.
    static constexpr int PROGRESS_STEP_MS = 10;

    QMainWindow* root;

    TextValue input_path{};
    TextValue output_path{};
    WholeNumberValue min_zoom{12};
    WholeNumberValue max_zoom{18};
    WholeNumberValue nb_processes{processor_count()};
    FlagValue show_preview{true};
    // The automatic-name checkbox: ticked, the output follows each new source.
    FlagValue auto_name{false};
    FlagValue crop_collar{false};
    FlagValue compact{false};
    TextValue status_var{};

    bool conversion_running = false;
    // The user chose to stop the conversion and quit: the window closes once it ends.
    bool quit_requested = false;
    // An automatic thumbnail is being made.
    bool auto_preview_running = false;
    // A preview, or a source check, runs off the GUI thread.
    bool preview_running = false;
    bool check_running = false;
    // The checked source's tiles are being weighed, off the GUI thread.
    bool weighing_running = false;
    // What a tile of each level of the checked source weighs, sampled after the check;
    // none before that, or when it could not be.
    std::optional<TileWeights> tile_weights_;
    // What they are weighed for: the deepest level, whether the map is cut to its frame,
    // the page, its area and the password.
    int weighed_deepest_ = 0;
    bool weighed_crop_ = false;
    DocumentChoice weighed_choice_;
    // The estimate of the checked source for the form's choices, its size as weighed.
    MapEstimate form_estimate() const;
    // Shared with each job; set by the stop action, cleared by each worker at its start.
    std::shared_ptr<std::atomic<bool>> stop_flag = std::make_shared<std::atomic<bool>>(false);
    std::optional<QString> preview_image_path;
    QLabel* _busy_overlay = nullptr;
    std::optional<QPixmap> _header_logo_ref;
    std::optional<QPixmap> preview_image_ref;
    std::optional<QIcon> _window_icon;
    // Opened by the footer credit.
    QString maker_web_address;
    // How long the source check waits for gdalinfo.
    std::chrono::milliseconds source_check_timeout = std::chrono::seconds(10);
    // How long the preview waits for each of its GDAL tools.
    std::chrono::milliseconds preview_extract_timeout = std::chrono::seconds(120);

    PageCanvas* canvas_wrapper = nullptr;
    QScrollBar* scrollbar_wrapper = nullptr;
    QWidget* scrollable_frame = nullptr;
    // The view's viewport, which embeds the page.
    QWidget* canvas_window_id = nullptr;
    QLineEdit* entry_input = nullptr;
    QLineEdit* entry_output = nullptr;
    QLabel* validation_label = nullptr;
    QSlider* zoom_min_slider = nullptr;
    QSlider* zoom_max_slider = nullptr;
    QLabel* lbl_zoom_min = nullptr;
    QLabel* lbl_zoom_max = nullptr;
    ThreadSpinBox* spin_threads = nullptr;
    QPushButton* btn_browse_input = nullptr;
    QPushButton* btn_browse_output = nullptr;
    QCheckBox* auto_name_box = nullptr;
    QWidget* sheets_row = nullptr;
    QTreeView* sheets_list = nullptr;
    QStandardItemModel* sheets_model = nullptr;
    QRadioButton* join_choice = nullptr;
    QRadioButton* batch_choice = nullptr;
    QLabel* output_caption = nullptr;
    // The crop box's own tooltip, while joined sheets do not stand in its place.
    QString crop_tooltip_;
    std::vector<SheetCheck> sheet_checks;
    QCheckBox* preview_box = nullptr;
    QCheckBox* crop_box = nullptr;
    QCheckBox* compact_box = nullptr;
    // "Moteur de tuilage": the engine a conversion uses.
    QComboBox* tiler_box = nullptr;
    TilingEngine tiling_engine() const;
    void set_tiling_engine(TilingEngine engine);
    // "Rendu de la page": who draws the page in a conversion.
    QComboBox* renderer_box = nullptr;
    PageRendering page_rendering() const;
    void set_page_rendering(PageRendering rendering);
    QWidget* progress_area = nullptr; // the progress bar with its margins
    // The progress bar, its label, CONVERTIR, ARRÊTER and the status, under the page.
    QWidget* action_panel = nullptr;
    PreviewCanvas* canvas_preview = nullptr;
    BouncingProgressBar* progress_bar = nullptr;
    ProgressLabel* progress_label = nullptr;
    QLabel* estimate_label = nullptr;
    // The checked source's extent in Web Mercator; none for a source that is not a
    // georeferenced PDF, or before a check.
    // What the checked source will make, whole and cut to its neatline.
    std::optional<SourceMap> source_map_;
    // The checked source's neatline over the thumbnail shown, when it has one.
    void draw_neatline();
    // What the document offers, once checked: its pages, its layers, its password. Each
    // row shows only when the document has something to choose.
    QWidget* password_row = nullptr;
    QLineEdit* password_entry = nullptr; // never logged, never remembered
    QWidget* page_row = nullptr;
    QComboBox* page_box = nullptr;
    // The page's georeferenced areas (a map and its insets), for the page shown.
    QWidget* area_row = nullptr;
    QComboBox* area_box = nullptr;
    int area_page_ = 0; // the page whose areas `area_box` lists; 0: none
    void show_area_row(bool new_document);
    QWidget* layers_row = nullptr;
    std::vector<QCheckBox*> layer_boxes;
    // The page, password and layers as the form holds them now.
    DocumentChoice document_choice() const;
    // The page the check and the thumbnail show: the one chosen, or the first
    // georeferenced one when every page is converted.
    int shown_page(const DocumentChoice& choice) const;
    // The preview draws the page, with the layers, that the form holds.
    void show_document_in(PreviewRender& work) const;
    // Or the checked sheets, joined, each cut to its frame.
    void show_sheets_in(PreviewRender& work) const;
    QLabel* status_label = nullptr;
    QPlainTextEdit* log_text = nullptr;
    QPushButton* btn_convert = nullptr;
    QPushButton* btn_stop = nullptr;

private:
    void load_window_icon();
    void show_verdict(const QString& text, const char* colour);
    // No verdict and no estimate: the path in the field is not the one checked.
    void forget_check();
    // The checks before a conversion or a preview: a source is chosen and exists. A
    // failed one shows its box.
    bool source_is_usable();
    QWidget* build_header();
    // Runs the action, guarded, when the button is clicked.
    void on_click(QAbstractButton* button, void (GeoPDFTileConverterGUI::*action)());
    QLineEdit* add_path_line(QBoxLayout* content, const QString& caption_text, const QString& name, TextValue& value,
                             void (GeoPDFTileConverterGUI::*browse_action)(), QPushButton*& browse);
    QWidget* build_source_section();
    QWidget* build_output_section();
    QWidget* build_zoom_section();
    QWidget* build_settings_section();
    QWidget* build_preview_section();
    QWidget* build_log_section();
    QWidget* build_action_row();
    QWidget* build_footer();
    void setup_scrolling();
    // Sizes the page: its set width, or its natural one, and the height it then asks for.
    void fit_page();

    EventHook* key_hook_ = nullptr;
    // Owns the event hooks and is the context of the connections and posted actions
    // that call into the controller; deleted with it, so that none runs afterwards.
    QObject* lifetime_ = nullptr;
    std::shared_ptr<GuiPoster> poster_;
    // The running preview's cancel flag and raster file.
    std::shared_ptr<std::atomic<bool>> preview_cancel_;
    QString preview_extracted_;
    // A source check was asked for while one ran: it runs again when that one ends.
    bool recheck_ = false;
    void finish_source_check(const QString& source, const QString& report, const QString& failure,
                             const SideFileWatch& side_file, const std::optional<SourceMap>& map,
                             const std::optional<PdfSurvey>& survey, bool unreadable = false);
    // The document rows for a newly checked document: its pages and layers as it shows
    // them; the password row while it is locked.
    void show_document_rows(const std::optional<PdfSurvey>& survey, bool new_document);
    QLayout* layers_layout_ = nullptr;
    // The document the rows describe, and what MuPDF read of it.
    QString surveyed_source_;
    std::optional<PdfSurvey> survey_;
    int weighing_request_ = 0; // which check the sampling under way answers
    void weigh_tiles();
    // The rows of a document (pages, areas, layers, password) go with it.
    void forget_document();
    // The source that source_map_ describes, as the field held it.
    QString checked_source_;
    // The source the check under way reads.
    QString checking_source_;
    // Why the checked source cannot be converted (not a PDF, locked, not
    // georeferenced); empty when it can, or when the check could not tell.
    QString source_refusal_;
    // What the tool said of a source it could not read, shown under the refusal.
    QString source_refusal_details_;
    // Why a file the check or the start found is no PDF.
    static QString not_a_pdf(const QString& source);
    // CONVERTIR was pressed while the source was being checked: the conversion starts
    // once the check has said the source can be converted.
    bool start_after_check_ = false;
    // The page width last set by the canvas rules; none until one applies.
    std::optional<int> page_width_;
    // Set while the kept choices are put back, which must not write them over.
    bool restoring_ = false;
    // Writes the window's size a moment after the user stops resizing it.
    QTimer* size_saver_ = nullptr;
    // The automatic thumbnail's cancel flag, and which request it answers: one made for an
    // earlier source is dropped.
    std::shared_ptr<std::atomic<bool>> auto_preview_cancel_;
    int auto_preview_request_ = 0;
    // The source whose thumbnail the canvas shows, or is being made.
    QString preview_source_;
    // The automatic thumbnail's temporary folder while it is being made.
    QString auto_preview_folder_;
    // The automatic thumbnail on screen before its stamps, and their font. A saved
    // thumbnail keeps the range it was saved with, as its file does.
    std::optional<std::pair<QImage, StampFont>> auto_thumbnail_;
    void restamp_preview();
    // The source last followed by the output, and the name the program gave the output
    // then: an output still holding it was not typed by the pilot.
    QString followed_source_;
    QString given_output_;
    void show_canvas_text(const QString& text);
    // The last conversion's source and the status it ended with.
    void remember_outcome();
    QString outcome_source_, outcome_status_;
    // The maximum zoom as the window set it, while the pilot has not chosen one (moved
    // its slider, now or in an earlier session); and whether it follows the native zoom.
    std::optional<int> untouched_max_zoom_;
    bool max_follows_native_ = false;
    // The close question is open; an outcome's box that arrived meanwhile waits for it.
    bool asking_to_close_ = false;
    std::function<void()> deferred_box_;
};

} // namespace morvelan
