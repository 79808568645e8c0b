/*
 * Checks how form text becomes a whole number or a Failure, and how form values stay tied to what
 * they are bound to. A value can hold something before it is bound: bind pushes that out, and
 * afterwards a change on either side shows on the other.
 */
#include "conversion/common/failures.h"
#include "ui/form_values.h"

#include <QCheckBox>
#include <QLineEdit>
#include <gtest/gtest.h>

using namespace morvelan;

TEST(FormValues, WholeNumberReadingRules) {
    // The fraction is cut towards zero, not rounded: 12.63 gives 12, and -12.9 gives -12 rather
    // than -13.
    const std::pair<const char*, int> readable[] = {
        {"12", 12},  {"12.63", 12}, {"-0.5", 0},  {"-12.9", -12}, {"4", 4},
        {" 7 ", 7},  {"+3", 3},     {"1e1", 10},  {"15.0", 15},   {"0", 0},
    };
    for (const auto& [text, value] : readable)
        EXPECT_EQ(read_whole_number(QString::fromUtf8(text)), value) << text;

    for (const char* text : {"abc", "", "12abc", "1,5", "nan", "inf", "99999999999"}) {
        try {
            read_whole_number(QString::fromUtf8(text));
            ADD_FAILURE() << "accepted " << text;
        } catch (const Failure& e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(text))) << e.what();
        }
    }
}

TEST(FormValues, BoundValuesFollowTheirWidgets) {
    QLineEdit entry;
    TextValue path(QStringLiteral("départ"));
    path.bind(&entry);
    EXPECT_EQ(entry.text(), QStringLiteral("départ"));
    entry.setText(QStringLiteral("/tmp/carte.pdf"));
    EXPECT_EQ(path.get(), QStringLiteral("/tmp/carte.pdf"));
    path.set(QStringLiteral("autre"));
    EXPECT_EQ(entry.text(), QStringLiteral("autre"));

    QString stored = "0";
    WholeNumberValue zoom(12);
    // The setter stores 12 as "12.0", so get must accept decimal text when it reads back through
    // the getter.
    zoom.bind([&] { return stored; }, [&](int v) { stored = QString::number(v) + ".0"; });
    EXPECT_EQ(stored, QStringLiteral("12.0"));
    stored = "17.2";
    EXPECT_EQ(zoom.get(), 17);
    zoom.set(16);
    EXPECT_EQ(zoom.get(), 16);

    QCheckBox box;
    FlagValue flag(true);
    flag.bind(&box);
    EXPECT_TRUE(box.isChecked());
    box.setChecked(false);
    EXPECT_FALSE(flag.get());
}
