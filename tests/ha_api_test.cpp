// The HA device functions of the C interface, called as an application
// calls them, against one simulated storage service per node.

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "api/qzapi.h"
#include "tests/support/apiTest.h"
#include "tests/support/haRecords.h"
#include "tests/support/modelTest.h"
#include "tests/support/simCluster.h"
#include "tests/support/simService.h"
#include "tests/support/simStorage.h"

namespace {

using Lines = std::vector<std::string>;
using qztest::lastMessage;
using qztest::Record;

// A hook that answers the line that picks() chooses with the reply.
qztest::StorageService::Intercept answerIf(std::function<bool(const std::string&)> picks, qztest::Reply reply)
{
    // The reply is copied for each matching line, so one hook can answer repeatedly. An empty
    // optional leaves the line to the service itself.
    return [picks = std::move(picks), reply = std::move(reply)](const std::string& line) {
        return picks(line) ? std::optional<qztest::Reply>(reply) : std::nullopt;
    };
}

bool startsWith(const std::string& line, const std::string& prefix)
{
    // Searching backwards from position 0 can match only at the very start, so the rest of the
    // line is not scanned.
    return line.rfind(prefix, 0) == 0;
}

template <class T> T* untouched()
{
    // A marker address that is only compared, never followed. Out parameters are preset with it
    // because a null preset could not tell "left alone" from "set to null".
    return reinterpret_cast<T*>(0x5A5A);
}

// disk1 is an image with a header, ha1 an HA device without partners.
class HaApiTest : public qztest::ApiTest {
protected:
    void SetUp() override
    {
        qztest::ApiTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function; without this check
        // the records would be added to a half-built fixture.
        if (HasFatalFailure())
            return;
        imageId = svc.addImage("disk1", 64ull << 20,
                               {{"DeviceHeaderPath", "D:\\pool\\disk1.qzdsk"}, {"SerialId", "S1"}});
        // The record has no storage and no target identifier; tests that need them set these keys
        // themselves.
        Record ha = {{"DeviceName", "ha1"}, {"DeviceType", "HA Image"}, {"TargetName", "iqn.own"}};
        haId = svc.addDevice(ha);
    }

    // An HA device "ha2" whose record reports partners with these target
    // names and priorities.
    std::string addHaWithPartners(const std::vector<std::pair<std::string, std::string>>& partners)
    {
        return svc.addDevice(qztest::haDeviceRecord("ha2", partners));
    }

    // A second service that the fixture does not connect to, so its connection count shows what
    // the library opened by itself.
    qztest::StorageService partnerNode;
    std::string imageId, haId;
};

// Each row spoils one argument and keeps the others usable, so the refusal can come only from that
// one. All three out parameters start as markers and must still hold them at the end.
TEST_F(HaApiTest, ArgumentChecksComeFirstAndSendNothing)
{
    QzDevice* device = untouched<QzDevice>();
    QzHaPartner* partner = untouched<QzHaPartner>();
    QzArray* list = untouched<QzArray>();
    const std::string host = partnerNode.address();
    // One more than the four partners that a creation takes. They are given a real host so that a
    // creation which went ahead would show up as a connection.
    QzHaPartnerParams five[5] = {};
    for (QzHaPartnerParams& p : five)
        p.host = host.c_str();
    QzHaPartnerParams params = {};
    params.host = host.c_str();

    struct Case {
        const char* name;
        std::function<QZErrCode()> call;
    };
    // The limit on the count holds even when the partner array is null: null with 5 is refused
    // here, while null with 3 is accepted as no partners at all in the creation tests.
    const Case cases[] = {
        {"create: null handle",
         [&] { return QzCreateHaDevice(nullptr, "disk1", "", "", 1, 0, "", nullptr, 0, 0, "", nullptr, &device); }},
        {"create: null storage",
         [&] { return QzCreateHaDevice(handle, nullptr, "", "", 1, 0, "", nullptr, 0, 0, "", nullptr, &device); }},
        {"create: null out",
         [&] { return QzCreateHaDevice(handle, "disk1", "", "", 1, 0, "", nullptr, 0, 0, "", nullptr, nullptr); }},
        {"create: five partners",
         [&] { return QzCreateHaDevice(handle, "disk1", "", "", 1, 0, "", five, 5, 0, "", nullptr, &device); }},
        {"create: five null partners",
         [&] { return QzCreateHaDevice(handle, "disk1", "", "", 1, 0, "", nullptr, 5, 0, "", nullptr, &device); }},
        {"add: null handle", [&] { return QzAddHaPartner(nullptr, "ha1", "", &partner, params); }},
        {"add: null device", [&] { return QzAddHaPartner(handle, nullptr, "", &partner, params); }},
        {"add: null out", [&] { return QzAddHaPartner(handle, "ha1", "", nullptr, params); }},
        {"remove: null handle", [&] { return QzRemoveHaPartner(nullptr, "ha1", "iqn.p"); }},
        {"remove: null device", [&] { return QzRemoveHaPartner(handle, nullptr, "iqn.p"); }},
        {"remove: null partner", [&] { return QzRemoveHaPartner(handle, "ha1", nullptr); }},
        {"partners: null handle", [&] { return QzGetHaPartners(nullptr, "ha1", &list); }},
        {"partners: null device", [&] { return QzGetHaPartners(handle, nullptr, &list); }},
        {"partners: null out", [&] { return QzGetHaPartners(handle, "ha1", nullptr); }},
        {"sync: null handle", [&] { return QzSyncHaDevice(nullptr, "ha1", 1, "", nullptr); }},
        {"sync: null device", [&] { return QzSyncHaDevice(handle, nullptr, 1, "", nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), QZ_ERR_INVAL);
        // The code is kept for a later query as well as returned; both ways of asking must agree.
        EXPECT_EQ(QzGetLastErrorCode(), QZ_ERR_INVAL);
        EXPECT_EQ(lastMessage(), "Invalid argument");
    }
    EXPECT_EQ(device, untouched<QzDevice>());
    EXPECT_EQ(partner, untouched<QzHaPartner>());
    EXPECT_EQ(list, untouched<QzArray>());
    // No device list was requested either, so the checks run before the handle's device cache is
    // filled.
    EXPECT_EQ(svc.commands(0), Lines{});
    EXPECT_EQ(partnerNode.wire().connectionCount(), 0u);
}

// A handle that was closed differs from a null one: it passes the argument check and fails in the
// lookup, with QZ_FAILED and the standard library's own text in place of QZ_ERR_INVAL.
TEST_F(HaApiTest, HandleThatIsNotOpenIsNotFound)
{
    ASSERT_EQ(QzCloseHandle(handle), QZ_OK);
    const QzHandle closed = handle;
    // The closed value lives on only in the local copy; the fixture's member no longer names a
    // handle that is gone.
    handle = nullptr;
    QzDevice* device = untouched<QzDevice>();
    QzHaPartner* partner = untouched<QzHaPartner>();
    QzArray* list = untouched<QzArray>();
    const QzHaPartnerParams params = {};
    const std::function<QZErrCode()> calls[] = {
        [&] { return QzCreateHaDevice(closed, "disk1", "", "", 1, 0, "", nullptr, 0, 0, "", nullptr, &device); },
        [&] { return QzAddHaPartner(closed, "ha1", "", &partner, params); },
        [&] { return QzRemoveHaPartner(closed, "ha1", "iqn.p"); },
        [&] { return QzGetHaPartners(closed, "ha1", &list); },
        [&] { return QzSyncHaDevice(closed, "ha1", 1, "", nullptr); },
    };
    for (const auto& call : calls) {
        EXPECT_EQ(call(), QZ_FAILED);
        EXPECT_EQ(lastMessage(), "map::at");
    }
    EXPECT_EQ(device, untouched<QzDevice>());
    EXPECT_EQ(partner, untouched<QzHaPartner>());
    EXPECT_EQ(list, untouched<QzArray>());
}

// Partner order means the numbers in the record, not the priorities: iqn.b with 7 stays ahead of
// iqn.c with 3.
TEST_F(HaApiTest, PartnersComeFromTheCachedRecordInPartnerOrder)
{
    const std::string id = addHaWithPartners({{"iqn.b", "7"}, {"iqn.c", "3"}});
    // A device can be named by its name or by its identifier, and both must give the same list.
    for (const std::string& name : {std::string("ha2"), id}) {
        SCOPED_TRACE(name);
        QzArray* list = nullptr;
        ASSERT_EQ(QzGetHaPartners(handle, name.c_str(), &list), QZ_OK) << lastMessage();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->itemKind, uint32_t(QZ_ARRAY_HA_PARTNERS));
        ASSERT_EQ(list->count, 2u);
        // The element type behind items follows from itemKind, which is why the kind and the count
        // are checked before this cast.
        const auto* partners = static_cast<const QzHaPartner*>(list->items);
        EXPECT_STREQ(partners[0].targetName, "iqn.b");
        EXPECT_EQ(partners[0].priority, 7u);
        EXPECT_STREQ(partners[1].targetName, "iqn.c");
        EXPECT_EQ(partners[1].priority, 3u);
        EXPECT_EQ(partners[1].type, 1); // Sync
        // Guards the access to the first channel on the next lines.
        ASSERT_EQ(partners[1].syncChannels.count, 1u);
        EXPECT_EQ(partners[1].syncChannels.items[0].address.octet4, 3);
        EXPECT_EQ(partners[1].syncChannels.items[0].port, 3260);
        QzFreeArray(list);
    }
    // Read from the cache: nothing but the device list went out.
    for (const std::string& line : svc.commands(0))
        EXPECT_EQ(line, "list");
}

// One entry that cannot be converted fails the whole call: the valid iqn.b is not handed out as a
// partial list.
TEST_F(HaApiTest, PartnersOfOtherDevicesAndFailures)
{
    addHaWithPartners({{"iqn.b", "7"}, {"iqn.c", ""}}); // partner 2 cannot be converted
    struct Case {
        const char* name;
        const char* device;
        QZErrCode code;
        std::string message;
    };
    // Listing accepts a device of any kind and gives an image an empty list, unlike adding,
    // removing and synchronising, which refuse it.
    const Case cases[] = {
        {"image device: no partners", "disk1", QZ_OK, ""},
        {"HA device without partner keys", "ha1", QZ_OK, ""},
        {"no such device", "disk9", QZErrCode(19), "disk9: No such device"},
        {"a partner without priority", "ha2", QZ_FAILED, "stoul"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QzArray* list = untouched<QzArray>();
        EXPECT_EQ(QzGetHaPartners(handle, c.device, &list), c.code);
        EXPECT_EQ(lastMessage(), c.message);
        // After a failure the marker is still in list, so this row must end before QzFreeArray
        // would be given it.
        if (c.code != QZ_OK) {
            EXPECT_EQ(list, untouched<QzArray>());
            continue;
        }
        // An empty result is still an allocated array with count 0 and null items, and it has to
        // be freed like a filled one.
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->count, 0u);
        EXPECT_EQ(list->items, nullptr);
        QzFreeArray(list);
    }
}

TEST_F(HaApiTest, RemovePartnerSendsOneRemovalAndReportsRefusals)
{
    const std::string id = addHaWithPartners({{"iqn.b", "1"}, {"iqn.c", "2"}, {"iqn.d", "3"}});
    // The command always carries the device's identifier, even when the caller passed its name.
    const auto removal = [&id](const std::string& partner) {
        return "control " + id + " -RemovePartner:\"" + partner + "\"";
    };
    struct Case {
        const char* name;
        std::string device;
        const char* partner;
        qztest::StorageService::Intercept hook;
        QZErrCode code;
        std::string message;
        Lines sent;
    };
    // The rows run in order on the same service. iqn.b and iqn.d are really removed; iqn.x was
    // never there, and both attempts on iqn.c are answered by a hook before the service acts. That
    // leaves exactly one partner of three.
    const Case cases[] = {
        {"removed", "ha2", "iqn.b", nullptr, QZ_OK, "", {removal("iqn.b")}},
        {"by identifier", id, "iqn.d", nullptr, QZ_OK, "", {removal("iqn.d")}},
        {"failure text", "ha2", "iqn.x", nullptr, QZErrCode(5), "partner not found: Server Error (500)",
         {removal("iqn.x")}},
        {"failure without text", "ha2", "iqn.c",
         answerIf([](const std::string& line) { return line.find("-RemovePartner:") != std::string::npos; },
                  qztest::replyText(200, "OK", {{"RemovePartner", "Failed:"}})),
         QZErrCode(5), "Failed: Server Error (500)", {removal("iqn.c")}},
        {"refused", "ha2", "iqn.c", qztest::refuse(removal("iqn.c"), 404, "No such partner"), QZErrCode(4),
         "No such partner: Client Error (404)", {removal("iqn.c")}},
        {"no such device", "disk9", "iqn.c", nullptr, QZErrCode(19), "disk9: No such device", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The history grows over all rows, so each row compares only what was added after this
        // point.
        const size_t before = svc.orderedCommands().size();
        // Set in every round: a row without a hook thereby clears the one left by the row before.
        svc.intercept(c.hook);
        EXPECT_EQ(QzRemoveHaPartner(handle, c.device.c_str(), c.partner), c.code);
        EXPECT_EQ(lastMessage(), c.message);
        const Lines all = svc.orderedCommands();
        EXPECT_EQ(Lines(all.begin() + long(before), all.end()), c.sent);
    }
    // The service dropped the two removed partners.
    EXPECT_EQ(qztest::valueOf(*svc.device("ha2"), "ha_partner_nodes_count"), "1");
}

// What the progress callbacks of a test saw.
struct Progress {
    std::vector<std::pair<unsigned int, std::string>> calls;
    // Handed back to the library at every call. In the initial synchronisation a non-zero value
    // ends the polling.
    int result = 0;
};
// The callback type has no argument for caller data, so the test passes its record through this
// pointer. It must be set on the calling thread before recordProgress is used, as the callback
// follows it unchecked.
thread_local Progress* t_progress = nullptr;

int recordProgress(unsigned int value, const char* text)
{
    // The text is copied, so the record does not depend on how long the library keeps it.
    t_progress->calls.emplace_back(value, text);
    return t_progress->result;
}

// A synchronisation on request is started and not followed: one command goes out, and a callback
// hears of it once, with no polling afterwards.
TEST_F(HaApiTest, SyncSendsOneRequestAndReportsItOnce)
{
    const std::string sync = "control " + haId + " -Synchronize:\"\" -SynchronizationType:";
    struct Case {
        const char* name;
        uint32_t type;
        const char* partner;
        QzProgressCallback callback;
        Lines sent;
        std::vector<std::pair<unsigned int, std::string>> reported;
    };
    // A null partner and an empty one both leave out the SynchronizerTargetName option. Type 7
    // still goes through, whereas the failure test finds 8 refused.
    const Case cases[] = {
        {"towards a partner", 1, "iqn.p", nullptr, {sync + "\"1\" -SynchronizerTargetName:\"iqn.p\""}, {}},
        // No default partner, unlike the initial synchronisation.
        {"null partner", 1, nullptr, nullptr, {sync + "\"1\""}, {}},
        {"empty partner", 7, "", nullptr, {sync + "\"7\""}, {}},
        {"with a callback", 2, "", &recordProgress, {sync + "\"2\""}, {{1u, "Synchronization started"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Progress progress;
        // Even a callback that asks to stop leaves the result at QZ_OK, since the request has
        // already been sent.
        progress.result = 1;
        // Points to a local of this round, so it is set anew each time and cleared after the loop.
        t_progress = &progress;
        const size_t before = svc.orderedCommands().size();
        EXPECT_EQ(QzSyncHaDevice(handle, "ha1", c.type, c.partner, c.callback), QZ_OK) << lastMessage();
        const Lines all = svc.orderedCommands();
        EXPECT_EQ(Lines(all.begin() + long(before), all.end()), c.sent);
        EXPECT_EQ(progress.calls, c.reported);
    }
    t_progress = nullptr;
}

// A type outside the table is refused without a command; the other two rows send exactly one and
// report what came back.
TEST_F(HaApiTest, SyncFailuresSendNothingOrReportTheService)
{
    const std::string sync = "control " + haId + " -Synchronize:\"\" -SynchronizationType:\"1\"";
    struct Case {
        const char* name;
        const char* device;
        uint32_t type;
        qztest::StorageService::Intercept hook;
        QZErrCode code;
        std::string message;
        Lines sent;
    };
    // The service can refuse in two ways: with an error status, or with status 200 and a "Failed:"
    // text in the body. The second is reported as a server error 500 with the text after the
    // colon, here "no partner".
    const Case cases[] = {
        {"type out of range", "ha1", 8, nullptr, QZErrCode(104), "Invalid enum value (8) for HaSyncType: Bad message",
         {}},
        {"failure text", "ha1", 1,
         answerIf([sync](const std::string& line) { return line == sync; },
                  qztest::replyText(200, "OK", {{"Synchronize", "Failed: no partner"}})),
         QZErrCode(5), "no partner: Server Error (500)", {sync}},
        {"refused", "ha1", 1, qztest::refuse(sync, 503, "Busy"), QZErrCode(5), "Busy: Server Error (503)", {sync}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        svc.intercept(c.hook);
        const size_t before = svc.orderedCommands().size();
        EXPECT_EQ(QzSyncHaDevice(handle, c.device, c.type, "", nullptr), c.code);
        EXPECT_EQ(lastMessage(), c.message);
        const Lines all = svc.orderedCommands();
        EXPECT_EQ(Lines(all.begin() + long(before), all.end()), c.sent);
    }
}

// Every function that needs an HA device refuses another kind by its name,
// before anything is sent to this node or to a partner.
TEST_F(HaApiTest, OtherKindsAreNoHaDevice)
{
    // The host is real, so an addition that checked the partner before the device's kind would
    // leave a connection on partnerNode.
    const std::string host = partnerNode.address();
    QzHaPartnerParams params = {};
    params.host = host.c_str();
    QzHaPartner* partner = untouched<QzHaPartner>();
    const std::function<QZErrCode(const char*)> calls[] = {
        [&](const char* device) { return QzAddHaPartner(handle, device, "", &partner, params); },
        [&](const char* device) { return QzRemoveHaPartner(handle, device, "iqn.p"); },
        [&](const char* device) { return QzSyncHaDevice(handle, device, 1, "", nullptr); },
    };
    // The message has to quote the device as the caller wrote it, by name or by identifier.
    for (const std::string& device : {std::string("disk1"), imageId}) {
        for (const auto& call : calls) {
            EXPECT_EQ(call(device.c_str()), QZErrCode(19));
            const std::string message = lastMessage();
            // The type named between the brackets is left open; only the text before it and the
            // text after it are checked.
            EXPECT_TRUE(startsWith(message, "Wrong device type <")) << message;
            const std::string tail = "> for '" + device + "': No such device";
            EXPECT_TRUE(message.size() > tail.size() && message.ends_with(tail)) << message;
        }
    }
    EXPECT_EQ(partner, untouched<QzHaPartner>());
    EXPECT_EQ(svc.orderedCommands(), Lines{});
    EXPECT_EQ(partnerNode.wire().connectionCount(), 0u);
}

// Creation on this node: disk1 is attached to the target iqn.t.
class HaCreateTest : public HaApiTest {
protected:
    // Target and image refer to each other: the target lists disk1, and disk1 gets the target's
    // identifier once the service has assigned it.
    void SetUp() override
    {
        HaApiTest::SetUp();
        targetId = svc.addTarget({{"TargetName", "iqn.t"}, {"TargetAlias", "t"}, {"TargetDevices", "disk1"}});
        svc.setDeviceKey("disk1", "TargetId", targetId);
    }

    // The options of the header written for an HA device of that name.
    std::map<std::string, std::string> headerOf(const std::string& haName)
    {
        // The HA header is expected in the folder of disk1's own header, named after the HA
        // device.
        const auto header = svc.haHeader("D:\\pool\\" + haName + ".qzdsk");
        // With no header the map is empty, and the at() calls in the tests then throw and fail the
        // test.
        return header ? *header : std::map<std::string, std::string>();
    }

    std::string targetId;
};

const QzHaDevice& asHa(const QzDevice* device)
{
    // Valid only for a device that really is an HA device, such as one returned by
    // QzCreateHaDevice.
    return *reinterpret_cast<const QzHaDevice*>(device);
}

// A null array with a count and a real array with count 0 both mean "no partners". Such a device
// is still created with a placeholder partner in its header, which is then removed with a command.
TEST_F(HaCreateTest, SingleNodeDeviceWithoutPartners)
{
    QzHaPartnerParams unused[3] = {};
    struct Case {
        const char* name;
        const char* haName;
        const QzHaPartnerParams* partners;
        uint32_t count;
    };
    const Case cases[] = {
        {"null partners with a count", "hs1", nullptr, 3},
        {"partners with count 0", "hs2", unused, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QzDevice* device = nullptr;
        // Null is accepted for the channels and for the synchronisation partner too.
        ASSERT_EQ(QzCreateHaDevice(handle, "disk1", c.haName, "iqn.t", 1, 0, nullptr, c.partners, c.count, 0,
                                   nullptr, nullptr, &device),
                  QZ_OK)
            << lastMessage();
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->deviceType, 4);
        EXPECT_STREQ(device->deviceName, c.haName);
        EXPECT_STREQ(device->targetName, "iqn.t");
        // The placeholder partner was written and removed again.
        EXPECT_EQ(asHa(device).haPartnerNodesCount, 0u);
        const std::map<std::string, std::string> header = headerOf(c.haName);
        // p0 describes this node and carries only its node type; target names start at p1.
        EXPECT_EQ(header.at("nodeType"), "#p0=1");
        // The header still names the placeholder after the removal, although the device reports no
        // partner.
        EXPECT_EQ(header.at("PartnerTargetName"), "#p1=dummypartnertarget");
        const Lines sent = svc.orderedCommands();
        const std::string removal = "control " + std::string(device->deviceId) + " -RemovePartner:\"dummypartnertarget\"";
        // The line is looked up anywhere in the history, because its place among the other
        // creation commands does not matter here.
        EXPECT_NE(std::find(sent.begin(), sent.end(), removal), sent.end());
        QzFreeDevice(device);
    }
    EXPECT_EQ(partnerNode.wire().connectionCount(), 0u);
}

TEST_F(HaCreateTest, PartnerDescriptionsAreTakenAsGiven)
{
    // Four partners (the most), none with a host: listed in the header with
    // what they say, a zero-filled one as node type 0, and never contacted.
    QzHaPartnerParams partners[4] = {};
    // Array index i becomes header entry i + 1, so this partner has to appear as #p2.
    partners[1].target = "iqn.p2";
    partners[1].nodeType = 4;
    partners[1].channels = "10.0.0.3:sync:3260:1";
    QzDevice* device = nullptr;
    ASSERT_EQ(QzCreateHaDevice(handle, "disk1", "h4", "iqn.t", 1, 0, "", partners, 4, 0, "", nullptr, &device),
              QZ_OK)
        << lastMessage();
    const std::map<std::string, std::string> header = headerOf("h4");
    // Empty descriptions keep their places: three entries without a target stand around #p2 and
    // are not dropped or moved together.
    EXPECT_EQ(header.at("nodeType"), "#p0=1;#p1=0;#p2=4;#p3=0;#p4=0");
    EXPECT_EQ(header.at("PartnerTargetName"), "#p1=;#p2=iqn.p2;#p3=;#p4=");
    EXPECT_EQ(header.at("PartnerIP"), "#p1=;#p2=10.0.0.3:sync:3260:1;#p3=;#p4=");
    // Unlike the placeholder of a device without partners, these entries stay.
    EXPECT_EQ(asHa(device).haPartnerNodesCount, 4u);
    QzFreeDevice(device);
    EXPECT_EQ(partnerNode.wire().connectionCount(), 0u);
}

// The partner's image and target already exist and are named in the call, so its HA device must be
// built on them instead of on a new image and a new target.
TEST_F(HaCreateTest, PartnerWithAHostIsProvisionedThroughItsOwnService)
{
    partnerNode.addImage("pdisk", 64ull << 20, {{"DeviceHeaderPath", "E:\\p\\pdisk.qzdsk"}, {"SerialId", "S2"}});
    const std::string partnerTarget =
        partnerNode.addTarget({{"TargetName", "iqn.pt"}, {"TargetAlias", "pt"}, {"TargetDevices", "pdisk"}});
    partnerNode.setDeviceKey("pdisk", "TargetId", partnerTarget);
    const std::string host = partnerNode.address();
    // Filled by position, so the order must follow the struct: host, login, password, HA device
    // name and storage come first; the target is seventh, the node type eighth and the channels
    // ninth.
    QzHaPartnerParams partner = {host.c_str(), "admin", "pw", "pha", "pdisk", nullptr, "iqn.pt", 2, nullptr};

    QzDevice* device = nullptr;
    ASSERT_EQ(QzCreateHaDevice(handle, "disk1", "ha-a", "iqn.t", 1, 0, "", &partner, 1, 0, "", nullptr, &device),
              QZ_OK)
        << lastMessage();
    EXPECT_EQ(asHa(device).haPartnerNodesCount, 1u);
    QzFreeDevice(device);

    // Two logins on the partner with its own credentials; its HA device is
    // the named one, on its storage and target, listing this node.
    ASSERT_EQ(partnerNode.wire().connectionCount(), 2u);
    for (size_t connection = 0; connection < 2; ++connection)
        EXPECT_EQ(partnerNode.wire().lines(connection).at(1), qztest::loginLine("admin", "pw"));
    const std::optional<Record> remote = partnerNode.device("pha");
    ASSERT_TRUE(remote);
    EXPECT_EQ(qztest::valueOf(*remote, "TargetName"), "iqn.pt");
    EXPECT_EQ(qztest::valueOf(*remote, "storage"), "pdisk");
    // Seen from the partner, this node is partner 1, under the target that the creation was given.
    EXPECT_EQ(qztest::valueOf(*remote, "ha_partner_node1_target_name"), "iqn.t");
    const std::map<std::string, std::string> header = headerOf("ha-a");
    EXPECT_EQ(header.at("PartnerTargetName"), "#p1=iqn.pt");
    EXPECT_EQ(header.at("nodeType"), "#p0=1;#p1=2");
}

// The initial synchronisation is polled by repeating its request. The callback gets the number of
// the poll and the state text, and decides with its result whether the polling goes on.
TEST_F(HaCreateTest, InitialSynchronisationReportsEveryPoll)
{
    using namespace std::chrono;
    using Calls = std::vector<std::pair<unsigned int, std::string>>;
    struct Case {
        const char* name;
        const char* haName;
        uint32_t syncType;
        const char* syncPartner;
        QzProgressCallback callback;
        int result; // what the callback returns
        std::string partnerOption;
        // How often the same request line must occur in the history.
        size_t requests;
        Calls calls;
    };
    // With no partner named, the initial synchronisation falls back to this node's own target.
    const std::string toOwnTarget = " -SynchronizerTargetName:\"iqn.t\"";
    // With completion set at the third poll, one of three reads as 33% and two of three as 66%. A
    // callback returning 1 ends this after the first request, a null callback means one request
    // without polling, and type 0 sends nothing even though a partner is named.
    const Case cases[] = {
        {"callback stops at once", "hp1", 1, "", &recordProgress, 1, toOwnTarget, 1, {{1u, "InProgress 33%"}}},
        {"completed on the third poll", "hp2", 2, "iqn.x", &recordProgress, 0, " -SynchronizerTargetName:\"iqn.x\"",
         3, {{1u, "InProgress 33%"}, {2u, "InProgress 66%"}, {3u, "Completed"}}},
        {"no callback: one request", "hp3", 1, nullptr, nullptr, 0, toOwnTarget, 1, {}},
        {"type 0: none", "hp4", 0, "iqn.x", &recordProgress, 0, "", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each row, as the rows share one service.
        svc.completeSyncAfter(3);
        Progress progress;
        progress.result = c.result;
        t_progress = &progress;
        QzDevice* device = nullptr;
        const auto start = steady_clock::now();
        ASSERT_EQ(QzCreateHaDevice(handle, "disk1", c.haName, "iqn.t", 1, 0, "", nullptr, 0, c.syncType,
                                   c.syncPartner, c.callback, &device),
                  QZ_OK)
            << lastMessage();
        const auto elapsed = steady_clock::now() - start;
        // Cleared before any further assertion can leave the loop, since it points to a local of
        // this round.
        t_progress = nullptr;
        ASSERT_NE(device, nullptr);
        // Built only now, because the identifier in it is assigned during the creation.
        const std::string request = "control " + std::string(device->deviceId) +
                                    " -InitSynchronize:\"\" -SynchronizationType:\"" + std::to_string(c.syncType) +
                                    "\"" + c.partnerOption;
        const Lines sent = svc.orderedCommands();
        // Counts equal lines instead of comparing positions, as the other commands of the creation
        // stand in the same history.
        EXPECT_EQ(size_t(std::count(sent.begin(), sent.end(), request)), c.requests);
        EXPECT_EQ(progress.calls, c.calls);
        // Every poll waits 750 ms before its request.
        EXPECT_GE(elapsed, milliseconds(750) * c.calls.size());
        QzFreeDevice(device);
    }
}

// A progress callback may call the library on its own thread, on the same
// handle, while the creation holds the server.
TEST_F(HaCreateTest, ProgressCallbackMayCallTheLibrary)
{
    // Statics, because a lambda that is converted to a plain function pointer cannot capture
    // anything. The call inside it gets through since it runs on the thread that holds the server;
    // another thread would have to wait.
    static thread_local QzHandle t_handle;
    static thread_local std::vector<QZErrCode> t_codes;
    t_handle = handle;
    // Statics outlive a single run of the test, so codes of an earlier repetition are dropped
    // first.
    t_codes.clear();
    const QzProgressCallback listPartners = [](unsigned int, const char*) {
        // The device under creation can already be found by its name while it is being
        // synchronised.
        QzArray* list = nullptr;
        t_codes.push_back(QzGetHaPartners(t_handle, "hc", &list));
        QzFreeArray(list);
        // Zero lets the polling go on, so the second poll takes place and there are two codes to
        // compare.
        return 0;
    };
    svc.completeSyncAfter(2);
    QzDevice* device = nullptr;
    ASSERT_EQ(QzCreateHaDevice(handle, "disk1", "hc", "iqn.t", 1, 0, "", nullptr, 0, 1, "", listPartners, &device),
              QZ_OK)
        << lastMessage();
    EXPECT_EQ(t_codes, (std::vector<QZErrCode>{QZ_OK, QZ_OK}));
    QzFreeDevice(device);
}

// Five rows are refused before an HA device exists. In the last one the device is made and only
// its conversion for the caller fails, so it stays on the service while the caller still gets
// nothing.
TEST_F(HaCreateTest, FailuresHandOutNothing)
{
    svc.setListeningPorts("10.0.0.2:3260");
    const auto badRecordOf = [](const std::string& haName) {
        // The refreshed record of the new device holds a number that is none.
        return [haName](const std::string& line) -> std::optional<qztest::Reply> {
            // Only the refresh is answered here; every other line of the creation takes its normal
            // course.
            if (!startsWith(line, "DeviceInfo "))
                return std::nullopt;
            // "DeviceInfo " is 11 characters long, so the rest of the line is the identifier,
            // which the service assigned and the test cannot know beforehand.
            return qztest::replyText(200, "OK",
                                     {{"DeviceName", haName},
                                      {"DeviceId", line.substr(11)},
                                      {"DeviceType", "HA Image"},
                                      {"DeviceBusType", "Virtual"},
                                      {"ha_synch_percent", "many"}});
        };
    };
    struct Case {
        const char* name;
        const char* storage;
        const char* haName;
        const char* channels;
        uint32_t nodeType, failover;
        qztest::StorageService::Intercept hook;
        QZErrCode code;
        std::string message;
        bool created; // the HA device stays on the service
    };
    // Numbers outside a table, such as node type 3, are reported with the value and the name of
    // the table. The blank in "hf6 -file:x" would end the name early and let the rest read as an
    // option of its own.
    const Case cases[] = {
        {"channel not listened on", "disk1", "hf1", "10.0.0.1:sync:3260:1", 1, 0, nullptr, QZErrCode(101),
         "10.0.0.1:3260: Cannot assign requested address", false},
        {"no such storage", "disk9", "hf2", "", 1, 0, nullptr, QZErrCode(19), "disk9: No such device", false},
        {"name that would add an option", "disk1", "hf6 -file:x", "", 1, 0, nullptr, QZ_ERR_INVAL,
         "Argument 'haName' must not hold a blank or a tab: Invalid argument", false},
        {"node type outside the table", "disk1", "hf3", "", 3, 0, nullptr, QZErrCode(104),
         "Invalid enum value (3) for HaNodeType: Bad message", false},
        {"failover outside the table", "disk1", "hf4", "", 1, 2, nullptr, QZErrCode(104),
         "Invalid enum value (2) for HaFailoverType: Bad message", false},
        {"new device cannot be converted", "disk1", "hf5", "10.0.0.2:sync:3260:1", 1, 1, badRecordOf("hf5"),
         QZ_FAILED, "stoul", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        svc.intercept(c.hook);
        QzDevice* device = untouched<QzDevice>();
        EXPECT_EQ(QzCreateHaDevice(handle, c.storage, c.haName, "iqn.t", c.nodeType, c.failover, c.channels, nullptr,
                                   0, 0, "", nullptr, &device),
                  c.code);
        EXPECT_EQ(lastMessage(), c.message);
        // The marker must survive in the last row too, where a device was actually made.
        EXPECT_EQ(device, untouched<QzDevice>());
        // Asks the service itself and not the library, so the answer does not depend on a cached
        // list.
        EXPECT_EQ(svc.device(c.haName).has_value(), c.created);
    }
}

// The C interface must send the same two lines as the C++ model: the addition and the refresh.
TEST_F(HaApiTest, AddPartnerWithoutHostIsOnlyAddedHere)
{
    QzHaPartnerParams params = {}; // node type 0, as zero-filled
    params.target = "iqn.new";
    params.channels = "10.0.0.9:sync:3260:1,10.0.0.9:heartbeat:3261:1";
    QzHaPartner* partner = nullptr;
    ASSERT_EQ(QzAddHaPartner(handle, "ha1", "10.0.0.1:sync:3260:1", &partner, params), QZ_OK) << lastMessage();
    ASSERT_NE(partner, nullptr);
    EXPECT_STREQ(partner->targetName, "iqn.new");
    // The first partner of a device gets priority 1.
    EXPECT_EQ(partner->priority, 1u);
    EXPECT_EQ(partner->type, 0);
    // The channels were passed as one text and come back sorted by type into two lists; each count
    // is checked before its first item is read.
    ASSERT_EQ(partner->syncChannels.count, 1u);
    EXPECT_EQ(partner->syncChannels.items[0].address.octet4, 9);
    ASSERT_EQ(partner->heartbeatChannels.count, 1u);
    EXPECT_EQ(partner->heartbeatChannels.items[0].port, 3261);
    // A single partner has its own release function, separate from the one for arrays.
    QzFreeHaPartner(partner);

    EXPECT_EQ(svc.orderedCommands(),
              (Lines{"control " + haId +
                         " -AddPartner:\"\" -PartnerTargetName:\"#p1=iqn.new\" -Priority:\"#p1=1\""
                         " -nodeType:\"#p1=0\" -PartnerIP:\"#p1=10.0.0.9:sync:3260:1,10.0.0.9:heartbeat:3261:1\""
                         " -AuthChapType:\"#p1=none\" -AuthChapLogin:\"#p1=0b\" -AuthChapPassword:\"#p1=0b\""
                         " -AuthMChapName:\"#p1=0b\" -AuthMChapSecret:\"#p1=0b\" -Replicator:\"#p1=0\"",
                     "DeviceInfo " + haId}));
    EXPECT_EQ(partnerNode.wire().connectionCount(), 0u);
}

TEST_F(HaApiTest, AddPartnerWithAHostProvisionsItFirst)
{
    // ha1 is backed by disk1 and attached to iqn.own.
    const std::string ownTarget = svc.addTarget({{"TargetName", "iqn.own"}, {"TargetDevices", "ha1"}});
    svc.setDeviceKey("ha1", "TargetId", ownTarget);
    svc.setDeviceKey("ha1", "storage", "disk1");
    partnerNode.addImage("pdisk", 64ull << 20, {{"DeviceHeaderPath", "E:\\p\\pdisk.qzdsk"}, {"SerialId", "S2"}});
    const std::string partnerTarget =
        partnerNode.addTarget({{"TargetName", "iqn.pt"}, {"TargetAlias", "pt"}, {"TargetDevices", "pdisk"}});
    partnerNode.setDeviceKey("pdisk", "TargetId", partnerTarget);
    const std::string host = partnerNode.address();
    // The partner's device name, storage and target all exist or are given, so nothing has to be
    // derived from this node's names.
    const QzHaPartnerParams params = {host.c_str(), "admin", "pw", "pha", "pdisk", nullptr, "iqn.pt", 1, ""};

    QzHaPartner* partner = nullptr;
    ASSERT_EQ(QzAddHaPartner(handle, "ha1", "10.0.0.1:sync:3260:1", &partner, params), QZ_OK) << lastMessage();
    EXPECT_STREQ(partner->targetName, "iqn.pt");
    QzFreeHaPartner(partner);

    // The login must use the credentials from the params, not those of the handle's own
    // connection.
    EXPECT_EQ(partnerNode.wire().lines(0).at(1), qztest::loginLine("admin", "pw"));
    const std::optional<Record> remote = partnerNode.device("pha");
    ASSERT_TRUE(remote);
    EXPECT_EQ(qztest::valueOf(*remote, "ha_partner_node1_target_name"), "iqn.own");
    // The local channels passed to the call end up in the partner's record in dollar form, with
    // the type moved into the key's name.
    EXPECT_EQ(qztest::valueOf(*remote, "ha_partner_node1_sync_channels"), "10.0.0.1$3260$1");
}

// Node 0 of a cluster as the HA tests below find it: the image disk1 on the
// target iqn.t (alias t), which also exposes the HA device ha1 backed by
// disk1. The partners (nodes 1 and up) hold nothing but their pool.
void prepareOwnNode(qztest::StorageService& node)
{
    // Lists ha1 before that device exists; the identifier is needed first, for the records of both
    // devices.
    const std::string target =
        node.addTarget({{"TargetName", "iqn.t"}, {"TargetAlias", "t"}, {"TargetDevices", "disk1,ha1"}});
    node.addImage("disk1", 64ull << 20,
                  {{"DeviceHeaderPath", "My Computer\\D\\pool\\disk1.qzdsk"}, {"SerialId", "S1"},
                   {"TargetId", target}});
    node.addDevice({{"DeviceName", "ha1"},
                    {"DeviceType", "HA Image"},
                    {"storage", "disk1"},
                    {"TargetId", target},
                    {"TargetName", "iqn.t"},
                    {"ha_node_type", "1"},
                    {"ha_partner_nodes_count", "0"}});
}

// Whether a line only reads a node: the handshake, the lists, a setting, the
// pool's detection. Every other line counts as a change, the existence check
// that opens an image's creation too: it goes out only on the way to making
// one.
bool onlyReads(const std::string& line)
{
    // Compared as whole lines: a list command with another argument would count as a change, so a
    // new kind of read has to be added here before tests may pass with it.
    static const Lines READS = {"list", "list -what:targets", "list -what:ports",
                                "control FileBrowser -DetectPathForDefaultStoragePool:\"\""};
    return std::find(READS.begin(), READS.end(), line) != READS.end() || startsWith(line, "get ");
}

// The lines after the handshake, on every connection, that changed the node.
Lines changesOn(qztest::StorageService& node)
{
    Lines changes;
    // Covers every connection, since the library opens its own to the partners besides the one
    // behind the handle.
    for (size_t connection = 0; connection < node.wire().connectionCount(); ++connection)
        for (const std::string& line : node.commands(connection))
            if (!onlyReads(line))
                changes.push_back(line);
    return changes;
}

// Each case on a fresh three-node cluster with node 0 prepared: its call
// gives its code and message, and no line that changes a node reached any.
template <class Case, size_t N> void expectRefusedWithNothingChanged(const Case (&cases)[N])
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new cluster per row, so a change left by one row cannot be taken for one of another.
        qztest::SimCluster nodes(3);
        prepareOwnNode(nodes.node(0));
        // Comes after the standard setup, which it may alter, and before the connection, so the
        // library sees only the altered state. A null arrange is an empty function and must not be
        // called.
        if (c.arrange)
            c.arrange(nodes);
        QzHandle handle = nullptr;
        ASSERT_EQ(QzConnect(nodes.node(0).address().c_str(), "admin", "pw", &handle), QZ_OK);
        EXPECT_EQ(c.call(handle, nodes), c.code);
        // Read before the handle is closed, so it is still the message of the call under test.
        EXPECT_EQ(lastMessage(), c.message);
        EXPECT_EQ(QzCloseHandle(handle), QZ_OK);
        for (size_t node = 0; node < nodes.size(); ++node)
            EXPECT_EQ(changesOn(nodes.node(node)), Lines{}) << "node " << node;
    }
}

// With addition set, the addition of the first partner to ha1 on node 0;
// else an HA creation there on disk1 with every partner, exposed through
// ownTarget.
QZErrCode createOrAdd(QzHandle handle, const std::vector<QzHaPartnerParams>& partners, bool addition,
                      const char* ownTarget, uint32_t failover, uint32_t syncType)
{
    // Lies on the first interface of node 0, so this channel gives no reason for a refusal in any
    // row.
    const char* const ownChannels = "10.0.0.1:sync:3260:1";
    // An addition uses only the first partner and has no place for ownTarget, failover or
    // syncType; at() throws if the list is empty.
    if (addition) {
        QzHaPartner* partner = nullptr;
        const QZErrCode code = QzAddHaPartner(handle, "ha1", ownChannels, &partner, partners.at(0));
        QzFreeHaPartner(partner);
        return code;
    }
    // Starts as null, so after a refused creation the release below is given null and no stray
    // pointer.
    QzDevice* device = nullptr;
    // The new device is named "hx", which is the name a test must use to look it up on node 0.
    const QZErrCode code = QzCreateHaDevice(handle, "disk1", "hx", ownTarget, 1, failover, ownChannels,
                                            partners.data(), uint32_t(partners.size()), syncType, nullptr, nullptr,
                                            &device);
    QzFreeDevice(device);
    return code;
}

// An HA creation on node 0 of the cluster with one partner per target text
// (node i + 1 for text i), or with addition set, the addition of the
// partner of text 0 to ha1.
struct HaCall {
    // Only a pointer is kept, so the text behind it must outlive the call; literals and locals of
    // the test do.
    const char* ownTarget;
    Lines partnerTargets;
    bool addition;

    QZErrCode operator()(QzHandle handle, qztest::SimCluster& nodes) const
    {
        // These two lists are completed before any record is built. The records hold pointers into
        // the strings, and a later push_back could move short strings and leave those pointers
        // dangling.
        Lines hosts, channels;
        for (size_t i = 0; i < partnerTargets.size(); ++i) {
            hosts.push_back(nodes.node(i + 1).address());
            channels.push_back("10.0.0." + std::to_string(i + 2) + ":sync:3260:1");
        }
        std::vector<QzHaPartnerParams> partners;
        for (size_t i = 0; i < partnerTargets.size(); ++i)
            partners.push_back({hosts[i].c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                partnerTargets[i].c_str(), 1, channels[i].c_str()});
        return createOrAdd(handle, partners, addition, ownTarget, 0, 0);
    }
};

// A target text that cannot become a target on its node, a partner's or
// this node's, is refused before any node is changed: neither the partner's
// image, nor an earlier partner's image and target, nor this node's new
// target are made first.
TEST(HaRefusals, PartnerTargetsAreRefusedBeforeAnyNodeIsChanged)
{
    const std::string iqnPrefix = "iqn.2026-12.org.qzlib:";
    // One message covers blanks and tabs, so the rows differ only in the field that is named.
    const auto blank = [](const std::string& field) {
        return "Argument '" + field + "' must not hold a blank or a tab: Invalid argument";
    };
    // An empty partner target is named after this node's alias. A blank in that alias is therefore
    // reported under the partner's field, although the caller left the field empty.
    const auto ownAlias = [](const std::string& alias) {
        return [alias](qztest::SimCluster& nodes) { nodes.node(0).setTargetKey("iqn.t", "TargetAlias", alias); };
    };
    struct Case {
        const char* name;
        std::function<void(qztest::SimCluster&)> arrange;
        HaCall call;
        QZErrCode code;
        std::string message;
    };
    // With two partners the bad text stands once first and once second, so a valid partner must
    // stay unchanged wherever it is. The same goes for the new target "beta" on this node. A text
    // in the form of an identifier is only looked up and never used as an alias for a new target.
    const Case cases[] = {
        {"alias with a blank", nullptr, {"", {"my disk"}, false}, QZ_ERR_INVAL, blank("partners[0].target")},
        {"qualified name with a tab", nullptr, {"", {iqnPrefix + "my\tdisk"}, false}, QZ_ERR_INVAL,
         blank("partners[0].target")},
        {"alias named after this node's alias with a blank", ownAlias("my disk"), {"", {""}, false}, QZ_ERR_INVAL,
         blank("partners[0].target")},
        {"second of two partners", nullptr, {"", {"", "my disk"}, false}, QZ_ERR_INVAL, blank("partners[1].target")},
        {"first of two partners", nullptr, {"", {"my disk", "b"}, false}, QZ_ERR_INVAL, blank("partners[0].target")},
        {"new target here, partner refused", nullptr, {"beta", {"my disk"}, false}, QZ_ERR_INVAL,
         blank("partners[0].target")},
        {"new target here with a blank", nullptr, {"my beta", {""}, false}, QZ_ERR_INVAL, blank("target")},
        {"addition: alias with a blank", nullptr, {"", {"my disk"}, true}, QZ_ERR_INVAL, blank("partner.target")},
        {"addition: qualified name with a blank", nullptr, {"", {iqnPrefix + "my disk"}, true}, QZ_ERR_INVAL,
         blank("partner.target")},
        {"addition: alias named after this device's alias with a blank", ownAlias("my disk"), {"", {""}, true},
         QZ_ERR_INVAL, blank("partner.target")},
        {"addition: identifier that names no target", nullptr, {"", {"0x00000000DEADBEEF"}, true}, QZErrCode(2),
         "Target not found '0x00000000DEADBEEF': No such file or directory"},
    };
    expectRefusedWithNothingChanged(cases);
}

// A text that names an existing target on its node is that target, an
// alias with a blank too: nothing is refused and no target is made.
TEST(HaRefusals, ExistingTargetNamedByAnAliasWithABlankIsUsed)
{
    // All three texts hold a blank and would be refused as names for new targets; only because
    // they match existing aliases may the calls succeed.
    const HaCall calls[] = {{"my own", {"my disk"}, false}, {"", {"my disk"}, true}};
    for (const HaCall& call : calls) {
        SCOPED_TRACE(call.addition ? "addition" : "creation");
        qztest::SimCluster nodes(2);
        prepareOwnNode(nodes.node(0));
        // Gives node 0 the alias that the creation passes as its own target; the addition does not
        // use it.
        nodes.node(0).setTargetKey("iqn.t", "TargetAlias", "my own");
        nodes.node(1).addTarget({{"TargetName", "iqn.p"}, {"TargetAlias", "my disk"}});
        QzHandle handle = nullptr;
        ASSERT_EQ(QzConnect(nodes.node(0).address().c_str(), "admin", "pw", &handle), QZ_OK);
        EXPECT_EQ(call(handle, nodes), QZ_OK) << lastMessage();
        EXPECT_EQ(QzCloseHandle(handle), QZ_OK);

        // The partner's HA device is named after its image with "-ha" added. If it is absent, the
        // empty record makes the comparison below fail instead of reading an empty optional.
        const Record partnerDevice = nodes.node(1).device("disk1-ha").value_or(Record{});
        EXPECT_EQ(qztest::valueOf(partnerDevice, "TargetName"), "iqn.p");
        for (const std::string& line : changesOn(nodes.node(1)))
            EXPECT_FALSE(startsWith(line, "addtarget")) << line;
        // An addition changes the existing ha1, a creation makes hx; either must list the partner
        // under the existing target's name.
        const Record ownDevice = nodes.node(0).device(call.addition ? "ha1" : "hx").value_or(Record{});
        EXPECT_EQ(qztest::valueOf(ownDevice, "ha_partner_node1_target_name"), "iqn.p");
    }
}

// A target name of 224 characters or more is refused under the caller's
// field and text, before any node is changed: with several partners the
// caller can tell which text it was.
TEST(HaRefusals, TooLongTargetNameNamesItsFieldAndText)
{
    const std::string iqnPrefix = "iqn.2026-12.org.qzlib:";
    // Short enough by itself, but the built name adds the 22 characters of the prefix, the node's
    // address and a dash: 22 + 1 + 200 is already 223, so any address takes it over the limit.
    const std::string alias(200, 'a');
    // Exactly 224 characters, the shortest name that is refused: the 22 of the prefix and 202
    // more.
    const std::string qualified = iqnPrefix + std::string(224 - iqnPrefix.size(), 'x');
    struct Case {
        const char* field;
        HaCall call;
        size_t node; // whose address an alias's name is built from
        std::string text;
        bool builtFromAlias;
    };
    // An alias gets the address of the node where its target would be made, so the same alias has
    // its length counted from node 0, 1 or 2 depending on the field. A qualified name is counted
    // as it stands.
    const Case cases[] = {
        {"target", {alias.c_str(), {}, false}, 0, alias, true},
        {"partners[0].target", {"", {alias}, false}, 1, alias, true},
        {"partners[1].target", {"", {"", alias}, false}, 2, alias, true},
        {"partners[0].target", {"", {qualified}, false}, 1, qualified, false},
        {"partner.target", {"", {alias}, true}, 1, alias, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 30) + " as " + c.field);
        qztest::SimCluster nodes(3);
        prepareOwnNode(nodes.node(0));
        // Computed at run time, because the simulated nodes' addresses need not have the same
        // length from run to run.
        const size_t length =
            c.builtFromAlias ? (iqnPrefix + nodes.node(c.node).address() + "-" + c.text).size() : c.text.size();
        QzHandle handle = nullptr;
        ASSERT_EQ(QzConnect(nodes.node(0).address().c_str(), "admin", "pw", &handle), QZ_OK);
        EXPECT_EQ(c.call(handle, nodes), QZErrCode(38));
        EXPECT_EQ(lastMessage(), "Argument '" + std::string(c.field) + "' makes a target name of " +
                                     std::to_string(length) + " characters, 223 at most: '" + c.text +
                                     "': File name too long");
        EXPECT_EQ(QzCloseHandle(handle), QZ_OK);
        for (size_t node = 0; node < nodes.size(); ++node)
            EXPECT_EQ(changesOn(nodes.node(node)), Lines{}) << "node " << node;
    }
}

// An HA creation on node 0 with one partner on each of the nodes named (node
// 0 is this node itself), each with a channel on its own first interface; or,
// with addition set, the addition of the first of them to ha1. spoil changes
// the partners' records before the call.
struct PartnerCall {
    // An index may occur twice or be 0; that is how a row names one node as two partners, or this
    // node as its own.
    std::vector<size_t> nodes;
    std::function<void(std::vector<QzHaPartnerParams>&)> spoil;
    uint32_t failover;
    uint32_t syncType;
    bool addition;

    QZErrCode operator()(QzHandle handle, qztest::SimCluster& cluster) const
    {
        // Filled completely before the records take pointers into them, for the same reason as in
        // HaCall.
        Lines hosts, channels;
        for (const size_t node : nodes) {
            hosts.push_back(cluster.node(node).address());
            channels.push_back("10.0.0." + std::to_string(node + 1) + ":sync:3260:1");
        }
        std::vector<QzHaPartnerParams> partners;
        for (size_t i = 0; i < nodes.size(); ++i)
            partners.push_back({hosts[i].c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1,
                                channels[i].c_str()});
        // Runs after the valid records are built, so a row needs to change only the one field it
        // is about. The texts it stores must outlive the call, as the records keep pointers.
        if (spoil)
            spoil(partners);
        return createOrAdd(handle, partners, addition, "", failover, syncType);
    }
};

// Whatever reading can refuse is refused before any node is changed: a
// partner's channels, the same node named twice or this node named as a
// partner, a partner's storage or pool, the numbers given, the failover
// value that a partner addition hands on.
TEST(HaRefusals, WhatReadingCanRefuseIsRefusedBeforeAnyNodeIsChanged)
{
    const auto channelsOf = [](size_t partner, const char* channels) {
        return [partner, channels](std::vector<QzHaPartnerParams>& partners) {
            partners.at(partner).channels = channels;
        };
    };
    // Both have to be emptied: with the setting alone gone, the pool could still be found by the
    // service's detection.
    const auto noPool = [](size_t node) {
        return [node](qztest::SimCluster& nodes) {
            nodes.node(node).setSetting("DefaultStoragePoolPath", "");
            nodes.node(node).setDetectedPoolPath("");
        };
    };
    const std::string notAvailable = ": Cannot assign requested address";
    struct Case {
        const char* name;
        std::function<void(qztest::SimCluster&)> arrange;
        PartnerCall call;
        QZErrCode code;
        std::string message;
    };
    // Where the second partner is at fault, the first is valid and must still be left alone, so
    // all partners have to be read before one is changed. The synchronisation type is refused up
    // front too, though synchronising comes last. An addition takes no failover argument; its
    // value comes from ha1's record, which is why that row spoils the record.
    const Case cases[] = {
        {"partner's channel on this node's address", nullptr,
         {{1}, channelsOf(0, "10.0.0.1:sync:3260:1"), 0, 0, false}, QZErrCode(101), "10.0.0.1:3260" + notAvailable},
        {"second partner's channel on the first one's address", nullptr,
         {{1, 2}, channelsOf(1, "10.0.0.2:sync:3260:1"), 0, 0, false}, QZErrCode(101), "10.0.0.2:3260" + notAvailable},
        {"second partner's channel of no type", nullptr, {{1, 2}, channelsOf(1, "10.0.0.3:data:3260:1"), 0, 0, false},
         QZErrCode(104), "Failed to parse 'data' as HaChannelType: Bad message"},
        {"the same node twice", nullptr, {{1, 1}, nullptr, 0, 0, false}, QZ_ERR_INVAL,
         "Argument 'partners[1].host' names the node of 'partners[0].host': Invalid argument"},
        {"this node as its own partner", nullptr, {{0}, nullptr, 0, 0, false}, QZ_ERR_INVAL,
         "Argument 'partners[0].host' names this node: Invalid argument"},
        {"partner storage that the partner does not hold", nullptr,
         {{1}, [](auto& partners) { partners[0].storageName = "missing"; }, 0, 0, false}, QZErrCode(19),
         "missing: No such device"},
        {"second partner without a storage pool", noPool(2), {{1, 2}, nullptr, 0, 0, false}, QZErrCode(2),
         "Storage pool not defined: No such file or directory"},
        {"failover outside the table", nullptr, {{1}, nullptr, 2, 0, false}, QZErrCode(104),
         "Invalid enum value (2) for HaFailoverType: Bad message"},
        {"partner node type outside the table", nullptr,
         {{1, 2}, [](auto& partners) { partners[1].nodeType = 3; }, 0, 0, false}, QZErrCode(104),
         "Invalid enum value (3) for HaNodeType: Bad message"},
        {"synchronisation type outside the table", nullptr, {{1}, nullptr, 0, 9, false}, QZErrCode(104),
         "Invalid enum value (9) for HaSyncType: Bad message"},
        {"addition: failover that is none",
         [](qztest::SimCluster& nodes) { nodes.node(0).setDeviceKey("ha1", "ha_failover_config_type", "2"); },
         {{1}, nullptr, 0, 0, true}, QZErrCode(104), "Failed to parse '2' as HaFailoverType: Bad message"},
        {"addition: partner's channel on this node's address", nullptr,
         {{1}, channelsOf(0, "10.0.0.1:sync:3260:1"), 0, 0, true}, QZErrCode(101), "10.0.0.1:3260" + notAvailable},
        {"addition: this node as the new partner", nullptr, {{0}, nullptr, 0, 0, true}, QZ_ERR_INVAL,
         "Argument 'partner.host' names this node: Invalid argument"},
        {"addition: node type outside the table", nullptr,
         {{1}, [](auto& partners) { partners[0].nodeType = 3; }, 0, 0, true}, QZErrCode(104),
         "Invalid enum value (3) for HaNodeType: Bad message"},
    };
    expectRefusedWithNothingChanged(cases);
}

} // namespace
