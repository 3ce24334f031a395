/*
 * Pins down the text helpers that commands are built with and the readers that turn reply texts
 * into numbers and flags. Two forms of format fill a template, replace_group fills a numbered
 * pattern such as "#p(\\d)=(.+)", and parse converts or throws. The tables hold the edge cases
 * that callers rely on, so a changed row means a changed command or a changed error.
 */
#include "protocol/qzspError.h"
#include "protocol/qzspGeneral.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>

namespace {

using Map = std::map<std::string, std::string>;

TEST(TemplateEngine, SingleValueReplacesEveryDollar)
{
    // The value itself is not scanned again: its own "$" survives in a$b.
    EXPECT_EQ(qzsp::format("-Password:\"$\"", "a$b"), "-Password:\"a$b\"");
    EXPECT_EQ(qzsp::format("$-$", "x"), "x-x");
    EXPECT_EQ(qzsp::format("none", "x"), "none");
    EXPECT_EQ(qzsp::format("$$", ""), "");
}

TEST(TemplateEngine, NamedValues)
{
    // A name without a value becomes empty, and a lone "$" stays. With appendRest, unused values
    // follow in key order, so c and b come out as "-B -C", and empty ones add no blank. The
    // longest name wins: "$sizeMB" is not read as "$size" plus "MB". Inserted text is not expanded
    // again, so "$a$b" with a = "$b" gives "$bB".
    const struct {
        const char* tpl;
        Map values;
        bool appendRest;
        const char* result;
    } cases[] = {
        {"remove $targetId -force:$force", {{"targetId", "t1"}, {"force", "yes"}}, true, "remove t1 -force:yes"},
        {"remove $targetId -force:$force", {{"targetId", "t1"}, {"force", "yes"}, {"zz", "-Extra"}}, true,
         "remove t1 -force:yes -Extra"},
        {"remove $targetId -force:$force", {{"targetId", "t1"}, {"force", "yes"}, {"zz", ""}}, true,
         "remove t1 -force:yes"},
        {"remove $targetId -force:$force", {{"targetId", "t1"}, {"zz", "-Extra"}}, true, "remove t1 -force:"},
        {"remove $targetId -force:$force", {{"targetId", "t1"}, {"force", "yes"}, {"zz", "-Extra"}}, false,
         "remove t1 -force:yes"},
        {"cmd $a", {{"a", "1"}, {"c", "-C"}, {"b", "-B"}}, true, "cmd 1 -B -C"},
        {"attach $id ", {{"id", "7"}}, true, "attach 7"},
        {" lead $x", {{"x", "1"}}, true, " lead 1"},
        {"cost $", {}, true, "cost $"},
        {"a $ b", {}, true, "a $ b"},
        {"n $name", {{"name", "$name"}}, true, "n $name"},
        {"s \"$sizeMB\"", {{"size", "1"}, {"sizeMB", "2"}}, false, "s \"2\""},
        {"$a$b", {{"a", "$b"}, {"b", "B"}}, true, "$bB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qzsp::format(c.tpl, c.values, c.appendRest), c.result) << c.tpl;
}

TEST(Stringf, FormatsAndHandlesEmpty)
{
    EXPECT_EQ(qzsp::stringf("%s-%d", "a", 5), "a-5");
    EXPECT_EQ(qzsp::stringf("%s", ""), "");
    // Long enough to show that the result is not cut to a small fixed buffer.
    const std::string longText(10000, 'x');
    EXPECT_EQ(qzsp::stringf("%s", longText.c_str()), longText);
}

TEST(ReplaceGroup, Groups)
{
    // Groups count from 1 by their opening parenthesis, and escaped ones do not count. In
    // "((a)(b))c" group 3 is "(b)". Number 0, a number past the last group and an unclosed group
    // leave the pattern unchanged.
    const struct {
        const char* pattern;
        unsigned short n;
        const char* repl;
        const char* result;
    } cases[] = {
        {"#p(\\d)=(.+)", 2, "v", "#p(\\d)=v"},
        {"#p(\\d)=v", 1, "2", "#p2=v"},
        {"\\((a)(b)", 1, "X", "\\(X(b)"},
        {"\\\\(a)", 1, "X", "\\\\X"},
        {"((a)(b))c", 1, "X", "Xc"},
        {"((a)(b))c", 3, "X", "((a)X)c"},
        {"(a)", 0, "X", "(a)"},
        {"(a)", 2, "X", "(a)"},
        {"(a", 1, "X", "(a"},
        {"", 1, "X", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qzsp::replace_group(c.pattern, c.n, c.repl), c.result) << c.pattern << " " << c.n;
    // The higher group goes first: a replaced group loses its parentheses, so filling group 1
    // first would turn group 2 into group 1.
    EXPECT_EQ(qzsp::replace_group(qzsp::replace_group("#p(\\d)=(.+)", 2, "val"), 1, "3"), "#p3=val");
}

TEST(ScalarReaders, Bool)
{
    for (const char* t : {"TRUE", "true", "Yes", "yEs", "1"})
        EXPECT_TRUE(qzsp::parse<bool>(t)) << t;
    // The whole text has to match, so blanks and extra characters make it false instead of raising
    // an error.
    for (const char* t : {"", "0", "01", "on", " 1", "1 ", "truee", "no"})
        EXPECT_FALSE(qzsp::parse<bool>(t)) << t;
}

TEST(ScalarReaders, Short)
{
    EXPECT_EQ(qzsp::parse<short>("12abc"), 12);
    EXPECT_EQ(qzsp::parse<short>(" -32768"), -32768);
    EXPECT_EQ(qzsp::parse<short>("32767"), 32767);
    try {
        // 40000 fits an int but not a short, which gives range_error; a number too big for the
        // first conversion gives out_of_range, an unrelated exception type.
        qzsp::parse<short>("40000");
        ADD_FAILURE();
    } catch (const std::range_error& e) {
        EXPECT_STREQ(e.what(), "Not a short: 40000");
    }
    EXPECT_THROW(qzsp::parse<short>("abc"), std::invalid_argument);
    EXPECT_THROW(qzsp::parse<short>("99999999999"), std::out_of_range);
}

TEST(ScalarReaders, UnsignedShort)
{
    EXPECT_EQ(qzsp::parse<unsigned short>("65535"), 65535);
    try {
        qzsp::parse<unsigned short>("65536");
        ADD_FAILURE();
    } catch (const std::range_error& e) {
        EXPECT_STREQ(e.what(), "Not an unsigned short: 65536");
    }
    try {
        // The minus sign is accepted and wraps to the largest unsigned long, so the message shows
        // that number and not the caller's "-1".
        qzsp::parse<unsigned short>("-1");
        ADD_FAILURE();
    } catch (const std::range_error& e) {
        EXPECT_EQ(std::string(e.what()), "Not an unsigned short: " + std::to_string(ULONG_MAX));
    }
    EXPECT_THROW(qzsp::parse<unsigned short>(""), std::invalid_argument);
    EXPECT_THROW(qzsp::parse<unsigned short>("99999999999999999999999"), std::out_of_range);
}

} // namespace
