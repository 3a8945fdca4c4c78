#include "RepairRule.h"

#include "NoCrypt.h"
#include "SysUtils.h"

#include <algorithm>
#include <string_view>

namespace {

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 32; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The text without its leading and trailing bytes 0 to 32.
std::string_view Core(const std::string& text)
{
    const auto first = std::find_if_not(text.begin(), text.end(), IsBlankOrControl);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), IsBlankOrControl).base();
    return first < last ? std::string_view(&*first, std::size_t(last - first)) : std::string_view();
}

std::string Trimmed(const std::string& text) { return std::string(Core(text)); }

// A value that does not decrypt reads as the empty text, which is no card number.
std::string DecryptOrEmpty(const std::string& hex, const std::string& key)
{
    try {
        return DecryptStr(hex, key);
    } catch (const Exception&) {
        return {};
    }
}

} // namespace

bool IsAllDigits(const std::string& text)
{
    const std::string_view core = Core(text);
    return !core.empty() && std::all_of(core.begin(), core.end(), IsDigit);
}

std::string FillToTen(const std::string& cardNumber)
{
    if (cardNumber.size() >= 10)
        return cardNumber;
    return std::string(10 - cardNumber.size(), '0') + cardNumber;
}

RepairDecision JudgeStoredValue(const std::string& stored, const std::string& key)
{
    // Most values have nothing around them to leave aside, and need no copy.
    const bool bare = Core(stored).size() == stored.size();
    const std::string trimmed = bare ? std::string() : Trimmed(stored);
    const std::string& value = bare ? stored : trimmed;
    const std::string once = DecryptOrEmpty(value, key);

    if (once.size() >= 10 && std::all_of(once.begin(), once.end(), IsDigit))
        return {};
    if (IsAllDigits(once))
        return {RepairWay::Padded, FillToTen(Trimmed(once))};
    if (IsAllDigits(stored))
        return {RepairWay::Encrypted, FillToTen(value)};
    const std::string twice = DecryptOrEmpty(once, key);
    if (IsAllDigits(twice))
        return {RepairWay::Decrypted, FillToTen(Trimmed(twice))};
    return {};
}
