#pragma once

#include <QString>

#include <string>

// The operator's settings. Both come from the environment, with built-in defaults.

// BRAMLOW_CARD_KEY, given as UTF-8; returns its GBK bytes, the bytes the cipher uses.
// Throws Exception when the key is empty or holds a character GBK cannot represent.
std::string CardKey();

// BRAMLOW_CONNECTION_STRING: the string that prefills the data-link dialog.
QString DefaultConnectionString();
