#include "log/mlog.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "log/qzText.h"
#include "tests/support/logCapture.h"

namespace {

using qztest::LogCapture;

// Runs fn with standard output redirected into a pipe and returns what it printed.
template <class Fn> std::string captureStdout(Fn fn)
{
    // Text still buffered from earlier output would otherwise end up in the pipe.
    std::fflush(stdout);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const int saved = dup(STDOUT_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    // Standard output must be the only write end left. Restoring it later closes that end, and
    // only then does read() report the end of the data; with another one open the loop would wait
    // forever.
    close(fds[1]);
    // Nothing reads the pipe until fn has returned, so its output must fit into the pipe's buffer.
    fn();
    // Pushes the buffered text into the pipe while standard output still leads there.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    return out;
}

TEST(MlogFilter, LevelDecidesWhatIsWritten)
{
    // A message is written when its number is not above the current level. So 0 and -1 pass at
    // ERROR, and 0 passes even at DISABLED, while 7 is dropped at DEBUG.
    const struct {
        mlog::Level current;
        int level;
        bool written;
    } cases[] = {
        {mlog::ERROR, mlog::ERROR, true},     {mlog::ERROR, mlog::WARNING, false},
        {mlog::ERROR, 0, true},               {mlog::ERROR, -1, true},
        {mlog::DEBUG, mlog::DEBUG, true},     {mlog::DEBUG, 7, false},
        {mlog::DISABLED, mlog::ERROR, false}, {mlog::DISABLED, 0, true},
        {mlog::INFO, mlog::INFO, true},       {mlog::INFO, mlog::DEBUG, false},
    };
    for (const auto& c : cases) {
        LogCapture capture(c.current);
        mlog::Write("QZTP", static_cast<mlog::Level>(c.level), "x");
        EXPECT_EQ(capture.entries().size(), c.written ? 1u : 0u) << c.current << " " << c.level;
    }
}

TEST(MlogFilter, DroppedMessageIsNeverFormatted)
{
    LogCapture capture(mlog::ERROR);
    // A malformed format would fail to format; a dropped message never gets there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-security"
    EXPECT_NO_THROW(mlog::Write("QZTP", mlog::DEBUG, "%"));
#pragma GCC diagnostic pop
    EXPECT_TRUE(capture.entries().empty());
}

TEST(MlogCallback, ReceivesTrimmedTextWithOneNewline)
{
    // Only the ends are trimmed and inner line breaks stay: "a\n\nb\n\n" arrives as "a\n\nb\n". A
    // text of nothing but blanks is still delivered, as a lone newline.
    const struct {
        const char* text;
        const char* delivered;
    } cases[] = {
        {" \t word \r\n", "word\n"}, {"", "\n"}, {"  \r\n", "\n"}, {"a\nb", "a\nb\n"}, {"a\n\nb\n\n", "a\n\nb\n"},
    };
    for (const auto& c : cases) {
        LogCapture capture(mlog::DEBUG);
        mlog::Write("QZSP", mlog::INFO, "%s", c.text);
        const auto messages = capture.entries();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].delivered, c.delivered);
    }
}

TEST(MlogCallback, ArgumentsAndFormatting)
{
    LogCapture capture(mlog::DEBUG);
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    mlog::Write("createHaDevice", mlog::WARNING, "%s has %d%%", "disk1", 50);
    const auto messages = capture.entries();
    ASSERT_EQ(messages.size(), 1u);
    const LogCapture::Entry& m = messages[0];
    EXPECT_EQ(m.module, "createHaDevice");
    EXPECT_EQ(m.level, mlog::WARNING);
    EXPECT_EQ(m.delivered, "disk1 has 50%\n");
    // The timestamp is in milliseconds since the epoch. The ten seconds of room above keep a slow
    // machine from failing the check.
    EXPECT_GE(m.ms, before);
    EXPECT_LE(m.ms, before + 10000);
}

// The formatting call that fails, counted from 1 for the next message; 0:
// none.
int g_failingCall = 0;
int g_calls = 0;

int failingVsnprintf(char* buffer, std::size_t size, const char* format, va_list args)
{
    return ++g_calls == g_failingCall ? -1 : std::vsnprintf(buffer, size, format, args);
}

// A C library failure in either pass: the pass is named, nothing is
// delivered, and the lock is released.
TEST(MlogFormat, FailureNamesThePassThatFailed)
{
    const struct {
        int failingCall;
        const char* message;
    } cases[] = {
        {1, "mlog: stringf has failed (1)"},
        {2, "mlog: stringf has failed (2)"},
    };
    LogCapture capture(mlog::DEBUG);
    for (const auto& c : cases) {
        g_calls = 0;
        g_failingCall = c.failingCall;
        qztext::detail::c_vsnprintf = failingVsnprintf;
        std::string thrown;
        try {
            mlog::Write("QZTP", mlog::ERROR, "%s", "text");
        } catch (const std::runtime_error& e) {
            thrown = e.what();
        }
        qztext::detail::c_vsnprintf = std::vsnprintf;
        EXPECT_EQ(thrown, c.message);
        EXPECT_EQ(g_calls, c.failingCall);
        EXPECT_TRUE(capture.entries().empty());
    }
    mlog::Write("QZTP", mlog::ERROR, "after");
    ASSERT_EQ(capture.entries().size(), 1u);
    EXPECT_EQ(capture.entries()[0].delivered, "after\n");
}

TEST(MlogCallback, ExceptionPropagatesAndReleasesTheLock)
{
    // This logger is installed without LogCapture, so nothing removes it by itself; the capture
    // created below replaces it.
    mlog::SetLogger(mlog::DEBUG, [](long long, const std::string&, mlog::Level, const std::string&) {
        throw std::runtime_error("sink failed");
    });
    EXPECT_THROW(mlog::Write("QZTP", mlog::ERROR, "x"), std::runtime_error);
    // The lock was released: installing another logger does not deadlock.
    LogCapture capture(mlog::DEBUG);
    mlog::Write("QZTP", mlog::ERROR, "y");
    EXPECT_EQ(capture.entries().size(), 1u);
}

TEST(MlogCallback, SetLoggerChangesLevelAndSinkTogether)
{
    {
        // The inner scope matters: when the capture is destroyed, the level returns to ERROR and
        // output to standard output, which the rest of the test relies on.
        LogCapture capture(mlog::DEBUG);
        EXPECT_EQ(mlog::GetLevel(), mlog::DEBUG);
        for (int level = 0; level <= 4; ++level)
            mlog::Write("QZTP", static_cast<mlog::Level>(level), "m");
        EXPECT_EQ(capture.entries().size(), 5u);
    }
    EXPECT_EQ(mlog::GetLevel(), mlog::ERROR);
    const std::string out = captureStdout([] {
        mlog::Write("QZTP", mlog::DEBUG, "dropped");
        mlog::Write("QZTP", mlog::ERROR, "printed");
    });
    EXPECT_EQ(out.find("dropped"), std::string::npos);
    EXPECT_NE(out.find("printed\n"), std::string::npos);
}

TEST(MlogStdout, LineFormat)
{
    // Names are right-aligned to seven characters, so ERROR gets two leading blanks, while
    // DISABLED with its eight takes the width it needs.
    const struct {
        int level;
        const char* name;
    } cases[] = {
        {mlog::ERROR, "  ERROR"}, {mlog::DEBUG, "  DEBUG"},   {mlog::INFO, "   INFO"},
        {mlog::WARNING, "WARNING"}, {-1, "UNKNOWN"}, {0, "DISABLED"},
    };
    // An empty callback selects standard output.
    mlog::SetLogger(mlog::DEBUG, {});
    for (const auto& c : cases) {
        const std::string out =
            captureStdout([&] { mlog::Write("QZTP", static_cast<mlog::Level>(c.level), "  hello  "); });
        const std::regex line(std::string("^[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3}  QZTP ") + c.name +
                              ": hello\n$");
        EXPECT_TRUE(std::regex_match(out, line)) << out;
    }
    mlog::SetLogger(mlog::ERROR, {});
}

// The line shows the instant it is given, in local time, with its
// milliseconds as three digits.
TEST(MlogStdout, LineShowsTheInstantWithThreeDigitMilliseconds)
{
    const char* savedTz = std::getenv("TZ");
    // Copied because setenv() may invalidate what getenv() returned. Afterwards savedTz only tells
    // whether the variable was set at all, so that an unset TZ is not restored as an empty one.
    const std::string saved = savedTz ? savedTz : "";
    setenv("TZ", "UTC", 1);
    // Makes the C library read the changed TZ before local times are formed.
    tzset();
    // 1798329600000 is a midnight in UTC. The last case lies 43261234 ms later, which is 12 h, 1
    // min, 1 s and 234 ms. The values 5 and 1050 show the zero padding.
    const struct {
        long long ms;
        const char* time;
    } cases[] = {
        {5, "00:00:00.005"},          {1050, "00:00:01.050"},         {86399999, "23:59:59.999"},
        {1798329600000, "00:00:00.000"}, {1798372861234, "12:01:01.234"},
    };
    for (const auto& c : cases) {
        const std::string out = captureStdout([&] { mlog::detail::printLine(c.ms, "QZTP", mlog::INFO, "text\n"); });
        EXPECT_EQ(out, std::string(c.time) + "  QZTP    INFO: text\n") << c.ms;
    }
    if (savedTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(MlogStdout, LongModuleTagStaysInsideThePrefix)
{
    const std::string tag(200, 'T');
    const std::string out = captureStdout([&] { mlog::Write(tag, mlog::ERROR, "text"); });
    // The prefix is cut at its 63 characters; the text follows it whole.
    EXPECT_EQ(out, out.substr(0, 63) + "text\n");
    EXPECT_EQ(out.size(), 63u + 5u);
}

} // namespace
