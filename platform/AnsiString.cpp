#include "AnsiString.h"

#include <QStringDecoder>
#include <QStringEncoder>

std::optional<std::string> ToAnsi(const QString& text)
{
    QStringEncoder encoder("GBK", QStringConverter::Flag::Stateless);
    const QByteArray bytes = encoder.encode(text);
    if (encoder.hasError())
        return std::nullopt;
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString FromAnsi(std::string_view bytes)
{
    QStringDecoder decoder("GBK", QStringConverter::Flag::Stateless);
    // A lead byte at the very end would be dropped as an unfinished character; a zero byte
    // after it, never part of a GBK pair, makes it a bad pair that decodes to U+FFFD.
    QByteArray terminated(bytes.data(), static_cast<qsizetype>(bytes.size()));
    terminated.append('\0');
    QString text = decoder.decode(terminated);
    text.chop(1);
    return text;
}
