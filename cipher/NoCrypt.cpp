#include "NoCrypt.h"

#include "SysUtils.h"

#include <array>

namespace {

constexpr char kUpperDigits[] = "0123456789ABCDEF";

// Each byte's value as a hex digit (either case), -1 for any other byte: a card pass reads
// millions of pairs.
constexpr auto kHexDigitValues = [] {
    std::array<signed char, 256> values{};
    values.fill(-1);
    for (int i = 0; i < 10; ++i)
        values[static_cast<std::size_t>('0' + i)] = static_cast<signed char>(i);
    for (int i = 0; i < 6; ++i) {
        values[static_cast<std::size_t>('A' + i)] = static_cast<signed char>(10 + i);
        values[static_cast<std::size_t>('a' + i)] = static_cast<signed char>(10 + i);
    }
    return values;
}();

int HexDigitValue(char c) { return kHexDigitValues[static_cast<unsigned char>(c)]; }

// Each key byte XORs every byte in turn; XOR being associative and commutative,
// all passes together are one XOR with the fold of the key.
unsigned char FoldKey(const std::string& key)
{
    unsigned char folded = 0;
    for (char k : key)
        folded ^= static_cast<unsigned char>(k);
    return folded;
}

void AppendHexByte(std::string& out, unsigned char byte)
{
    out.push_back(kUpperDigits[byte >> 4]);
    out.push_back(kUpperDigits[byte & 0x0F]);
}

// Reads an even-length hex text, XORing each byte with mask.
std::string ReadPairs(const std::string& hex, unsigned char mask)
{
    std::string result(hex.size() / 2, '\0');
    for (std::size_t i = 0; i < result.size(); ++i)
        result[i] = static_cast<char>(HexPairToByte(hex[2 * i], hex[2 * i + 1]) ^ mask);
    return result;
}

} // namespace

std::string StrToHex(const std::string& text)
{
    std::string result;
    result.reserve(text.size() * 2);
    for (char c : text)
        AppendHexByte(result, static_cast<unsigned char>(c));
    return result;
}

unsigned char HexPairToByte(char first, char second)
{
    const int high = HexDigitValue(first);
    const int low = HexDigitValue(second);
    if (high < 0 || low < 0)
        throw EConvertError(std::string("'$") + first + second + "' is not a valid integer value");
    return static_cast<unsigned char>(high * 16 + low);
}

std::string HexToStr(const std::string& hex)
{
    if (hex.size() % 2 == 0)
        return ReadPairs(hex, 0);
    return ReadPairs(hex + '0', 0);
}

std::string EncryptStr(const std::string& text, const std::string& key)
{
    if (key.empty())
        return {};
    const unsigned char mask = FoldKey(key);
    std::string result;
    result.reserve(text.size() * 2);
    for (char c : text)
        AppendHexByte(result, static_cast<unsigned char>(c) ^ mask);
    return result;
}

std::string DecryptStr(const std::string& hex, const std::string& key)
{
    if (hex.size() % 2 != 0)
        return {};
    return ReadPairs(hex, FoldKey(key));
}
