// Reading a device list: the reply reader and the record list against the
// floor that the data model itself sets (lines split and a chain of maps
// filled, with no checks at all).

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "bench/imageRecords.h"
#include "protocol/qzspRecords.h"
#include "protocol/qzspResponse.h"

namespace {

using qzbench::KEYS_PER_DEVICE;

// The reply to "list" with the given number of image-file devices.
std::string deviceListReply(size_t devices)
{
    std::string reply = "200 OK\r\n";
    for (size_t i = 0; i < devices; ++i) {
        for (const auto& [name, value] : qzbench::imageDeviceKeys(i)) {
            reply += name;
            reply += "=\"";
            reply += value;
            reply += "\"\r\n";
        }
    }
    return reply + "\r\n";
}

const std::string& replyText(size_t devices)
{
    static std::map<size_t, std::string> texts;
    auto it = texts.find(devices);
    if (it == texts.end())
        it = texts.emplace(devices, deviceListReply(devices)).first;
    return it->second;
}

void reportRates(benchmark::State& state, size_t devices)
{
    const auto iterations = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(replyText(devices).size()));
    // Shown as seconds per parameter with an SI prefix (n for nanoseconds).
    state.counters["per_param"] = benchmark::Counter(iterations * static_cast<double>(devices * KEYS_PER_DEVICE),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

bool readReply(const std::string& text)
{
    const qzsp::Response reply(text);
    return reply.params.empty();
}

void BM_ReplyReader(benchmark::State& state)
{
    const auto devices = static_cast<size_t>(state.range(0));
    const std::string& text = replyText(devices);
    for (auto _ : state)
        benchmark::DoNotOptimize(readReply(text));
    reportRates(state, devices);
}

void BM_VectorizeDevices(benchmark::State& state)
{
    const auto devices = static_cast<size_t>(state.range(0));
    std::istringstream stream(replyText(devices));
    const qzsp::Response reply(stream);
    for (auto _ : state) {
        auto list = qzsp::vectorize<qzsp::Device>(reply.params);
        benchmark::DoNotOptimize(list.data());
    }
    reportRates(state, devices);
}

// The floor: the same chain of maps, filled from the same text by the least
// work that can do it.
struct FloorRecord {
    std::map<std::string, std::string> values;
    std::shared_ptr<FloorRecord> next;
    ~FloorRecord()
    {
        for (auto rest = std::move(next); rest && rest.use_count() == 1;)
            rest = std::move(rest->next);
    }
};

std::shared_ptr<FloorRecord> floorRead(std::string_view text)
{
    auto first = std::make_shared<FloorRecord>();
    FloorRecord* current = first.get();
    std::string_view firstName;
    text.remove_prefix(text.find('\n') + 1); // status line
    for (size_t end; (end = text.find('\n')) != std::string_view::npos; text.remove_prefix(end + 1)) {
        const std::string_view line = text.substr(0, end);
        const size_t pair = line.find("=\"");
        if (pair == std::string_view::npos)
            break;
        const std::string_view name = line.substr(0, pair);
        if (name == firstName) {
            current->next = std::make_shared<FloorRecord>();
            current = current->next.get();
        } else if (firstName.empty()) {
            firstName = name;
        }
        current->values.emplace(name, line.substr(pair + 2, line.size() - pair - 4));
    }
    return first;
}

void BM_FloorLoop(benchmark::State& state)
{
    const auto devices = static_cast<size_t>(state.range(0));
    const std::string& text = replyText(devices);
    for (auto _ : state) {
        auto first = floorRead(text);
        benchmark::DoNotOptimize(first.get());
    }
    reportRates(state, devices);
}

// The reader and the floor alternately on the same text, so that both see
// the same load of a shared machine; "ratio" is reader time over floor time.
void BM_ReaderToFloorRatio(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const auto devices = static_cast<size_t>(state.range(0));
    const std::string& text = replyText(devices);
    Clock::duration reader{}, floor{};
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(readReply(text));
        const auto middle = Clock::now();
        benchmark::DoNotOptimize(floorRead(text).get());
        reader += middle - start;
        floor += Clock::now() - middle;
    }
    state.counters["ratio"] = std::chrono::duration<double>(reader).count() / std::chrono::duration<double>(floor).count();
}

} // namespace

BENCHMARK(BM_ReplyReader)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorizeDevices)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloorLoop)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReaderToFloorRatio)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
