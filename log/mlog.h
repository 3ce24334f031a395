#ifndef QZ_LOG_MLOG_H
#define QZ_LOG_MLOG_H

#include <cstdint>
#include <functional>
#include <string>

// Process-wide logging: one level filter, and either a callback or a line on
// standard output per message.
namespace mlog {

enum Level : int32_t { DISABLED = 0, ERROR = 1, WARNING = 2, INFO = 3, DEBUG = 4 };

// (milliseconds since the epoch, module tag, level, text ending in "\n")
using Logger = std::function<void(long long, const std::string&, Level, const std::string&)>;

// Replaces the sink (an empty callback restores standard output) and the level together.
void SetLogger(Level level, Logger logger);
Level GetLevel();

// True on a thread that is running the callback. The callback runs under the
// logging lock, which is not recursive: such a thread must not call SetLogger,
// nor the library's entry points, which refuse it.
bool InLoggerCallback();

// Drops the message at once when level is above the current level, or when
// the thread is inside the callback (the lock is its own already); otherwise
// formats it printf-style and delivers it trimmed, with one trailing newline.
void Write(const std::string& module, Level level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

namespace detail {

// The standard-output line of a message that came at ms (milliseconds since
// the epoch): local time of day with milliseconds, module tag, level, text.
void printLine(long long ms, const std::string& module, Level level, const std::string& text);

} // namespace detail

} // namespace mlog

#endif
