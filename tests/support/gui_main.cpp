// Test entry for widgets: Qt's offscreen platform, the "C" locale, the program's own
// application object.
#include "ui/morvelan_application.h"

#include <QLocale>
#include <clocale>
#include "support/test_support.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C.UTF-8");
    morvelan::fixtures::isolate_user_config();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QLocale::setDefault(QLocale::c());
    morvelan::MorvelanApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
