#include "AnsiString.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>

std::optional<std::string> ToAnsi(const QString& text)
{
    // GBK keeps ASCII as it is, and opening a converter costs more than the conversion: card
    // numbers and cipher texts, read by the million, need none.
    const bool ascii = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii) {
        std::string bytes(static_cast<std::size_t>(text.size()), '\0');
        std::transform(text.cbegin(), text.cend(), bytes.begin(),
                       [](QChar c) { return static_cast<char>(c.unicode()); });
        return bytes;
    }
    QStringEncoder encoder("GBK", QStringConverter::Flag::Stateless);
    const QByteArray bytes = encoder.encode(text);
    if (encoder.hasError())
        return std::nullopt;
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::string ToAnsiForMessage(const QString& text)
{
    QStringEncoder encoder("GBK", QStringConverter::Flag::Stateless);
    const QByteArray bytes = encoder.encode(text);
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
