// QzGetDevices end to end (request, reply read, records, objects, C
// structures, release) against the simulated storage service, beside the
// session's call("list") alone on the same reply; and the cached call within
// the refresh period, which sends nothing.

#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "api/qzapi.h"
#include "api/qzapiRegistry.h"
#include "bench/imageRecords.h"
#include "model/qzServer.h"
#include "protocol/qzspConnection.h"
#include "tests/support/simStorage.h"

namespace {

using Clock = std::chrono::steady_clock;

// One simulated server per device count, kept for the whole run.
qztest::StorageService& storage(size_t devices)
{
    static std::map<size_t, std::unique_ptr<qztest::StorageService>> services;
    auto& service = services[devices];
    if (!service) {
        service = std::make_unique<qztest::StorageService>();
        for (size_t i = 0; i < devices; ++i) {
            const auto keys = qzbench::imageDeviceKeys(i);
            service->addDevice(qztest::Record(keys.begin(), keys.end()));
        }
    }
    return *service;
}

std::string lastMessage()
{
    char* text = QzGetLastErrorMessage();
    const std::string message = text ? text : "";
    QzFreeString(text);
    return message;
}

class Handle {
public:
    explicit Handle(const qztest::StorageService& service)
    {
        if (QzConnect(service.address().c_str(), "admin", "pw", &handle) != QZ_OK)
            throw std::runtime_error("connect");
    }
    ~Handle() { QzCloseHandle(handle); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    // Every cached device is due for a re-read (or, with a long period,
    // stays fresh for the whole run).
    void setDevicePeriod(std::chrono::seconds period)
    {
        for (const auto& device : qzapi::getServer(handle)->getDevices())
            device->setUpdatePeriod(period);
    }

    // One QzGetDevices and the release of what it handed out; the count.
    uint32_t getAndRelease()
    {
        QzArray* list = nullptr;
        if (QzGetDevices(handle, &list) != QZ_OK)
            throw std::runtime_error(std::string("QzGetDevices: ") + lastMessage());
        const uint32_t count = list->count;
        QzFreeArray(list);
        return count;
    }

    QzHandle handle = nullptr;
};

double microsPer(Clock::duration total, double iterations)
{
    return std::chrono::duration<double, std::micro>(total).count() / iterations;
}

// Both sides alternate in one loop, so that they see the same machine load;
// the order flips every iteration. "ratio" is QzGetDevices over call("list").
void BM_GetDevicesOverCallList(benchmark::State& state)
{
    const auto devices = static_cast<size_t>(state.range(0));
    qztest::StorageService& service = storage(devices);
    Handle api(service);
    const auto session = qzsp::connect(service.address());
    Clock::duration apiTime{}, callTime{};
    const auto timed = [](Clock::duration& total, auto&& work) {
        const auto start = Clock::now();
        work();
        total += Clock::now() - start;
    };
    const auto apiCall = [&] { benchmark::DoNotOptimize(api.getAndRelease()); };
    const auto sessionCall = [&] { benchmark::DoNotOptimize(session->call("list").status); };
    api.getAndRelease(); // the cache is filled once before timing
    bool apiFirst = true;
    for (auto _ : state) {
        // The devices just read are stale at once, so that the next
        // QzGetDevices reads the list again as after its refresh period.
        api.setDevicePeriod(std::chrono::seconds(0));
        if (apiFirst) {
            timed(apiTime, apiCall);
            timed(callTime, sessionCall);
        } else {
            timed(callTime, sessionCall);
            timed(apiTime, apiCall);
        }
        apiFirst = !apiFirst;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["get_devices_us"] = microsPer(apiTime, n);
    state.counters["call_list_us"] = microsPer(callTime, n);
    state.counters["ratio"] = microsPer(apiTime, n) / microsPer(callTime, n);
    state.counters["get_devices_us_per_device"] = microsPer(apiTime, n) / static_cast<double>(devices);
    state.counters["call_list_us_per_device"] = microsPer(callTime, n) / static_cast<double>(devices);
}
BENCHMARK(BM_GetDevicesOverCallList)->Arg(1000)->Arg(10000)->MinTime(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The second call within the refresh period: conversion and release of the
// cached list only. The wire is checked to stay silent.
void BM_GetDevicesCached(benchmark::State& state)
{
    const auto devices = static_cast<size_t>(state.range(0));
    qztest::StorageService& service = storage(devices);
    Handle api(service);
    api.getAndRelease();
    api.setDevicePeriod(std::chrono::seconds(3600)); // within the period for the whole run
    const size_t connection = service.wire().connectionCount() - 1;
    const size_t linesBefore = service.wire().lines(connection).size();
    for (auto _ : state)
        benchmark::DoNotOptimize(api.getAndRelease());
    if (service.wire().lines(connection).size() != linesBefore)
        state.SkipWithError("the cached call sent a request");
    const auto n = static_cast<double>(state.iterations());
    state.counters["per_device"] = benchmark::Counter(
        n * static_cast<double>(devices), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GetDevicesCached)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
