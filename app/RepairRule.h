#pragma once

#include <string>

// How one stored card number is judged by the repair pass. Pure: bytes in, decision out.

// True when the text, without its leading and trailing bytes 0 to 32, is one or more ASCII digits.
bool IsAllDigits(const std::string& text);

// A card number shorter than ten characters gets leading zeros up to ten; longer ones stay.
std::string FillToTen(const std::string& cardNumber);

enum class RepairWay {
    None,       // already correct, or not a card number: the row is left alone
    Encrypted,  // a plain card number
    Padded,     // the cipher text of a number that lacked its leading zeros
    Decrypted,  // a number enciphered twice
};

struct RepairDecision {
    RepairWay way = RepairWay::None;
    std::string cardNumber;  // the number to encipher and store; empty for None
};

// The cipher readings come before the plain one: under the built-in key every correct
// cipher text is itself all digits, and reading it as plain would encipher it again.
RepairDecision JudgeStoredValue(const std::string& stored, const std::string& key);
