#pragma once

#include <string>

// The card-number cipher. Texts are 8-bit byte strings; zero bytes are ordinary bytes.

// Two uppercase hex digits per byte, high half first.
std::string StrToHex(const std::string& text);

// Reads hex text (either case) back into bytes; an odd length reads as if "0" followed.
// Throws EConvertError at the first bad pair and hands over nothing.
std::string HexToStr(const std::string& hex);

// Reads "$" followed by the two characters as a hex number.
// Throws EConvertError ("'$4G' is not a valid integer value") unless both are hex digits.
unsigned char HexPairToByte(char first, char second);

// The card cipher text of a text: uppercase hex. Empty under an empty key; never fails.
std::string EncryptStr(const std::string& text, const std::string& key);

// Empty for an odd-length input; HexToStr under an empty key.
// Throws EConvertError at the first pair that is not two hex digits.
std::string DecryptStr(const std::string& hex, const std::string& key);
