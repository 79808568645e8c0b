#pragma once

#include "ui/form_values.h"

#include <QIcon>
#include <QPixmap>
#include <QString>
#include <optional>

class QLabel;
class QLineEdit;
class QMainWindow;
class QWidget;

namespace morvelan {

class EventHook;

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

    void _setup_ui();
    void _bind_events();

    void _validate_input();
    void _start_conversion_thread();
    void _stop_conversion();

    QMainWindow* root;

    TextValue input_path{};
    TextValue output_path{};
    WholeNumberValue min_zoom{12};
    WholeNumberValue max_zoom{18};
    WholeNumberValue nb_processes{4};
    FlagValue show_preview{true};

    bool conversion_running = false;
    std::optional<QString> preview_image_path;
    QLabel* _busy_overlay = nullptr;
    std::optional<QPixmap> _header_logo_ref;
    std::optional<QIcon> _window_icon;

    QWidget* scrollable_frame = nullptr;
    QLineEdit* entry_input = nullptr;

private:
    void load_window_icon();

    EventHook* key_hook_ = nullptr;
};

} // namespace morvelan
