#pragma once
// Doubles for widget tests: a notifier that records, a dialog runner that answers.
#include "app/CDialogRunner.h"
#include "app/console/INotifier.h"

#include <functional>
#include <string>
#include <vector>

class CRecordingNotifier : public INotifier {
public:
    void Notify(std::u16string_view text) override { texts.emplace_back(text); }
    std::vector<std::u16string> texts;
};

class CScriptedDialogRunner : public CDialogRunner {
public:
    // Each Run shows the dialog, calls the answer (none: Rejected) and closes it.
    std::function<int(QDialog&)> answer;
    std::vector<std::string> ran;  // class names, in order
    int Run(QDialog& dialog) override;
};
