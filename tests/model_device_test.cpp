/*
 * Checks how device and target objects behave against a simulated storage service: what they
 * return, which command lines they send and how their failures read. The tests fill the service
 * with records, connect, call the model and then compare the service's command log with the exact
 * lines expected. Device and target lists are read on first need and then answered from a cache,
 * so a "list" line in the log marks a first lookup, a forced update or a lookup after a change.
 * That makes the order of calls inside a test part of what it checks.
 */
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "model/qzDevice.h"
#include "model/qzHaDevice.h"
#include "model/qzServer.h"
#include "model/qzTarget.h"
#include "tests/support/modelTest.h"
#include "tests/support/simStorage.h"

namespace {

using qztest::failureOf;
using qztest::namesOf;
using qztest::Record;
using qztest::Reply;
using Lines = std::vector<std::string>;

// The model takes sizes in bytes, while the service is told of growth in whole MiB.
constexpr unsigned long long MiB = 1048576;
constexpr unsigned long long GiB = 1024 * MiB;

// Holds the server for the length of a test, because devices and targets do not keep it alive
// themselves: once the last owner lets go, their operations fail.
class DeviceTest : public qztest::StorageTest {
protected:
    // Keeps the session in the fixture as well as returning it. Connecting reads neither list, so
    // a test can expect its own first lookup at the head of the log.
    std::shared_ptr<qz::Server> connect() { return server = connectAs("", ""); }

    std::shared_ptr<qz::Server> server;
};

// The factory picks the class from the DeviceType text, and a long and a short spelling of one
// type must give the same class. "RAM" and "RAM disk", for example, both give a RamDevice that
// shows itself as "RAM disk".
TEST_F(DeviceTest, FactoryBuildsTheKindOfEveryTypeText)
{
    struct Case {
        const char* type;
        std::type_index kind;
        std::string written; // the type's display name, as a refused resize shows it ("" for kinds that resize)
    };
    // The SPTI types have no class of their own, so the plain qz::Device is expected for them,
    // including the one whose type is unknown.
    const Case cases[] = {
        {"Image file", typeid(qz::ImgDevice), ""},
        {"ImageFile", typeid(qz::ImgDevice), ""},
        {"LSFS Disk", typeid(qz::LsfsDevice), "LSFS Disk"},
        {"LSFS", typeid(qz::LsfsDevice), "LSFS Disk"},
        {"RAM disk", typeid(qz::RamDevice), "RAM disk"},
        {"RAM", typeid(qz::RamDevice), "RAM disk"},
        {"LWC", typeid(qz::LwcDevice), "LWC"},
        {"HA Image", typeid(qz::HaDevice), ""}, // resizes itself
        {"HA", typeid(qz::HaDevice), ""},
        {"VTL", typeid(qz::VtlDevice), "VTL"},
        {"DiskBridge", typeid(qz::BridgeDevice), "DiskBridge"},
        {"Virtual DVD", typeid(qz::VirtualDvd), "Virtual DVD"},
        {"VirtualDVD", typeid(qz::VirtualDvd), "Virtual DVD"},
        {"SPTI:Disk", typeid(qz::Device), "SPTI:Disk"},
        {"SPTIDisk", typeid(qz::Device), "SPTI:Disk"},
        {"SPTI:CD/DVD", typeid(qz::Device), "SPTI:CD/DVD"},
        {"SPTIDvd", typeid(qz::Device), "SPTI:CD/DVD"},
        {"SPTI:Unknown", typeid(qz::Device), "SPTI:Unknown"},
        {"SPTIUnknown", typeid(qz::Device), "SPTI:Unknown"},
    };
    // Each device is named after its type text, which keeps the names distinct. The devices are
    // added in table order, and the loop below relies on getDevices keeping it.
    for (const Case& c : cases)
        svc.addDevice({{"DeviceName", c.type}, {"DeviceType", c.type}});
    connect();
    const auto devices = server->getDevices();
    // Stops the test on a different count, since the loop pairs devices and cases by index and
    // would otherwise read past the table.
    ASSERT_EQ(devices.size(), std::size(cases));
    for (size_t i = 0; i < devices.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.type);
        const qz::Device& device = *devices[i];
        // typeid of a reference to a polymorphic object gives its exact class, so a subclass does
        // not pass for its base here as it would with dynamic_cast.
        EXPECT_EQ(std::type_index(typeid(device)), c.kind);
        EXPECT_FALSE(device.dirty()); // stamped at construction, nothing sent
        if (!c.written.empty()) {
            // failureOf gives the error category, its number and the message, or "" when nothing
            // is thrown. 95 is the errno value for an operation that is not supported.
            EXPECT_EQ(failureOf([&] { devices[i]->resize(2 * GiB); }),
                      "generic 95: Device of type <" + c.written + "> can't be resized: Operation not supported");
        }
    }
    // The kind's record accessors and the model share one record.
    const auto image = std::dynamic_pointer_cast<qzsp::ImgDevice>(devices[0]);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->logicalSector(), qzsp::SectorSize::Size512);
    // The refused resizes leave no line behind: the kind is known from the record, so nothing has
    // to be asked.
    EXPECT_EQ(svc.commands(), (Lines{"list"}));
}

// The service is sent a difference, not a size. It is requested / MiB minus current / MiB, both
// divisions rounding down, and it may be negative.
TEST_F(DeviceTest, ImageResizeSendsTheMiBDelta)
{
    struct Case {
        unsigned long long current, requested;
        const char* extend;
    };
    // Adding 100 KiB to 1 GiB gives 1024 - 1024 = 0, which is still sent. In the last row the
    // sizes are one byte apart, yet they round to 1024 and 1025 and so give 1; rounding the byte
    // difference instead would give 0.
    const Case cases[] = {
        {GiB, 2 * GiB, "1024"},
        {GiB, GiB + 100 * 1024, "0"},
        {GiB, 512 * MiB, "-512"},
        {4 * GiB, 4 * GiB + MiB, "1"}, // high word 1, low word 0
        {GiB + MiB - 1, GiB + MiB, "1"}, // each size truncated to MiB first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extend);
        // A service per case keeps the log down to the lines of that one resize.
        qztest::StorageService service;
        const std::string id = service.addImage("img", c.current);
        const auto srv = qz::Server::create(service.address(), "", "");
        srv->getDevice("img")->resize(c.requested);
        // DeviceInfo comes before the extension because the difference must be taken from the size
        // the service has now, not from the cached record.
        EXPECT_EQ(service.commands(),
                  (Lines{"list", "DeviceInfo " + id, "control " + id + " -Extend:\"" + c.extend + "\""}));
    }
}

TEST_F(DeviceTest, ImageResizeOfUnreadableSize)
{
    const std::string id = svc.addImage("img", GiB);
    svc.setDeviceKey("img", "ImageSizeHigh", "many");
    connect();
    // "many" holds no number, so std::stoul throws, and its own text comes through to the caller
    // unchanged.
    EXPECT_EQ(failureOf([&] { server->getDevice("img")->resize(GiB); }), "stoul");
    // The size is read afresh, and found unreadable before the extension.
    EXPECT_EQ(svc.commands(), (Lines{"list", "DeviceInfo " + id}));
}

TEST_F(DeviceTest, UpdateReplacesTheRecordButNotTheClass)
{
    const std::string id = svc.addImage("img", GiB);
    connect();
    const auto device = server->getDevice("img");
    // With false the record is read again only when it is stale; with true it is read in any case.
    device->update(false); // fresh: nothing sent
    EXPECT_EQ(svc.commands(), (Lines{"list"}));

    // The class was chosen when the object was made, so a changed type shows in the record while
    // the object stays an ImgDevice.
    svc.setDeviceKey("img", "DeviceType", "RAM");
    svc.setDeviceKey("img", "ImageSizeLow", "42");
    device->update(true);
    EXPECT_EQ(device->get("ImageSizeLow", ""), "42");
    EXPECT_EQ(device->type(), qzsp::DeviceType::RAM);
    EXPECT_TRUE(std::dynamic_pointer_cast<qz::ImgDevice>(device));

    // A record without this mandatory key is refused as a whole. The size changes to 7 in the same
    // step, so that finding 42 afterwards proves nothing of the refused record was taken over.
    svc.setDeviceKey("img", "DeviceBusType", std::nullopt);
    svc.setDeviceKey("img", "ImageSizeLow", "7");
    EXPECT_EQ(failureOf([&] { device->update(true); }),
              "generic 74: Mandatory <Device> parameter 'DeviceBusType' is empty: Bad message");
    EXPECT_EQ(device->get("ImageSizeLow", ""), "42");
    EXPECT_EQ(svc.commands(), (Lines{"list", "DeviceInfo " + id, "DeviceInfo " + id}));
}

TEST_F(DeviceTest, RelatedObjectsAreLookedUpOnlyWhenNamed)
{
    // The pool is named by its id under "storage" and by its name under "parent"; both must lead
    // to the same cached object.
    const std::string poolId = svc.addImage("pool", GiB);
    const std::string targetId = svc.addTarget({{"TargetName", "iqn.x:t1"}});
    svc.addDevice({{"DeviceName", "lsfs"}, {"DeviceType", "LSFS"}, {"storage", poolId}, {"parent", "pool"},
                   {"TargetId", targetId}});
    // References to things that do not exist must fail with an error, unlike the absent references
    // of the pool, which give null.
    svc.addDevice({{"DeviceName", "lost"}, {"DeviceType", "LSFS"}, {"storage", "gone"}, {"parent", "gone"},
                   {"TargetId", "0xDEAD"}});
    connect();
    const auto pool = server->getDevice("pool");
    EXPECT_EQ(pool->getStorage(), nullptr);
    EXPECT_EQ(pool->getParent(), nullptr);
    EXPECT_EQ(pool->getTarget(), nullptr);
    // Without a TargetId there is nothing to look up, so not even the target list is read.
    EXPECT_EQ(svc.commands(), (Lines{"list"}));

    const auto lsfs = server->getDevice("lsfs");
    EXPECT_EQ(lsfs->getStorage(), pool);
    EXPECT_EQ(lsfs->getParent(), pool);
    EXPECT_EQ(lsfs->getTarget()->get("TargetName", ""), "iqn.x:t1");

    const auto lost = server->getDevice("lost");
    EXPECT_EQ(failureOf([&] { lost->getStorage(); }), "generic 19: gone: No such device");
    EXPECT_EQ(failureOf([&] { lost->getParent(); }), "generic 19: gone: No such device");
    EXPECT_EQ(failureOf([&] { lost->getTarget(); }),
              "generic 2: Target not found '0xDEAD': No such file or directory");
}

TEST_F(DeviceTest, AttachMovesTheDeviceBetweenTargets)
{
    const std::string t1 = svc.addTarget({{"TargetName", "iqn.x:t1"}});
    const std::string t2 = svc.addTarget({{"TargetName", "iqn.x:t2"}});
    svc.addImage("free", GiB);
    svc.addImage("on1", GiB);
    connect();
    server->getTarget(t1)->attachDevice("on1"); // the service now reports it on t1
    // The cached record of "on1" learns its TargetId from this re-read, and attachToTarget goes by
    // that record when it decides whether to detach first.
    server->updateDevices();

    struct Case {
        const char* device;
        std::string target;
        Lines sent;
    };
    // The rows build on each other: "on1" is still on t1 after the second row, so the third has to
    // remove it from there before adding it to t2.
    const Case cases[] = {
        {"free", t2, {"targetdevices " + t2 + " -add:\"free\""}},
        {"on1", t1, {}},
        {"on1", t2, {"targetdevices " + t1 + " -remove:\"on1\"", "targetdevices " + t2 + " -add:\"on1\""}},
    };
    size_t before = svc.commands().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device + (" to " + c.target));
        server->getDevice(c.device)->attachToTarget(c.target);
        const Lines all = svc.commands();
        Lines sent(all.begin() + before, all.end());
        // Lookups may read the device list again between changes. Those lines are dropped, so that
        // the changes alone are compared, in their order.
        std::erase(sent, "list");
        EXPECT_EQ(sent, c.sent);
        before = all.size();
    }
    server->update(true); // list again
    EXPECT_EQ(namesOf(server->getTarget(t2)->getDevices()), (Lines{"free", "on1"}));
    EXPECT_TRUE(server->getTarget(t1)->getDevices().empty());
}

TEST_F(DeviceTest, AttachRefusesABadTargetIdBeforeDetaching)
{
    const std::string t1 = svc.addTarget({{"TargetName", "iqn.x:t1"}});
    // The device starts on a target, so a check made after the detach would show up as a remove
    // command in the log.
    svc.addImage("disk", GiB, {{"TargetId", t1}});
    connect();
    const auto device = server->getDevice("disk");
    for (const std::string bad : {"t 2", "t\t2", "t\n2", "t\r2"}) {
        const std::string failure = failureOf([&] { device->attachToTarget(bad); });
        EXPECT_EQ(failure.rfind("generic 22: ", 0), 0u) << failure;
        // The refused text must not be repeated in the message, where its line break or tab would
        // end up too.
        EXPECT_EQ(failure.find(bad), std::string::npos) << failure;
    }
    EXPECT_EQ(svc.commands(), (Lines{"list"}));
}

// A device name that the service reports with a double quote would end the
// quoted name early in the attach and detach commands.
TEST_F(DeviceTest, AttachAndDetachRefuseADeviceNameWithAQuote)
{
    const std::string t1 = svc.addTarget({{"TargetName", "iqn.x:t1"}});
    const std::string t2 = svc.addTarget({{"TargetName", "iqn.x:t2"}});
    // One device is free and one attached, because attaching takes a different way for each: the
    // second would have to be detached first.
    svc.addImage("free\"x", GiB);
    svc.addImage("on\"1", GiB, {{"TargetId", t1}});
    connect();
    const std::function<void()> refused[] = {
        [&] { server->getDevice("free\"x")->attachToTarget(t2); },
        [&] { server->getDevice("on\"1")->attachToTarget(t2); },
        [&] { server->getDevice("on\"1")->detachFromTarget(); },
        [&] { server->getTarget(t2)->attachDevice("free\"x"); },
        [&] { server->getTarget(t1)->detachDevice("on\"1"); },
    };
    for (const auto& call : refused) {
        const std::string failure = failureOf(call);
        EXPECT_EQ(failure.rfind("generic 22: ", 0), 0u) << failure;
    }
    // Finding the objects may read either list, so those lines are removed; after that nothing may
    // be left.
    std::vector<std::string> sent = svc.commands();
    std::erase(sent, "list");
    std::erase(sent, "list -what:targets");
    EXPECT_EQ(sent, Lines{});
}

TEST_F(DeviceTest, DetachSendsOnlyForAnAttachedDevice)
{
    const std::string t1 = svc.addTarget({{"TargetName", "iqn.x:t1"}, {"TargetDevices", "disk"}});
    svc.addImage("disk", GiB, {{"TargetId", t1}});
    svc.addImage("free", GiB);
    connect();
    // "free" has no TargetId, so detaching it does nothing and is not an error.
    server->getDevice("free")->detachFromTarget();
    const auto disk = server->getDevice("disk");
    disk->detachFromTarget();
    EXPECT_EQ(disk->get("TargetId", ""), t1); // the record waits for the next re-read
    EXPECT_EQ(svc.commands(), (Lines{"list", "targetdevices " + t1 + " -remove:\"disk\""}));
}

TEST_F(DeviceTest, TargetListsItsDevicesInServerOrder)
{
    svc.addImage("a", GiB);
    const std::string idB = svc.addImage("b", GiB);
    // The target stores the order b, a, but the result follows the device list: a, b. The unknown
    // name and the empty entry between the commas are passed over.
    svc.addTarget({{"TargetName", "iqn.x:t1"}, {"TargetDevices", "b,missing,,a"}});
    svc.addTarget({{"TargetName", "iqn.x:t2"}, {"TargetDevices", ""}});
    connect();
    EXPECT_EQ(namesOf(server->getTarget("iqn.x:t1")->getDevices()), (Lines{"a", "b"}));
    EXPECT_TRUE(server->getTarget("iqn.x:t2")->getDevices().empty());

    // By name or id; the command carries the device's name.
    const auto t2 = server->getTarget("iqn.x:t2");
    const std::string t2Id = t2->get("TargetId", "");
    t2->attachDevice(idB);
    t2->detachDevice("b");
    EXPECT_EQ(failureOf([&] { t2->attachDevice("nothing"); }), "generic 19: nothing: No such device");
    // Each change leaves the lists stale: the next lookup reads them again.
    EXPECT_EQ(svc.commands(), (Lines{"list -what:targets", "list", "targetdevices " + t2Id + " -add:\"b\"", "list",
                                     "targetdevices " + t2Id + " -remove:\"b\"", "list"}));
}

TEST_F(DeviceTest, TargetSessionsAndRefresh)
{
    const std::string id = svc.addTarget({{"TargetName", "iqn.x:t1"}});
    svc.addTarget({{"TargetName", "iqn.x:idle"}});
    svc.addSession("iqn.x:t1", "iqn.1991-05.com.example:host1");
    svc.addSession("iqn.x:t1", "iqn.1991-05.com.example:host2");
    connect();
    const auto target = server->getTarget("iqn.x:t1");
    EXPECT_EQ(target->sessions(), (Lines{"iqn.1991-05.com.example:host1", "iqn.1991-05.com.example:host2"}));
    EXPECT_TRUE(server->getTarget("iqn.x:idle")->sessions().empty());

    target->update(false); // fresh
    svc.setTargetKey("iqn.x:t1", "TargetAlias", "renamed");
    target->update(true);
    EXPECT_EQ(target->get("TargetAlias", ""), "renamed");
    // An empty value counts as missing for a mandatory key, and as with devices the earlier record
    // stays in place.
    svc.setTargetKey("iqn.x:t1", "clustered", "");
    EXPECT_EQ(failureOf([&] { target->update(true); }),
              "generic 74: Mandatory <Target> parameter 'clustered' is empty: Bad message");
    EXPECT_EQ(target->get("TargetAlias", ""), "renamed");

    const Lines sent = svc.commands();
    // The lines are the target list, one statistics request for each of the two targets and two
    // targetInfo requests; update(false) adds none. The count is asserted because the indexes
    // below depend on it.
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[1], "statistics " + id);
    EXPECT_EQ(sent[3], "targetInfo " + id);
}

TEST_F(DeviceTest, EveryOperationNeedsTheServer)
{
    const std::string t1 = svc.addTarget({{"TargetName", "iqn.x:t1"}, {"TargetDevices", "img"}});
    // The device names a storage and a target, since getStorage and getTarget return null without
    // needing the server when the record names none.
    svc.addImage("img", GiB, {{"TargetId", t1}, {"storage", "img"}});
    connect();
    const auto device = server->getDevice("img");
    const auto target = server->getTarget("iqn.x:t1");
    // Drops the last owner while the device and the target are still held.
    server.reset();

    const std::vector<std::function<void()>> operations = {
        [&] { device->update(true); },       [&] { device->resize(2 * GiB); },
        [&] { device->getStorage(); },       [&] { device->getTarget(); },
        [&] { device->detachFromTarget(); }, [&] { device->attachToTarget("0x1"); },
        [&] { target->update(true); },       [&] { target->sessions(); },
        [&] { target->getDevices(); },       [&] { target->attachDevice("img"); },
        [&] { target->detachDevice("img"); },
    };
    for (size_t i = 0; i < operations.size(); ++i)
        EXPECT_EQ(failureOf(operations[i]), "generic 130: : Owner died") << "operation " << i;
    // The two lists come from the lookups before the reset; none of the failed operations sends a
    // line.
    EXPECT_EQ(svc.commands(), (Lines{"list", "list -what:targets"}));
}

} // namespace
