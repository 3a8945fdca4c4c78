#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>

// The system's 8-bit text is GBK. These convert at the edge between Qt's
// Unicode strings and the byte strings the cipher works on.

// nullopt when the text holds a character GBK cannot represent.
std::optional<std::string> ToAnsi(const QString& text);

// For messages: a character GBK cannot represent becomes "?" rather than losing the message.
std::string ToAnsiForMessage(const QString& text);

// Bytes that are no valid GBK become U+FFFD instead of vanishing.
QString FromAnsi(std::string_view bytes);
