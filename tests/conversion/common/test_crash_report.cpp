#include "conversion/common/crash_report.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

using namespace morvelan;

// An exception that escapes a worker thread ends the program with a French line and a
// status that tells a caller no map was made.
TEST(CrashReport, AnExceptionThatEscapesAThreadEndsWithAFrenchLineAndAFailingStatus) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            report_crashes_in_french();
            std::thread([] { throw std::runtime_error("perdue"); }).join();
        },
        ::testing::ExitedWithCode(CRASH_EXIT_STATUS), "Erreur interne : une exception non traitée");
}
