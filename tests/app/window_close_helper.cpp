// The real window driven as a user would: it starts a conversion of SOURCE into OUTPUT
// (or, with --preview, a preview of SOURCE), then closes the window once the file
// STARTED exists (the fake tool makes it when it begins). Used by the window-closing
// tests.
//   window_close_helper SOURCE OUTPUT STARTED [--preview]
#include "ui/geopdf_tile_converter_gui.h"
#include "ui/main_window.h"
#include "ui/morvelan_application.h"

#include <QFileInfo>
#include <QMainWindow>
#include <QTimer>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    morvelan::MorvelanApplication app(argc, argv);
    if (argc != 4 && argc != 5)
        return 2;
    const bool preview = argc == 5 && QByteArray(argv[4]) == "--preview";
    const QString started = QString::fromLocal8Bit(argv[3]);
    morvelan::run_main_window([&](morvelan::GeoPDFTileConverterGUI& gui) {
        gui.input_path.set(QString::fromLocal8Bit(argv[1]));
        gui.output_path.set(QString::fromLocal8Bit(argv[2]));
        if (preview)
            gui._generate_preview();
        else
            gui._start_conversion_thread();
        auto* poll = new QTimer(gui.root);
        QObject::connect(poll, &QTimer::timeout, gui.root, [&gui, started] {
            if (QFileInfo::exists(started))
                gui.root->close();
        });
        poll->start(20);
    });
    // Only reached when the window closed with no work running.
    return 3;
}
