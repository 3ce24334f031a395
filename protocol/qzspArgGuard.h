#ifndef QZ_PROTOCOL_QZSPARGGUARD_H
#define QZ_PROTOCOL_QZSPARGGUARD_H

#include <string>

// Caller text must never change what a command does. The protocol has no
// escape syntax, so every text that a command template places is checked for
// the characters that would end its place early. A refused text throws
// qzsp::Exception with the condition std::errc::invalid_argument before
// anything is sent; the message names the argument, never its value (which
// may be a secret). Line breaks are refused by the session for every command,
// through single_line().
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

// A command, or a text that goes into one, that stays on one line: no
// carriage return, no line feed, which would end the command early and let
// the rest be read as a further command. The session checks every command
// with it; a caller that must refuse a text before an earlier command goes
// out checks the text itself. The message never quotes the text: it may hold
// a password, and the message is logged.
std::string single_line(const std::string& text);

} // namespace qzsp

#endif
