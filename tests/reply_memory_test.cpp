// What reading a reply allocates. This program replaces the global operator
// new and delete to count the bytes that the test thread asks for while a
// count is armed; every other allocation passes through uncounted.

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "bench/imageRecords.h"
#include "protocol/qzspError.h"
#include "protocol/qzspResponse.h"
#include "protocol/qzspTypes.h"
#include "tests/support/countingNew.h"

using qztest::bytesAllocatedBy;

namespace {

constexpr std::size_t KiB = 1024;

// "200 OK", the lines that line(i) gives until the text holds about that
// many bytes, and the final empty line.
std::string replyOf(std::size_t bytes, const std::function<std::string(std::size_t)>& line)
{
    std::string text = "200 OK\r\n";
    for (std::size_t i = 0; text.size() < bytes; ++i)
        text += line(i);
    return text + "\r\n";
}

std::size_t recordCount(const qzsp::Response& reply)
{
    std::size_t count = 0;
    for (const qzsp::Response::Params* record = &reply.params; record; record = record->next().get())
        ++count;
    return count;
}

struct Shape {
    const char* name;
    std::function<std::string(std::size_t)> line;
};

// Replies of the shapes that cost most for their text: a record per short
// line, a record of many names, names and values too long to be kept inside
// their strings, and values over several lines.
const Shape SHAPES[] = {
    {"one empty value per record", [](std::size_t) { return std::string("a=\"\"\r\n"); }},
    {"one record of many names", [](std::size_t i) { return std::string("n").append(std::to_string(i)).append("=\"\"\r\n"); }},
    {"long names and values",
     [](std::size_t) { return "a_name_past_the_inline_size=\"" + std::string(40, 'v') + "\"\r\n"; }},
    {"values over several lines", [](std::size_t) { return std::string("a=\"first\r\nsecond\r\nlast\"\r\n"); }},
};

// A megabyte of such text would take some 40 MB once read; with a limit of
// a quarter of its text the reader stops at the limit, whatever the shape.
TEST(ReplyMemory, ReadingStopsAtTheLimitWhateverTheShape)
{
    constexpr std::size_t LIMIT = 256 * KiB;
    constexpr std::size_t SLACK = 4 * KiB; // the record and value past the limit, the error
    for (const Shape& shape : SHAPES) {
        SCOPED_TRACE(shape.name);
        const std::string text = replyOf(1024 * KiB, shape.line);
        std::string what;
        const std::size_t bytes = bytesAllocatedBy([&] {
            try {
                const qzsp::Response reply(std::string_view(text), LIMIT);
                what = "no failure";
            } catch (const qzsp::ReplyTooLarge& e) {
                what = e.what();
            }
        });
        EXPECT_EQ(what, "Reply is too large: Bad message");
        EXPECT_LE(bytes, LIMIT + SLACK);
    }
}

// The limit counts what the records take, not much more: a reply is read
// whole with half as much again as it allocates.
TEST(ReplyMemory, AReplyWithinTheLimitIsReadWhole)
{
    for (const Shape& shape : SHAPES) {
        SCOPED_TRACE(shape.name);
        const std::string text = replyOf(64 * KiB, shape.line);
        std::size_t records = 0;
        const std::size_t needed = bytesAllocatedBy([&] {
            records = recordCount(qzsp::Response(std::string_view(text), qzsp::MAX_PARSED_REPLY_SIZE));
        });
        qzsp::Response reply(std::string_view(text), needed * 3 / 2);
        EXPECT_EQ(recordCount(reply), records);
    }
}

// A value that a reader splits into a list costs far more split than read:
// a string of separators, a tape per twenty bytes. Reading and splitting it
// stays within twice the limit, because reading already counts its items.
TEST(ReplyMemory, SplittingAListValueStaysWithinTheLimit)
{
    constexpr std::size_t LIMIT = 256 * KiB;
    struct ListShape {
        const char* name;
        const char* item;
        std::function<std::size_t(const std::string&)> split;
    };
    const ListShape shapes[] = {
        {"empty names", ";", [](const std::string& v) { return qzsp::split<std::string>(v, ";").size(); }},
        {"empty names by comma", ",", [](const std::string& v) { return qzsp::split<std::string>(v, ",").size(); }},
        {"short tapes", "a,b,c ,d,e,f,g,None;",
         [](const std::string& v) { return qzsp::split<qzsp::TapeInfo>(v, ";").size(); }},
    };
    for (const ListShape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        std::string value;
        while (value.size() < LIMIT / 2)
            value += shape.item;
        const std::string text = "200 OK\r\nv=\"" + value + "\"\r\n\r\n";
        std::size_t items = 0;
        const std::size_t bytes = bytesAllocatedBy([&] {
            try {
                const qzsp::Response reply(std::string_view(text), LIMIT);
                items = shape.split(reply.params.get("v", ""));
            } catch (const qzsp::ReplyTooLarge&) {
            }
        });
        EXPECT_LE(bytes, 2 * LIMIT) << items << " items";
    }
}

// A hundredth of the limit holds a thousand image-file devices as the
// service lists them, so the whole limit holds a hundred thousand.
TEST(ReplyMemory, TheLimitHoldsAHundredThousandImageDevices)
{
    constexpr std::size_t DEVICES = 1000;
    std::string text = "200 OK\r\n";
    for (std::size_t i = 0; i < DEVICES; ++i) {
        // Numbered as the last of a hundred thousand, so that no value is shorter.
        for (const auto& [name, value] : qzbench::imageDeviceKeys(99000 + i))
            text += name + "=\"" + value + "\"\r\n";
    }
    text += "\r\n";
    const qzsp::Response reply(std::string_view(text), qzsp::MAX_PARSED_REPLY_SIZE / 100);
    EXPECT_EQ(recordCount(reply), DEVICES);
}

} // namespace
