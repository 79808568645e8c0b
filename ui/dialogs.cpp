#include "ui/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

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

QString name_filter(const std::pair<QString, QString>& filter) {
#ifdef _WIN32
    const QString& patterns = filter.second;
#else
    // "*.*" leaves out names without a full stop outside Windows.
    const QString patterns = filter.second == QStringLiteral("*.*") ? QStringLiteral("*") : filter.second;
#endif
    return QStringLiteral("%1 (%2)").arg(filter.first, patterns);
}

} // namespace

bool show_box(QWidget* parent, BoxKind kind, const QString& title, const QString& text) {
    if (box_answer())
        return box_answer()({kind, title, text});
    switch (kind) {
    case BoxKind::Warning:
        QMessageBox::warning(parent, title, text);
        return true;
    case BoxKind::Error:
        QMessageBox::critical(parent, title, text);
        return true;
    case BoxKind::Information:
        QMessageBox::information(parent, title, text);
        return true;
    case BoxKind::Question:
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
               QMessageBox::Yes;
    }
    return true;
}

QString choose_file(QWidget* parent, const FileRequest& request) {
    if (file_answer())
        return file_answer()(request);
    QFileDialog dialog(parent, request.title, request.folder);
    dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    QStringList filters;
    for (const auto& filter : request.filters)
        filters << name_filter(filter);
    dialog.setNameFilters(filters);
    if (!request.default_suffix.isEmpty())
        dialog.setDefaultSuffix(request.default_suffix);
    if (!request.file_name.isEmpty())
        dialog.selectFile(request.file_name);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

void answer_boxes_with(std::function<bool(const BoxRequest&)> answer) { box_answer() = std::move(answer); }

void answer_files_with(std::function<QString(const FileRequest&)> answer) { file_answer() = std::move(answer); }

} // namespace morvelan::dialogs
