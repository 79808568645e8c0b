// The real window driven as a user would: it starts a conversion of SOURCE into OUTPUT
// (or, with --preview, a preview of SOURCE), then closes the window once the file
// STARTED exists (the fake tool makes it when it begins), answering yes when asked
// whether to stop the conversion and quit. Used by the window-closing tests.
//   window_close_helper SOURCE OUTPUT STARTED [--preview]
#include "ui/dialogs.h"
#include "ui/geopdf_tile_converter_gui.h"
#include "ui/main_window.h"
#include "ui/morvelan_application.h"

#include <QFileInfo>
#include <QMainWindow>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    morvelan::MorvelanApplication app(argc, argv);
    if (argc != 4 && argc != 5)
        return 2;
    const bool preview = argc == 5 && QByteArray(argv[4]) == "--preview";
    const QString started = QString::fromLocal8Bit(argv[3]);
    morvelan::dialogs::answer_boxes_with([](const morvelan::dialogs::BoxRequest& box) {
        std::fprintf(stderr, "box: %s\n", qPrintable(box.text));
        return true;
    });
    morvelan::run_main_window([&](morvelan::GeoPDFTileConverterGUI& gui) {
        gui.input_path.set(QString::fromLocal8Bit(argv[1]));
        gui.output_path.set(QString::fromLocal8Bit(argv[2]));
        gui.set_tiling_engine(morvelan::TilingEngine::Gdal2tiles); // the fake tools' tiler
        if (preview)
            gui._generate_preview();
        else
            gui._start_conversion_thread();
        auto* poll = new QTimer(gui.root);
        QObject::connect(poll, &QTimer::timeout, gui.root, [&gui, started] {
            if (QFileInfo::exists(started) && !gui.quit_requested)
                gui.root->close();
        });
        poll->start(20);
    });
    // Reached once the window has closed with no work running (a preview's close ends
    // the program inside run_main_window).
    return 0;
}
