// The log panel, the status line and the busy state.
#include "ui/geopdf_tile_converter_gui.h"

#include "conversion/common/file_names.h"
#include "ui/bouncing_progress_bar.h"
#include "ui/guarded.h"
#include "ui/ui_fonts.h"

#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTime>

namespace morvelan {

// Writes timestamped lines into the log panel and switches the form between its busy and idle
// looks. Lines meant for the panel go through _log, directly or by way of poster_ from
// _log_thread_safe. _set_busy_state(true) and _set_busy_state(false) work as a pair, each writing
// its own marker line to the log.
void GeoPDFTileConverterGUI::_log(const QString& message, const QString& level) {
    const QString line = format_log_line(message, level, QTime::currentTime());
    // Always at the very end, after anything the user typed, and without moving the
    // user's own cursor or selection.
    QTextCursor end(log_text->document());
    end.movePosition(QTextCursor::End);
    end.insertText(line);
    // The maximum is read after the insertion, so it takes in the new line; a reader who had
    // scrolled up is brought back down.
    QScrollBar* bar = log_text->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void GeoPDFTileConverterGUI::_clear_logs() { log_text->clear(); }

void GeoPDFTileConverterGUI::_log_thread_safe(const QString& message, const QString& level) {
    // Both strings are captured by value, as the caller's may be gone when this runs. The line
    // carries the time it is written, not the time it was posted.
    poster_->post([this, message, level] { _log(message, level); });
}

void GeoPDFTileConverterGUI::_set_busy_state(bool busy) {
    if (busy) {
        root->setCursor(Qt::WaitCursor);
        // A caller with its own wording sets it after this call, as _generate_preview does.
        status_var.set(QStringLiteral("⏳ Traitement en cours..."));
        btn_convert->setEnabled(false);
        btn_convert->setText(QStringLiteral("⏸️ EN COURS..."));
        btn_stop->setEnabled(true);
        entry_input->setEnabled(false);
        entry_output->setEnabled(false);
        progress_bar->start(PROGRESS_STEP_MS);

        // The overlay sits beneath the form, which covers the whole window: the log has
        // to stay readable while the work runs.
        if (!_busy_overlay) {
            _busy_overlay = new QLabel(QStringLiteral("⏳ Travail en cours..."), root);
            _busy_overlay->setObjectName(QStringLiteral("busy_overlay"));
            _busy_overlay->setFont(ui_font(12, true));
            _busy_overlay->setStyleSheet(QStringLiteral(
                "QLabel { background: white; color: gray; border: 2px groove gray; padding: 50px; }"));
            // Sized once font and padding are set, since the centring below uses this size.
            _busy_overlay->adjustSize();
        }
        // Worked out on every start, as the window may have been resized. In a 900 x 800 window
        // the centre is (449, 399), raised to (449, 349); a 301 x 121 label then goes to (299,
        // 289).
        const QPoint centre = root->rect().center() - QPoint(0, 50);
        _busy_overlay->move(centre - _busy_overlay->rect().center());
        _busy_overlay->show();
        _busy_overlay->lower();

        _log(QStringLiteral("--- DÉBUT TRAITEMENT ---"), LogLevel::STEP);
        return;
    }

    // The status line is left to the caller: _finish_preview sets the idle text afterwards.
    root->unsetCursor();
    btn_convert->setEnabled(true);
    btn_convert->setText(QStringLiteral("▶️ CONVERTIR"));
    btn_stop->setEnabled(false);
    progress_bar->stop();
    if (path_exists(input_path.get()))
        entry_input->setEnabled(true);
    // An output not created yet also reopens its field, as any non-empty text is enough.
    if (path_exists(output_path.get()) || !output_path.get().isEmpty())
        entry_output->setEnabled(true);
    if (_busy_overlay)
        _busy_overlay->hide();
    _log(QStringLiteral("--- FIN TRAITEMENT ---"), LogLevel::STEP);
}

} // namespace morvelan
