// Opens the real window on the screen the platform gives it (the tests run it on Qt's
// offscreen platform with a screen of a chosen size and scale), saves what the user sees
// to PICTURE (and, scrolled to the end, to PICTURE's name with "-end"), and prints where
// the window stands. Used by the tests of laptop screens.
// With --change W H, it instead moves the minimum zoom up a level, sets 2 threads and
// resizes the window to W × H, then kills itself once the size has had time to be kept.
//   window_screen_helper PICTURE
//   window_screen_helper --change W H
#include "ui/geopdf_tile_converter_gui.h"
#include "ui/main_window.h"
#include "ui/morvelan_application.h"
#include "ui/page_canvas.h"
#include "ui/thread_spin_box.h"

#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QTimer>
#include <csignal>
#include <cstdio>

namespace {

void print_rect(const char* name, const QRect& rect) {
    std::printf("%s %d %d %d %d\n", name, rect.x(), rect.y(), rect.width(), rect.height());
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    morvelan::MorvelanApplication app(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "--change") {
        const QSize size(QByteArray(argv[2]).toInt(), QByteArray(argv[3]).toInt());
        morvelan::run_main_window([&](morvelan::GeoPDFTileConverterGUI& gui) {
            gui.zoom_min_slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            gui.spin_threads->set_text(QStringLiteral("2"));
            gui.root->resize(size);
            QTimer::singleShot(1500, [] { ::raise(SIGKILL); });
        });
        return 5;
    }
    if (argc != 2)
        return 2;
    const QString picture = QString::fromLocal8Bit(argv[1]);
    bool saved = false;
    morvelan::run_main_window([&](morvelan::GeoPDFTileConverterGUI& gui) {
        QTimer::singleShot(200, gui.root, [&] {
            QMainWindow* window = gui.root;
            print_rect("area", window->screen()->availableGeometry());
            print_rect("frame", window->frameGeometry());
            print_rect("window", window->geometry());
            std::printf("minimum %d %d\n", window->minimumWidth(), window->minimumHeight());
            std::printf("zoom %d %d threads %s\n", gui.min_zoom.get(), gui.max_zoom.get(),
                        qPrintable(gui.nb_processes.text()));
            // Where the keyboard is, and the captions that their width cuts, the
            // password row's (shown for a locked PDF) among them.
            QWidget* focus = window->focusWidget();
            std::printf("focus %s\n", focus ? qPrintable(focus->objectName()) : "none");
            int cut = 0;
            for (const QLabel* label : window->findChildren<QLabel*>()) {
                if (label->minimumWidth() == label->maximumWidth() && !label->text().isEmpty() &&
                    label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width()) {
                    std::printf("cut %s\n", qPrintable(label->text()));
                    ++cut;
                }
            }
            std::printf("captions_cut %d\n", cut);
            saved = window->grab().save(picture);
            // CONVERTIR, ARRÊTER and the progress within the window as it opens, and while
            // a conversion runs (its look, scrolled as a run scrolls the page).
            auto in_window = [window](const QWidget* widget) {
                return widget->isVisible() &&
                       window->rect().contains(QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()));
            };
            auto actions_in_sight = [&] {
                return in_window(gui.btn_convert) && in_window(gui.btn_stop) && in_window(gui.progress_area);
            };
            std::printf("actions_on_screen %d\n", actions_in_sight());
            gui._set_busy_state(true);
            gui.lock_for_conversion(true);
            gui.show_progress_area();
            QApplication::processEvents();
            std::printf("actions_while_running %d\n", actions_in_sight() && gui.btn_stop->isEnabled());
            saved = saved && window->grab().save(QString(picture).replace(QStringLiteral(".png"), QStringLiteral("-run.png")));
            gui._set_busy_state(false);
            gui.lock_for_conversion(false);

            // Scrolled to its end, the page shows the log and the footer.
            QWidget* view = gui.canvas_wrapper->viewport();
            gui.scrollbar_wrapper->setValue(gui.scrollbar_wrapper->maximum());
            QApplication::processEvents();
            saved = saved && window->grab().save(QString(picture).replace(QStringLiteral(".png"), QStringLiteral("-end.png")));
            // Nothing of the page lies under the scrollbar or beyond the view's right edge.
            std::printf("page_fits %d\n", gui.scrollable_frame->width() <= view->width());
            std::printf("page %d view %d page_minimum %d\n", gui.scrollable_frame->width(), view->width(),
                        gui.scrollable_frame->minimumSizeHint().width());
            std::fflush(stdout);
            window->close();
        });
    });
    return saved ? 0 : 4;
}
