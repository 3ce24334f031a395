#include "log/mlog.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "log/qzText.h"

namespace mlog {
namespace {

const char* const LEVELS[] = {"DISABLED", "ERROR", "WARNING", "INFO", "DEBUG"};

const char* getLevelStr(Level level)
{
    return level >= DISABLED && level <= DEBUG ? LEVELS[level] : "UNKNOWN";
}

// The failure of each formatting pass: measuring, then printing.
const char* const FORMAT_FAILURES[] = {"mlog: stringf has failed (1)", "mlog: stringf has failed (2)"};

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

// Set while the thread runs the callback, which holds s_mtx.
constinit thread_local bool t_inCallback = false;

// Marks the thread as inside the callback for the guard's lifetime, also
// when the callback throws.
class CallbackScope {
public:
    CallbackScope() { t_inCallback = true; }
    ~CallbackScope() { t_inCallback = false; }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;
};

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
    // A log line that cannot be printed has nowhere to be reported; a module
    // name too long for the prefix is cut.
    (void)std::snprintf(prefix, sizeof prefix, "%s.%03u  %s %7s: ", time, static_cast<unsigned>(ms % 1000),
                        module.c_str(), getLevelStr(level));
    (void)std::fputs(prefix, stdout);
    (void)std::fwrite(text.data(), 1, text.size(), stdout);
}

} // namespace detail

void SetLogger(Level level, Logger logger)
{
    std::lock_guard<std::mutex> lock(s_mtx);
    installedLogger().swap(logger);
    Logger().swap(logger); // the previous callback goes while still locked
    s_level = level;
}

bool InLoggerCallback()
{
    return t_inCallback;
}

Level GetLevel()
{
    return static_cast<Level>(s_level.load(std::memory_order_relaxed));
}

// printf-style by design; the format attribute of the declaration checks the calls.
void Write(const std::string& module, Level level, const char* format, ...) // NOLINT(cert-dcl50-cpp)
{
    // The thread inside the callback holds the lock already.
    if (static_cast<int>(level) > s_level.load(std::memory_order_relaxed) || t_inCallback)
        return;
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    std::lock_guard<std::mutex> lock(s_mtx);
    va_list args;
    va_start(args, format);
    std::optional<std::string> formatted;
    int failedPass = 1;
    try {
        formatted = qztext::vformat(format, args, &failedPass);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    if (!formatted)
        throw std::runtime_error(FORMAT_FAILURES[failedPass - 1]);
    std::string text = std::move(*formatted);
    qztext::trim(text);
    text += '\n';
    const Logger& logger = installedLogger();
    if (logger) {
        const CallbackScope scope;
        logger(ms, module, level, text);
    } else {
        detail::printLine(ms, module, level, text);
    }
}

} // namespace mlog
