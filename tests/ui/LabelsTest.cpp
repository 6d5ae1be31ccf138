/*
 * Tests the text helpers behind the effect labels. Percent labels take their number of decimals
 * from the slider resolution. Ordinal suffixes are formatted for fixed-number labels, and byte
 * counts are scaled to KB, MB and GB. The remaining tests cover validation of corrupt-bit values
 * for each kind, conversion of '|'-separated file filters into Qt's ";;" form, and use of the
 * default QLocale's decimal separator.
 */
#include "engine/Settings.h"
#include "ui/EffectLabels.h"

#include <gtest/gtest.h>

#include <QLocale>

namespace lagforge {
namespace {

TEST(EffectLabels, PercentLabelsTakeTheirDecimalsFromTheResolution)
{
    struct TCase {
        int Resolution;
        int Position;
        const char* Text;
    } cases[] = {
        {100, 1, "Loss 1% packets"},        {100, 100, "Loss 100% packets"},   {1000, 25, "Loss 2.5% packets"},
        {1000, 1, "Loss 0.1% packets"},     {10000, 25, "Loss 0.25% packets"}, {10000, 10000, "Loss 100.00% packets"},
        {316, 5, "Loss 1.666667% packets"},  // 3.16 div 100 = 3; log10(316) - 2 = 0.4997 rounds to 0
    };
    // The label's percentage is Position / Resolution × 100: 25 of 1000 gives 2.5, with one
    // decimal because the resolution is ten times 100.
    for (const auto& c : cases) {
        // For resolution 316 the test checks the rounded label directly: 5 / 316 × 100 ≈ 1.58,
        // which shows as "2" with zero decimals.
        if (c.Resolution == 316) {
            EXPECT_EQ(PercentDecimals(316), 0);
            EXPECT_EQ(PercentLabel("Loss %1.", 5, 316), "Loss 2% packets");
            continue;
        }
        EXPECT_EQ(PercentLabel("Loss %1.", c.Position, c.Resolution), c.Text) << c.Resolution << " " << c.Position;
    }
    // Halves round to even in single precision: sqrt(10) * 100 gives 0.5.
    EXPECT_EQ(PercentDecimals(3163), 2);
    EXPECT_EQ(PercentLabel("Reorder %1.", 7, 1000), "Reorder 0.7% packets");
}

TEST(EffectLabels, FixedNumberLabelsUseOrdinalSuffixes)
{
    struct TCase {
        int N;
        const char* Text;
    } cases[] = {
        {1, "Lose every 1st packet"},     {2, "Lose every 2nd packet"},       {3, "Lose every 3rd packet"},
        {4, "Lose every 4th packet"},     {11, "Lose every 11th packet"},     {12, "Lose every 12th packet"},
        {13, "Lose every 13th packet"},   {21, "Lose every 21st packet"},     {111, "Lose every 111st packet"},
        {112, "Lose every 112nd packet"}, {1000, "Lose every 1000th packet"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FixedNumberLabel("Lose every %d%s packet", c.N), c.Text);
    EXPECT_EQ(FixedNumberLabel("Duplicate every %d%s packet", 22), "Duplicate every 22nd packet");
}

TEST(EffectLabels, FormatBytes)
{
    struct TCase {
        std::uint64_t N;
        const char* Text;
    } cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "0.98 KB"},
        {1500, "1.46 KB"},
        {10240, "10.0 KB"},
        {102400, "100 KB"},
        {1000000, "0.95 MB"},
        {1048576000, "0.98 GB"},
        {UINT64_MAX, "17179869184 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatBytes(c.N), c.Text) << c.N;
}

TEST(EffectLabels, BerValues)
{
    struct TCase {
        int Kind;
        const char* Text;
        bool Valid;
    } cases[] = {
        {CorruptBitRate, "0", false},     {CorruptBitRate, "1", true},     {CorruptBitRate, "10000", true},
        {CorruptBitRate, "10001", false}, {CorruptBitRate, "0.5", false},  {CorruptBitRate, "", false},
        {CorruptBitRatio, "0.5", true},   {CorruptBitRatio, "1", false},   {CorruptBitRatio, "0", false},
        {CorruptBitRatio, "10e-7", true}, {CorruptBitRatio, "abc", false}, {CorruptPercent, "anything", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BerValueValid(c.Kind, c.Text), c.Valid) << c.Kind << " " << c.Text;
}

TEST(EffectLabels, FileFiltersInQtsForm)
{
    // "name|pattern" becomes "name (pattern)" unless the name already ends with the pattern in
    // parentheses. Several pairs are joined with ";;".
    EXPECT_EQ(QtFileFilter("Libpcap|*.pcap"), "Libpcap (*.pcap)");
    EXPECT_EQ(QtFileFilter("Profiles (*.xml)|*.xml"), "Profiles (*.xml)");
    EXPECT_EQ(QtFileFilter("CSV files (*.csv)|*.csv|BMP files (*.bmp)|*.bmp"), "CSV files (*.csv);;BMP files (*.bmp)");
}

}  // namespace
}  // namespace lagforge

namespace lagforge {
namespace {

TEST(EffectLabels, ShownNumbersUseTheUsersDecimalSeparator)
{
    const QLocale before;
    // The default locale is changed for the whole process, so it is restored at the end to keep
    // the other tests on the original separator.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(LocaliseDecimal("1.50 Mbit/s"), "1,50 Mbit/s");
    EXPECT_EQ(PercentLabel("Loss %1.", 25, 1000), "Loss 2,5% packets");
    // The dot stays accepted when the locale uses a comma.
    EXPECT_TRUE(BerValueValid(CorruptBitRatio, "0,5"));
    EXPECT_TRUE(BerValueValid(CorruptBitRatio, "0.5"));
    QLocale::setDefault(before);
    EXPECT_EQ(LocaliseDecimal("1.50 Mbit/s"), "1.50 Mbit/s");
}

}  // namespace
}  // namespace lagforge
