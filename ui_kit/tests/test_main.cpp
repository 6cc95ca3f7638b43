// Test entry for the window tests: one application object for the process,
// on the screenless platform unless the environment asks for another.

#include <gtest/gtest.h>

#include "ui_kit/application.h"

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    zererod::ui_kit::TApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
