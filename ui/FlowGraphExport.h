#pragma once
// The flow graph's "Save...": the plot picture as a 32-bit BMP file, and the
// session's samples as text. Both files are written to a temporary sibling
// and renamed over the target, so a failed write leaves the previous file as
// it was; failures throw std::runtime_error with the message for the user.

#include "ui/TimedData.h"

#include <QByteArray>
#include <QImage>
#include <QLocale>
#include <QString>

namespace lagforge {

class THistogram;

// The picture as an uncompressed 32-bit BMP (bottom-up rows, BGRX).
QByteArray EncodeBmp32(const QImage& image);
// Writes the graph's plot picture as drawn now.
void SaveGraphPicture(THistogram& graph, const QString& fileName);

// The list separator of a locale: ";" where its decimal separator is a
// comma, "," otherwise.
QString ListSeparator(const QLocale& locale);
// One line per sample, oldest first: the time stamp in the locale's short
// date and long time format, the separator, bytes received, the separator,
// bytes sent, CR LF; in the system's 8-bit encoding.
QByteArray SamplesAsText(const TTimedDataList& samples, const QLocale& locale = QLocale());
void SaveSamplesAsText(const TTimedDataList& samples, const QString& fileName, const QLocale& locale = QLocale());

// Replaces the file with `data` through a temporary sibling.
void WriteFileReplacing(const QString& fileName, const QByteArray& data);

}  // namespace lagforge
