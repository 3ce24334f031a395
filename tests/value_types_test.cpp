/*
 * Checks the qzsp value types, which are built from a text, match it against a pattern and either
 * keep the groups or throw ParsingError, and the list readers built on them. Most tests are
 * tables: a row holds a text and often a function pointer made from a template such as readGroups
 * or takes, so one loop can drive different types. Further tests compare fast patterns with
 * reference regexes over generated texts, and match texts at the length limit on a small thread
 * stack. The rest cover copying and moving, splitting, collecting values from a reply by key, and
 * what is logged when a bad item is skipped. Expected messages go through parsingWhat, and log
 * lines are read through a LogCapture that is created before the calls it watches.
 */
#include "protocol/qzspTypes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <pthread.h>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "log/mlog.h"
#include "protocol/qzspError.h"
#include "tests/support/logCapture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using qztest::LogCapture;

// Gets the expected text from a real ParsingError, so the tests compare with what the exception
// reports for a message rather than with a copy of its wording. The result is a std::string
// because the pointer from what() must not outlive the temporary exception.
std::string parsingWhat(const std::string& message)
{
    return qzsp::ParsingError(message).what();
}

// Starts at 1 because group 0 is the whole match. A group that took no part in the match reads as
// an empty string here, so callers that need the difference must look at matched themselves.
template <typename T> std::vector<std::string> groupsOf(const T& value)
{
    std::vector<std::string> groups;
    for (size_t i = 1; i < value.match.size(); ++i)
        groups.push_back(value.match[i].str());
    return groups;
}

// Has the same signature for each T, which lets a table hold it as a plain function pointer. The T
// is a temporary, but the groups are copied into strings before it goes away. A refused text
// leaves as the constructor's ParsingError.
template <typename T> std::vector<std::string> readGroups(const std::string& text)
{
    return groupsOf(T(text));
}

// Wraps parameter lines in a minimal successful response. Each line passed in must bring its own
// "\r\n"; the one added here is then the blank line that ends the response, also when lines is
// empty.
qzsp::Response::Params reply(const std::string& lines)
{
    std::istringstream stream("200 OK\r\n" + lines + "\r\n");
    return qzsp::Response(stream).params;
}

// Every value type against texts it must take or refuse; an empty group list
// means the text is refused with the type's message.
TEST(ValueTypes, PatternsTakeWholeTextsOnly)
{
    const struct {
        const char* type;
        std::vector<std::string> (*read)(const std::string&);
        std::string text;
        std::vector<std::string> groups;
    } cases[] = {
        {"IpAddress", readGroups<qzsp::IpAddress>, "10.0.0.2", {"10", "0", "0", "2"}},
        {"IpAddress", readGroups<qzsp::IpAddress>, "300.1.1.1", {"300", "1", "1", "1"}},
        {"IpAddress", readGroups<qzsp::IpAddress>, "1.2.3.4.5", {}},
        {"IpAddress", readGroups<qzsp::IpAddress>, " 1.2.3.4", {}},
        {"IpAddress", readGroups<qzsp::IpAddress>, "1.2.3.4 ", {}},
        {"IpAddress", readGroups<qzsp::IpAddress>, "+1.2.3.4", {}},
        {"IpAddress", readGroups<qzsp::IpAddress>, "1.2.3.1234", {}},
        {"IpAddress", readGroups<qzsp::IpAddress>, "", {}},
        {"AddrPort", readGroups<qzsp::AddrPort>, "10.0.0.1:3260", {"10.0.0.1", "3260"}},
        {"AddrPort", readGroups<qzsp::AddrPort>, "a:b:3260", {"a:b", "3260"}},
        {"AddrPort", readGroups<qzsp::AddrPort>, "10.0.0.1:", {}},
        {"AddrPort", readGroups<qzsp::AddrPort>, ":3260", {}},
        {"AddrPort", readGroups<qzsp::AddrPort>, "10.0.0.1:32a", {}},
        {"HaChannel", readGroups<qzsp::HaChannel>, "10.0.0.1:sync:3260:1", {"10.0.0.1", "sync", "3260", "1"}},
        {"HaChannel", readGroups<qzsp::HaChannel>, "127.1.1.1:heartbeat:0:0", {"127.1.1.1", "heartbeat", "0", "0"}},
        {"HaChannel", readGroups<qzsp::HaChannel>, "10.0.0.1:sync:3260", {}},
        {"HaChannel", readGroups<qzsp::HaChannel>, "10.0.0.1:sync:3260:-1", {}},
        {"HaChannelInfo", readGroups<qzsp::HaChannelInfo>, "10.0.0.2$3260$1", {"10.0.0.2", "3260", "1"}},
        {"HaChannelInfo", readGroups<qzsp::HaChannelInfo>, "10.0.0.2$3260$10", {}},
        {"HaChannelInfo", readGroups<qzsp::HaChannelInfo>, "10.0.0.2:3260:1", {}},
        {"TapeInfo", readGroups<qzsp::TapeInfo>, "t1,b1,c1 ,d1,e1,1,g1,None",
         {"t1", "b1", "c1", "d1", "e1", "1", "g1", "None"}},
        {"TapeInfo", readGroups<qzsp::TapeInfo>, "t1,b1,c1,d1,e1,1,g1,None", {}},
        {"TapeInfo", readGroups<qzsp::TapeInfo>, "t1,b1,c1 ,d1,e1,1,g1,none", {}},
        {"TapeInfo", readGroups<qzsp::TapeInfo>, "t1,b1,c1 ,d1,e1,1,g1", {}},
        {"DirItem", readGroups<qzsp::DirItem>, "disk1.img\rF 1048576", {"disk1.img", "F", "1048576"}},
        {"DirItem", readGroups<qzsp::DirItem>, "a\rb c ", {"a", "b", "c "}},
        {"DirItem", readGroups<qzsp::DirItem>, "disk1.img F 1048576", {}},
        {"DirItem", readGroups<qzsp::DirItem>, "a\rb\nc d", {}},
        {"ServiceInfoBanner", readGroups<qzsp::ServiceInfoBanner>, "Storage Service v8.0.1 (Build 4321, [Core], x64)",
         {"Storage Service", "8.0.1", "4321", "Core", "x64"}},
        {"ServiceInfoBanner", readGroups<qzsp::ServiceInfoBanner>, "Storage Service v8.0 (Build 4321, [Core] )",
         {"Storage Service", "8.0", "4321", "Core", ""}},
        {"ServiceInfoBanner", readGroups<qzsp::ServiceInfoBanner>, "Storage Service v8.0 (Build 4321, [Core])", {}},
        {"ServiceInfoBanner", readGroups<qzsp::ServiceInfoBanner>, "Storage-Service v8.0 (Build 4321, [Core] x)", {}},
        {"NumaNodeInfo", readGroups<qzsp::NumaNodeInfo>, "0:1:16", {"0", "1", "16"}},
        {"NumaNodeInfo", readGroups<qzsp::NumaNodeInfo>, "70000:0:99999", {"70000", "0", "99999"}},
        {"NumaNodeInfo", readGroups<qzsp::NumaNodeInfo>, "0:10:16", {}},
        {"NumaNodeInfo", readGroups<qzsp::NumaNodeInfo>, "0:1", {}},
        {"NumaNodeInfo", readGroups<qzsp::NumaNodeInfo>, "-1:1:16", {}},
        {"NumaNodeInfo", readGroups<qzsp::NumaNodeInfo>, "0:1:16:", {}},
        {"NumaNodeInfo", readGroups<qzsp::NumaNodeInfo>, "0::16", {}},
        {"HaActionInfo", readGroups<qzsp::HaActionInfo>, "sync:1", {"sync", "1"}},
        {"HaActionInfo", readGroups<qzsp::HaActionInfo>, "a:b:0", {"a:b", "0"}},
        {"HaActionInfo", readGroups<qzsp::HaActionInfo>, "sync:", {}},
        {"HaActionInfo", readGroups<qzsp::HaActionInfo>, ":1", {}},
        {"HaActionInfo", readGroups<qzsp::HaActionInfo>, "sync:12", {}},
        {"HaActionInfo", readGroups<qzsp::HaActionInfo>, "sy\nnc:1", {}},
        {"ScsiInquiry", readGroups<qzsp::ScsiInquiry>, "VEND,Disk A,1.0", {"VEND", "Disk A", "1.0"}},
        {"ScsiInquiry", readGroups<qzsp::ScsiInquiry>, "Disk A,1.0", {"", "Disk A", "1.0"}},
        {"ScsiInquiry", readGroups<qzsp::ScsiInquiry>, "a,b,c,d", {}},
        {"ScsiInquiry", readGroups<qzsp::ScsiInquiry>, "Disk", {}},
        {"ScsiInquiry", readGroups<qzsp::ScsiInquiry>, "", {}},
        {"ScsiInquiry", readGroups<qzsp::ScsiInquiry>, "a,b\r,c", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " '" + c.text + "'");
        if (!c.groups.empty()) {
            EXPECT_EQ(c.read(c.text), c.groups);
            continue;
        }
        // ADD_FAILURE only records the failure and goes on, so a wrongly accepted text is reported
        // and the remaining rows still run. An exception of another type is not caught here and
        // fails the whole test.
        try {
            c.read(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const qzsp::ParsingError& e) {
            EXPECT_EQ(e.what(), parsingWhat("Failed to parse '" + c.text + "' as '" + c.type + "'"));
        }
    }
}

// The first field of an inquiry is optional: an empty field and a missing
// one are told apart by whether group 1 took part in the match.
TEST(ValueTypes, ScsiInquiryTellsAnEmptyFirstFieldFromAMissingOne)
{
    // The number of commas decides: with two, as in ",p,r", group 1 matched an empty field; with
    // one, as in "p,r", it did not take part. Even "," is accepted, with the other two fields
    // empty.
    const struct {
        std::string text;
        bool firstMatched;
        std::vector<std::string> groups;
    } cases[] = {
        {"v,p,r", true, {"v", "p", "r"}},
        {",p,r", true, {"", "p", "r"}},
        {",,", true, {"", "", ""}},
        {"p,r", false, {"", "p", "r"}},
        {",", false, {"", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        const qzsp::ScsiInquiry inquiry(c.text);
        // This is the only check that separates the two cases, since str() gives "" for both and
        // the group lists of ",p,r" and "p,r" are therefore equal.
        EXPECT_EQ(inquiry.match[1].matched, c.firstMatched);
        EXPECT_TRUE(inquiry.match[2].matched);
        EXPECT_EQ(groupsOf(inquiry), c.groups);
    }
}

TEST(ValueTypes, ParseReadsLikeTheConstructor)
{
    EXPECT_EQ(groupsOf(qzsp::parse<qzsp::IpAddress>("192.168.1.20")), (std::vector<std::string>{"192", "168", "1", "20"}));
    // Group 4 is the bracketed word: name "S", version "1", build "2", then "W", with "z" as group
    // 5.
    EXPECT_EQ(qzsp::parse<qzsp::ServiceInfoBanner>("S v1 (Build 2, [W], z)").match[4].str(), "W");
    EXPECT_THROW(qzsp::parse<qzsp::IpAddress>("localhost"), qzsp::ParsingError);
    EXPECT_THROW(qzsp::parse<qzsp::ServiceInfoBanner>(""), qzsp::ParsingError);
}

// The matcher recurses per character; a huge wire value must fail, not crash.
TEST(ValueTypes, OverlongTextIsRefusedNotMatched)
{
    // ":3260" has 5 characters, so this text is exactly MAX_MATCHED_TEXT long: the limit itself is
    // still matched.
    const std::string longest = std::string(qzsp::detail::MAX_MATCHED_TEXT - 5, 'a') + ":3260";
    EXPECT_EQ(qzsp::AddrPort(longest).match[2].str(), "3260");
    // Apart from its length this text is well formed, as the accepted one above shows, so a
    // refusal can only come from the limit. That requires the limit to stay below 200005
    // characters.
    const std::string overlong = std::string(200000, 'a') + ":3260";
    // The braces matter: with parentheses the statement would declare a variable named overlong
    // instead of building a value from the text, and nothing would be refused.
    EXPECT_THROW(qzsp::AddrPort{overlong}, qzsp::ParsingError);
    EXPECT_THROW(qzsp::LsfsActions(std::string(200000, 'a') + ":1"), qzsp::ParsingError);
}

// Texts of at most 40 characters around a pattern's separators: mostly the
// separators in order with short random fields around them, each separator
// sometimes left out or doubled, now and then a line feed or carriage return
// in a field; the rest random strings of separators and fields.
std::vector<std::string> textsAround(const std::vector<std::string>& separators, const std::string& alphabet,
                                     size_t count)
{
    // The fixed seed makes a run repeatable with the same standard library, so a text that fails
    // once fails again. Changing the order or number of draws below changes the texts that follow.
    std::mt19937 random(20260101);
    // Draws from 0 to n - 1. n must not be 0, because n - 1 would wrap around to the largest
    // size_t.
    const auto below = [&random](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    // Gives 0 to 3 characters. Empty fields are wanted, since they put separators side by side or
    // at the ends of a text, where the patterns have to refuse or cut differently. A character
    // repeated in the alphabet is drawn more often: with "1a::" half of the draws are colons.
    const auto field = [&] {
        std::string text;
        for (size_t length = below(4); length > 0; --length)
            text += below(40) == 0 ? "\r\n"[below(2)] : alphabet[below(alphabet.size())];
        return text;
    };
    std::vector<std::string> texts;
    while (texts.size() < count) {
        std::string text;
        // One text in four is this unordered kind, made of 0 to 11 pieces, so an empty text can
        // occur too.
        if (below(4) == 0) {
            for (size_t n = below(12); n > 0; --n)
                text += below(2) == 0 ? field() : separators[below(separators.size())];
        } else {
            for (const std::string& separator : separators) {
                text += field();
                // The second draw happens only if the first did not give 0. A separator is thus
                // left out in 1 of 12 cases, doubled in 11 of 144 and written once in 121 of 144.
                const size_t copies = below(12) == 0 ? 0 : below(12) == 0 ? 2 : 1;
                for (size_t i = 0; i < copies; ++i)
                    text += separator;
            }
            // In seven of eight texts nothing is appended after the last separator. This keeps
            // matches frequent for patterns that end in a fixed word or digits, which a trailing
            // field would often spoil.
            if (below(8) == 0)
                text += field();
        }
        // A longer text is dropped and another one drawn, so the result still has exactly count
        // entries. Duplicates are kept.
        if (text.size() <= 40)
            texts.push_back(text);
    }
    return texts;
}

// Builds the value inside the caller's optional, because the returned match belongs to that value:
// a pointer into a local one would dangle. The pointer holds until value is changed or destroyed.
// Null means the text was refused, and value is then empty.
template <typename T> const std::smatch* matchOf(const std::string& text, std::optional<T>& value)
{
    try {
        return &value.emplace(text).match;
    } catch (const qzsp::ParsingError&) {
        return nullptr;
    }
}

// The type must take exactly the texts the reference takes, with the same groups.
template <typename T> void expectAgreesWithReference(const std::regex& reference, const std::vector<std::string>& texts)
{
    size_t matched = 0;
    for (const std::string& text : texts) {
        SCOPED_TRACE("'" + text + "'");
        std::smatch expected;
        // regex_match needs the whole text to fit, so the reference patterns carry no anchors. The
        // results in expected point into text, which outlives them within this pass of the loop.
        const bool expectedMatch = std::regex_match(text, expected, reference);
        std::optional<T> value;
        const std::smatch* actual = matchOf(text, value);
        // A failed ASSERT leaves this function only, so the first disagreement ends the check for
        // this type while the caller goes on with the next pattern.
        ASSERT_EQ(actual != nullptr, expectedMatch);
        if (!actual)
            continue;
        ++matched;
        ASSERT_EQ(actual->size(), expected.size());
        // Compares where the groups lie and not what they read. In "a:a:1:1" a wrong cut could
        // still yield equal strings, but not equal positions. Positions count from the start of
        // the matched text, so they are comparable even if the two matches refer to different
        // strings.
        for (size_t i = 1; i < expected.size(); ++i) {
            EXPECT_EQ((*actual)[i].matched, expected[i].matched) << "group " << i;
            EXPECT_EQ(actual->position(i), expected.position(i)) << "group " << i;
            EXPECT_EQ(actual->length(i), expected.length(i)) << "group " << i;
        }
    }
    // Both outcomes must be common, or the texts prove little.
    EXPECT_GT(matched, texts.size() / 10);
    // For 4000 texts the two bounds let matched lie between 401 and 3599.
    EXPECT_LT(matched, texts.size() - texts.size() / 10);
}

// The types whose patterns are written for speed, against the plainly greedy
// patterns they replace, kept here as the reference.
TEST(ValueTypes, FastPatternsAgreeWithThePlainGreedyOnes)
{
    // The separators may carry more than the bare character: ":1" brings a digit along, so that
    // the numeric groups of HaChannel match often enough, and ",None" does the same for the fixed
    // last word of TapeInfo. If texts stop matching often enough, the bounds in
    // expectAgreesWithReference report it.
    const struct {
        const char* type;
        void (*check)(const std::regex&, const std::vector<std::string>&);
        const char* reference;
        std::vector<std::string> separators; // what the pattern needs, in order
        std::string alphabet;                // of the fields around them
    } patterns[] = {
        {"HaChannel", expectAgreesWithReference<qzsp::HaChannel>, R"re((.+):(.+):(\d+):(\d+))re", {":", ":1", ":1"},
         "1a::"},
        {"TapeInfo", expectAgreesWithReference<qzsp::TapeInfo>, R"re((.+),(.+),(.+) ,(.+),(.+),(.+),(.+),(None))re",
         {",", ",", " ,", ",", ",", ",", ",None"}, "a ,,N"},
        {"DirItem", expectAgreesWithReference<qzsp::DirItem>, R"re((.+)\r(.+) (.+))re", {"\r", " "}, "ab  "},
    };
    for (const auto& pattern : patterns) {
        SCOPED_TRACE(pattern.type);
        pattern.check(std::regex(pattern.reference), textsAround(pattern.separators, pattern.alphabet, 4000));
    }
}

std::string times(const std::string& unit, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += unit;
    return text;
}

// prefix, then as many units as fit, then suffix: a text of at most the
// longest length that is matched at all, within one unit of it.
std::string upToTheLimit(const std::string& prefix, const std::string& unit, const std::string& suffix)
{
    // The prefix and suffix must fit within the limit together, as they are added without a check.
    // The unit must not be empty, or the loop would never end.
    std::string text = prefix;
    while (text.size() + unit.size() + suffix.size() <= qzsp::detail::MAX_MATCHED_TEXT)
        text += unit;
    return text + suffix;
}

// Texts as long as are matched at all, made of the separators that a
// backtracking matcher could try in every combination: each is refused,
// promptly, with the type's message.
TEST(ValueTypes, LongHostileTextsAreRefused)
{
    // Each text consists of pieces the pattern accepts, so a matcher gets far before it fails. In
    // the "1:" row for HaChannel, the final "x" spoils the last number after the colons could be
    // shared among the groups in very many ways.
    const struct {
        const char* type;
        std::vector<std::string> (*read)(const std::string&);
        std::string text;
    } cases[] = {
        {"IpAddress", readGroups<qzsp::IpAddress>, upToTheLimit("", "1.", "")},
        {"AddrPort", readGroups<qzsp::AddrPort>, upToTheLimit("", "1:", "x")},
        {"HaChannel", readGroups<qzsp::HaChannel>, upToTheLimit("", "1:", "x")},
        {"HaChannel", readGroups<qzsp::HaChannel>, upToTheLimit("", "a:", "1")},
        {"HaChannelInfo", readGroups<qzsp::HaChannelInfo>, upToTheLimit("", "1$", "x")},
        {"TapeInfo", readGroups<qzsp::TapeInfo>, upToTheLimit("", "a ,", "")},
        {"TapeInfo", readGroups<qzsp::TapeInfo>, upToTheLimit("", "a,", "None")},
        {"TapeInfo", readGroups<qzsp::TapeInfo>, upToTheLimit("a,b,c ,", "d,", "none")},
        {"DirItem", readGroups<qzsp::DirItem>, upToTheLimit("a\r", "b ", "\r")},
        {"ServiceInfoBanner", readGroups<qzsp::ServiceInfoBanner>, upToTheLimit("", "a v1 ", "")},
        {"NumaNodeInfo", readGroups<qzsp::NumaNodeInfo>, upToTheLimit("", "1:", "")},
        {"HaActionInfo", readGroups<qzsp::HaActionInfo>, upToTheLimit("", "a:1", "x")},
        {"HaActionInfo", readGroups<qzsp::HaActionInfo>, upToTheLimit("", ":", "")},
        {"ScsiInquiry", readGroups<qzsp::ScsiInquiry>, upToTheLimit("", "a,", "")},
        {"ScsiInquiry", readGroups<qzsp::ScsiInquiry>, upToTheLimit("", ",", "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " of " + std::to_string(c.text.size()) + " characters");
        ASSERT_LE(c.text.size(), qzsp::detail::MAX_MATCHED_TEXT);
        // The longest unit in the table, "a v1 ", has 5 characters, so a text may fall at most 4
        // short of the limit. A row with a longer unit could break this check although its text is
        // as long as it can be.
        ASSERT_GT(c.text.size(), qzsp::detail::MAX_MATCHED_TEXT - 5);
        try {
            c.read(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const qzsp::ParsingError& e) {
            EXPECT_EQ(e.what(), parsingWhat("Failed to parse '" + c.text + "' as '" + c.type + "'"));
        }
    }
    // LsfsActions stands apart because its message ends in "value" and names the refused item, not
    // the whole input. This text has no comma, so it is a single item and the message shows it in
    // full.
    const std::string actions = upToTheLimit("", "a:1", "x");
    try {
        // Braces again, as parentheses would declare a variable named actions.
        qzsp::LsfsActions{actions};
        ADD_FAILURE() << "accepted";
    } catch (const qzsp::ParsingError& e) {
        EXPECT_EQ(e.what(), parsingWhat("Failed to parse '" + actions + "' as 'LsfsActions' value"));
    }
}

// Whether the type takes the text; any other outcome than ParsingError escapes.
template <typename T> bool takes(const std::string& text)
{
    // Needs only a constructor from a text and not a match member, unlike readGroups, so
    // LsfsActions can share a table with the pattern types.
    try {
        T value(text);
        return true;
    } catch (const qzsp::ParsingError&) {
        return false;
    }
}

// A thread stack of 512 KiB, as a host application may give its threads;
// the sanitizers' frames are several times larger, so their builds give it
// proportionally more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t SMALL_STACK = 8 * 512 * 1024;
#else
// This is 524288 bytes; the sanitizer builds above get eight times as much, 4 MiB.
constexpr size_t SMALL_STACK = 512 * 1024;
#endif

// Runs body on a new thread with the given stack size and waits for it.
void onThreadWithStack(size_t stackSize, void (*body)(void*), void* arg)
{
    // pthread_create passes on a single pointer, so function and argument travel together. The
    // object lives on this function's stack, which is enough only because the thread is joined
    // before the function returns.
    struct Call {
        void (*body)(void*);
        void* arg;
    } call{body, arg};
    pthread_attr_t attr;
    // ASSERT leaves this helper, not the calling test. The caller therefore continues even if body
    // never ran, and must be able to tell that from its own data.
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, stackSize), 0);
    pthread_t thread;
    // The lambda captures nothing, so it converts to the plain function pointer pthread_create
    // takes. An exception that leaves body would end the whole program, because nothing on the new
    // thread catches it.
    const int created = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            const Call& c = *static_cast<Call*>(p);
            c.body(c.arg);
            return nullptr;
        },
        &call);
    // Destroyed before created is checked, so the attributes are released on failure too. A thread
    // that is already running is not affected.
    pthread_attr_destroy(&attr);
    ASSERT_EQ(created, 0);
    // Joining also makes what the thread wrote visible here, so the caller can read its results
    // without a lock.
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

// Every value type: its longest accepted text, with its longest group as long
// as the limit allows, and a hostile text at the limit, each matched on a
// small thread stack. A type added to the library is one row here.
TEST(ValueTypes, DeepestMatchesFitASmallThreadStack)
{
    // Being constexpr, limit can be used in the lambda below without a capture.
    constexpr size_t limit = qzsp::detail::MAX_MATCHED_TEXT;
    // prefix and suffix around one field that fills the text to the limit
    const auto filled = [](const std::string& prefix, const std::string& suffix) {
        // For the suffix ":3260" this puts limit - 5 times "x" in front, limit characters in
        // total. The prefix and suffix must not exceed the limit together, or the subtraction
        // would wrap around.
        return prefix + std::string(limit - prefix.size() - suffix.size(), 'x') + suffix;
    };
    struct Row {
        const char* type;
        bool (*takes)(const std::string&);
        std::string longest;
        std::string hostile;
    };
    // Two kinds of row do not use filled. An IpAddress cannot grow beyond 15 characters, as each
    // number has at most three digits. The first field of NumaNodeInfo takes digits only, so it is
    // padded with "7" to limit - 4, and ":1:1" completes the limit.
    const Row rows[] = {
        {"IpAddress", takes<qzsp::IpAddress>, "255.255.255.255", upToTheLimit("", "1.", "")},
        {"AddrPort", takes<qzsp::AddrPort>, filled("", ":3260"), upToTheLimit("", "1:", "x")},
        {"HaChannel", takes<qzsp::HaChannel>, filled("", ":sync:1:1"), upToTheLimit("", "a:", "1")},
        {"HaChannel", takes<qzsp::HaChannel>, filled("a:", ":1:1"), upToTheLimit("", "1:", "x")},
        {"HaChannelInfo", takes<qzsp::HaChannelInfo>, filled("", "$1$1"), upToTheLimit("", "1$", "x")},
        {"TapeInfo", takes<qzsp::TapeInfo>, filled("", ",b,c ,d,e,1,g,None"), upToTheLimit("", "a ,", "")},
        {"TapeInfo", takes<qzsp::TapeInfo>, filled("a,b,c ,", ",e,1,g,None"),
         upToTheLimit("a,b,c ,", "d,", "none")},
        {"DirItem", takes<qzsp::DirItem>, filled("a\r", " x"), upToTheLimit("a\r", "b ", "\r")},
        {"DirItem", takes<qzsp::DirItem>, filled("a\rb ", ""), upToTheLimit("", "a\r", " ")},
        {"ServiceInfoBanner", takes<qzsp::ServiceInfoBanner>, filled("", " v1.0 (Build 1, [x], y)"),
         upToTheLimit("", "a v1 ", "")},
        {"LsfsActions", takes<qzsp::LsfsActions>, filled("", ":1"), upToTheLimit("", "a:1", "x")},
        {"NumaNodeInfo", takes<qzsp::NumaNodeInfo>, std::string(limit - 4, '7') + ":1:1", upToTheLimit("", "1:", "")},
        {"HaActionInfo", takes<qzsp::HaActionInfo>, filled("", ":1"), upToTheLimit("", "a:1", "x")},
        {"ScsiInquiry", takes<qzsp::ScsiInquiry>, filled("v,", ",r"), upToTheLimit("", "a,", "")},
        {"ScsiInquiry", takes<qzsp::ScsiInquiry>, filled("", ",r"), upToTheLimit("", ",", "")},
    };
    // The defaults are the failing answers: if the thread never starts or stops early, the
    // untouched entries fail both checks at the end instead of passing unnoticed.
    struct Outcome {
        const Row* row;
        bool longest = false;
        bool hostile = true;
    };
    std::vector<Outcome> outcomes;
    for (const Row& row : rows) {
        ASSERT_LE(row.hostile.size(), limit) << row.type;
        outcomes.push_back({&row});
    }
    // The thread only records results; the checks run on the test's own thread after the join.
    // What it needs arrives through the pointer, since a lambda with captures would not convert to
    // the function pointer that onThreadWithStack takes. The vector is not resized while the
    // thread uses it.
    onThreadWithStack(SMALL_STACK, [](void* p) {
        for (Outcome& o : *static_cast<std::vector<Outcome>*>(p)) {
            o.longest = o.row->takes(o.row->longest);
            o.hostile = o.row->takes(o.row->hostile);
        }
    }, &outcomes);
    for (const Outcome& o : outcomes) {
        EXPECT_TRUE(o.longest) << o.row->type << " refused its longest text";
        EXPECT_FALSE(o.hostile) << o.row->type << " took a hostile text";
    }
}

// The longest texts that are matched at all, with one group as long as it
// gets: the matcher's recursion must fit on the stack.
TEST(ValueTypes, LongestTextsWithOneLongGroupAreRead)
{
    // The 20 characters left over are for the rest of the text. The TapeInfo rows need the most:
    // "a,b," and " ,d,e,1,g,None" take 4 + 14 = 18. A new row whose other parts exceed 20 would be
    // refused for its length.
    const std::string field(qzsp::detail::MAX_MATCHED_TEXT - 20, 'x');
    // Ends in a space, so in its row the comma behind it forms a second " ,", where the matcher
    // could also end group 3. That attempt must be given up, because only four fields follow where
    // five are needed.
    const std::string spaced = times("x ", field.size() / 2);
    const struct {
        std::string text;
        std::vector<std::string> (*read)(const std::string&);
        size_t group;
        std::string expected;
    } cases[] = {
        {"a:" + field + ":1:1", readGroups<qzsp::HaChannel>, 2, field},
        {"a,b," + field + " ,d,e,1,g,None", readGroups<qzsp::TapeInfo>, 3, field},
        {"a,b,c ," + field + ",e,1,g,None", readGroups<qzsp::TapeInfo>, 4, field},
        {"a,b,c ," + spaced + ",e,1,g,None", readGroups<qzsp::TapeInfo>, 4, spaced},
        {"a,b,c ,d,e,1," + field + ",None", readGroups<qzsp::TapeInfo>, 7, field},
        {"a\rb " + field, readGroups<qzsp::DirItem>, 3, field},
        {field + ":1", readGroups<qzsp::HaActionInfo>, 1, field},
        {"v," + field + ",r", readGroups<qzsp::ScsiInquiry>, 2, field},
        {field + ",r", readGroups<qzsp::ScsiInquiry>, 2, field},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 8) + "... group " + std::to_string(c.group));
        // group counts from 1 as in the pattern, while the list leaves out the whole match, so
        // group 3 is at index 2. at() throws if there are too few groups.
        EXPECT_EQ(c.read(c.text).at(c.group - 1), c.expected);
    }
}

// The groups must point into the value's own text after every way of making
// it from another value, also once that other value is gone.
TEST(ValueTypes, CopyMoveAndAssignmentMatchTheirOwnText)
{
    using Make = qzsp::AddrPort (*)(std::unique_ptr<qzsp::AddrPort>&);
    // Each function borrows the source through the unique_ptr and leaves its ownership with the
    // test, which can then destroy the source before it looks at the result.
    const struct {
        const char* how;
        Make make;
    } ways[] = {
        {"copy", [](std::unique_ptr<qzsp::AddrPort>& src) { return qzsp::AddrPort(*src); }},
        {"move", [](std::unique_ptr<qzsp::AddrPort>& src) { return qzsp::AddrPort(std::move(*src)); }},
        {"copy assignment",
         [](std::unique_ptr<qzsp::AddrPort>& src) {
             qzsp::AddrPort target("9.9.9.9:9");
             target = *src;
             return target;
         }},
        {"move assignment",
         [](std::unique_ptr<qzsp::AddrPort>& src) {
             qzsp::AddrPort target("9.9.9.9:9");
             target = std::move(*src);
             return target;
         }},
    };
    // A short text lives inside the string object, a long one on the heap.
    for (const std::string text : {"1.2.3.4:5", "192.168.100.200:32600-and-some-more:3261"}) {
        // The two lengths catch different mistakes. Moving a 9-character text copies its
        // characters to a new address, so kept iterators would point at the old object; moving the
        // 40-character one normally hands over the buffer, while copying it allocates another.
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(way.how) + " of '" + text + "'");
            auto source = std::make_unique<qzsp::AddrPort>(text);
            // Taken before make runs, because a move leaves the source with unspecified contents.
            const std::vector<std::string> expected = groupsOf(*source);
            // The value is built inside a container so that it moves once more.
            std::vector<qzsp::AddrPort> held;
            held.push_back(way.make(source));
            // From here on, groups that still pointed into the source would refer to freed memory.
            source.reset();
            held.emplace_back("0.0.0.0:0");
            // Taken only after the second element was added, since growing the vector would
            // invalidate an earlier reference.
            const qzsp::AddrPort& value = held.front();
            EXPECT_EQ(value.text, text);
            EXPECT_EQ(groupsOf(value), expected);
            // Equal strings are not proof enough, as the groups could still be read from another
            // copy. Comparing addresses ties the start of the match and the end of the last group
            // to this value's own characters.
            EXPECT_EQ(std::to_address(value.match[0].first), value.text.data());
            EXPECT_EQ(std::to_address(value.match[2].second), value.text.data() + value.text.size());
        }
    }
    // Source and target are the same object here: an assignment that cleared its text before
    // reading the source would lose it.
    qzsp::AddrPort self("10.0.0.1:3260");
    const qzsp::AddrPort& alias = self;
    self = alias;
    EXPECT_EQ(groupsOf(self), (std::vector<std::string>{"10.0.0.1", "3260"}));
}

TEST(Split, CutsAtEveryWholeSeparatorAndKeepsEmptyPieces)
{
    // An empty text gives no pieces, while "," gives two empty ones. An empty separator never
    // cuts. Cuts are made from the left and do not overlap: in "a:::b" the first two colons are
    // the separator and the third begins the next piece.
    const struct {
        std::string text;
        std::string separator;
        std::vector<std::string> pieces;
    } cases[] = {
        {"", ",", {}},
        {"a", ",", {"a"}},
        {"a,b", ",", {"a", "b"}},
        {"a,,b", ",", {"a", "", "b"}},
        {"a,", ",", {"a", ""}},
        {",", ",", {"", ""}},
        {" a , b ", ",", {" a ", " b "}},
        {"a,b", "", {"a,b"}},
        {"a::b::c", "::", {"a", "b", "c"}},
        {"a:::b", "::", {"a", ":b"}},
        {"a:b", "::", {"a:b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.text + "' at '" + c.separator + "'");
        EXPECT_EQ(qzsp::split<std::string>(c.text, c.separator), c.pieces);
    }
}

TEST(Split, LogsAndSkipsInvalidItems)
{
    LogCapture log(mlog::ERROR);
    // There are four pieces, the last one empty because of the trailing comma, and two are
    // skipped. "%s%n" must show up unchanged in the log, which it would not if the piece were used
    // as a format string.
    const auto channels = qzsp::split<qzsp::HaChannel>("10.0.0.1:sync:3260:1,bad%s%n,10.0.0.2:heartbeat:3261:1,", ",");
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[0].text, "10.0.0.1:sync:3260:1");
    EXPECT_EQ(channels[1].text, "10.0.0.2:heartbeat:3261:1");
    ASSERT_EQ(log.lines().size(), 2u);
    // The type name is the platform's, so only the fixed start and end are compared.
    EXPECT_THAT(log.lines()[0], StartsWith("QZSP|1|Skip invalid object of "));
    EXPECT_THAT(log.lines()[0], EndsWith(". " + parsingWhat("Failed to parse 'bad%s%n' as 'HaChannel'") + "\n"));
    EXPECT_THAT(log.lines()[1], EndsWith(". " + parsingWhat("Failed to parse '' as 'HaChannel'") + "\n"));

    const auto addresses = qzsp::split<qzsp::AddrPort>("10.0.0.1:3260,10.0.0.2", ",");
    ASSERT_EQ(addresses.size(), 1u);
    EXPECT_EQ(addresses[0].match[1].str(), "10.0.0.1");
    const auto tapes = qzsp::split<qzsp::TapeInfo>("a,b,c ,d,e,0,g,None;x", ";");
    ASSERT_EQ(tapes.size(), 1u);
    EXPECT_EQ(tapes[0].match[6].str(), "0");
    EXPECT_EQ(log.lines().size(), 4u);
}

// Throws an int, which no handler for std::exception catches.
struct ThrowsOther {
    explicit ThrowsOther(const std::string&) { throw 7; }
};

TEST(Split, OnlyStandardExceptionsAreSkipped)
{
    std::vector<ThrowsOther> items;
    qzsp::detail::SkipLog skips(typeid(ThrowsOther));
    // The int must come out of the call: skipping is for standard exceptions, and anything else
    // has to reach the caller.
    EXPECT_THROW(qzsp::detail::append_or_skip(items, std::string("x"), skips), int);
}

TEST(PartnerChannels, ReadsChannelEntriesJoinedBySemicolons)
{
    LogCapture log(mlog::ERROR);
    // The middle entry "x" is skipped with one log line, and its neighbours keep their order.
    const qzsp::HaPartChannelsInfo channels = qzsp::parse<qzsp::HaPartChannelsInfo>("10.0.0.2$3260$1;x;10.0.0.3$3261$0");
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(groupsOf(channels[0]), (std::vector<std::string>{"10.0.0.2", "3260", "1"}));
    EXPECT_EQ(groupsOf(channels[1]), (std::vector<std::string>{"10.0.0.3", "3261", "0"}));
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_THAT(qzsp::parse<qzsp::HaPartChannelsInfo>(""), IsEmpty());
}

TEST(HaActions, ReadsActionsJoinedByCommasAndSkipsBadOnes)
{
    LogCapture log(mlog::ERROR);
    // Five pieces, of which "bad" and the empty one after the last comma are dropped. The name
    // "sync" stays in the list twice, in order, whereas LsfsActions keeps one entry per name.
    const qzsp::HaActionsList actions = qzsp::parse<qzsp::HaActionsList>("sync:1,bad,a:b:0,sync:0,");
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(groupsOf(actions[0]), (std::vector<std::string>{"sync", "1"}));
    EXPECT_EQ(groupsOf(actions[1]), (std::vector<std::string>{"a:b", "0"}));
    EXPECT_EQ(groupsOf(actions[2]), (std::vector<std::string>{"sync", "0"}));
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_THAT(log.lines()[0], EndsWith(". " + parsingWhat("Failed to parse 'bad' as 'HaActionInfo'") + "\n"));
    EXPECT_THAT(log.lines()[1], EndsWith(". " + parsingWhat("Failed to parse '' as 'HaActionInfo'") + "\n"));
    EXPECT_THAT(qzsp::parse<qzsp::HaActionsList>(""), IsEmpty());
}

TEST(SelectValues, CollectsTheKeyOverTheWholeChain)
{
    LogCapture log(mlog::ERROR);
    const auto names = qzsp::selectValues<std::string>(
        reply("Session=\"1\"\r\nInitiatorName=\"iqn.a\"\r\nSession=\"2\"\r\nSession=\"3\"\r\nInitiatorName=\"iqn.c\"\r\n"),
        "InitiatorName");
    EXPECT_THAT(names, ElementsAre("iqn.a", "iqn.c"));

    // The values hold a bare carriage return, which must stay part of the value: only "\r\n" ends
    // a line. "broken" lacks the separators and is skipped.
    const auto entries = qzsp::selectValues<qzsp::DirItem>(
        reply("Dir=\"disk1.img\rF 1048576\"\r\nDir=\"broken\"\r\nDir=\"sub\rD 0\"\r\n"), "Dir");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(groupsOf(entries[0]), (std::vector<std::string>{"disk1.img", "F", "1048576"}));
    EXPECT_EQ(groupsOf(entries[1]), (std::vector<std::string>{"sub", "D", "0"}));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_THAT(log.lines()[0], EndsWith(". " + parsingWhat("Failed to parse 'broken' as 'DirItem'") + "\n"));

    // Cleared so that the last check covers only the two calls below. A missing key is not an
    // error: it gives an empty list and logs nothing.
    log.clear();
    EXPECT_THAT(qzsp::selectValues<qzsp::DirItem>(reply(""), "Dir"), IsEmpty());
    EXPECT_THAT(qzsp::selectValues<std::string>(reply("Other=\"x\"\r\n"), "Dir"), IsEmpty());
    EXPECT_THAT(log.lines(), IsEmpty());
}

TEST(SelectValues, WalksAVeryLongChainWithoutRecursion)
{
    // One nested call per parameter would mean 100000 levels. The count and the last value,
    // "iqn.99999", together show that the walk reached the end.
    std::string lines;
    const size_t count = 100000;
    for (size_t i = 0; i < count; ++i)
        lines += "InitiatorName=\"iqn." + std::to_string(i) + "\"\r\n";
    const auto names = qzsp::selectValues<std::string>(reply(lines), "InitiatorName");
    ASSERT_EQ(names.size(), count);
    EXPECT_EQ(names.back(), "iqn." + std::to_string(count - 1));
}

TEST(LsfsActions, ReadsNameFlagItemsAndFailsWhole)
{
    // Only the flag 1 means true; another single digit such as 2 reads as false. For a repeated
    // name the first item wins, so "a:1,a:0" gives true. The last colon separates the flag, which
    // makes "a:b" the name in "a:b:1".
    const struct {
        std::string text;
        std::map<std::string, bool> actions;
    } good[] = {
        {"", {}},
        {"snapshot:1,resize:0", {{"snapshot", true}, {"resize", false}}},
        {"a:1,a:0", {{"a", true}}},
        {"a:2", {{"a", false}}},
        {"a:b:1", {{"a:b", true}}},
    };
    for (const auto& c : good) {
        SCOPED_TRACE("'" + c.text + "'");
        const qzsp::LsfsActions actions(c.text);
        using Map = std::map<std::string, bool>;
        // The cast to the map makes this a comparison of the stored names and flags.
        EXPECT_EQ(static_cast<const Map&>(actions), c.actions);
    }
    // Unlike the lists made by split, one bad item discards the good ones around it, and the
    // message names that item rather than the whole text. A trailing comma leaves an empty item,
    // which is refused, although a wholly empty text is accepted.
    const struct {
        std::string text;
        std::string piece;
    } bad[] = {{"a:1,", ""}, {"a:1,bad,c:1", "bad"}, {"a:10", "a:10"}, {":1", ":1"}};
    for (const auto& c : bad) {
        SCOPED_TRACE("'" + c.text + "'");
        try {
            qzsp::LsfsActions actions(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const qzsp::ParsingError& e) {
            EXPECT_EQ(e.what(), parsingWhat("Failed to parse '" + c.piece + "' as 'LsfsActions' value"));
        }
    }
}

// Conversions of the C interface overload on the list types.
int listKind(const qzsp::StrList&) { return 1; }
int listKind(const qzsp::ItfsList&) { return 2; }

TEST(ListTypes, AreDistinctTypes)
{
    // Checked at compile time: if the two were one type, the listKind overloads would not even
    // compile, and with an implicit conversion a StrList could slip into a function meant for an
    // ItfsList.
    static_assert(!std::is_same_v<qzsp::StrList, qzsp::ItfsList>);
    static_assert(!std::is_convertible_v<qzsp::StrList, qzsp::ItfsList>);
    // split returns a plain list of strings, so the wanted type is named explicitly, and that name
    // decides which overload is chosen.
    EXPECT_EQ(listKind(qzsp::StrList(qzsp::split<std::string>("a,b", ","))), 1);
    EXPECT_EQ(listKind(qzsp::ItfsList{"x"}), 2);
    EXPECT_THAT(qzsp::ItfsList(qzsp::split<std::string>("eth0;eth1", ";")), ElementsAreArray({"eth0", "eth1"}));
}

} // namespace
