// The real window driven as a user would: it starts a conversion of SOURCE into OUTPUT,
// then closes the window once the file STARTED exists (the fake tiler makes it when it
// begins). Used by the window-closing test.
//   window_close_helper SOURCE OUTPUT STARTED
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
    if (argc != 4)
        return 2;
    const QString started = QString::fromLocal8Bit(argv[3]);
    morvelan::run_main_window([&](morvelan::GeoPDFTileConverterGUI& gui) {
        gui.input_path.set(QString::fromLocal8Bit(argv[1]));
        gui.output_path.set(QString::fromLocal8Bit(argv[2]));
        gui._start_conversion_thread();
        auto* poll = new QTimer(gui.root);
        QObject::connect(poll, &QTimer::timeout, gui.root, [&gui, started] {
            if (QFileInfo::exists(started))
                gui.root->close();
        });
        poll->start(20);
    });
    // Only reached when the window closed with no conversion running.
    return 3;
}
