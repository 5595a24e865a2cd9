#pragma once
// Doubles for widget tests: a notifier that records, a dialog runner that answers.
#include "app/CDialogRunner.h"
#include "app/manager/testing/CRecordingNotifier.h"

#include <functional>
#include <string>
#include <vector>

class CScriptedDialogRunner : public CDialogRunner {
public:
    // Each Run shows the dialog, calls the answer (none: Rejected) and closes it.
    std::function<int(QDialog&)> answer;
    std::vector<std::string> ran;  // class names, in order
    int Run(QDialog& dialog) override;
};
