#pragma once

#include "ui/dialogs.h"

#include <deque>
#include <functional>
#include <vector>

// Answers the window's boxes and file dialogs instead of a person, and keeps what they
// asked. Boxes answer "no" and dialogs are cancelled once the scripted answers run out.
struct DialogScript {
    DialogScript() {
        morvelan::dialogs::answer_boxes_with([this](const morvelan::dialogs::BoxRequest& request) {
            boxes.push_back(request);
            if (while_open)
                while_open(request);
            if (box_answers.empty())
                return false;
            const bool answer = box_answers.front();
            box_answers.pop_front();
            return answer;
        });
        morvelan::dialogs::answer_files_with([this](const morvelan::dialogs::FileRequest& request) {
            files.push_back(request);
            if (file_answers.empty())
                return QString();
            const QString answer = file_answers.front();
            file_answers.pop_front();
            return answer;
        });
    }
    ~DialogScript() {
        morvelan::dialogs::answer_boxes_with({});
        morvelan::dialogs::answer_files_with({});
    }
    DialogScript(const DialogScript&) = delete;
    DialogScript& operator=(const DialogScript&) = delete;

    std::vector<morvelan::dialogs::BoxRequest> boxes;
    std::vector<morvelan::dialogs::FileRequest> files;
    std::deque<bool> box_answers;
    std::deque<QString> file_answers;
    // Runs while a box is "open", before it is answered.
    std::function<void(const morvelan::dialogs::BoxRequest&)> while_open;
};
