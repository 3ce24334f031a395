#ifndef QZ_PROTOCOL_QZSPGENERAL_H
#define QZ_PROTOCOL_QZSPGENERAL_H

#include <map>
#include <string>

// Text tools shared by every command and reply: the template engine, printf
// formatting, pattern-group replacement and the scalar readers.
namespace qzsp {

// Replaces every "$" of the template by the value.
std::string format(std::string tpl, const std::string& value);

// Replaces each "$name" by its value (or nothing); with appendRest, appends
// the values of unused entries in key order, each after one blank.
std::string format(std::string tpl, const std::map<std::string, std::string>& values, bool appendRest);

std::string stringf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Replaces the n-th parenthesised group of a pattern, parentheses included.
std::string replace_group(const std::string& pattern, unsigned short n, const std::string& repl);

// Readers of protocol text; each type has its own explicit specialisation.
template <typename T> T parse(const std::string& text);
template <> bool parse<bool>(const std::string& text);
template <> short parse<short>(const std::string& text);
template <> unsigned short parse<unsigned short>(const std::string& text);

// White space as the global locale classifies it.
void trim_right(std::string& text);
void trim(std::string& text);

} // namespace qzsp

#endif
