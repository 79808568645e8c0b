// The controller's frame: construction, the window icon, the program folder and the keys.
#include "ui/geopdf_tile_converter_gui.h"

#include "conversion/common/app_constants.h"
#include "conversion/common/file_names.h"
#include "ui/event_hook.h"
#include "ui/window_settings.h"
#include "ui/guarded.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>

namespace morvelan {
namespace {

std::optional<QString>& script_dir_override() {
    static std::optional<QString> folder;
    return folder;
}

} // namespace

GeoPDFTileConverterGUI::GeoPDFTileConverterGUI(QMainWindow* root_window) : root(root_window) {
    lifetime_ = new QObject(root);
    poster_ = std::make_shared<GuiPoster>(lifetime_);
    root->setWindowTitle(QString::fromUtf8(APP_TITLE));
    load_window_icon();
    _setup_ui();
    fit_to_screen();
    _bind_events();
}

GeoPDFTileConverterGUI::~GeoPDFTileConverterGUI() {
    _unbind_mousewheel();
    if (key_hook_)
        qApp->removeEventFilter(key_hook_);
    // The widgets, and a worker, may outlive the controller a moment: nothing may call
    // into it then.
    poster_->close();
    delete lifetime_;
}

QString GeoPDFTileConverterGUI::_get_script_dir() {
    if (script_dir_override())
        return *script_dir_override();
    return QCoreApplication::applicationDirPath();
}

void GeoPDFTileConverterGUI::set_script_dir_for_tests(std::optional<QString> folder) {
    script_dir_override() = std::move(folder);
}

// An optional resource: a missing or broken icon leaves the toolkit's default silently.
void GeoPDFTileConverterGUI::load_window_icon() {
    const QString path = QDir(_get_script_dir()).filePath(QStringLiteral("map_icon.png"));
    if (!QFileInfo::exists(path))
        return;
    QPixmap image;
    if (!image.load(path) || image.isNull())
        return;
    _window_icon = QIcon(image);
    root->setWindowIcon(*_window_icon);
    QApplication::setWindowIcon(*_window_icon);
}

void GeoPDFTileConverterGUI::_bind_events() {
    // Files dropped on the window or its source field become the source, one or several.
    auto take_drop = [this](QEvent* event) {
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (!drag->mimeData()->hasUrls() || conversion_running)
                return false;
            drag->acceptProposedAction();
            return true;
        }
        if (event->type() != QEvent::Drop)
            return false;
        auto* drop = static_cast<QDropEvent*>(event);
        QStringList paths;
        for (const QUrl& url : drop->mimeData()->urls())
            if (url.isLocalFile())
                paths << QDir::toNativeSeparators(url.toLocalFile());
        if (paths.isEmpty() || conversion_running)
            return false;
        drop->acceptProposedAction();
        input_path.set(source_list_text(paths));
        remember_folder(window_settings::SOURCE_FOLDER, paths.front());
        _validate_input();
        return true;
    };
    root->setAcceptDrops(true);
    root->installEventFilter(new EventHook([take_drop](QObject*, QEvent* event) { return take_drop(event); }, lifetime_));
    if (entry_input) {
        entry_input->installEventFilter(new EventHook(
            [this, take_drop](QObject*, QEvent* event) {
                // A context menu taking the focus is not the user leaving the field.
                if (event->type() == QEvent::FocusOut &&
                    static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
                    _validate_input();
                // A list of paths pasted, one a line, is kept as several sources: a line
                // field would run the lines together.
                if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) {
                    const QString pasted = QGuiApplication::clipboard()->text();
                    if (pasted.trimmed().contains(u'\n')) {
                        const QStringList paths = source_list(pasted);
                        if (!paths.isEmpty()) {
                            input_path.set(source_list_text(paths));
                            return true;
                        }
                    }
                }
                return take_drop(event);
            },
            lifetime_));
    }

    // Return and Escape belong to the whole window. Return on a focused button presses
    // that button, and in the log it stays a line break.
    key_hook_ = new EventHook(
        [this](QObject* watched, QEvent* event) {
            if (event->type() != QEvent::KeyPress)
                return false;
            auto* widget = qobject_cast<QWidget*>(watched);
            if (!widget || widget->window() != root)
                return false;
            // A key event travels up to the parents when ignored; act on its first delivery.
            QWidget* focus = QApplication::focusWidget();
            if (focus ? widget != focus : widget != root)
                return false;
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                if (auto* pressed = qobject_cast<QPushButton*>(focus)) {
                    if (pressed->isEnabled())
                        pressed->click();
                    return true;
                }
                // In the password field, Return opens the document: nothing to convert yet.
                if (focus == log_text || focus == password_entry)
                    return false;
                _start_conversion_thread();
                // Consumed: the field is locked now and the page has the focus, so the
                // same press travelling on to the parents would start a second run.
                return true;
            } else if (key == Qt::Key_Escape) {
                // Nothing to stop: no line in the log for it.
                if (conversion_running || preview_running)
                    _stop_conversion();
            }
            return false;
        },
        root);
    qApp->installEventFilter(key_hook_);
}

} // namespace morvelan
