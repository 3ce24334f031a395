#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/qzHaDevice.h"
#include "model/qzHaPartnerReader.h"
#include "model/qzServer.h"
#include "tests/support/modelTest.h"
#include "tests/support/simStorage.h"

namespace {

using qztest::failureOf;
using qztest::Record;
using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;
using qzsp::HaSyncType;

constexpr unsigned long long GiB = 1024ull * 1048576;
// The timing checks count in this interval. Lower bounds hold on a slow machine too; the one upper
// bound, 8 * POLL for eight requests, fails if each of them waits first.
const auto POLL = std::chrono::milliseconds(750);

// The calls a progress function received.
struct Calls {
    std::vector<unsigned> numbers;
    Lines texts;
    int result = 0;

    // The returned function captures this, so the Calls object must outlive the operation it is
    // handed to. It answers with result as it stands at the moment of the call: 0 lets polling go
    // on, 1 ends it.
    qz::HaProgress recorder()
    {
        return [this](unsigned number, const std::string& text) {
            numbers.push_back(number);
            texts.push_back(text);
            return result;
        };
    }
};

class HaDeviceTest : public qztest::StorageTest {
protected:
    // An HA device "ha1" of 2 GiB on target iqn.own, with the given extra keys.
    std::shared_ptr<qz::HaDevice> haDevice(const Record& more = {})
    {
        // 2 GiB is 2147483648, which is below 2^32, so the high half is 0 and the low half carries
        // the whole size.
        Record keys = {{"DeviceName", "ha1"},
                       {"DeviceType", "HA Image"},
                       {"TargetName", "iqn.own"},
                       {"ImageSizeHigh", "0"},
                       {"ImageSizeLow", std::to_string(2 * GiB)}};
        keys.insert(keys.end(), more.begin(), more.end());
        id = svc.addDevice(keys);
        // Held in the fixture because the device does not keep its server alive: after
        // server.reset() its operations fail with "Owner died".
        server = connectAs("", "");
        return server->getDevice<qz::HaDevice>("ha1");
    }

    // What went out after the lookup's "list".
    Lines sent() const
    {
        Lines lines = svc.commands();
        // Drops each "list" wherever it stands, so a later listing would not show in sent()
        // either. Checks that must notice one compare the commands unfiltered.
        std::erase(lines, "list");
        return lines;
    }

    // Uses the id of the latest haDevice() call, so it can only be called after that.
    std::string control(const std::string& options) const { return "control " + id + " " + options; }

    std::string id;
    std::shared_ptr<qz::Server> server;
};

TEST(HaPartnerParams, DefaultNodeIsSynchronous)
{
    const qz::HaPartnerParams params;
    EXPECT_EQ(params.nodeType, qzsp::HaNodeType::Sync);
    EXPECT_TRUE(params.host.empty() && params.target.empty() && params.channels.empty());
}

TEST_F(HaDeviceTest, PartnerViewsFollowTheCountAndOutliveTheirDevice)
{
    // The bare "priority" of 9 belongs to the device. A view that read without its prefix would
    // return 9 in place of 1 or 2.
    const auto device = haDevice({{"ha_partner_nodes_count", "2"},
                                  {"ha_partner_node1_priority", "1"},
                                  {"ha_partner_node2_priority", "2"},
                                  {"priority", "9"}});
    std::vector<std::shared_ptr<qzsp::HaPartner>> views = device->getPartners();
    ASSERT_EQ(views.size(), 2u);
    // Partner indexes start at 1 and the vector at 0, hence views[k - 1]: views[1] is partner 2.
    for (short k = 1; k <= 2; ++k) {
        const auto* reader = dynamic_cast<const qz::HaPartnerReader*>(views[k - 1].get());
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->index, k);
    }
    EXPECT_EQ(views[1]->get("priority", "-"), "2");
    EXPECT_TRUE(sent().empty());

    // A refresh changes the device, not the views made before it.
    svc.setDeviceKey("ha1", "ha_partner_node2_priority", "7");
    svc.setDeviceKey("ha1", "ha_partner_nodes_count", "0");
    device->update(true);
    EXPECT_TRUE(device->getPartners().empty());
    // With the server gone as well, the view still answers "2" and not the refreshed "7", so
    // reading it needs neither the connection nor the device's current record.
    server.reset();
    EXPECT_EQ(views[1]->get("priority", "-"), "2");
}

TEST_F(HaDeviceTest, PartnerCountThatIsNoCount)
{
    struct Case {
        std::optional<std::string> count;
        std::string outcome;
    };
    // "many" makes std::stoul throw, and the expected text is just that function's name. 40000
    // converts, but lies above 32767, the largest 16-bit short, and the failure names the key
    // instead.
    const Case cases[] = {
        {std::nullopt, ""},
        {"many", "stoul"},
        {"40000", "ha_partner_nodes_count"}, // beyond the index of a view
    };
    const auto device = haDevice();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count.value_or("(none)"));
        svc.setDeviceKey("ha1", "ha_partner_nodes_count", c.count);
        device->update(true);
        // An empty outcome means that nothing was thrown, and then the inner expectation does the
        // checking. In the failing cases getPartners() throws before emptiness is judged.
        EXPECT_EQ(failureOf([&] { EXPECT_TRUE(device->getPartners().empty()); }), c.outcome);
    }
}

TEST_F(HaDeviceTest, SynchronizeSendsOneRequestAndReportsItsAnswerOnce)
{
    const auto device = haDevice();
    // An empty target leaves the SynchronizerTargetName option out altogether, and the empty
    // function means that no progress is wanted.
    device->synchronize(HaSyncType::Full, "", {});
    device->synchronize(HaSyncType::Fast, "iqn.b", {});
    Calls calls;
    calls.result = 0; // "go on" must not make it ask again
    device->synchronize(HaSyncType::Clear, "", calls.recorder());
    EXPECT_EQ(calls.numbers, (std::vector<unsigned>{1}));
    EXPECT_EQ(calls.texts, (Lines{"Synchronization started"}));
    // The type is checked before anything is sent: four calls are made, yet the list below holds
    // three lines.
    EXPECT_EQ(failureOf([&] { device->synchronize(static_cast<HaSyncType>(8), "", {}); }),
              "generic 74: Invalid enum value (8) for HaSyncType: Bad message");
    EXPECT_EQ(sent(), (Lines{control("-Synchronize:\"\" -SynchronizationType:\"1\""),
                             control("-Synchronize:\"\" -SynchronizationType:\"2\" -SynchronizerTargetName:\"iqn.b\""),
                             control("-Synchronize:\"\" -SynchronizationType:\"3\"")}));
}

TEST_F(HaDeviceTest, InitialSynchronizationWithoutProgressAsksOnceWithTheTypesPartner)
{
    // The array is indexed by the sync type's number. Types 1, 5, 6 and 7 get the device's own
    // target, so type 5 sends SynchronizerTargetName "iqn.own", while 0, 2, 3 and 4 send no such
    // option.
    const auto device = haDevice();
    // The full types fall back to the device's own target; the others go without.
    const char* const expected[] = {"", "iqn.own", "", "", "", "iqn.own", "iqn.own", "iqn.own"};
    const auto start = Clock::now();
    for (int type = 0; type <= 7; ++type)
        device->initSynchronize(static_cast<HaSyncType>(type), "", {});
    EXPECT_LT(Clock::now() - start, 8 * POLL); // no wait before a single request
    // A target from the caller wins over the fallback: type 1 alone would send "iqn.own", here it
    // must send "iqn.given".
    device->initSynchronize(HaSyncType::Full, "iqn.given", {});

    Lines lines;
    // Rebuilds the expected lines in call order, since the comparison covers order as well as
    // content.
    for (int type = 0; type <= 7; ++type) {
        const std::string partner = expected[type];
        lines.push_back(control("-InitSynchronize:\"\" -SynchronizationType:\"" + std::to_string(type) + "\"" +
                                (partner.empty() ? "" : " -SynchronizerTargetName:\"" + partner + "\"")));
    }
    lines.push_back(control("-InitSynchronize:\"\" -SynchronizationType:\"1\" -SynchronizerTargetName:\"iqn.given\""));
    EXPECT_EQ(sent(), lines);
}

TEST_F(HaDeviceTest, PollingEndsWhenProgressSaysSo)
{
    const auto device = haDevice();
    // Completion lies five polls away, so the first answer reads 20%, one step of five. The end
    // after one request must therefore come from the progress result of 1 and not from the status.
    svc.completeSyncAfter(5);
    Calls calls;
    calls.result = 1;
    const auto start = Clock::now();
    device->initSynchronize(HaSyncType::Fast, "", calls.recorder());
    EXPECT_GE(Clock::now() - start, POLL); // the request waits one interval
    EXPECT_EQ(calls.numbers, (std::vector<unsigned>{1}));
    EXPECT_EQ(calls.texts, (Lines{"InProgress 20%"}));
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(HaDeviceTest, PollingEndsWithTheCompletedStatus)
{
    const auto device = haDevice();
    // "Complete" is close to the final status but must not end the polling; "Completed: 100%"
    // must. The fourth entry would turn up in the texts if one request too many were made.
    svc.setSyncStatuses({"InProgress 10%", "Complete", "Completed: 100%", "never asked"});
    Calls calls;
    const auto start = Clock::now();
    device->initSynchronize(HaSyncType::Full, "", calls.recorder());
    // Each of the three requests waits its interval first, so the whole takes at least 2250 ms.
    EXPECT_GE(Clock::now() - start, 3 * POLL);
    EXPECT_EQ(calls.numbers, (std::vector<unsigned>{1, 2, 3}));
    EXPECT_EQ(calls.texts, (Lines{"InProgress 10%", "Complete", "Completed: 100%"}));
    const std::string poll =
        control("-InitSynchronize:\"\" -SynchronizationType:\"1\" -SynchronizerTargetName:\"iqn.own\"");
    EXPECT_EQ(sent(), (Lines{poll, poll, poll}));
}

TEST_F(HaDeviceTest, PollingEndsWithAFailedPollOrProgress)
{
    const auto device = haDevice();
    // A failed status becomes an exception before progress is told, which is why no call is
    // recorded.
    svc.setSyncStatuses({"Failed: partner unreachable"});
    Calls calls;
    EXPECT_EQ(failureOf([&] { device->initSynchronize(HaSyncType::Fast, "", calls.recorder()); }),
              "service 500: partner unreachable: Server Error (500)");
    EXPECT_TRUE(calls.numbers.empty());

    // Here the poll itself succeeds and the progress function throws. Its exception comes out
    // unchanged and stops the polling, so the two runs add up to two requests.
    svc.setSyncStatuses({"InProgress 1%"});
    EXPECT_EQ(failureOf([&] {
                  device->initSynchronize(HaSyncType::Fast, "",
                                          [](unsigned, const std::string&) -> int { throw std::runtime_error("stop"); });
              }),
              "stop");
    EXPECT_EQ(sent().size(), 2u);
}

TEST_F(HaDeviceTest, ResizeReservesBeforeGrowingAndAfterShrinking)
{
    struct Case {
        const char* name;
        unsigned long long size;
        std::vector<std::string> verbs;
    };
    const Case cases[] = {
        {"same", 2 * GiB, {}},
        {"grow", 5 * GiB, {"Reserve", "Resize"}},
        {"shrink", GiB, {"Resize", "Reserve"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qztest::StorageService node;
        const std::string haId = node.addDevice({{"DeviceName", "ha1"},
                                                 {"DeviceType", "HA"},
                                                 {"ImageSizeHigh", std::to_string((2 * GiB) >> 32)},
                                                 {"ImageSizeLow", std::to_string((2 * GiB) & 0xFFFFFFFF)}});
        const auto srv = qz::Server::create(node.address(), "", "");
        const auto device = srv->getDevice("ha1");
        device->resize(c.size);
        Lines expected = {"list", "DeviceInfo " + haId};
        for (const std::string& verb : c.verbs)
            expected.push_back("control " + haId + " -" + verb + ":\"" + std::to_string(c.size) + "\"");
        EXPECT_EQ(node.commands(), expected);
        EXPECT_EQ(device->get("ImageSizeLow", ""), std::to_string(2 * GiB)); // not refreshed
    }

    // The decision rests on the size the service holds, not on the cached
    // one: resized to 4 GiB behind the cache, the device goes back to 2 GiB.
    {
        qztest::StorageService node;
        const std::string haId = node.addDevice({{"DeviceName", "ha1"},
                                                 {"DeviceType", "HA"},
                                                 {"ImageSizeHigh", "0"},
                                                 {"ImageSizeLow", std::to_string(2 * GiB)}});
        const auto srv = qz::Server::create(node.address(), "", "");
        const auto device = srv->getDevice("ha1");
        node.setDeviceKey("ha1", "ImageSizeHigh", "1");
        node.setDeviceKey("ha1", "ImageSizeLow", "0");
        device->resize(2 * GiB);
        const std::string size = std::to_string(2 * GiB);
        EXPECT_EQ(node.commands(), (Lines{"list", "DeviceInfo " + haId, "control " + haId + " -Resize:\"" + size + "\"",
                                          "control " + haId + " -Reserve:\"" + size + "\""}));
    }

    // A refused reservation stops the growth.
    const auto device = haDevice();
    svc.intercept(qztest::refuseIf([](const std::string& line) { return line.find("-Reserve:") != std::string::npos; },
                                   200, "OK\r\nReserve=\"Failed: no space\""));
    EXPECT_EQ(failureOf([&] { device->resize(8 * GiB); }), "service 500: no space: Server Error (500)");
    EXPECT_EQ(sent(), (Lines{"DeviceInfo " + id, control("-Reserve:\"" + std::to_string(8 * GiB) + "\"")}));
}

TEST_F(HaDeviceTest, ControlCommandsAndPartnerRemoval)
{
    struct Case {
        const char* name;
        std::function<void(qz::HaDevice&)> invoke;
        std::string options;
    };
    const Case cases[] = {
        {"markSynchronized", [](qz::HaDevice& d) { d.markSynchronized(); }, "-RestoreCurrentNode:\"\""},
        {"setSyncPriority", [](qz::HaDevice& d) { d.setSyncPriority(30); }, "-SyncTrafficShare:\"30\""},
        {"maintenance on", [](qz::HaDevice& d) { d.enableMaintenanceMode(true); }, "-SwitchMaintenanceMode:\"1\""},
        {"maintenance off", [](qz::HaDevice& d) { d.enableMaintenanceMode(false); }, "-SwitchMaintenanceMode:\"0\""},
        {"removePartner", [](qz::HaDevice& d) { d.removePartner("iqn.b"); }, "-RemovePartner:\"iqn.b\""},
    };
    const auto device = haDevice({{"ha_partner_nodes_count", "1"}, {"ha_partner_node1_target_name", "iqn.b"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counting before and after shows that the operation sent exactly one command. The
        // assertion also guards back() below against an empty list.
        const size_t before = sent().size();
        c.invoke(*device);
        ASSERT_EQ(sent().size(), before + 1);
        EXPECT_EQ(sent().back(), control(c.options));
    }
    // No refresh: the removed partner is listed until the next update.
    EXPECT_EQ(device->getPartners().size(), 1u);
    device->update(true);
    EXPECT_TRUE(device->getPartners().empty());

    // From here on each control command is refused, and the same cases run again to show that the
    // service's own status and text reach the caller.
    svc.intercept(qztest::refuseIf([](const std::string& line) { return line.starts_with("control"); }, 409,
                                   "Busy"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf([&] { c.invoke(*device); }), "service 409: Busy: Client Error (409)");
    }
}

TEST_F(HaDeviceTest, OperationsNeedTheirServer)
{
    const auto device = haDevice();
    server.reset();
    // Counts the unfiltered commands, so even a "list" sent by a failing operation would be
    // noticed.
    const size_t before = svc.commands().size();
    const std::function<void()> operations[] = {
        [&] { device->synchronize(HaSyncType::Full, "", {}); },
        [&] { device->initSynchronize(HaSyncType::Full, "", {}); },
        [&] { device->resize(GiB); },
        [&] { device->markSynchronized(); },
        [&] { device->removePartner("iqn.b"); },
    };
    // 130 is the Linux value of EOWNERDEAD. The exception is raised with an empty text, which
    // leaves the two colons side by side.
    for (const auto& operation : operations)
        EXPECT_EQ(failureOf(operation), "generic 130: : Owner died");
    EXPECT_EQ(svc.commands().size(), before);
}

} // namespace
