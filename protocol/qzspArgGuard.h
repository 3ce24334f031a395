#ifndef QZ_PROTOCOL_QZSPARGGUARD_H
#define QZ_PROTOCOL_QZSPARGGUARD_H

#include <string>

// Caller text must never change what a command does. The protocol has no
// escape syntax, so every text that a command template places is checked for
// the characters that would end its place early. A refused text throws
// qzsp::Exception with the condition std::errc::invalid_argument before
// anything is sent; the message names the argument, never its value (which
// may be a secret). Line breaks are refused by the session for every command.
//
// Each check returns the text unchanged, so it can stand where the text is
// used: {"path", qzsp::quoted_arg("path", path)}.
namespace qzsp {

// A text that the template places between double quotes: no double quote.
std::string quoted_arg(const char* name, const std::string& text);

// A text that the template places as a bare word: no blank, no tab.
std::string word_arg(const char* name, const std::string& text);

// A value of an HA partner map: its items are joined by ";" and the whole
// text goes between double quotes, so neither may occur.
std::string partner_value_arg(const char* name, const std::string& text);

} // namespace qzsp

#endif
