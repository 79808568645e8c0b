#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <utility>
#include <vector>

class QWidget;

namespace morvelan {

// Every modal box and file dialog of the window goes through here, so that tests can
// answer them without a person; the program shows the real QMessageBox and QFileDialog.
namespace dialogs {

// Question answers Yes by default; Confirm asks before something that cannot be undone
// and answers No by default.
enum class BoxKind { Warning, Error, Information, Question, Confirm };

struct BoxRequest {
    BoxKind kind;
    QString title;
    QString text;
    QString details; // under "Afficher les détails..."; empty for none
};

struct FileRequest {
    bool save;
    QString title;
    QString folder;
    QString file_name;
    // Pairs of a label and its patterns, e.g. {"GeoPDF Files", "*.pdf"}.
    std::vector<std::pair<QString, QString>> filters;
    QString default_suffix; // without its full stop; save dialogs only
    // Open dialogs only: several files may be chosen (the answer lists them as a source
    // field shows them, each in double quotes), or a folder alone.
    bool several = false;
    bool folder_only = false;
};

// A box with a single OK button, or for a question Yes and No; true when the answer
// is yes (always true for the other kinds).
bool show_box(QWidget* parent, BoxKind kind, const QString& title, const QString& text,
              const QString& details = {});

// The text of the box open now, changed while it waits for its answer (a question that
// the events have overtaken); nothing when no box is open.
void retext_open_box(const QString& text);
// The open box's text as it reads now; empty when none is open.
QString open_box_text();

// The chosen path, or empty when the dialog is cancelled.
QString choose_file(QWidget* parent, const FileRequest& request);

// Tests: answer instead of a person. An empty function restores the real dialogs.
void answer_boxes_with(std::function<bool(const BoxRequest&)> answer);
void answer_files_with(std::function<QString(const FileRequest&)> answer);

} // namespace dialogs
} // namespace morvelan
