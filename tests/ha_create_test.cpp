/*
 * Runs qz::Server::createHaDevice against simulated storage services and checks the commands sent,
 * the HA headers and devices left behind, and the errors and warnings that come out. The fixture
 * prepares the initiating node, and its create method connects to it and starts the creation;
 * partners are further simulated services that a test sets up before that call. Afterwards the
 * tests read the state back from the services. For the order within one connection they use
 * orderedCommands, which leaves out the handshake, and for the order across nodes the Journal,
 * which merges the lines of several services. The larger tables of cases build a fresh service per
 * case, so that no case sees the devices of another.
 */
#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "model/qzHaDevice.h"
#include "model/qzServer.h"
#include "model/qzUtils.h"
#include "tests/support/logCapture.h"
#include "tests/support/modelTest.h"
#include "tests/support/simStorage.h"

namespace {

using qzsp::HaFailoverType;
using qzsp::HaNodeType;
using qzsp::HaSyncType;
using qztest::failureOf;
using qztest::Record;
using qztest::StorageService;
using qztest::valueOf;
using Lines = std::vector<std::string>;

// Images are given to the simulated service in bytes, while the size option of a header counts in
// these units: GiB / MiB gives the "1024" found in the expected commands.
constexpr unsigned long long MiB = 1048576;
constexpr unsigned long long GiB = 1024 * MiB;

const std::string A_CHANNELS = "10.0.0.1:sync:3260:1,10.0.0.1:heartbeat:3260:1";
const std::string B_CHANNELS = "10.0.0.2:sync:3260:1,10.0.0.2:heartbeat:3261:1";
const std::string C_CHANNELS = "10.0.0.3:sync:3260:1";
// Folder in which the creation places a partner's files: an image named disk1 ends up under POOL
// in a subfolder disk1.
const std::string POOL = "My Computer\\E\\Pool";

// Every line that several nodes receive, in the order they arrive, each as
// "<node> <line up to its first quote>", cache re-reads left out.
class Journal {
public:
    // Hooks into the node and records under the given short name. The optional second hook still
    // sees each line, cache re-reads included, and may answer it; an empty result leaves the reply
    // to the simulated service.
    void watch(StorageService& node, const std::string& name, StorageService::Intercept then = {})
    {
        node.intercept([this, name, then = std::move(then)](const std::string& line) -> std::optional<qztest::Reply> {
            if (!StorageService::isCacheRead(line)) {
                // Several services write into the same list, so the lock is what makes it one
                // sequence. It is released before the second hook runs.
                std::lock_guard lock(mutex);
                // Cutting at the quote drops ids and paths: control ImageFile -CreateImage:"" and
                // what follows is kept as "control ImageFile -CreateImage:". Without a quote find
                // returns npos and the whole line is kept, as for "get nolisten".
                entries.push_back(name + " " + line.substr(0, line.find('"')));
            }
            return then ? then(line) : std::nullopt;
        });
    }
    // Returns a copy taken under the lock, so lines that arrive later do not disturb a comparison
    // in progress.
    Lines lines() const
    {
        std::lock_guard lock(mutex);
        return entries;
    }

private:
    // Mutable because lines() is const and still has to lock.
    mutable std::mutex mutex;
    Lines entries;
};

// svc, inherited from the base fixture, plays the initiating node A. Tests whose cases must not
// influence each other leave it aside and apply prepareA to a service of their own.
class HaCreateTest : public qztest::StorageTest {
protected:
    // Node A: the image disk1 of 1 GiB on the target iqn.a (alias alpha),
    // listening on 10.0.0.1:3260.
    void SetUp() override { targetA = prepareA(svc); }

    // Returns the target's id.
    static std::string prepareA(StorageService& node)
    {
        // The target comes first because the image needs its id. It already names disk1 in its
        // device list, so the link holds in both directions once the image is added.
        const std::string target =
            node.addTarget({{"TargetName", IQN_A}, {"TargetAlias", "alpha"}, {"TargetDevices", "disk1"}});
        node.addImage("disk1", GiB,
                      {{"DeviceHeaderPath", "My Computer\\D\\disk1\\disk1.qzdsk"},
                       {"SerialId", "SER-A"},
                       {"TargetId", target}});
        // The loopback address is listed too, although the creation does not count it as usable
        // for a channel; the table of channel checks covers that.
        node.setListeningPorts("10.0.0.1:3260,127.0.0.1:3260");
        return target;
    }

    // A partner node with an empty storage pool, listening on the address.
    static void preparePartner(StorageService& node, const std::string& listening)
    {
        // Read during the creation when a partner names no storage of its own; the new image is
        // then placed below this path.
        node.setSetting("DefaultStoragePoolPath", POOL);
        node.addFolder(POOL);
        node.setListeningPorts(listening);
    }

    // Leaves storage, target and names unset. For such a partner the creation makes an image, a
    // target and an HA device of its own, named after those of the initiator.
    static qz::HaPartnerParams partnerAt(const StorageService& node, const std::string& channels,
                                         HaNodeType type = HaNodeType::Sync)
    {
        qz::HaPartnerParams partner;
        partner.host = node.address();
        partner.channels = channels;
        partner.nodeType = type;
        return partner;
    }

    // Creates from disk1 with empty names, so the device becomes disk1-ha on the target that disk1
    // already belongs to. The connection is made here and not in SetUp, so a test can still change
    // svc or hook into it first.
    std::shared_ptr<qz::Device> create(const std::vector<qz::HaPartnerParams>& partners,
                                       HaSyncType sync = HaSyncType::Unknown, qz::HaProgress progress = {},
                                       HaFailoverType failover = HaFailoverType::Heartbeat)
    {
        // Kept in the fixture so that a test can question the same server after the creation, even
        // when that has thrown.
        server = connectAs("", "");
        return server->createHaDevice("disk1", "", "", HaNodeType::Sync, failover, A_CHANNELS, partners, sync, "",
                                      std::move(progress), nullptr);
    }

    // Reads one option of the HA header stored on a node. If there is no header at that path, the
    // placeholder text makes the comparison fail with a readable message instead of dereferencing
    // an empty optional.
    static std::string header(const StorageService& node, const std::string& path, const std::string& option)
    {
        const auto options = node.haHeader(path);
        return options ? options->at(option) : "(no header)";
    }

    inline static const std::string IQN_A = "iqn.2026-12.org.qzlib:a";
    // Built from the header path of disk1: same folder, with the file named after the HA device,
    // so disk1.qzdsk leads to disk1-ha.qzdsk.
    inline static const std::string HEADER_A = "My Computer\\D\\disk1\\disk1-ha.qzdsk";
    std::string targetA;
    std::shared_ptr<qz::Server> server;
};

// With no partner given, the header still names a node 1, dummypartnertarget. The add command
// follows, then -RemovePartner takes the placeholder out again, and only then is the device
// attached to the target and synchronised. The expected list fixes that order.
TEST_F(HaCreateTest, SingleNodeDeviceWithInitialSynchronization)
{
    // In place before the creation starts, since the warning about the repeated channel is logged
    // while the channels are checked.
    qztest::LogCapture log(mlog::WARNING);
    std::vector<unsigned> polls;
    // The simulated synchronisation is complete at the first poll, so the progress function must
    // be called exactly once, with 1.
    svc.completeSyncAfter(1);
    const auto device = create({}, HaSyncType::Full, [&polls](unsigned poll, const std::string&) {
        polls.push_back(poll);
        return 0;
    });

    // Stops the test here if the type is wrong, because the cast result is dereferenced further
    // down.
    ASSERT_TRUE(std::dynamic_pointer_cast<qz::HaDevice>(device));
    EXPECT_EQ(device->get("DeviceName", ""), "disk1-ha");
    EXPECT_EQ(device->get("TargetId", ""), targetA); // refreshed after the attach
    const std::string haId = device->get("DeviceId", "");
    // Index 0 is the first connection. The size is "1024" because the 1 GiB image is divided by 1
    // MiB, and the serial is the one prepareA gave the image.
    EXPECT_EQ(svc.orderedCommands(0),
              (Lines{"list -what:ports",
                     "get nolisten",
                     "control HAImage -CreateHeader:\"\" -Type:\"ImageFile_HA\" -DeviceHeaderPath:\"" + HEADER_A +
                         "\" -file:\"disk1\" -size:\"1024\" -Priority:\"#p0=0;#p1=1\" -nodeType:\"#p0=1\""
                         " -PartnerTargetName:\"#p1=dummypartnertarget\""
                         " -PartnerIP:\"#p1=127.1.1.1:sync:0:0,127.1.1.1:heartbeat:0:0\" -serial:\"SER-A\""
                         " -eui64:\"SER-A\" -IsAutoSynchEnabled:\"1\" -FailoverConfType:\"0\""
                         " -SynchSessionsCount:\"1\" -CacheMode:\"none\" -CacheSizeMB:\"0\" -Offset:\"0\""
                         " -AuthChapType:\"#p1=None\" -AuthChapLogin:\"#p1=0b\" -AuthChapPassword:\"#p1=0b\""
                         " -AuthMChapName:\"#p1=0b\" -AuthMChapSecret:\"#p1=0b\" -revision:\"1\""
                         " -product:\"DRAVELIN\" -vendor:\"DRAVELIN\" -Replicator:\"#p0=0\"",
                     "add disk1-ha -OwnTargetName:\"" + IQN_A + "\" -file:\"" + HEADER_A +
                         "\" -header:65536 -reservation:no",
                     "control " + haId + " -RemovePartner:\"dummypartnertarget\"",
                     "targetdevices " + targetA + " -add:\"disk1-ha\"",
                     "targetInfo " + targetA,
                     "DeviceInfo " + haId,
                     "control " + haId + " -InitSynchronize:\"\" -SynchronizationType:\"1\""
                                         " -SynchronizerTargetName:\"" + IQN_A + "\""}));
    EXPECT_EQ(polls, (std::vector<unsigned>{1}));
    EXPECT_TRUE(std::dynamic_pointer_cast<qz::HaDevice>(device)->getPartners().empty());
    // The two channels share one address, checked once.
    EXPECT_EQ(log.lines(), (Lines{"QZOBM|2|Channel 10.0.0.1:3260 specified more than once\n"}));
}

// The partner is completed before the initiator touches its own node: pass 1 makes image and
// target on B, pass 2 connects again for the HA device, and A follows last. Both finished headers
// are then compared, as are the partner entries.
TEST_F(HaCreateTest, TwoNodesTalkInPassesAndListEachOther)
{
    StorageService nodeB;
    preparePartner(nodeB, "10.0.0.2:3260,10.0.0.2:3261");
    // Set before the creation so that they differ from the defaults: B's new image must take over
    // the cache mode, cache size and sector size, and both HA headers the two cache values.
    svc.setDeviceKey("disk1", "CacheMode", "wb");
    svc.setDeviceKey("disk1", "CacheSizeMB", "64");
    svc.setDeviceKey("disk1", "SectorSize", "4096");
    Journal journal;
    journal.watch(svc, "A");
    journal.watch(nodeB, "B");

    // B is Async while A is Sync, so a mix-up of own and partner type would show in the nodeType
    // option of both headers.
    const std::vector<qz::HaPartnerParams> partners = {partnerAt(nodeB, B_CHANNELS, HaNodeType::Async)};
    const auto device = create(partners, HaSyncType::Fast, {}, HaFailoverType::NodeMajority);

    // Compared in full although the journal cuts lines at a quote, so this text must not hold one.
    const std::string login = qztest::loginLine("root", "");
    // The name of B's new target is built from the alias of A's target and the address of B, so
    // the test has to compute it at run time.
    const std::string iqnB = qz::make_iqn("alpha", nodeB.address());
    const std::string targetB = nodeB.target(iqnB).value_or(Record{{"", "(no target)"}}).at(1).second;
    const std::string haB = valueOf(nodeB.device("disk1-ha").value_or(Record{}), "DeviceId").value_or("(none)");
    const std::string haA = device->get("DeviceId", "");
    EXPECT_EQ(journal.lines(), (Lines{"A protocolversion 100",
                                      "A " + login,
                                      "A list -what:ports",
                                      "A get nolisten",
                                      // pass 1: B's channels and pool read, then its image and target
                                      "B protocolversion 100",
                                      "B " + login,
                                      "B list -what:ports",
                                      "B get nolisten",
                                      "B get DefaultStoragePoolPath",
                                      "B control FileBrowser -CheckExists:",
                                      "B control FileBrowser -CreateDir:",
                                      "B control ImageFile -CreateImage:",
                                      "B control ImageFile -CreateHeader:",
                                      "B add disk1 -file:",
                                      "B addtarget " + iqnB + " -alias:",
                                      // pass 2: B's HA device
                                      "B protocolversion 100",
                                      "B " + login,
                                      "B control HAImage -CreateHeader:",
                                      "B add disk1-ha -OwnTargetName:",
                                      "B targetdevices " + targetB + " -add:",
                                      "B targetInfo " + targetB,
                                      "B DeviceInfo " + haB,
                                      // A's own device, and its one synchronisation request
                                      "A control HAImage -CreateHeader:",
                                      "A add disk1-ha -OwnTargetName:",
                                      "A targetdevices " + targetA + " -add:",
                                      "A targetInfo " + targetA,
                                      "A DeviceInfo " + haA,
                                      "A control " + haA + " -InitSynchronize:"}));
    // A fatal check, because the second connection is read by index below.
    ASSERT_EQ(nodeB.wire().connectionCount(), 2u);
    // The image is A's size, sector and cache, in bytes on its way there.
    const std::string headerB = POOL + "\\disk1\\disk1.qzdsk";
    // Index 6 counts from 0 after the handshake: ports, nolisten, pool path, CheckExists,
    // CreateDir, CreateImage, CreateHeader. A command added earlier in pass 1 shifts it.
    EXPECT_EQ(nodeB.orderedCommands(0).at(6), "control ImageFile -CreateHeader:\"\" -DeviceHeaderPath:\"" + headerB +
                                              "\" -file:\"" + POOL + "\\disk1\\disk1.img\" -Size:\"1024\""
                                              " -CacheMode:\"wb\" -CacheSizeMB:\"64\" -sectorSize:\"4096\"");
    // On the second connection the header is command 0 and the add is command 1. The device is
    // added on the target that pass 1 made.
    EXPECT_EQ(nodeB.orderedCommands(1).at(1), "add disk1-ha -OwnTargetName:\"" + iqnB + "\" -file:\"" + POOL +
                                              "\\disk1\\disk1-ha.qzdsk\" -header:65536 -reservation:no");

    // One header option with the value expected on A and the one on B.
    struct Expected {
        const char* option;
        std::string a, b;
    };
    const std::string haHeaderB = POOL + "\\disk1\\disk1-ha.qzdsk";
    // A header is written from the view of its own node, which is always #p0 there. Priority 0 for
    // A and 1 for B therefore reads "#p0=0;#p1=1" on A and "#p0=1;#p1=0" on B, and target names
    // and channels are likewise those of the other side. Storage, size, serial and failover are
    // the same on both.
    const Expected expected[] = {
        {"file", "disk1", "disk1"},
        {"size", "1024", "1024"},
        {"Priority", "#p0=0;#p1=1", "#p0=1;#p1=0"},
        {"nodeType", "#p0=1;#p1=2", "#p0=2;#p1=1"},
        {"PartnerTargetName", "#p1=" + iqnB, "#p1=" + IQN_A},
        {"PartnerIP", "#p1=" + B_CHANNELS, "#p1=" + A_CHANNELS},
        {"serial", "SER-A", "SER-A"},
        {"FailoverConfType", "1", "1"},
        {"CacheMode", "wb", "wb"},
        {"CacheSizeMB", "64", "64"},
    };
    // The trace adds the option name to a failure, since the two comparisons share their source
    // lines across the whole table.
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.option);
        EXPECT_EQ(header(svc, HEADER_A, e.option), e.a);
        EXPECT_EQ(header(nodeB, haHeaderB, e.option), e.b);
    }
    // Neither device keeps the placeholder; each lists the other.
    const auto partnersA = std::dynamic_pointer_cast<qz::HaDevice>(device)->getPartners();
    // Fatal, because the first partner is accessed next.
    ASSERT_EQ(partnersA.size(), 1u);
    EXPECT_EQ(partnersA[0]->get("target_name", ""), iqnB);
    EXPECT_EQ(valueOf(*nodeB.device("disk1-ha"), "ha_partner_node1_target_name"), IQN_A);
}

// Covers a partner that gets new storage, one that brings its own and one that appears in the
// headers without being contacted. It checks the order of the connections and how the nodes are
// numbered in the three headers.
TEST_F(HaCreateTest, ThreeNodesAndOneThatIsOnlyListed)
{
    StorageService nodeB, nodeC;
    preparePartner(nodeB, "10.0.0.2:3260,10.0.0.2:3261");
    preparePartner(nodeC, "10.0.0.3:3260");
    // C names its storage and its target (by alias): nothing is made there in pass 1.
    nodeC.addImage("cdisk", GiB, {{"DeviceHeaderPath", "My Computer\\F\\cdisk\\cdisk.qzdsk"}, {"SerialId", "SER-C"}});
    // The partner asks for "gamma", but the headers must hold the resolved name iqn.c.
    nodeC.addTarget({{"TargetName", "iqn.c"}, {"TargetAlias", "gamma"}});
    Journal journal;
    journal.watch(svc, "A");
    journal.watch(nodeB, "B");
    journal.watch(nodeC, "C");

    qz::HaPartnerParams c = partnerAt(nodeC, C_CHANNELS);
    c.storageName = "cdisk";
    c.target = "gamma";
    // No host is set, and accordingly the creation opens no connection for it. Its target, type
    // and channels still go into the headers as #p3, with priority 0.
    qz::HaPartnerParams d; // never contacted
    d.target = "iqn.d";
    d.nodeType = HaNodeType::Witness;
    d.channels = "10.0.0.4:heartbeat:3260:1";
    create({partnerAt(nodeB, B_CHANNELS), c, d});

    // Connections in order: B and C for their images and targets, then B and
    // C for their HA devices, then A's own.
    Lines connections;
    // A protocolversion line marks the start of a connection. A keeps using its first one, so its
    // own device would leave no such mark; its HAImage command is picked instead to show that it
    // comes after both passes.
    for (const std::string& line : journal.lines())
        if (line.ends_with("protocolversion 100") || line.starts_with("A control HAImage"))
            connections.push_back(line);
    EXPECT_EQ(connections, (Lines{"A protocolversion 100", "B protocolversion 100", "C protocolversion 100",
                                  "B protocolversion 100", "C protocolversion 100", "A control HAImage -CreateHeader:"}));
    // Even a partner with storage and target of its own has its channels checked in pass 1.
    EXPECT_EQ(nodeC.orderedCommands(0), (Lines{"list -what:ports", "get nolisten"})); // read, nothing made

    const std::string iqnB = qz::make_iqn("alpha", nodeB.address());
    // Holds the node by reference, since the services are compared where they live and not copied.
    struct Expected {
        const StorageService& node;
        std::string header, priorities, types, targets, channels, file;
    };
    // The node itself is #p0 and the others follow in the order A, B, C, D. For C this gives its
    // own priority 2 first, then 0 for A, 1 for B and 0 for D: "#p0=2;#p1=0;#p2=1;#p3=0". The last
    // field is the storage, "cdisk" on C, whose header also lies beside that image under cdisk-ha.
    const Expected expected[] = {
        {svc, HEADER_A, "#p0=0;#p1=1;#p2=2;#p3=0", "#p0=1;#p1=1;#p2=1;#p3=8",
         "#p1=" + iqnB + ";#p2=iqn.c;#p3=iqn.d", "#p1=" + B_CHANNELS + ";#p2=" + C_CHANNELS + ";#p3=" + d.channels,
         "disk1"},
        {nodeB, POOL + "\\disk1\\disk1-ha.qzdsk", "#p0=1;#p1=0;#p2=2;#p3=0", "#p0=1;#p1=1;#p2=1;#p3=8",
         "#p1=" + IQN_A + ";#p2=iqn.c;#p3=iqn.d", "#p1=" + A_CHANNELS + ";#p2=" + C_CHANNELS + ";#p3=" + d.channels,
         "disk1"},
        {nodeC, "My Computer\\F\\cdisk\\cdisk-ha.qzdsk", "#p0=2;#p1=0;#p2=1;#p3=0", "#p0=1;#p1=1;#p2=1;#p3=8",
         "#p1=" + IQN_A + ";#p2=" + iqnB + ";#p3=iqn.d",
         "#p1=" + A_CHANNELS + ";#p2=" + B_CHANNELS + ";#p3=" + d.channels, "cdisk"},
    };
    // The header path serves as the trace because it differs on the three nodes.
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.header);
        EXPECT_EQ(header(e.node, e.header, "Priority"), e.priorities);
        EXPECT_EQ(header(e.node, e.header, "nodeType"), e.types);
        EXPECT_EQ(header(e.node, e.header, "PartnerTargetName"), e.targets);
        EXPECT_EQ(header(e.node, e.header, "PartnerIP"), e.channels);
        EXPECT_EQ(header(e.node, e.header, "file"), e.file);
        EXPECT_EQ(header(e.node, e.header, "serial"), "SER-A"); // the initiator's, everywhere
    }
}

// Pins what remains after a failure in pass 2: B keeps its finished HA device, nothing is rolled
// back there, and A has received nothing but the two reads of the channel check.
TEST_F(HaCreateTest, FailedSecondPartnerLeavesTheFirstCompleteAndThisNodeUntouched)
{
    StorageService nodeB, nodeC;
    preparePartner(nodeB, "10.0.0.2:3260,10.0.0.2:3261");
    preparePartner(nodeC, "10.0.0.3:3260");
    // C's service refuses its HA device, after every check has passed.
    nodeC.intercept(qztest::refuseIf([](const std::string& line) { return line.starts_with("add disk1-ha "); }, 500,
                                     "No licence"));
    EXPECT_EQ(failureOf([&] { create({partnerAt(nodeB, B_CHANNELS), partnerAt(nodeC, C_CHANNELS)}); }),
              "service 500: No licence: Server Error (500)");
    EXPECT_TRUE(nodeB.device("disk1-ha"));
    EXPECT_EQ(svc.orderedCommands(0), (Lines{"list -what:ports", "get nolisten"}));
    // Two connections show that C failed in pass 2 and not while its image and target were made.
    EXPECT_EQ(nodeC.wire().connectionCount(), 2u);
}

// A channel passes if its address and port are among the listening ports, loopback excepted, or in
// the nolisten setting, which adds a warning. Otherwise the creation ends with error 99 before
// anything is made.
TEST_F(HaCreateTest, ChannelsAreCheckedAgainstTheAddressesOfTheService)
{
    struct Case {
        const char* name;
        std::string channels;
        std::string ports;
        // Addresses on which the service has been told not to listen. Without a value the setting
        // is left as the simulated service has it.
        std::optional<std::string> nolisten;
        StorageService::Intercept hook;
        std::string outcome;
        Lines log; // warnings and errors of the creation
        // 0 is also used when the channel text is rejected before a line is sent; the outcome then
        // tells the two meanings apart.
        size_t sent; // lines after the handshake before the outcome (0 for all)
    };
    // Compared as a prefix, because the rest of the line depends on the node and the error.
    const std::string ERROR_LINE = "createHaDevice|1|Failed to get network interfaces for ";
    const Case cases[] = {
        {"listening", "10.0.0.1:sync:3260:1", "10.0.0.1:3260", {}, {}, "", {}, 0},
        {"disabled", "10.0.0.9:sync:3260:1", "10.0.0.1:3260", "10.0.0.9:3260", {}, "",
         {"QZOBM|2|Channel 10.0.0.9:3260 disabled\n"}, 0},
        {"neither", "10.0.0.9:sync:3260:1", "10.0.0.1:3260", "10.0.0.8:3260", {},
         "generic 99: 10.0.0.9:3260: Cannot assign requested address", {}, 2},
        {"first key that fails", "10.0.0.9:sync:3260:1,10.0.0.1:sync:3260:1,10.0.0.7:sync:1:1", "10.0.0.1:3260", {},
         {}, "generic 99: 10.0.0.7:1: Cannot assign requested address", {}, 2},
        {"loopback not counted", "127.0.0.1:sync:3260:1", "127.0.0.1:3260", {}, {},
         "generic 99: 127.0.0.1:3260: Cannot assign requested address", {}, 2},
        {"loopback disabled", "127.0.0.1:sync:3260:1", "127.0.0.1:3260", "127.0.0.1:3260", {}, "",
         {"QZOBM|2|Channel 127.0.0.1:3260 disabled\n"}, 0},
        {"zero-padded port", "10.0.0.1:sync:03260:1", "10.0.0.1:3260", {}, {}, "", {}, 0},
        {"no channels", "", "", {}, {}, "", {}, 0},
        {"bad type", "10.0.0.1:data:3260:1", "10.0.0.1:3260", {}, {},
         "generic 74: Failed to parse 'data' as HaChannelType: Bad message", {}, 0},
        {"port beyond 16 bits", "10.0.0.1:sync:70000:1", "10.0.0.1:3260", {}, {}, "Not an unsigned short: 70000", {}, 0},
        {"ports refused", "10.0.0.1:sync:3260:1", "10.0.0.1:3260", {}, qztest::refuse("list -what:ports", 503, "Busy"),
         "service 503: Busy: Server Error (503)", {ERROR_LINE}, 1},
        {"bad listening address", "10.0.0.1:sync:3260:1", "localhost:3260", {}, {},
         "generic 74: Failed to parse 'localhost' as 'IpAddress': Bad message", {ERROR_LINE}, 1},
        {"nolisten refused", "10.0.0.1:sync:3260:1", "10.0.0.1:3260", {}, qztest::refuse("get nolisten", 404, "No"),
         "", {"createHaDevice|2|Ignore invalid response\n"}, 0},
        {"nolisten refused, channel disabled", "10.0.0.9:sync:3260:1", "10.0.0.1:3260", "10.0.0.9:3260",
         qztest::refuse("get nolisten", 404, "No"), "generic 99: 10.0.0.9:3260: Cannot assign requested address",
         {"createHaDevice|2|Ignore invalid response\n"}, 2},
        {"connection lost at nolisten", "10.0.0.1:sync:3260:1", "10.0.0.1:3260", {},
         [](const std::string& line) {
             // Closes the connection instead of answering. Unlike a refusal of the same command,
             // this is not ignored, since no further command could follow on that connection.
             return line == "get nolisten" ? std::optional(qztest::Reply().thenClose()) : std::nullopt;
         },
         "system 104: Connection closed by peer: Connection reset by peer", {ERROR_LINE}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StorageService node;
        // Sets its own listening ports as well, so those of the case have to come afterwards.
        prepareA(node);
        node.setListeningPorts(c.ports);
        if (c.nolisten)
            node.setSetting("nolisten", *c.nolisten);
        if (c.hook)
            node.intercept(c.hook);
        // Connected before the capture begins, so that the captured lines are those of the
        // creation.
        const auto srv = qz::Server::create(node.address(), "", "");
        qztest::LogCapture log(mlog::WARNING);
        const std::string outcome = failureOf([&] {
            srv->createHaDevice("disk1", "", "", HaNodeType::Sync, HaFailoverType::Heartbeat, c.channels, {},
                                HaSyncType::Unknown, "", {}, nullptr);
        });
        EXPECT_EQ(outcome, c.outcome);
        Lines logged;
        // Shortens an error line to its fixed prefix and leaves the other lines whole, so they are
        // compared exactly.
        for (const std::string& line : log.lines())
            logged.push_back(line.starts_with(ERROR_LINE) ? ERROR_LINE : line);
        EXPECT_EQ(logged, c.log);
        const Lines sent = node.orderedCommands(0);
        // The count is compared for a failed creation, including the value 0 for nothing sent. A
        // successful one has no fixed count in the table and is judged by the finished device.
        if (c.sent != 0 || !c.outcome.empty()) {
            EXPECT_EQ(sent.size(), c.sent);
        } else {
            EXPECT_TRUE(node.device("disk1-ha"));
        }
        // Empty when the channel text was rejected locally. Otherwise the ports are asked for
        // first, even if no channels were given.
        if (!sent.empty()) {
            EXPECT_EQ(sent.front(), "list -what:ports");
        }
    }
}

// Shows how storage and target complete each other when one is left out, which targets are created
// on the way and which requests end in an error.
TEST_F(HaCreateTest, StorageAndTargetOfThisNode)
{
    struct Case {
        const char* name;
        // Changes the prepared node before the connection is made, so the server sees the changed
        // state from the start.
        std::function<void(StorageService&)> arrange;
        std::string storage, haName, target;
        std::string outcome;
        std::string file, ownTarget, header; // of a created device
        std::string addtarget;                // the target created on the way, if any
    };
    // Starts with the prefix of the library's own names, and in the table such an unknown name is
    // created as given. An unknown alias such as "beta" gets a name built from it and the host
    // instead.
    const std::string newIqn = qz::IQN_PREFIX + ":new";
    const auto none = [](StorageService&) {};
    // Without a storage the target must hold exactly one device: disk1 alone is taken, disk1 and
    // disk2 together give error 19. Without a target the one of the storage is used, and if that
    // has none either, a new one is made with the storage name as alias. An identifier starting
    // with 0x cannot serve as the name of a new target, so an unknown one is error 2.
    const Case cases[] = {
        {"storage of the target", none, "", "", IQN_A, "", "disk1", IQN_A, HEADER_A, ""},
        {"target by alias, name given", none, "disk1", "mirror", "alpha", "", "disk1", IQN_A,
         "My Computer\\D\\disk1\\mirror.qzdsk", ""},
        {"target holding two devices",
         [](StorageService& node) {
             // The second image makes the target ambiguous; the key must be set as well, since
             // addImage is not told of the target here.
             node.addImage("disk2", GiB);
             node.setTargetKey(IQN_A, "TargetDevices", "disk1,disk2");
         },
         "", "", IQN_A, "generic 19: : No such device", {}, {}, {}, {}},
        {"no storage, no target", none, "", "", "", "generic 19: : No such device", {}, {}, {}, {}},
        {"new target under the naming authority", none, "disk1", "", newIqn, "", "disk1", newIqn, HEADER_A,
         "addtarget " + newIqn + " -alias:\"disk1\" -devices:\"\""},
        {"new target by alias", none, "disk1", "", "beta", "", "disk1", "(made)", HEADER_A, "beta"},
        {"object identifier that names no target", none, "disk1", "", "0x00000000DEADBEEF",
         "generic 2: Target not found '0x00000000DEADBEEF': No such file or directory", {}, {}, {}, {}},
        {"storage without a target", [](StorageService& node) { node.setDeviceKey("disk1", "TargetId", std::nullopt); },
         "disk1", "", "", "", "disk1", "(made)", HEADER_A, "disk1"},
        {"storage of another kind",
         [](StorageService& node) { node.addDevice({{"DeviceName", "ram1"}, {"DeviceType", "RAM"}}); }, "ram1", "",
         "", std::string("generic 19: Wrong device type <") + typeid(qz::ImgDevice).name() +
                 "> for 'ram1': No such device", {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StorageService node;
        prepareA(node);
        c.arrange(node);
        const auto srv = qz::Server::create(node.address(), "", "");
        EXPECT_EQ(failureOf([&] {
                      srv->createHaDevice(c.storage, c.haName, c.target, HaNodeType::Sync, HaFailoverType::Heartbeat,
                                          A_CHANNELS, {}, HaSyncType::Unknown, "", {}, nullptr);
                  }),
                  c.outcome);
        Lines sent = node.orderedCommands(0);
        const auto addtarget = std::find_if(sent.begin(), sent.end(),
                                            [](const std::string& line) { return line.starts_with("addtarget"); });
        // The field holds either the complete command, or an empty text for none, or just an alias
        // from which the command is put together below.
        if (c.addtarget.empty() || c.addtarget.starts_with("addtarget")) {
            EXPECT_EQ(addtarget == sent.end() ? "" : *addtarget, c.addtarget);
        } else { // a name built from the alias and the host
            EXPECT_EQ(addtarget == sent.end() ? "" : *addtarget,
                      "addtarget " + qz::make_iqn(c.addtarget, node.address()) + " -alias:\"" + c.addtarget +
                          "\" -devices:\"\"");
        }
        if (!c.outcome.empty()) {
            // A refused request must not leave an HA header on the node.
            EXPECT_FALSE(node.haHeader(HEADER_A));
            continue;
        }
        // "(made)" stands for the name built from the alias, which depends on the address of this
        // case's service.
        const std::string ownTarget =
            c.ownTarget == "(made)" ? qz::make_iqn(c.addtarget, node.address()) : c.ownTarget;
        EXPECT_EQ(header(node, c.header, "file"), c.file);
        const std::string name = c.haName.empty() ? "disk1-ha" : c.haName;
        EXPECT_EQ(valueOf(node.device(name).value_or(Record{}), "TargetName"), ownTarget);
        // The target of prepareA already holds disk1, so the new device is appended:
        // "disk1,disk1-ha", or "disk1,mirror" for the named one. A target made on the way holds
        // the HA device alone, even though the storage lies on the same node.
        EXPECT_EQ(valueOf(*node.target(ownTarget), "TargetDevices"), c.target == IQN_A || c.target == "alpha" ?
                      "disk1," + name : name);
    }
}

// The type of the new device is taken from the reply to the add command, so a wrong type must stop
// the creation before the partner is removed or the device attached.
TEST_F(HaCreateTest, ReplyThatIsNoHaDeviceFailsBeforeTheDeviceIsUsed)
{
    // Answers the add in place of the simulated service with a well-formed device of type "Image
    // file". The other commands pass through, so the header is still written.
    svc.intercept([](const std::string& line) -> std::optional<qztest::Reply> {
        if (!line.starts_with("add disk1-ha "))
            return std::nullopt;
        return qztest::replyText(200, "OK", {{"DeviceName", "disk1-ha"}, {"DeviceId", "0x0000000000000099"},
                                             {"DeviceType", "Image file"}, {"DeviceBusType", "Virtual"}});
    });
    // The class name comes from typeid because its text differs between compilers.
    EXPECT_EQ(failureOf([&] { create({}); }), std::string("generic 19: Wrong device type <") +
                                                  typeid(qz::HaDevice).name() + "> for 'disk1-ha': No such device");
    // The add is the last command sent: neither -RemovePartner nor targetdevices followed.
    EXPECT_TRUE(svc.orderedCommands(0).back().starts_with("add disk1-ha "));
    // The rejected device must not have entered the server's list either.
    for (const auto& device : server->getDevices())
        EXPECT_NE(device->get("DeviceName", ""), "disk1-ha");
}

// The arguments of the whole creation are checked up front, those for partners included. A text
// refused later could leave one node changed and another not.
TEST_F(HaCreateTest, CallerTextsThatWouldChangeACommandAreRefusedBeforeAnyNodeHearsOfThem)
{
    StorageService nodeB;
    preparePartner(nodeB, "10.0.0.2:3260");
    struct Case {
        const char* name;
        // Gets the three inputs by reference and damages one of them, so a case fails for a single
        // reason.
        std::function<void(std::string& haName, std::string& syncPartner, qz::HaPartnerParams& partner)> spoil;
        std::string outcome;
    };
    // Builds the message for a refused argument. For a partner the name includes its position, as
    // in partners[0].target.
    const auto refused = [](const std::string& name, const char* what) {
        return "generic 22: Argument '" + name + "' must not hold " + what + ": Invalid argument";
    };
    // What is refused depends on where the text goes: names and logins stand unquoted, so a blank
    // ends them, while quoted values must not hold a quote, and items of a list no ';' either. The
    // password case also holds a blank, yet the line break is what gets reported, and against the
    // command as a whole instead of an argument.
    const Case cases[] = {
        {"ha name with a blank", [](auto& ha, auto&, auto&) { ha = "x -file:y"; }, refused("haName", "a blank or a tab")},
        {"sync partner with a quote", [](auto&, auto& sync, auto&) { sync = "a\" -x:\""; },
         refused("syncPartner", "a double quote")},
        {"partner target with a ';'", [](auto&, auto&, auto& p) { p.target = "t;#p2=x"; },
         refused("partners[0].target", "a double quote or a ';'")},
        {"partner channels with a quote", [](auto&, auto&, auto& p) { p.channels += "\""; },
         refused("partners[0].channels", "a double quote or a ';'")},
        {"partner folder with a quote", [](auto&, auto&, auto& p) { p.imageFolder = "a\"b"; },
         refused("partners[0].imageFolder", "a double quote")},
        {"partner name with a line break", [](auto&, auto&, auto& p) { p.haName = "x\r\nremove y"; },
         refused("partners[0].haName", "a blank or a tab")},
        {"partner login with a blank", [](auto&, auto&, auto& p) { p.login = "root x"; },
         refused("partners[0].login", "a blank or a tab")},
        {"partner password with a line break", [](auto&, auto&, auto& p) { p.password = "pw\nremove y"; },
         "generic 22: Command holds a line break: Invalid argument"},
    };
    // One connection serves the whole table, so the checks after the loop cover what the cases
    // sent together.
    server = connectAs("", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string haName, syncPartner;
        // Built anew in each round, so the damage done by one case is gone in the next.
        qz::HaPartnerParams partner = partnerAt(nodeB, "10.0.0.2:sync:3260:1");
        c.spoil(haName, syncPartner, partner);
        EXPECT_EQ(failureOf([&] {
                      server->createHaDevice("disk1", haName, "", HaNodeType::Sync, HaFailoverType::Heartbeat,
                                             A_CHANNELS, {partner}, HaSyncType::Full, syncPartner, {}, nullptr);
                  }),
                  c.outcome);
    }
    // Checked once at the end: a single command from one of the cases would be enough to fail it.
    // The partner must not even have been connected to, since the login itself carries caller
    // texts.
    EXPECT_TRUE(svc.commands().empty());
    EXPECT_EQ(nodeB.wire().connectionCount(), 0u);
}

} // namespace
