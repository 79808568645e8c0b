// The form inside the main window: every row of the scrolling page, top to bottom.
#include "ui/geopdf_tile_converter_gui.h"

#include "conversion/common/app_constants.h"
#include "conversion/common/file_names.h"
#include "conversion/gdal2tiles/gdal2tiles_tiler.h"
#include "ui/bouncing_progress_bar.h"
#include "ui/event_hook.h"
#include "ui/page_canvas.h"
#include "ui/preview_image.h"
#include "ui/preview_canvas.h"
#include "ui/progress_label.h"
#include "ui/thread_spin_box.h"
#include "ui/ui_fonts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QStandardItemModel>
#include <QDesktopServices>
#include <QDir>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <QKeyEvent>
#include <QScrollBar>
#include <QSlider>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

namespace morvelan {
namespace {

// Turns a width in characters into pixels of the root's font, so field widths follow that font. It
// uses the average character width: at 6 pixels, 10 characters give 60, and a text of wide letters
// may need more.
int chars(const QWidget* root, int count) { return count * QFontMetrics(root->font()).averageCharWidth(); }

// Clears the margins and spacing a style would add, so that gaps come only from explicit
// addSpacing and margin calls. It hands the same layout back so that it can wrap a new expression;
// nothing is copied.
QBoxLayout* bare(QBoxLayout* layout) {
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

// A widget with space around it; without an alignment it fills the row's width.
QWidget* spaced(QWidget* widget, int left, int top, int right, int bottom, Qt::Alignment alignment = {}) {
    // The cell has no parent yet: it belongs to whoever calls until it is put in a layout. The
    // widget inside becomes its child through the layout.
    auto* cell = new QWidget;
    auto* layout = bare(new QHBoxLayout(cell));
    // Must follow bare(), which has just set all four margins to 0.
    layout->setContentsMargins(left, top, right, bottom);
    layout->addWidget(widget, 0, alignment);
    return cell;
}

// A bordered frame with its title in the top edge and 10 pixels inside the border.
// Fusion measures a group box title too short when it holds a colour emoji and cuts
// its end off, so the title is a label of its own over a frame without a title, which
// is how Fusion lays a titled box out anyway.
QWidget* titled_section(const QWidget* root, const QString& name, const QString& title, QBoxLayout* content) {
    // The section takes the given name and its heading the name with "_title" added, so
    // "zoom_section" holds "zoom_section_title". Style sheets or lookups by object name depend on
    // both.
    auto* section = new QWidget;
    section->setObjectName(name);
    auto* layout = bare(new QVBoxLayout(section));
    auto* heading = new QLabel(title);
    heading->setObjectName(name + QStringLiteral("_title"));
    // A copy of the root's font, so only the weight differs and the root itself is left as it was.
    QFont heading_font = root->font();
    heading_font.setBold(true);
    heading->setFont(heading_font);
    layout->addWidget(heading, 0, Qt::AlignLeft);

    auto* frame = new QGroupBox;
    // The callers hand over a plain layout and it is cleared here. A nested layout that sets no
    // spacing of its own takes its parent's, so the rows inside get 0 as well and need no call to
    // bare().
    bare(content);
    auto* frame_layout = bare(new QVBoxLayout(frame));
    frame_layout->setContentsMargins(10, 10, 10, 10);
    frame_layout->addLayout(content);
    layout->addWidget(frame);
    return section;
}

// A label with its own colours rather than the theme's.
QLabel* plain_label(const QString& text, const QFont& font, const QString& colour) {
    auto* label = new QLabel(text);
    label->setFont(font);
    // Both values go in with one arg() call, which replaces %1 and %2 in a single pass, so text in
    // the first value is not scanned again for a placeholder.
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; }").arg(colour, STYLE_BG));
    return label;
}

// The width is fixed rather than minimal so that the fields after captions of equal width start at
// the same place: the path lines and the optional source rows all use 10. The caller gives the
// horizontal side only; vertical centring is added here.
QLabel* caption(const QWidget* root, const QString& text, int width_chars, Qt::Alignment alignment) {
    auto* label = new QLabel(text);
    label->setFixedWidth(chars(root, width_chars));
    label->setAlignment(alignment | Qt::AlignVCenter);
    return label;
}

// The captions of the source and output rows: one width, that of the widest, so that
// the fields line up and none is cut, at any scale.
QLabel* row_caption(const QWidget* root, const QString& text) {
    const QFontMetrics metrics(root->font());
    int width = chars(root, 10);
    for (const char* widest : {"Mot de passe:", "Calques:", "MBTiles:", "GeoPDF:", "Feuilles:", "Dossier:"})
        width = std::max(width, metrics.horizontalAdvance(QString::fromUtf8(widest)) + metrics.averageCharWidth());
    auto* label = new QLabel(text);
    label->setFixedWidth(width);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QPushButton* button(const QWidget* root, const QString& text, int width_chars) {
    auto* b = new QPushButton(text);
    // The width counts the text area; the button's own frame comes on top.
    const int chrome = b->sizeHint().width() - QFontMetrics(root->font()).horizontalAdvance(text);
    // If the text is 36 pixels wide and the size hint 60, the frame takes 24; 12 characters of 6
    // pixels then make a minimum of 72 + 24 = 96. The max() keeps a hint narrower than the text
    // from reducing the requested width.
    b->setMinimumWidth(chars(root, width_chars) + std::max(chrome, 0));
    b->setAutoDefault(false);
    return b;
}

QLineEdit* path_entry(const QWidget* root, const QString& name) {
    auto* entry = new QLineEdit;
    entry->setObjectName(name);
    // A minimum and not a fixed width: add_path_line gives the entry the stretch, so it grows with
    // the window.
    entry->setMinimumWidth(chars(root, 55) + 8);
    return entry;
}

// A horizontal slider over [from, to] levels, 100 pixels long. It stops on whole levels
// only (drags, arrows, Page Up/Down), so that where it stands is the level converted.
QSlider* zoom_slider(const QString& name, int from, int to) {
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(name);
    // A new slider stands at 0, so setting the range also moves it to the lowest level, 8 or 12
    // for the two sliders of the form.
    slider->setRange(from, to);
    slider->setSingleStep(1);
    slider->setPageStep(1);
    slider->setFixedWidth(100);
    return slider;
}

} // namespace

void GeoPDFTileConverterGUI::_setup_ui() {
    root->setFont(ui_font(9));
    maker_web_address = QString::fromUtf8(MAKER_WEB_ADDRESS);
    status_var.set(QStringLiteral("Prêt - Sélectionnez un GeoPDF"));

    scrollable_frame = new QWidget;
    scrollable_frame->setObjectName(QStringLiteral("scrollable_frame"));
    auto* page = bare(new QVBoxLayout(scrollable_frame));
    page->setContentsMargins(10, 10, 10, 10);

    page->addWidget(spaced(build_header(), 0, 0, 0, 15));
    page->addWidget(spaced(build_source_section(), 5, 5, 5, 5));
    page->addWidget(spaced(build_output_section(), 5, 5, 5, 5));
    page->addWidget(spaced(build_zoom_section(), 5, 5, 5, 5));
    page->addWidget(spaced(build_settings_section(), 5, 5, 5, 5));
    page->addWidget(spaced(build_preview_section(), 5, 5, 5, 5));
    page->addWidget(spaced(build_log_section(), 5, 5, 5, 5));
    page->addWidget(spaced(build_footer(), 5, 10, 5, 15));

    // Pinned under the page (setup_scrolling), in sight at every screen size.
    action_panel = new QWidget;
    action_panel->setObjectName(QStringLiteral("action_panel"));
    auto* panel = bare(new QVBoxLayout(action_panel));
    panel->setContentsMargins(10, 0, 10, 6);
    progress_bar = new BouncingProgressBar(880);
    progress_bar->setObjectName(QStringLiteral("progress_bar"));
    // 880 pixels where there is room; narrower rather than under the scrollbar.
    progress_bar->setMinimumWidth(200);
    progress_area = spaced(progress_bar, 5, 8, 5, 4);
    panel->addWidget(progress_area);
    // The conversion's phase, whole percentage and time left; empty while idle.
    progress_label = new ProgressLabel;
    progress_label->setObjectName(QStringLiteral("progress_label"));
    progress_label->setFont(ui_font(9));
    panel->addWidget(spaced(progress_label, 5, 0, 0, 4, Qt::AlignLeft));

    status_label = new QLabel;
    status_label->setObjectName(QStringLiteral("status_label"));
    status_label->setFont(ui_font(9));
    status_var.bind(status_label);
    panel->addWidget(spaced(build_action_row(), 0, 2, 5, 2));

    setup_scrolling();
    preview_image_ref.reset();
    restore_settings();
    // The first thing a pilot does: name the GeoPDF.
    entry_input->setFocus(Qt::OtherFocusReason);
}

QWidget* GeoPDFTileConverterGUI::build_header() {
    auto* header = new QWidget;
    auto* row = bare(new QHBoxLayout(header));

    // An optional resource: without a readable logo the title block starts the header.
    const QString logo_path = QDir(_get_script_dir()).filePath(QStringLiteral("morvelan_logo_small.png"));
    if (QFileInfo::exists(logo_path)) {
        if (const std::optional<QImage> logo = lanczos_resized(logo_path, 72, 48)) {
            _header_logo_ref = QPixmap::fromImage(*logo);
            auto* label = new QLabel;
            label->setObjectName(QStringLiteral("header_logo"));
            label->setPixmap(*_header_logo_ref);
            label->setStyleSheet(QStringLiteral("QLabel { background: %1; }").arg(STYLE_BG));
            row->addWidget(label);
            row->addSpacing(12);
        }
    }

    auto* title_block = new QWidget;
    title_block->setObjectName(QStringLiteral("title_block"));
    title_block->setAutoFillBackground(true);
    title_block->setStyleSheet(QStringLiteral("#title_block { background: %1; }").arg(STYLE_BG));
    auto* titles = bare(new QVBoxLayout(title_block));
    QLabel* title = plain_label(QString::fromUtf8(APP_TITLE), ui_font(14, true), QStringLiteral("black"));
    title->setObjectName(QStringLiteral("header_title"));
    titles->addWidget(title, 0, Qt::AlignLeft);
    titles->addSpacing(2);
    titles->addWidget(plain_label(QStringLiteral("Pour DJI Pilot 2"), ui_font(9), QString::fromLatin1(QUIET_COLOR)), 0,
                      Qt::AlignLeft);
    row->addWidget(title_block, 0, Qt::AlignTop);
    row->addStretch(1);

    QLabel* version = plain_label(u'v' + QString::fromUtf8(APP_VERSION), ui_font(8), QString::fromLatin1(QUIET_COLOR));
    version->setObjectName(QStringLiteral("header_version"));
    row->addSpacing(50);
    row->addWidget(version, 0, Qt::AlignVCenter);
    row->addSpacing(50);
    return header;
}

// Connects a button to a member function through run_guarded, the common way in for the form's
// actions. The connection ends when the button or lifetime_ is destroyed, so lifetime_ must not
// outlive this object, which the lambda uses through its pointer.
void GeoPDFTileConverterGUI::on_click(QAbstractButton* button, void (GeoPDFTileConverterGUI::*action)()) {
    QObject::connect(button, &QAbstractButton::clicked, lifetime_,
                     [this, action] { run_guarded([&] { (this->*action)(); }); });
}

// A caption, a path entry that takes the spare width, and its "Parcourir..." button.
QLineEdit* GeoPDFTileConverterGUI::add_path_line(QBoxLayout* content, const QString& caption_text, const QString& name,
                                                 TextValue& value, void (GeoPDFTileConverterGUI::*browse_action)(),
                                                 QPushButton*& browse) {
    auto* line = bare(new QHBoxLayout);
    QLineEdit* entry = path_entry(root, QStringLiteral("entry_") + name);
    value.bind_path(entry);
    browse = button(root, QStringLiteral("Parcourir..."), 12);
    browse->setObjectName(QStringLiteral("browse_") + name);
    on_click(browse, browse_action);
    QLabel* caption_label = row_caption(root, caption_text);
    if (name == QStringLiteral("output"))
        output_caption = caption_label;
    line->addWidget(caption_label);
    line->addSpacing(10);
    line->addWidget(entry, 1);
    line->addSpacing(10);
    line->addWidget(browse);
    content->addLayout(line);
    return entry;
}

QWidget* GeoPDFTileConverterGUI::build_source_section() {
    auto* content = new QVBoxLayout;
    entry_input = add_path_line(content, QStringLiteral("GeoPDF:"), QStringLiteral("input"), input_path,
                                &GeoPDFTileConverterGUI::_browse_input, btn_browse_input);
    entry_input->setToolTip(QStringLiteral("Le GeoPDF à convertir ; il est vérifié dès que vous quittez le champ."));
    btn_browse_input->setToolTip(QStringLiteral("Choisir le GeoPDF sur le disque."));
    // A thumbnail belongs to the source it was made of.
    QObject::connect(entry_input, &QLineEdit::textChanged, lifetime_, [this](const QString&) {
        const QString text = input_path.get();
        if (text != preview_source_)
            clear_preview();
        // Another path is not the one checked: its verdict and estimate go until it is.
        if (text != checked_source_ && (source_map_ || !validation_label->text().isEmpty()))
            forget_check();
    });

    validation_label = new QLabel;
    validation_label->setObjectName(QStringLiteral("validation_label"));
    validation_label->setWordWrap(true);
    // Wraps within the section, and at 880 pixels at most.
    validation_label->setMaximumWidth(880);
    // Its line is kept while empty: a verdict does not push the form down under the pointer.
    validation_label->setMinimumHeight(QFontMetrics(root->font()).lineSpacing());
    show_verdict(QString(), SUCCESS_COLOR);
    content->addSpacing(5);
    content->addWidget(validation_label);

    // Several sources: each sheet with its verdict, and what to make of them.
    sheets_row = new QWidget;
    sheets_row->setObjectName(QStringLiteral("sheets_row"));
    auto* sheets_line = bare(new QHBoxLayout(sheets_row));
    QLabel* sheets_caption = row_caption(root, QStringLiteral("Feuilles:"));
    sheets_caption->setAlignment(Qt::AlignRight | Qt::AlignTop);
    sheets_line->addWidget(sheets_caption, 0, Qt::AlignTop);
    sheets_line->addSpacing(10);
    auto* sheets_column = bare(new QVBoxLayout);
    // A view on a model of its own: the Windows build of Qt leaves the item widgets out.
    sheets_list = new QTreeView;
    sheets_list->setObjectName(QStringLiteral("sheets_list"));
    sheets_model = new QStandardItemModel(0, 5, sheets_list);
    sheets_model->setHorizontalHeaderLabels({QStringLiteral("Feuille"), QStringLiteral("Vérification"),
                                             QStringLiteral("Système"), QStringLiteral("Zoom natif"),
                                             QStringLiteral("Cadre")});
    sheets_list->setModel(sheets_model);
    sheets_list->setRootIsDecorated(false);
    sheets_list->setUniformRowHeights(true);
    sheets_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sheets_list->setSelectionMode(QAbstractItemView::SingleSelection);
    sheets_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    sheets_list->setToolTip(QStringLiteral("Les GeoPDF donnés, chacun vérifié ; Suppr retire la feuille choisie."));
    sheets_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    sheets_list->installEventFilter(new EventHook(
        [this](QObject*, QEvent* event) {
            if (event->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(event)->key() != Qt::Key_Delete ||
                conversion_running)
                return false;
            // The chosen sheet leaves the list, as the field then holds it.
            const int row = sheets_list->currentIndex().isValid() ? sheets_list->currentIndex().row() : -1;
            QStringList paths = source_list(input_path.get());
            if (row < 0 || row >= paths.size())
                return true;
            paths.removeAt(row);
            input_path.set(source_list_text(paths));
            run_guarded([&] { _validate_input(); });
            return true;
        },
        sheets_list));
    sheets_column->addWidget(sheets_list);
    auto* choices = bare(new QHBoxLayout);
    join_choice = new QRadioButton(QStringLiteral("Une seule carte (feuilles assemblées)"));
    join_choice->setObjectName(QStringLiteral("join_choice"));
    join_choice->setToolTip(QStringLiteral("Les feuilles voisines d'une série en un seul MBTiles : chacune coupée à son "
                                           "cadre, la suivante par-dessus où elles se recouvrent."));
    batch_choice = new QRadioButton(QStringLiteral("Un fichier par carte"));
    batch_choice->setObjectName(QStringLiteral("batch_choice"));
    batch_choice->setToolTip(QStringLiteral("Un MBTiles par GeoPDF, du même nom, dans le dossier de sortie ; une carte "
                                            "refusée n'arrête pas les autres."));
    join_choice->setChecked(true);
    QObject::connect(batch_choice, &QRadioButton::toggled, lifetime_, [this](bool) {
        run_guarded([&] {
            save_settings();
            show_sheets();
            follow_source(true);
            _update_estimate();
        });
    });
    choices->addWidget(join_choice);
    choices->addSpacing(20);
    choices->addWidget(batch_choice);
    choices->addStretch(1);
    sheets_column->addSpacing(4);
    sheets_column->addLayout(choices);
    sheets_line->addLayout(sheets_column, 1);
    sheets_row->hide();
    content->addSpacing(5);
    content->addWidget(sheets_row);

    // What the document itself offers, shown once it is checked and only when it has it.
    auto row_of = [this](const QString& text, const QString& name) {
        auto* row = new QWidget;
        row->setObjectName(name);
        auto* line = bare(new QHBoxLayout(row));
        line->addWidget(row_caption(root, text));
        line->addSpacing(10);
        row->hide();
        return std::pair{row, line};
    };
    auto [password_widget, password_line] = row_of(QStringLiteral("Mot de passe:"), QStringLiteral("password_row"));
    password_row = password_widget;
    password_entry = new QLineEdit;
    password_entry->setObjectName(QStringLiteral("entry_password"));
    password_entry->setEchoMode(QLineEdit::Password);
    password_entry->setPlaceholderText(QStringLiteral("Mot de passe d'ouverture du PDF"));
    password_entry->setToolTip(QStringLiteral("Il sert à ouvrir ce PDF ; il n'est ni enregistré ni écrit dans le journal."));
    QPushButton* open_button = button(root, QStringLiteral("Ouvrir"), 12);
    open_button->setObjectName(QStringLiteral("open_password"));
    on_click(open_button, &GeoPDFTileConverterGUI::_validate_input);
    QObject::connect(password_entry, &QLineEdit::returnPressed, lifetime_,
                     [this] { run_guarded([&] { _validate_input(); }); });
    password_line->addWidget(password_entry, 1);
    password_line->addSpacing(10);
    password_line->addWidget(open_button);
    content->addWidget(password_row);

    auto [page_widget, page_line] = row_of(QStringLiteral("Page:"), QStringLiteral("page_row"));
    page_row = page_widget;
    page_box = new QComboBox;
    page_box->setObjectName(QStringLiteral("page_box"));
    page_box->setToolTip(QStringLiteral("La page du PDF convertie ; le journal dit lesquelles sont géoréférencées."));
    QObject::connect(page_box, &QComboBox::currentIndexChanged, lifetime_, [this](int) {
        run_guarded([&] {
            clear_preview();
            _validate_input();
        });
    });
    page_line->addWidget(page_box);
    page_line->addStretch(1);
    content->addWidget(page_row);

    auto [area_widget, area_line] = row_of(QStringLiteral("Zone:"), QStringLiteral("area_row"));
    area_row = area_widget;
    area_box = new QComboBox;
    area_box->setObjectName(QStringLiteral("area_box"));
    area_box->setToolTip(QStringLiteral("La zone géoréférencée convertie quand la page en a plusieurs (une carte et "
                                        "ses cartons) ; les autres restent transparentes."));
    QObject::connect(area_box, &QComboBox::currentIndexChanged, lifetime_, [this](int) {
        run_guarded([&] {
            clear_preview();
            _validate_input();
        });
    });
    area_line->addWidget(area_box);
    area_line->addStretch(1);
    content->addWidget(area_row);

    auto [layers_widget, layers_line] = row_of(QStringLiteral("Calques:"), QStringLiteral("layers_row"));
    layers_row = layers_widget;
    auto* boxes = new QWidget;
    auto* grid = new QGridLayout(boxes);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setColumnStretch(3, 1); // the boxes keep to the left
    layers_layout_ = grid;
    layers_line->addWidget(boxes, 1);
    content->addWidget(layers_row);
    return titled_section(root, QStringLiteral("source_section"), QStringLiteral("📄 Fichier Source"), content);
}

QWidget* GeoPDFTileConverterGUI::build_output_section() {
    auto* content = new QVBoxLayout;
    entry_output = add_path_line(content, QStringLiteral("MBTiles:"), QStringLiteral("output"), output_path,
                                 &GeoPDFTileConverterGUI::_browse_output, btn_browse_output);
    entry_output->setToolTip(QStringLiteral("Le fichier MBTiles à charger dans DJI Pilot 2 ; l'extension .mbtiles est "
                                            "ajoutée au besoin."));
    btn_browse_output->setToolTip(QStringLiteral("Choisir où enregistrer le MBTiles."));
    // A name typed without the extension gets it once the field is left.
    QObject::connect(entry_output, &QLineEdit::editingFinished, lifetime_, [this] {
        // A batch's output is a folder, as typed.
        if (several_sources() && batch_choice->isChecked()) {
            sweep_leftovers_of(output_path.get(), true);
            return;
        }
        const QString completed = with_mbtiles_extension(output_path.get());
        if (completed != output_path.get())
            output_path.set(completed);
        sweep_leftovers_of(completed);
    });

    // Ticked, the output follows each new source; unticked, it is named from the source
    // only while it is empty.
    auto_name_box = new QCheckBox(QStringLiteral("Nom auto (même nom que source)"));
    auto_name_box->setObjectName(QStringLiteral("auto_name"));
    auto_name_box->setToolTip(QStringLiteral("Coché, la sortie prend le nom de chaque nouveau GeoPDF. Décoché, un nom "
                                             "que vous avez saisi reste."));
    auto_name.bind(auto_name_box);
    QObject::connect(auto_name_box, &QCheckBox::toggled, lifetime_, [this](bool ticked) {
        run_guarded([&] {
            save_settings();
            if (ticked)
                follow_source(true);
        });
    });
    content->addSpacing(5);
    content->addWidget(auto_name_box, 0, Qt::AlignLeft);
    return titled_section(root, QStringLiteral("output_section"), QStringLiteral("📦 Fichier Sortie"), content);
}

QWidget* GeoPDFTileConverterGUI::build_zoom_section() {
    auto* line = new QHBoxLayout;
    zoom_min_slider = zoom_slider(QStringLiteral("zoom_min_slider"), MIN_ZOOM_LOWEST, MIN_ZOOM_HIGHEST);
    zoom_max_slider = zoom_slider(QStringLiteral("zoom_max_slider"), MAX_ZOOM_LOWEST, MAX_ZOOM_HIGHEST);
    lbl_zoom_min = caption(root, QStringLiteral("12"), 3, Qt::AlignLeft);
    lbl_zoom_min->setObjectName(QStringLiteral("lbl_zoom_min"));
    lbl_zoom_max = caption(root, QStringLiteral("18"), 3, Qt::AlignLeft);
    lbl_zoom_max->setObjectName(QStringLiteral("lbl_zoom_max"));
    zoom_min_slider->setToolTip(QStringLiteral("Le niveau le moins détaillé : la carte vue de loin."));
    zoom_max_slider->setToolTip(QStringLiteral("Le niveau le plus détaillé. Au-delà du zoom natif de la carte, chaque "
                                               "niveau quadruple les tuiles sans ajouter de détail."));

    for (auto [slider, value] : {std::pair{zoom_min_slider, &min_zoom}, std::pair{zoom_max_slider, &max_zoom}}) {
        // The position, which a move through the slider has reached when it is reported.
        value->bind([slider] { return QString::number(slider->sliderPosition()); },
                    [slider](int level) { slider->setValue(level); });
        // Moves made through the slider itself (drags, clicks, keys), not those made by the
        // program; the position has moved when the action is reported.
        QObject::connect(slider, &QSlider::actionTriggered, lifetime_, [this, slider](int) {
            run_guarded([&] {
                if (slider == zoom_max_slider) {
                    // The pilot's own maximum: it stays, and is remembered.
                    untouched_max_zoom_.reset();
                    max_follows_native_ = false;
                }
                _update_zoom_labels(slider->sliderPosition());
                save_settings();
            });
        });
        // The wheel scrolls the page; a zoom level changed by a stray turn would go unnoticed.
        slider->installEventFilter(
            new EventHook([](QObject*, QEvent* event) { return event->type() == QEvent::Wheel; }, slider));
    }

    line->addSpacing(5);
    line->addWidget(caption(root, QStringLiteral("Min:"), 5, Qt::AlignRight));
    line->addSpacing(10);
    line->addWidget(zoom_min_slider);
    line->addSpacing(10);
    line->addWidget(lbl_zoom_min);
    line->addSpacing(25);
    line->addWidget(caption(root, QStringLiteral("Max:"), 5, Qt::AlignRight));
    line->addSpacing(25);
    line->addWidget(zoom_max_slider);
    line->addSpacing(10);
    line->addWidget(lbl_zoom_max);
    line->addSpacing(5);
    line->addStretch(1);

    // What the range will make, once a checked source gives it; empty otherwise.
    estimate_label = new QLabel;
    estimate_label->setObjectName(QStringLiteral("estimate_label"));
    estimate_label->setFont(ui_font(9));
    estimate_label->setTextFormat(Qt::RichText);
    estimate_label->setWordWrap(true);
    estimate_label->setToolTip(QStringLiteral("Estimation avant conversion. Zoom natif : le premier niveau aussi fin "
                                              "que la page rendue à 300 dpi ; plus haut, les tuiles n'ont pas plus de "
                                              "détail."));
    estimate_label->hide();
    auto* lines = new QVBoxLayout;
    lines->addLayout(line);
    lines->addSpacing(4);
    auto* estimate_line = new QHBoxLayout;
    estimate_line->addSpacing(10);
    estimate_line->addWidget(estimate_label, 1);
    lines->addLayout(estimate_line);
    return titled_section(root, QStringLiteral("zoom_section"), QStringLiteral("🔍 Niveaux de Zoom"), lines);
}

QWidget* GeoPDFTileConverterGUI::build_settings_section() {
    auto* line = new QHBoxLayout;
    spin_threads = new ThreadSpinBox(1, processor_count());
    spin_threads->setObjectName(QStringLiteral("spin_threads"));
    spin_threads->setToolTip(QStringLiteral("Tuiles calculées en parallèle (1 à %1) : plus va plus vite, mais prend "
                                            "plus de mémoire.")
                                 .arg(spin_threads->highest_count()));
    spin_threads->setFixedWidth(chars(root, 5) + 30);
    // The value is the field's text, shown as it is even above the range.
    nb_processes.bind([spin = spin_threads] { return spin->text(); },
                      [spin = spin_threads](int count) { spin->set_text(QString::number(count)); });
    QObject::connect(spin_threads->field(), &QLineEdit::textChanged, lifetime_,
                     [this] { run_guarded([&] { save_settings(); }); });

    preview_box = new QCheckBox(QStringLiteral("Prévisualisation"));
    preview_box->setObjectName(QStringLiteral("show_preview"));
    preview_box->setToolTip(QStringLiteral("Coché, la vignette de la carte s'affiche dès que le GeoPDF est vérifié."));
    show_preview.bind(preview_box);
    // Ticked, the checked source's thumbnail shows by itself.
    QObject::connect(preview_box, &QCheckBox::toggled, lifetime_, [this](bool ticked) {
        run_guarded([&] {
            save_settings();
            if (ticked)
                _start_auto_preview();
        });
    });

    line->addSpacing(5);
    line->addWidget(caption(root, QStringLiteral("Threads:"), 10, Qt::AlignRight));
    line->addSpacing(10);
    line->addWidget(spin_threads);
    line->addSpacing(25);
    // The box's own text: clicking the word ticks it, as with the other boxes.
    line->addWidget(preview_box);

    // Our engine by default; gdal2tiles stays for whoever needs GDAL's own tiles.
    tiler_box = new QComboBox;
    tiler_box->setObjectName(QStringLiteral("tiler_box"));
    tiler_box->setToolTip(QStringLiteral("GDAL (intégré) : rapide ; n'écrit pas les tuiles entièrement transparentes "
                                         "des coins d'une carte penchée, d'où moins de tuiles estimées.\n"
                                         "gdal2tiles : l'outil de GDAL, plus lent ; écrit toutes les tuiles du "
                                         "rectangle de la carte."));
    tiler_box->addItem(QStringLiteral("GDAL (intégré)"), tiling_engine_name(TilingEngine::Gdal));
    tiler_box->addItem(QStringLiteral("gdal2tiles"), tiling_engine_name(TilingEngine::Gdal2tiles));
    if (const std::optional<QString> missing = gdal2tiles_missing(QCoreApplication::arguments().value(0))) {
        // Offered but not choosable: its tooltip says what it lacks.
        if (auto* items = qobject_cast<QStandardItemModel*>(tiler_box->model())) {
            QStandardItem* item = items->item(1);
            item->setEnabled(false);
            item->setToolTip(*missing + QStringLiteral("."));
        }
    }
    // Each engine writes its own count of tiles: the estimate follows the choice.
    QObject::connect(tiler_box, &QComboBox::currentIndexChanged, lifetime_, [this] {
        run_guarded([&] {
            follow_engine_with_compact_box();
            save_settings();
            _update_estimate();
        });
    });
    line->addSpacing(25);
    line->addWidget(caption(root, QStringLiteral("Moteur de tuilage"), 16, Qt::AlignLeft));
    line->addSpacing(10);
    line->addWidget(tiler_box);
    line->addStretch(1);

    // A choice that changes what the map makes: kept, and the estimate follows it.
    auto estimate_box = [this](const QString& text, const QString& name, const QString& tip, FlagValue& value) {
        auto* box = new QCheckBox(text);
        box->setObjectName(name);
        box->setToolTip(tip);
        value.bind(box);
        QObject::connect(box, &QCheckBox::toggled, lifetime_, [this] {
            run_guarded([&] {
                save_settings();
                _update_estimate();
            });
        });
        return box;
    };
    // Off by default: a sheet without its collar is a choice, not the rule.
    crop_box = estimate_box(QStringLiteral("Rogner le cadre de la carte"), QStringLiteral("crop_collar"),
                            QStringLiteral("Coupe les marges, le titre et la légende : hors du cadre de la carte "
                                           "(NEATLINE), les tuiles sont transparentes."),
                            crop_collar);
    crop_tooltip_ = crop_box->toolTip();
    // Off by default too: smaller, but no longer the map's every colour.
    compact_box = estimate_box(QStringLiteral("Fichier compact (256 couleurs)"), QStringLiteral("compact_box"),
                               QStringLiteral("Tuiles de 256 couleurs au plus : un fichier environ deux fois plus "
                                              "petit, transparence gardée. Avec le moteur intégré (GDAL)."),
                               compact);
    auto* crop_line = bare(new QHBoxLayout);
    crop_line->addSpacing(5);
    crop_line->addWidget(crop_box);
    crop_line->addSpacing(15);
    crop_line->addWidget(compact_box);
    crop_line->addStretch(1);
    // MuPDF by default, GDAL taking over where mutool cannot; GDAL alone on request.
    renderer_box = new QComboBox;
    renderer_box->setObjectName(QStringLiteral("renderer_box"));
    renderer_box->setToolTip(QStringLiteral("MuPDF dessine la page bien plus vite ; GDAL est le rendu de secours, "
                                            "pris aussi quand MuPDF manque."));
    renderer_box->addItem(QStringLiteral("MuPDF (mutool)"), page_rendering_name(PageRendering::Mutool));
    renderer_box->addItem(QStringLiteral("GDAL"), page_rendering_name(PageRendering::Gdal));
    // Only MuPDF draws a vector page finer than its picture: the estimate line says so.
    QObject::connect(renderer_box, &QComboBox::currentIndexChanged, lifetime_, [this] {
        run_guarded([&] {
            save_settings();
            _update_estimate();
        });
    });
    crop_line->addWidget(caption(root, QStringLiteral("Rendu de la page"), 16, Qt::AlignLeft));
    crop_line->addSpacing(10);
    crop_line->addWidget(renderer_box);
    auto* lines = new QVBoxLayout;
    lines->addLayout(line);
    lines->addSpacing(6);
    lines->addLayout(crop_line);
    return titled_section(root, QStringLiteral("settings_section"), QStringLiteral("⚙️ Paramètres"), lines);
}

QWidget* GeoPDFTileConverterGUI::build_preview_section() {
    auto* content = new QVBoxLayout;
    canvas_preview = new PreviewCanvas(500, 350);
    canvas_preview->setObjectName(QStringLiteral("canvas_preview"));
    // Needs the canvas made just above, since the message is drawn in it.
    show_canvas_text(QStringLiteral("Aucune prévisualisation"));
    content->addSpacing(5);
    content->addWidget(canvas_preview, 0, Qt::AlignHCenter);
    content->addSpacing(10);

    auto* buttons = bare(new QHBoxLayout);
    auto* generate = button(root, QStringLiteral("Générer Vignette"), 15);
    generate->setObjectName(QStringLiteral("btn_preview"));
    generate->setToolTip(QStringLiteral("Enregistre la vignette « nom_preview.png » à côté du GeoPDF."));
    on_click(generate, &GeoPDFTileConverterGUI::_generate_preview);
    auto* open_folder = button(root, QStringLiteral("Ouvrir dossier"), 15);
    open_folder->setObjectName(QStringLiteral("btn_preview_folder"));
    open_folder->setToolTip(QStringLiteral("Ouvre le dossier de la vignette enregistrée."));
    on_click(open_folder, &GeoPDFTileConverterGUI::_open_preview_folder);
    // Equal stretches at both ends of the row keep the two buttons centred under the canvas.
    buttons->addStretch(1);
    buttons->addSpacing(2);
    buttons->addWidget(generate);
    buttons->addSpacing(4);
    buttons->addWidget(open_folder);
    buttons->addSpacing(2);
    buttons->addStretch(1);
    content->addLayout(buttons);
    content->addSpacing(5);
    return titled_section(root, QStringLiteral("preview_section"), QStringLiteral("🖼️ Vignette"), content);
}

QWidget* GeoPDFTileConverterGUI::build_log_section() {
    auto* content = new QVBoxLayout;
    log_text = new QPlainTextEdit;
    log_text->setObjectName(QStringLiteral("log_text"));
    log_text->setFont(mono_font(9));
    log_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log_text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    log_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Read, selected and copied, never edited: Return cannot split a line. Tab moves on.
    log_text->setReadOnly(true);
    log_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    log_text->setTabChangesFocus(true);
    const QFontMetrics metrics(log_text->font());
    const int frame = 2 * log_text->frameWidth();
    const int document_margin = 2 * static_cast<int>(log_text->document()->documentMargin());
    log_text->setMinimumWidth(100 * metrics.averageCharWidth() + frame + document_margin +
                              log_text->verticalScrollBar()->sizeHint().width());
    log_text->setFixedHeight(12 * metrics.lineSpacing() + frame + document_margin);
    content->addWidget(log_text);

    auto* buttons = bare(new QHBoxLayout);
    auto* clear = button(root, QStringLiteral("Effacer"), 10);
    clear->setObjectName(QStringLiteral("btn_clear"));
    on_click(clear, &GeoPDFTileConverterGUI::_clear_logs);
    buttons->addStretch(1);
    buttons->addWidget(clear);
    content->addSpacing(5);
    content->addLayout(buttons);
    return titled_section(root, QStringLiteral("log_section"), QStringLiteral("📋 Journal"), content);
}

// Places the convert and stop buttons, then the status label, which _setup_ui must have created
// already.
QWidget* GeoPDFTileConverterGUI::build_action_row() {
    auto* row = new QWidget;
    auto* line = bare(new QHBoxLayout(row));
    btn_convert = button(root, QStringLiteral("▶️ CONVERTIR"), 15);
    btn_convert->setObjectName(QStringLiteral("btn_convert"));
    btn_convert->setToolTip(QStringLiteral("Lance la conversion (touche Entrée)."));
    btn_stop = button(root, QStringLiteral("⏹️ ARRÊTER"), 15);
    btn_stop->setObjectName(QStringLiteral("btn_stop"));
    btn_stop->setToolTip(QStringLiteral("Arrête la conversion en cours (touche Échap) ; le fichier précédent reste "
                                        "intact."));
    // There is nothing to stop when the form opens. The code that starts and ends a conversion has
    // to switch this state.
    btn_stop->setEnabled(false);
    for (QPushButton* b : {btn_convert, btn_stop}) {
        // 10 pixels more on each side and 5 above and below.
        b->setMinimumWidth(b->minimumWidth() + 20);
        // The height starts from the size hint because button() sets a minimum width only;
        // minimumHeight() would still be 0 here.
        b->setMinimumHeight(b->sizeHint().height() + 10);
        // With 5 pixels before and after each button, the gap between the two is 10.
        line->addSpacing(5);
        line->addWidget(b);
        line->addSpacing(5);
    }
    line->addSpacing(10);
    // The status takes all the width left over, so a change in its text does not move the buttons.
    line->addWidget(status_label, 1);
    on_click(btn_convert, &GeoPDFTileConverterGUI::_start_conversion_thread);
    on_click(btn_stop, &GeoPDFTileConverterGUI::_stop_conversion);
    return row;
}

// Makes a link out of an ordinary label: underlined text, a hand cursor and an event hook that
// reacts to the left button.
QWidget* GeoPDFTileConverterGUI::build_footer() {
    auto* row = new QWidget;
    auto* line = bare(new QHBoxLayout(row));
    QFont font = ui_font(9);
    font.setUnderline(true);
    QLabel* credit = plain_label(QStringLiteral("Conçu par Morvelan - ") + maker_web_address, font, PRIMARY_COLOR);
    credit->setObjectName(QStringLiteral("footer_credit"));
    credit->setCursor(Qt::PointingHandCursor);
    credit->installEventFilter(new EventHook(
        [this](QObject*, QEvent* event) {
            // The type is tested first because the cast to QMouseEvent is valid only for mouse
            // events. The site opens on the press, without waiting for the release.
            if (event->type() == QEvent::MouseButtonPress &&
                static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                _open_maker_site();
            // Returning false lets the event go on to the label; the wheel hook of the zoom
            // sliders returns true to swallow it.
            return false;
        },
        lifetime_));
    line->addWidget(credit);
    line->addStretch(1);
    return row;
}

// The system's browser opens the address (a new tab where one is already open); when
// none opens, nothing is reported.
void GeoPDFTileConverterGUI::_open_maker_site() { QDesktopServices::openUrl(QUrl(maker_web_address)); }

} // namespace morvelan
