#include "log/mlog.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <locale>
#include <mutex>
#include <stdexcept>

namespace mlog {
namespace {

const char* const LEVELS[] = {"DISABLED", "ERROR", "WARNING", "INFO", "DEBUG"};

const char* getLevelStr(Level level)
{
    return level >= DISABLED && level <= DEBUG ? LEVELS[level] : "UNKNOWN";
}

// The level and the mutex are constant-initialised and the callback lives
// on the heap for good, so that messages written while other statics are torn
// down at exit (or set up at load) still find valid state.
constinit std::atomic<int> s_level{ERROR};
constinit std::mutex s_mtx;

Logger& installedLogger()
{
    static Logger* s_logger = new Logger;
    return *s_logger;
}

std::string vformat(const char* format, va_list args)
{
    va_list measure;
    va_copy(measure, args);
    const int n = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (n < 0)
        throw std::runtime_error("mlog: stringf has failed (1)");
    if (n == 0)
        return {};
    std::string text(static_cast<size_t>(n) + 1, '\0');
    va_list print;
    va_copy(print, args);
    const int written = std::vsnprintf(text.data(), text.size(), format, print);
    va_end(print);
    if (written < 0)
        throw std::runtime_error("mlog: stringf has failed (2)");
    text.resize(std::char_traits<char>::length(text.c_str()));
    return text;
}

bool isSpace(char c)
{
    return std::isspace(c, std::locale());
}

void trim(std::string& text)
{
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isSpace);
    text.erase(last.base(), text.end());
    const auto first = std::find_if_not(text.begin(), text.end(), isSpace);
    text.erase(text.begin(), first);
}

} // namespace

namespace detail {

void printLine(long long ms, const std::string& module, Level level, const std::string& text)
{
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char time[32];
    if (std::strftime(time, sizeof time, "%T", &local) == 0)
        time[0] = '\0';
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "%s.%03u  %s %7s: ", time, static_cast<unsigned>(ms % 1000),
                  module.c_str(), getLevelStr(level));
    std::fputs(prefix, stdout);
    std::fwrite(text.data(), 1, text.size(), stdout);
}

} // namespace detail

void SetLogger(Level level, Logger logger)
{
    std::lock_guard<std::mutex> lock(s_mtx);
    installedLogger().swap(logger);
    Logger().swap(logger); // the previous callback goes while still locked
    s_level = level;
}

Level GetLevel()
{
    return static_cast<Level>(s_level.load(std::memory_order_relaxed));
}

void Write(const std::string& module, Level level, const char* format, ...)
{
    if (static_cast<int>(level) > s_level.load(std::memory_order_relaxed))
        return;
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    std::lock_guard<std::mutex> lock(s_mtx);
    va_list args;
    va_start(args, format);
    std::string text;
    try {
        text = vformat(format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    trim(text);
    text += '\n';
    const Logger& logger = installedLogger();
    if (logger)
        logger(ms, module, level, text);
    else
        detail::printLine(ms, module, level, text);
}

} // namespace mlog
