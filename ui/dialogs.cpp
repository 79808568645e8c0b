/*
 * Shows message boxes and file dialogs, or passes the same request to an installed answer function
 * and returns its result. A box's text is recorded before either path is taken, so other code can
 * read or replace it while the box waits for its answer. This state lives in function-local
 * statics without a lock.
 */
#include "ui/dialogs.h"

#include "conversion/common/file_names.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>

namespace morvelan::dialogs {
namespace {

std::function<bool(const BoxRequest&)>& box_answer() {
    static std::function<bool(const BoxRequest&)> answer;
    return answer;
}

std::function<QString(const FileRequest&)>& file_answer() {
    static std::function<QString(const FileRequest&)> answer;
    return answer;
}

// The box open now, and its text as last set: the close question follows the run.
QPointer<QMessageBox>& open_box() {
    // The pointer becomes null by itself when the box, a local of show_box, is destroyed, so
    // nothing has to reset it.
    static QPointer<QMessageBox> box;
    return box;
}

QString& open_text() {
    static QString text;
    return text;
}

QString name_filter(const std::pair<QString, QString>& filter) {
#ifdef _WIN32
    const QString& patterns = filter.second;
#else
    // "*.*" leaves out names without a full stop outside Windows.
    const QString patterns = filter.second == QStringLiteral("*.*") ? QStringLiteral("*") : filter.second;
#endif
    // For example, "GeoPDF Files" and "*.pdf" give "GeoPDF Files (*.pdf)"; Qt takes the patterns
    // from the parentheses.
    return QStringLiteral("%1 (%2)").arg(filter.first, patterns);
}

} // namespace

bool show_box(QWidget* parent, BoxKind kind, const QString& title, const QString& text, const QString& details) {
    open_text() = text;
    // The destructor clears the text on every way out of show_box, an exception included.
    struct Closed {
        ~Closed() { open_text().clear(); }
    } closed;
    if (box_answer())
        return box_answer()({kind, title, text, details});
    QMessageBox box(parent);
    open_box() = &box;
    box.setWindowTitle(title);
    box.setText(text);
    if (!details.isEmpty())
        box.setDetailedText(details);
    switch (kind) {
    case BoxKind::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case BoxKind::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case BoxKind::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case BoxKind::Question:
    case BoxKind::Confirm:
        // Confirm makes No the default button, so pressing Enter without reading declines.
        box.setIcon(kind == BoxKind::Confirm ? QMessageBox::Warning : QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(kind == BoxKind::Confirm ? QMessageBox::No : QMessageBox::Yes);
        // Any result but Yes, such as closing the box, counts as no.
        return box.exec() == QMessageBox::Yes;
    }
    box.exec();
    return true;
}

QString choose_file(QWidget* parent, const FileRequest& request) {
    if (file_answer())
        return file_answer()(request);
    QFileDialog dialog(parent, request.title, request.folder);
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // When several flags are set, save comes before folder_only, and folder_only before several.
    dialog.setFileMode(request.save          ? QFileDialog::AnyFile
                       : request.folder_only ? QFileDialog::Directory
                       : request.several     ? QFileDialog::ExistingFiles
                                             : QFileDialog::ExistingFile);
    if (request.folder_only)
        dialog.setOption(QFileDialog::ShowDirsOnly);
    QStringList filters;
    for (const auto& filter : request.filters)
        filters << name_filter(filter);
    dialog.setNameFilters(filters);
    // The window asks before a conversion replaces a file, when it is about to happen.
    if (request.save)
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (!request.default_suffix.isEmpty())
        dialog.setDefaultSuffix(request.default_suffix);
    if (!request.file_name.isEmpty())
        dialog.selectFile(request.file_name);
    // The test for an empty selection also protects constFirst below, which needs at least one
    // element.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    // Even a single chosen file goes through source_list_text here, so the caller reads one format
    // whatever the count.
    if (request.several)
        return source_list_text(dialog.selectedFiles());
    return dialog.selectedFiles().constFirst();
}

void retext_open_box(const QString& text) {
    // Empty text stands for no open box, so a box whose text is empty cannot be changed here.
    if (open_text().isEmpty())
        return;
    open_text() = text;
    // While an answer function replaces the box there is no widget, and only the recorded text
    // changes.
    if (open_box())
        open_box()->setText(text);
}

QString open_box_text() { return open_text(); }

void answer_boxes_with(std::function<bool(const BoxRequest&)> answer) { box_answer() = std::move(answer); }

void answer_files_with(std::function<QString(const FileRequest&)> answer) { file_answer() = std::move(answer); }

} // namespace morvelan::dialogs
