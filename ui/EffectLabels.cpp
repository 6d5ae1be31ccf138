/*
 * Turns values into window texts. PercentLabel builds a printf format from PercentDecimals, fills
 * it, and converts the decimal point with LocaliseDecimal. FixedNumberLabel pairs a number with
 * OrdinalSuffix; the other functions stand alone.
 */
#include "ui/EffectLabels.h"

#include "common/Errors.h"
#include "engine/Settings.h"

#include <QLocale>
#include <QStringList>
#include <cmath>

namespace lagforge {

const char* OrdinalSuffix(int n) noexcept
{
    if (n == 11 || n == 12 || n == 13)
        return "th";
    // For a negative n the last digit is negated, so -21 gives "st"; the 11 to 13 test above
    // matches only positive values.
    switch ((n < 0 ? -(n % 10) : n % 10)) {
    case 1:
        return "st";
    case 2:
        return "nd";
    case 3:
        return "rd";
    default:
        return "th";
    }
}

int PercentDecimals(int resolution) noexcept
{
    // For example, 100 positions give 0 decimals, 1000 give 1, and 10000 give 2.
    const float digits = std::log10(static_cast<float>(resolution)) - 2.0f;
    // nearbyint rounds halves to even under the default rounding mode.
    return static_cast<int>(std::nearbyint(digits));
}

QString PercentLabel(const char* prefix, int position, int resolution)
{
    const int r = resolution < 100 ? 100 : resolution;
    const int decimals = PercentDecimals(r);
    const std::string format = std::string(prefix) + std::to_string(decimals < 0 ? 0 : decimals) + "f%% packets";
    // Integer division. With resolution 1000, position 125 and prefix "Loss %1.", the format is
    // "Loss %1.1f%% packets" and the value is 125 / 10 = 12.5, giving "Loss 12.5% packets".
    const double value = static_cast<double>(position) / static_cast<double>(r / 100);
    char text[128];
    std::snprintf(text, sizeof text, format.c_str(), value);
    return LocaliseDecimal(text);
}

QString FixedNumberLabel(const char* format, int n)
{
    char text[128];
    // The format must take an int and then a string, in that order.
    std::snprintf(text, sizeof text, format, n, OrdinalSuffix(n));
    return QString::fromLatin1(text);
}

std::string FormatBytes(std::uint64_t n)
{
    if (n < 1000)
        return std::to_string(n);
    double x;
    const char* unit;
    if (n < 1000000) {
        // For example, 1500 gives 1.46 KB, and 999999 gives 976.56, printed as "977 KB".
        x = static_cast<double>(n) / 1024.0;
        unit = "KB";
    } else if (n < 1000000000) {
        x = static_cast<double>(n) / (1024.0 * 1024.0);
        unit = "MB";
    } else {
        x = static_cast<double>(n) / (1024.0 * 1024.0 * 1024.0);
        unit = "GB";
    }
    if (x < 10)
        return Format("%.2f %s", x, unit);
    if (x < 100)
        return Format("%.1f %s", x, unit);
    return Format("%.0f %s", x, unit);
}

QString LocaliseDecimal(const std::string& text)
{
    QString result = QString::fromStdString(text);
    const QString point = QLocale().decimalPoint();
    if (point != QLatin1String("."))
        result.replace(QLatin1Char('.'), point);
    return result;
}

bool BerValueValid(int kind, const QString& text)
{
    if (kind == CorruptBitRate) {
        bool ok = false;
        const int value = text.trimmed().toInt(&ok);
        return ok && value >= 1 && value <= 10000;
    }
    if (kind == CorruptBitRatio) {
        const QString t = text.trimmed();
        bool ok = false;
        // The user's notation is tried first, then the C locale's "." form.
        double value = QLocale().toDouble(t, &ok);
        if (!ok)
            value = QLocale::c().toDouble(t, &ok);
        return ok && value > 0 && value < 1;
    }
    return true;
}

QString QtFileFilter(std::string_view filter)
{
    const QStringList parts = QString::fromUtf8(filter.data(), static_cast<qsizetype>(filter.size())).split('|');
    QStringList result;
    // A trailing name without a pattern is dropped: "Text|*.txt|All" gives "Text (*.txt)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& name = parts[i];
        const QString& pattern = parts[i + 1];
        if (name.endsWith('(' + pattern + ')'))
            result << name;
        else
            result << name + " (" + pattern + ')';
    }
    return result.join(";;");
}

}  // namespace lagforge
