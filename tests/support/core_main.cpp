// Test entry for code without widgets: a core application, the "C" locale.
#include <QCoreApplication>
#include <clocale>
#include "support/test_support.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C.UTF-8");
    morvelan::fixtures::isolate_user_config();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
