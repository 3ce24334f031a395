// Matching the value types against hostile reply values: texts made of many
// copies of the separators a pattern looks for, that never match in the end.
// The time per text must grow about linearly with its length, up to the
// longest text that is matched at all.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "protocol/qzspError.h"
#include "protocol/qzspTypes.h"

namespace {

// A text of `length` characters: the head, the unit repeated, the tail. The
// head and the tail are kept whole, even where that makes the text longer.
std::string repeated(const std::string& head, const std::string& unit, const std::string& tail, std::size_t length)
{
    std::string text = head;
    while (text.size() + tail.size() < length)
        text += unit;
    text.resize(std::max(head.size(), length > tail.size() ? length - tail.size() : 0));
    return text + tail;
}

template <typename T> bool accepts(const std::string& text)
{
    try {
        T value(text);
        return true;
    } catch (const qzsp::ParsingError&) {
        return false;
    }
}

// Times one read of a text of state.range(0) characters; `expected` is
// whether the read must succeed, so that a benchmark of the wrong text fails.
void BM_Read(benchmark::State& state, const char* head, const char* unit, const char* tail,
             bool (*read)(const std::string&), bool expected)
{
    const std::string text = repeated(head, unit, tail, static_cast<std::size_t>(state.range(0)));
    if (read(text) != expected) {
        state.SkipWithError("the text is read differently than intended");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(read(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

constexpr int64_t SHORTEST = 16;
constexpr int64_t LONGEST = static_cast<int64_t>(qzsp::detail::MAX_MATCHED_TEXT);

} // namespace

#define QZ_VALUE_BENCH(name, head, unit, tail, read, expected)                                                         \
    BENCHMARK_CAPTURE(BM_Read, name, head, unit, tail, read, expected)                                                 \
        ->RangeMultiplier(4)                                                                                           \
        ->Range(SHORTEST, LONGEST)                                                                                     \
        ->Unit(benchmark::kMicrosecond)

// Refused texts.
QZ_VALUE_BENCH(IpAddress, "", "1.", "", accepts<qzsp::IpAddress>, false);
QZ_VALUE_BENCH(AddrPort, "", "1:", "x", accepts<qzsp::AddrPort>, false);
QZ_VALUE_BENCH(HaChannel, "", "1:", "x", accepts<qzsp::HaChannel>, false);
QZ_VALUE_BENCH(HaChannelInfo, "", "1$", "x", accepts<qzsp::HaChannelInfo>, false);
QZ_VALUE_BENCH(TapeInfo, "", "a ,", "", accepts<qzsp::TapeInfo>, false);
QZ_VALUE_BENCH(TapeInfoCommas, "", "a,", "", accepts<qzsp::TapeInfo>, false);
QZ_VALUE_BENCH(DirItem, "a\r", "b ", "\r", accepts<qzsp::DirItem>, false);
QZ_VALUE_BENCH(ServiceInfoBanner, "", "a v1 ", "", accepts<qzsp::ServiceInfoBanner>, false);
QZ_VALUE_BENCH(LsfsActions, "", "a:1", "x", accepts<qzsp::LsfsActions>, false);
QZ_VALUE_BENCH(NumaNodeInfo, "", "1:", "x", accepts<qzsp::NumaNodeInfo>, false);
QZ_VALUE_BENCH(HaActionInfo, "", "a:1", "x", accepts<qzsp::HaActionInfo>, false);
QZ_VALUE_BENCH(HaActionInfoColons, "", ":", "", accepts<qzsp::HaActionInfo>, false);
QZ_VALUE_BENCH(ScsiInquiry, "", "a,", "", accepts<qzsp::ScsiInquiry>, false);

// Accepted texts whose separators all sit in the first group.
QZ_VALUE_BENCH(HaChannelValid, "", "1:", "a:sync:3260:1", accepts<qzsp::HaChannel>, true);
QZ_VALUE_BENCH(TapeInfoValid, "", "a ,", "a,b,c ,d,e,1,g,None", accepts<qzsp::TapeInfo>, true);
QZ_VALUE_BENCH(ScsiInquiryValid, "", "a", ",b,c", accepts<qzsp::ScsiInquiry>, true);
