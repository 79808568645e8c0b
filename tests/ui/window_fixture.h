#pragma once

#include "ui/geopdf_tile_converter_gui.h"
#include "ui/window_settings.h"

#include <QApplication>
#include <QMainWindow>
#include <QTest>
#include <QTimer>
#include <QTemporaryDir>
#include <memory>

// Counts the turns of the event loop while it lives: a timer every 10 ms.
struct LoopTicks {
    LoopTicks() {
        QObject::connect(&timer, &QTimer::timeout, [this] { ++count; });
        timer.start(10);
    }
    int count = 0;
    QTimer timer;
};

// The controller with its window, built from a program folder of the test's own (so
// that no icon or logo is picked up unless the test puts one there).
struct WindowFixture {
    // Fresh: the window starts from no remembered choices; Kept: from those an earlier
    // window of the test left.
    enum class Settings { Fresh, Kept };
    explicit WindowFixture(const QString& program_dir = {}, Settings settings = Settings::Fresh) {
        if (settings == Settings::Fresh)
            morvelan::window_settings::open()->clear();
        morvelan::GeoPDFTileConverterGUI::set_script_dir_for_tests(program_dir.isEmpty() ? own_dir.path()
                                                                                         : program_dir);
        gui = std::make_unique<morvelan::GeoPDFTileConverterGUI>(&root);
    }
    ~WindowFixture() {
        // A thumbnail still being drawn would go on past the application, whose fonts it
        // needs (the program itself ends at once when closed with work under way).
        if (gui)
            (void)QTest::qWaitFor([this] { return !gui->preview_running && !gui->auto_preview_running; }, 60000);
        gui.reset();
        morvelan::GeoPDFTileConverterGUI::set_script_dir_for_tests(std::nullopt);
    }
    // Shows the window at a size and lets the layout settle.
    void show(int width, int height) {
        root.resize(width, height);
        root.show();
        QApplication::processEvents();
    }
    // Shown and made the active window, as a pilot's keys reach it; false when it never
    // became active.
    bool show_active(int width, int height) {
        show(width, height);
        root.activateWindow();
        return QTest::qWaitForWindowActive(&root);
    }
    // Lets the event loop turn until the preview and the source check, which run off
    // the GUI thread, have ended and shown their outcome.
    bool settle(int timeout_ms = 120000) {
        return QTest::qWaitFor([this] { return !gui->preview_running && !gui->check_running && !gui->auto_preview_running; }, timeout_ms);
    }
    // The same, and the weighing of the checked source's tiles that follows the check.
    bool settle_with_weighing(int timeout_ms = 120000) {
        return settle(timeout_ms) && QTest::qWaitFor([this] { return !gui->weighing_running; }, timeout_ms);
    }
    template <class T> T* find(const QString& name) const { return root.findChild<T*>(name); }

    QTemporaryDir own_dir;
    QMainWindow root;
    std::unique_ptr<morvelan::GeoPDFTileConverterGUI> gui;
};
