#include "ui/FlowGraphExport.h"

#include "ui/FlowGraph.h"

#include <QDir>
#include <QSaveFile>
#include <QStringEncoder>
#include <cstring>
#include <stdexcept>

namespace lagforge {

namespace {

void PutLe16(char*& p, std::uint16_t v)
{
    p[0] = static_cast<char>(v & 0xFF);
    p[1] = static_cast<char>(v >> 8);
    p += 2;
}

void PutLe32(char*& p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    p += 4;
}

// The locale's date and time formats without a time zone: a time stamp per
// second needs its seconds, and the zone would only repeat on every line.
QString DateTimeFormat(const QLocale& locale)
{
    QString time;
    bool quoted = false;
    for (const QChar c : locale.timeFormat(QLocale::LongFormat)) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (quoted || c != QLatin1Char('t'))
            time += c;
    }
    return locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ') + time.trimmed();
}

}  // namespace

QByteArray EncodeBmp32(const QImage& image)
{
    const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
    const auto width = static_cast<std::uint32_t>(pixels.width());
    const auto height = static_cast<std::uint32_t>(pixels.height());
    constexpr std::uint32_t headers = 14 + 40;
    const std::uint32_t imageBytes = width * height * 4;
    QByteArray data(static_cast<qsizetype>(headers + imageBytes), '\0');
    char* p = data.data();
    // BITMAPFILEHEADER
    *p++ = 'B';
    *p++ = 'M';
    PutLe32(p, headers + imageBytes);
    PutLe32(p, 0);
    PutLe32(p, headers);
    // BITMAPINFOHEADER: positive height = bottom-up rows, no compression.
    PutLe32(p, 40);
    PutLe32(p, width);
    PutLe32(p, height);
    PutLe16(p, 1);
    PutLe16(p, 32);
    PutLe32(p, 0);
    PutLe32(p, imageBytes);
    PutLe32(p, 3780);  // 96 dots per inch
    PutLe32(p, 3780);
    PutLe32(p, 0);
    PutLe32(p, 0);
    // Format_RGB32 keeps 0xffRRGGBB per pixel, which little-endian memory
    // holds as B, G, R, 0xff: the BMP's byte order.
    for (std::uint32_t y = 0; y < height; ++y)
        std::memcpy(p + static_cast<std::size_t>(height - 1 - y) * width * 4, pixels.constScanLine(static_cast<int>(y)),
                    static_cast<std::size_t>(width) * 4);
    return data;
}

void SaveGraphPicture(THistogram& graph, const QString& fileName)
{
    const QImage picture = graph.GetBitmap();
    // Only the averages (or a control too small for a plot): no picture.
    if (picture.isNull())
        throw std::runtime_error("The graph shows no plot to save as a picture");
    WriteFileReplacing(fileName, EncodeBmp32(picture));
}

QString ListSeparator(const QLocale& locale)
{
    return locale.decimalPoint() == QStringLiteral(",") ? QStringLiteral(";") : QStringLiteral(",");
}

QByteArray SamplesAsText(const TTimedDataList& samples, const QLocale& locale)
{
    const QString format = DateTimeFormat(locale);
    const QString separator = ListSeparator(locale);
    QString text;
    text.reserve(static_cast<qsizetype>(samples.size()) * 40);
    for (const TTimedData& sample : samples) {
        text += locale.toString(sample.Time, format);
        text += separator;
        text += QString::number(sample.BytesIn);
        text += separator;
        text += QString::number(sample.BytesOut);
        text += QStringLiteral("\r\n");
    }
    QStringEncoder encoder(QStringConverter::System);
    return encoder.encode(text);
}

void SaveSamplesAsText(const TTimedDataList& samples, const QString& fileName, const QLocale& locale)
{
    WriteFileReplacing(fileName, SamplesAsText(samples, locale));
}

void WriteFileReplacing(const QString& fileName, const QByteArray& data)
{
    QSaveFile file(fileName);
    // Never write in place: a failure must leave the previous file whole.
    file.setDirectWriteFallback(false);
    auto fail = [&fileName](const QString& reason) {
        throw std::runtime_error(
            QStringLiteral("Cannot save \"%1\". %2").arg(QDir::toNativeSeparators(fileName), reason).toStdString());
    };
    if (!file.open(QIODevice::WriteOnly))
        fail(file.errorString());
    if (file.write(data) != data.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        fail(reason);
    }
    if (!file.commit())
        fail(file.errorString());
}

}  // namespace lagforge
