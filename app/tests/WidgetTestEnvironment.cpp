/*
 * Answers dialogs from a callback instead of an event loop, and holds a QApplication from the test
 * program's set-up to its tear-down.
 */
#include "app/tests/WidgetTestEnvironment.h"

#include <QApplication>
#include <QMetaObject>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

int CScriptedDialogRunner::Run(QDialog& dialog)
{
    ran.emplace_back(dialog.metaObject()->className());
    dialog.show();
    const int result = answer ? answer(dialog) : int(QDialog::Rejected);
    dialog.hide();
    return result;
}

namespace {

// One QApplication for the whole test program, on the offscreen platform.
class WidgetEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        // The last argument 0 keeps a platform already set in the environment.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // QApplication refers to argc and argv for its whole life, so they are static.
        static int argc = 1;
        static char name[] = "widget_tests";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<QApplication> m_app;
};

[[maybe_unused]] testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new WidgetEnvironment);

}  // namespace
