// A change through the C interface, then at once a read: the read shows the
// service's state, never what the cache held before the change. Each case
// starts from a fresh node whose lists the handle has just read, so that
// within the refresh period only the change itself can make them re-read.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/qzapi.h"
#include "tests/support/apiTest.h"
#include "tests/support/simStorage.h"

namespace {

using Lines = std::vector<std::string>;
using qztest::lastMessage;

constexpr uint64_t MiB = 1048576;
const char* const T1 = "iqn.2026-01.lab:t1";

// disk1 (on t1, alias "t one") and disk2, two 64 MiB images.
class Node {
public:
    Node()
    {
        svc.setSetting("DefaultStoragePoolPath", "D:\\pool");
        svc.addTarget({{"TargetName", T1}, {"TargetId", "0xT1"}, {"TargetAlias", "t one"}, {"TargetDevices", "disk1"}});
        svc.addImage("disk1", 64 * MiB,
                     {{"DeviceId", "0xD1"}, {"TargetId", "0xT1"}, {"DeviceHeaderPath", "D:\\pool\\disk1.qzdsk"}});
        svc.addImage("disk2", 64 * MiB, {{"DeviceId", "0xD2"}, {"DeviceHeaderPath", "D:\\pool\\disk2.qzdsk"}});
        EXPECT_EQ(QzConnect(svc.address().c_str(), "admin", "pw", &handle), QZ_OK) << lastMessage();
    }
    ~Node() { EXPECT_EQ(QzCloseHandle(handle), QZ_OK); }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // Both lists as the caller reads them: "name@target size<-parent, ..." for
    // the devices (the target by identifier, the size of image and HA devices
    // in MiB, the parent by name), "alias[devices], ..." for the targets.
    std::string lists()
    {
        return devices() + " | " + targets();
    }

    // The lines sent since the last call of this.
    Lines newlySent()
    {
        const Lines all = svc.commands();
        const Lines fresh(all.begin() + static_cast<long>(seen), all.end());
        seen = all.size();
        return fresh;
    }

    qztest::StorageService svc;
    QzHandle handle = nullptr;

private:
    static std::optional<uint64_t> sizeOf(const QzDevice& device)
    {
        const auto bytes = [](const auto& kind) { return (uint64_t(kind.imageSizeHigh) << 32) | kind.imageSizeLow; };
        if (device.deviceType == 0)
            return bytes(reinterpret_cast<const QzImgDevice&>(device));
        if (device.deviceType == 4)
            return bytes(reinterpret_cast<const QzHaDevice&>(device));
        return std::nullopt;
    }

    std::string devices()
    {
        QzArray* list = nullptr;
        if (QzGetDevices(handle, &list) != QZ_OK)
            return "devices failed: " + lastMessage();
        const auto* const* items = static_cast<QzDevice**>(list->items);
        std::map<std::string, std::string> names;
        for (uint32_t i = 0; i < list->count; ++i)
            names[items[i]->deviceId] = items[i]->deviceName;
        std::string text;
        for (uint32_t i = 0; i < list->count; ++i) {
            const QzDevice& device = *items[i];
            text += i ? ", " : "";
            text += device.deviceName;
            if (*device.targetId) {
                text += '@';
                text += device.targetId;
            }
            if (const std::optional<uint64_t> bytes = sizeOf(device)) {
                text += ' ';
                text += std::to_string(*bytes / MiB);
            }
            if (*device.parent) {
                text += "<-";
                text += names[device.parent];
            }
        }
        QzFreeArray(list);
        return text;
    }

    std::string targets()
    {
        QzArray* list = nullptr;
        if (QzGetTargets(handle, &list) != QZ_OK)
            return "targets failed: " + lastMessage();
        std::string text;
        for (uint32_t i = 0; i < list->count; ++i) {
            const QzTarget& target = static_cast<const QzTarget*>(list->items)[i];
            text += i ? ", " : "";
            text += target.targetAlias;
            text += "[";
            for (uint32_t k = 0; k < target.targetDevices.count; ++k) {
                text += k ? "," : "";
                text += target.targetDevices.items[k];
            }
            text += "]";
        }
        QzFreeArray(list);
        return text;
    }

    size_t seen = 0;
};

std::string outcome(QZErrCode code)
{
    return code == QZ_OK ? "0" : std::to_string(code) + " " + lastMessage();
}

// A 64 MiB image device of that name in the pool.
QZErrCode createImage(Node& node, const char* name)
{
    QzDevice* made = nullptr;
    const QZErrCode code = QzCreateImageFileDevice(node.handle, 64 * MiB, name, "", 512, 0, 0, "", &made);
    QzFreeDevice(made);
    return code;
}

// The HA device ha1 on disk1 and t1, listing one partner node (not
// contacted) with the target iqn.p1.
QZErrCode createHa(Node& node)
{
    QzHaPartnerParams partner = {};
    partner.target = "iqn.p1";
    partner.nodeType = 1;
    partner.channels = "";
    QzDevice* device = nullptr;
    const QZErrCode code =
        QzCreateHaDevice(node.handle, "disk1", "ha1", T1, 1, 0, "", &partner, 1, 0, "", nullptr, &device);
    QzFreeDevice(device);
    return code;
}

// The target names of the HA device's partners, joined by ",".
std::string partnersOf(Node& node, const char* device)
{
    QzArray* list = nullptr;
    if (QzGetHaPartners(node.handle, device, &list) != QZ_OK)
        return "partners failed: " + lastMessage();
    std::string text;
    for (uint32_t i = 0; i < list->count; ++i) {
        text += i ? "," : "";
        text += static_cast<const QzHaPartner*>(list->items)[i].targetName;
    }
    QzFreeArray(list);
    return text;
}

std::string idOf(Node& node, const std::string& device)
{
    return qztest::valueOf(node.svc.device(device).value(), "DeviceId").value();
}

// A service that does what the command asks and then garbles its reply.
qztest::StorageService::Tamper garbleReplyTo(const std::string& commandStart)
{
    return [commandStart](const std::string& line, qztest::Reply reply) {
        return line.starts_with(commandStart) ? qztest::Reply("200 OK\r\nbad name=\"x\"\r\n\r\n") : reply;
    };
}

struct Case {
    const char* name;
    // Prepares the node before the handle's first read (optional).
    std::function<void(Node&)> before;
    // The change, with its expected outcome.
    std::function<QZErrCode(Node&)> change;
    std::string changed;
    // The lists read right after it.
    std::string lists;
    // A further call right after the read, and what it gives.
    std::function<std::string(Node&)> then;
    std::string thenGives;
};

TEST(ChangeThenRead, TheNextReadShowsTheService)
{
    const std::string D1_ON_T1 = "disk1@0xT1 64", D2 = "disk2 64";
    const Case cases[] = {
        {"attach, then both lists", nullptr,
         [](Node& n) { return QzTargetAttachDevice(n.handle, T1, "disk2"); }, "0",
         D1_ON_T1 + ", disk2@0xT1 64 | t one[disk1,disk2]", nullptr, ""},
        {"detach, then both lists and a removal that sends no second detach", nullptr,
         [](Node& n) { return QzTargetDetachDevice(n.handle, "t one", "disk1"); }, "0",
         "disk1 64, " + D2 + " | t one[]",
         [](Node& n) {
             n.newlySent();
             const std::string removed = outcome(QzRemoveDevice(n.handle, "disk1", false, false));
             std::string lines;
             for (const std::string& line : n.newlySent())
                 lines += " / " + line;
             return removed + lines;
         },
         "0 / remove 0xD1"},
        {"target removed by name, then both lists and its device's removal", nullptr,
         [](Node& n) { return QzRemoveTarget(n.handle, T1, true); }, "0", "disk1 64, " + D2 + " | ",
         [](Node& n) { return outcome(QzRemoveDevice(n.handle, "disk1", false, false)); }, "0"},
        {"target removed by alias, then both lists and its device's removal", nullptr,
         [](Node& n) { return QzRemoveTarget(n.handle, "t one", true); }, "0", "disk1 64, " + D2 + " | ",
         [](Node& n) { return outcome(QzRemoveDevice(n.handle, "disk1", false, false)); }, "0"},
        {"target removed by id, then both lists and its device's removal", nullptr,
         [](Node& n) { return QzRemoveTarget(n.handle, "0xT1", true); }, "0", "disk1 64, " + D2 + " | ",
         [](Node& n) { return outcome(QzRemoveDevice(n.handle, "disk1", false, false)); }, "0"},
        {"device removed by name, then the lists and a new device of that name", nullptr,
         [](Node& n) { return QzRemoveDevice(n.handle, "disk1", false, true); }, "0", D2 + " | t one[]",
         [](Node& n) { return outcome(createImage(n, "disk1")); }, "0"},
        {"device removed by id, then the lists and a new device of that name", nullptr,
         [](Node& n) { return QzRemoveDevice(n.handle, "0xD2", false, false); }, "0", D1_ON_T1 + " | t one[disk1]",
         [](Node& n) { return outcome(createImage(n, "disk2")); }, "0"},
        {"resize, then the size in the list", nullptr,
         [](Node& n) { return QzResizeDevice(n.handle, "disk2", 100 * MiB); }, "0",
         D1_ON_T1 + ", disk2 100 | t one[disk1]", nullptr, ""},
        {"HA creation, then the lists and the partners", nullptr, createHa, "0",
         "disk1@0xT1 64<-ha1, " + D2 + ", ha1@0xT1 64 | t one[disk1,ha1]",
         [](Node& n) { return partnersOf(n, "ha1"); }, "iqn.p1"},
        {"HA resize, then the size in the list", [](Node& n) { EXPECT_EQ(createHa(n), QZ_OK) << lastMessage(); },
         [](Node& n) { return QzResizeDevice(n.handle, "ha1", 100 * MiB); }, "0",
         "disk1@0xT1 64<-ha1, " + D2 + ", ha1@0xT1 100 | t one[disk1,ha1]", nullptr, ""},
        {"partner removal, then the partners", [](Node& n) { EXPECT_EQ(createHa(n), QZ_OK) << lastMessage(); },
         [](Node& n) { return QzRemoveHaPartner(n.handle, "ha1", "iqn.p1"); }, "0", "",
         [](Node& n) { return partnersOf(n, "ha1"); }, ""},
        {"partner addition cut short after it was made, then the partners", [](Node& n) { EXPECT_EQ(createHa(n), QZ_OK) << lastMessage(); },
         [](Node& n) {
             n.svc.intercept(qztest::refuse("DeviceInfo " + idOf(n, "ha1"), 500, "Busy"));
             QzHaPartnerParams added = {};
             added.target = "iqn.p2";
             added.channels = "10.0.0.9:sync:3260:1";
             QzHaPartner* partner = nullptr;
             const QZErrCode code = QzAddHaPartner(n.handle, "ha1", "10.0.0.1:sync:3260:1", &partner, added);
             QzFreeHaPartner(partner);
             n.svc.intercept(nullptr);
             return code;
         },
         "5 Busy: Server Error (500)", "", [](Node& n) { return partnersOf(n, "ha1"); }, "iqn.p1,iqn.p2"},
        {"target creation made but its reply garbled, then the lists", nullptr,
         [](Node& n) {
             n.svc.tamper(garbleReplyTo("addtarget "));
             QzTarget* made = nullptr;
             const QZErrCode code = QzCreateTarget(n.handle, "web", &made);
             QzFreeTarget(made);
             n.svc.tamper(nullptr);
             return code;
         },
         "104 Param name is invalid: bad name: Bad message", D1_ON_T1 + ", " + D2 + " | t one[disk1], web[]", nullptr,
         ""},
        {"image creation made but its reply garbled, then the lists", nullptr,
         [](Node& n) {
             n.svc.tamper(garbleReplyTo("add disk3 "));
             const QZErrCode code = createImage(n, "disk3");
             n.svc.tamper(nullptr);
             return code;
         },
         "104 Param name is invalid: bad name: Bad message", D1_ON_T1 + ", " + D2 + ", disk3 64 | t one[disk1]",
         nullptr, ""},
        {"a raw command that attaches, then the lists", nullptr,
         [](Node& n) {
             char* reply = nullptr;
             const QZErrCode code = QzServerCall(n.handle, "targetdevices 0xT1 -add:\"disk2\"", &reply);
             QzFreeString(reply);
             return code;
         },
         "0", D1_ON_T1 + ", disk2@0xT1 64 | t one[disk1,disk2]", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Node node;
        if (c.before)
            c.before(node);
        node.lists(); // the cache the change finds
        EXPECT_EQ(outcome(c.change(node)), c.changed);
        const std::string lists = node.lists();
        if (!c.lists.empty()) {
            EXPECT_EQ(lists, c.lists);
        }
        if (c.then) {
            EXPECT_EQ(c.then(node), c.thenGives);
        }
    }
}

TEST(ChangeThenRead, ReadsAloneAndCreationsKeepTheCache)
{
    struct Quiet {
        const char* name;
        std::function<QZErrCode(Node&)> change; // null: none
        std::string lists;
    };
    const Quiet cases[] = {
        {"no change between two reads", nullptr, "disk1@0xT1 64, disk2 64 | t one[disk1]"},
        {"a target created",
         [](Node& n) {
             QzTarget* made = nullptr;
             const QZErrCode code = QzCreateTarget(n.handle, "web", &made);
             QzFreeTarget(made);
             return code;
         },
         "disk1@0xT1 64, disk2 64 | t one[disk1], web[]"},
        {"an image device created", [](Node& n) { return createImage(n, "disk3"); },
         "disk1@0xT1 64, disk2 64, disk3 64 | t one[disk1]"},
    };
    for (const Quiet& c : cases) {
        SCOPED_TRACE(c.name);
        Node node;
        node.lists();
        if (c.change) {
            EXPECT_EQ(outcome(c.change(node)), "0");
        }
        node.newlySent();
        EXPECT_EQ(node.lists(), c.lists);
        EXPECT_EQ(node.newlySent(), Lines{}) << "the read comes from the cache";
    }
}

// What a progress callback does through the library, on the node of the
// operation that calls it, and what it saw: one text per call.
thread_local Node* t_node = nullptr;
thread_local std::function<std::string(Node&)> t_inside;
thread_local std::vector<std::string> t_seen;

int callTheLibrary(unsigned int, const char*)
{
    t_seen.push_back(t_inside(*t_node));
    return 1;
}

// A call made from a progress callback is the caller's own: what it changed
// shows in the callback's next read, and what the operation had made by then
// shows too.
TEST(ChangeThenRead, InsideAProgressCallback)
{
    struct Inside {
        const char* name;
        std::function<QZErrCode(Node&)> operation; // calls callTheLibrary
        std::function<std::string(Node&)> inside;
        std::string seen;
        std::string listsAfter;
    };
    const std::string HA_ON_T1 = "disk1@0xT1 64<-ha1, ";
    const Inside cases[] = {
        {"a synchronisation's callback detaches, reads and removes",
         [](Node& n) {
             EXPECT_EQ(QzTargetAttachDevice(n.handle, T1, "disk2"), QZ_OK) << lastMessage();
             EXPECT_EQ(createHa(n), QZ_OK) << lastMessage();
             n.lists();
             return QzSyncHaDevice(n.handle, "ha1", 2, "", &callTheLibrary);
         },
         [](Node& n) {
             std::string seen = outcome(QzTargetDetachDevice(n.handle, "t one", "disk2"));
             seen += " | " + n.lists();
             n.newlySent();
             seen += " | " + outcome(QzRemoveDevice(n.handle, "disk2", false, false));
             for (const std::string& line : n.newlySent())
                 seen += " / " + line;
             return seen;
         },
         "0 | " + HA_ON_T1 + "disk2 64, ha1@0xT1 64 | t one[disk1,ha1] | 0 / remove 0xD2",
         HA_ON_T1 + "ha1@0xT1 64 | t one[disk1,ha1]"},
        {"an HA creation's polling callback reads, attaches through a raw command and reads",
         [](Node& n) {
             n.lists();
             QzDevice* device = nullptr;
             const QZErrCode code =
                 QzCreateHaDevice(n.handle, "disk1", "ha1", T1, 1, 0, "", nullptr, 0, 1, "", &callTheLibrary, &device);
             QzFreeDevice(device);
             return code;
         },
         [](Node& n) {
             std::string seen = n.lists();
             char* reply = nullptr;
             seen += " | " + outcome(QzServerCall(n.handle, "targetdevices 0xT1 -add:\"disk2\"", &reply));
             QzFreeString(reply);
             return seen + " | " + n.lists();
         },
         HA_ON_T1 + "disk2 64, ha1@0xT1 64 | t one[disk1,ha1] | 0 | " + HA_ON_T1 +
             "disk2@0xT1 64, ha1@0xT1 64 | t one[disk1,ha1,disk2]",
         HA_ON_T1 + "disk2@0xT1 64, ha1@0xT1 64 | t one[disk1,ha1,disk2]"},
    };
    for (const Inside& c : cases) {
        SCOPED_TRACE(c.name);
        Node node;
        t_node = &node;
        t_inside = c.inside;
        t_seen.clear();
        EXPECT_EQ(outcome(c.operation(node)), "0");
        EXPECT_EQ(t_seen, std::vector<std::string>{c.seen});
        EXPECT_EQ(node.lists(), c.listsAfter);
        t_node = nullptr;
        t_inside = nullptr;
    }
}

} // namespace
