/*
 * Checks the text of a log line, built from the level's mark, a time passed in so that the result
 * is fixed, and the message, and checks byte counts written in units of 1048576 bytes.
 */
#include "conversion/common/log_line.h"

#include <gtest/gtest.h>

using namespace morvelan;

TEST(LogLine, PrefixTimeAndMessage) {
    const QTime t(7, 5, 9);
    EXPECT_EQ(format_log_line("Nettoyage...", "INFO", t), QStringLiteral("[i] 07:05:09 Nettoyage...\n"));
    EXPECT_EQ(format_log_line("ok", "SUCCESS", t), QStringLiteral("[✓] 07:05:09 ok\n"));
    EXPECT_EQ(format_log_line("x", "WARNING", t), QStringLiteral("[!] 07:05:09 x\n"));
    EXPECT_EQ(format_log_line("x", "ERROR", t), QStringLiteral("[×] 07:05:09 x\n"));
    EXPECT_EQ(format_log_line("x", "STEP", t), QStringLiteral("► 07:05:09 x\n"));
    // A level without a mark still keeps the space before the time.
    EXPECT_EQ(format_log_line("x", "DEBUG", t), QStringLiteral(" 07:05:09 x\n"));
    EXPECT_EQ(format_log_line("", "INFO", QTime(23, 59, 59)), QStringLiteral("[i] 23:59:59 \n"));
}

TEST(LogLine, SizesInMo) {
    // The exact ties 0.25 and 0.75 go to the even digit, 0.2 and 0.8; 15/100 truncates to 157286
    // bytes, just under 0.15, hence 0.1.
    const std::pair<qint64, const char*> table[] = {
        {1048576 / 4, "0.2"}, {1048576 * 3 / 4, "0.8"}, {1048576, "1.0"}, {50000, "0.0"},
        {12884901, "12.3"},   {0, "0.0"},               {1048576 * 15 / 100, "0.1"},
    };
    for (const auto& [bytes, text] : table)
        EXPECT_EQ(format_size_mo(bytes), QString::fromLatin1(text)) << bytes;
}
