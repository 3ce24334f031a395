/*
 * Turns literal reply texts into Response objects and checks the status line, the parameters and
 * the chain of records. The tests build a reply with read(), look at the first record through
 * r.params and follow next() until it is null to reach later ones. The parameter tests also call
 * errcheck() and contains(), once on a record type with its own get(). The last test builds a very
 * long chain and releases its owner while a copy is alive.
 */
#include "protocol/qzspError.h"
#include "protocol/qzspResponse.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// The stream dies when this returns, so the checks can rest only on what the Response took out of
// it.
qzsp::Response read(const std::string& text)
{
    std::istringstream stream(text);
    return qzsp::Response(stream);
}

// The first record is a member of the Response and exists even when nothing was read, so an empty
// one has to count as zero. next() leads from the second record on, hence the start at 1.
size_t recordCount(const qzsp::Response& r)
{
    if (r.params.empty())
        return 0;
    size_t n = 1;
    for (auto p = r.params.next(); p; p = p->next())
        ++n;
    return n;
}

TEST(ResponseReader, OneRecord)
{
    const auto r = read("200 OK\r\nname=\"disk1\"\r\nsize=\"10\"\r\n\r\n");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.text, "OK");
    EXPECT_EQ(r.params.internal(), (std::map<std::string, std::string>{{"name", "disk1"}, {"size", "10"}}));
    EXPECT_EQ(r.params.next(), nullptr);
}

TEST(ResponseReader, ListRecordsStartWhereTheFirstNameRepeats)
{
    const auto r = read("200 OK\r\nid=\"1\"\r\nname=\"a\"\r\nid=\"2\"\r\nname=\"b\"\r\n\r\n");
    ASSERT_EQ(recordCount(r), 2u);
    EXPECT_EQ(r.params.get("name", ""), "a");
    const auto second = r.params.next();
    EXPECT_EQ(second->get("id", ""), "2");
    EXPECT_EQ(second->get("name", ""), "b");
    EXPECT_EQ(second->next(), nullptr);
}

TEST(ResponseReader, ParameterForms)
{
    // The x row shows that only a repeat of the first name, here id, opens a new record; a later
    // name that repeats keeps its first value. Values are trimmed line by line and joined with a
    // plain line feed, and an unclosed quote runs on to the blank line.
    const struct {
        const char* reply;
        const char* name;
        const char* value;
        size_t records;
    } cases[] = {
        {"200 OK\r\nid=\"1\"\r\nx=\"first\"\r\nx=\"second\"\r\n\r\n", "x", "first", 1},
        {"200 OK\r\nv=\"one\r\n  two  \r\nthree\"\r\n\r\n", "v", "one\ntwo\nthree", 1},
        {"200 OK\r\nv=\"open\r\nmore\r\n\r\n", "v", "open\nmore", 1},
        {"200 OK\r\nv=\"\"\r\n\r\n", "v", "", 1},
        {"200 OK\r\nv=\"  padded  \"\r\n\r\n", "v", "padded", 1},
        {"200 OK\r\nv=\"a \"inner\" b\"\r\n\r\n", "v", "a \"inner\" b", 1},
        {"200 OK\nv=\"bare newline\"\nw=\"x\"\n\n", "v", "bare newline", 1},
        {"200 OK\r\nDir=\"name\rrest\"\r\n\r\n", "Dir", "name\rrest", 1},
        {"200 OK\r\n=\"skipped\"\r\nv=\"kept\"\r\n\r\n", "v", "kept", 1},
        {"200 OK\r\nv=\"kept\"\r\nno pair here\r\nw=\"lost\"\r\n\r\n", "v", "kept", 1},
        {"200 OK\r\na_b#1=\"x\"\r\n\r\n", "a_b#1", "x", 1},
    };
    for (const auto& c : cases) {
        const auto r = read(c.reply);
        // The default "<absent>" tells a name that was not read from one whose value is empty.
        EXPECT_EQ(r.params.get(c.name, "<absent>"), c.value) << c.reply;
        EXPECT_EQ(recordCount(r), c.records) << c.reply;
    }
    EXPECT_FALSE(read("200 OK\r\nv=\"kept\"\r\nno pair here\r\nw=\"lost\"\r\n\r\n").params.contains("w"));
    // An empty name with nothing after the pair ends the record.
    EXPECT_EQ(read("200 OK\r\nv=\"kept\"\r\n=\"\r\nw=\"after\"\r\n\r\n").params.internal().size(), 1u);
}

TEST(ResponseReader, StatusLine)
{
    // Without a leading number the status is 0 and reading stops there, so the v pair after "OK
    // 200" yields no record.
    const struct {
        const char* reply;
        int status;
        const char* text;
        bool records;
    } cases[] = {
        {"  404   Not Found  \r\n\r\n", 404, "Not Found", false},
        {"-5 odd\r\n\r\n", -5, "odd", false},
        {"OK 200\r\nv=\"x\"\r\n\r\n", 0, "", false},
        {"", 0, "", false},
        {"200\r\n\r\n", 200, "", false},
    };
    for (const auto& c : cases) {
        const auto r = read(c.reply);
        EXPECT_EQ(r.status, c.status) << c.reply;
        EXPECT_EQ(r.text, c.text) << c.reply;
        EXPECT_EQ(!r.params.empty(), c.records) << c.reply;
    }
}

TEST(ResponseReader, InvalidNameRejectsTheReply)
{
    for (const char* name : {"bad name", "a:b", "a-b"}) {
        try {
            read(std::string("200 OK\r\n") + name + "=\"x\"\r\n\r\n");
            ADD_FAILURE() << name;
        } catch (const qzsp::ParsingError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Param name is invalid: ") + name + ": Bad message");
        }
    }
}

TEST(ResponseParams, ErrcheckAndContains)
{
    // An empty result does not prove success: a bare "Failed:" gives the same empty text as "OK".
    // The prefix is matched with its case.
    const struct {
        const char* value;
        const char* failure;
    } cases[] = {{"Failed: disk busy ", "disk busy"}, {"Failed:", ""}, {"failed: x", ""}, {"OK", ""}};
    for (const auto& c : cases) {
        const auto r = read(std::string("200 OK\r\nresult=\"") + c.value + "\"\r\n\r\n");
        EXPECT_EQ(r.params.errcheck("result"), c.failure) << c.value;
    }
    const auto r = read("200 OK\r\nv=\"x\"\r\n\r\n");
    EXPECT_EQ(r.params.errcheck("absent"), "");
    std::string out = "untouched";
    EXPECT_FALSE(r.params.contains("absent", &out));
    EXPECT_EQ(out, "untouched");
    EXPECT_TRUE(r.params.contains("v", &out));
    EXPECT_EQ(out, "x");
}

// A record whose get() answers for every key, as typed records may.
struct OverridingParams : qzsp::Response::Params {
    using Params::Params;
    std::string get(const std::string&, const std::string&) const override { return "Failed: from get"; }
};

TEST(ResponseParams, ErrcheckReadsThroughVirtualGet)
{
    // Params reads from the first pair on, so this text has no status line.
    std::istringstream stream("v=\"x\"\r\n\r\n");
    const OverridingParams p(stream);
    // errcheck() asks get(), which answers for any name, while contains() looks at what was really
    // stored, here only v.
    EXPECT_EQ(p.errcheck("anything"), "from get");
    EXPECT_FALSE(p.contains("anything"));
}

TEST(ResponseReader, HugeListNeitherRecursesOnReadNorOnRelease)
{
    const size_t count = 200000;
    std::string reply = "200 OK\r\n";
    // The longest record takes 20 characters, 13 for the id line with six digits and 7 for the n
    // line, so 24 each is enough to avoid regrowth.
    reply.reserve(count * 24);
    for (size_t i = 0; i < count; ++i)
        reply += "id=\"" + std::to_string(i) + "\"\r\nn=\"x\"\r\n";
    reply += "\r\n";
    auto r = std::make_unique<qzsp::Response>(read(reply));
    EXPECT_EQ(recordCount(*r), count);
    // A copy shares the chain; releasing the original must leave the copy whole.
    const qzsp::Response::Params copy = r->params;
    r.reset();
    size_t n = 1;
    for (auto p = copy.next(); p; p = p->next())
        ++n;
    EXPECT_EQ(n, count);
}

} // namespace
