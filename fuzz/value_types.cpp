// Fuzz entry point: any bytes as a reply value read as each value type and
// each list of them. A reader may reject the text with a parsing error, but
// must never crash, hang or leak, and a value it accepts must survive a copy.
#include <cstddef>
#include <cstdint>
#include <string>

#include "log/mlog.h"
#include "protocol/qzspError.h"
#include "protocol/qzspTypes.h"

namespace {

volatile size_t g_sink;

template <typename Value>
void readValue(const std::string& text)
{
    try {
        const Value value(text);
        const Value copy = value; // matches the copy's own text again
        size_t chars = 0;
        for (size_t group = 0; group < copy.match.size(); ++group)
            chars += copy.match[group].length();
        if (copy.match.size() != value.match.size())
            __builtin_trap();
        g_sink = chars;
    } catch (const qzsp::ParsingError&) {
    }
}

template <typename Item>
void readList(const std::string& text, const char* separator)
{
    size_t items = 0;
    for (const Item& item : qzsp::split<Item>(text, separator))
        items += sizeof item;
    g_sink = items;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The list readers log every item they leave out; that is not under test.
    static const bool quiet = (mlog::SetLogger(mlog::DISABLED, nullptr), true);
    (void)quiet;
    const std::string text(reinterpret_cast<const char*>(data), size);

    readValue<qzsp::IpAddress>(text);
    readValue<qzsp::AddrPort>(text);
    readValue<qzsp::HaChannel>(text);
    readValue<qzsp::HaChannelInfo>(text);
    readValue<qzsp::TapeInfo>(text);
    readValue<qzsp::DirItem>(text);
    readValue<qzsp::ServiceInfoBanner>(text);
    readValue<qzsp::NumaNodeInfo>(text);
    readValue<qzsp::HaActionInfo>(text);
    readValue<qzsp::ScsiInquiry>(text);

    readList<std::string>(text, ",");
    readList<qzsp::AddrPort>(text, ",");
    readList<qzsp::HaChannel>(text, ",");
    readList<qzsp::HaChannelInfo>(text, ";");
    readList<qzsp::TapeInfo>(text, ";");
    readList<qzsp::HaActionInfo>(text, ",");

    try {
        g_sink = qzsp::parse<qzsp::HaPartChannelsInfo>(text).size();
    } catch (const qzsp::ParsingError&) {
    }
    try {
        g_sink = qzsp::parse<qzsp::HaActionsList>(text).size();
    } catch (const qzsp::ParsingError&) {
    }
    try {
        g_sink = qzsp::LsfsActions(text).size();
    } catch (const qzsp::ParsingError&) {
    }
    try {
        g_sink = qzsp::parse<qzsp::IpAddress>(text).text.size();
    } catch (const qzsp::ParsingError&) {
    }
    return 0;
}
