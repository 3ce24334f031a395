#ifndef QZ_TESTS_SUPPORT_LOGCAPTURE_H
#define QZ_TESTS_SUPPORT_LOGCAPTURE_H

#include <mutex>
#include <string>
#include <vector>

#include "log/mlog.h"

namespace qztest {

// Collects the library's log messages while it lives; restores the initial
// logging (level ERROR to standard output) when it goes.
class LogCapture {
public:
    struct Entry {
        long long ms;
        std::string module;
        mlog::Level level;
        std::string delivered; // as the logger got it, with its newline
        std::string text;      // without the trailing newline
    };

    explicit LogCapture(mlog::Level level = mlog::DEBUG)
    {
        mlog::SetLogger(level, [this](long long ms, const std::string& module, mlog::Level lvl,
                                      const std::string& text) {
            std::lock_guard lock(mutex);
            entries_.push_back({ms, module, lvl, text, text.substr(0, text.size() - 1)});
        });
    }
    ~LogCapture() { mlog::SetLogger(mlog::ERROR, {}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Entry> entries() const
    {
        std::lock_guard lock(mutex);
        return entries_;
    }
    // Forgets what was collected so far.
    void clear()
    {
        std::lock_guard lock(mutex);
        entries_.clear();
    }
    // The texts of the messages at one level, in order.
    std::vector<std::string> texts(mlog::Level level) const
    {
        std::vector<std::string> found;
        for (const auto& entry : entries()) {
            if (entry.level == level)
                found.push_back(entry.text);
        }
        return found;
    }
    // Every message as "<module>|<level number>|<text as delivered>", in order.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> found;
        for (const auto& entry : entries())
            found.push_back(entry.module + "|" + std::to_string(entry.level) + "|" + entry.delivered);
        return found;
    }
    // Every text, one per line.
    std::string all() const
    {
        std::string joined;
        for (const auto& entry : entries())
            joined += entry.text + "\n";
        return joined;
    }

private:
    mutable std::mutex mutex;
    std::vector<Entry> entries_;
};

} // namespace qztest

#endif
