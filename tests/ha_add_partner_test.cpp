/*
 * Adds partners to an HA device through the C++ model and compares what happens with the exact
 * command lines that simulated storage services received. The service svc plays this node and a
 * second service plays the partner node, so a test can tell what was sent to which side. Records
 * are stored in svc first, then a server connection is opened and the device object taken from it,
 * and only then is addPartner called. The returned view, the command history and the header
 * written on the partner are read afterwards. Failing calls are turned into text, so one table can
 * hold successes and failures alike.
 */
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/qzHaDevice.h"
#include "model/qzHaPartnerReader.h"
#include "model/qzServer.h"
#include "model/qzUtils.h"
#include "tests/support/modelTest.h"
#include "tests/support/simStorage.h"

namespace {

using qzsp::HaNodeType;
using qztest::failureOf;
using qztest::Record;
using qztest::StorageService;
using qztest::valueOf;
using Lines = std::vector<std::string>;

// Images are sized in bytes here, while the service's commands carry MiB: GiB is 1073741824 and
// shows up as -Size:"1024".
constexpr unsigned long long MiB = 1048576;
constexpr unsigned long long GiB = 1024 * MiB;

const std::string IQN_A = "iqn.2026-12.org.qzlib:a";
// Each channel reads address:type:port:number, with commas between channels. The partner's header
// must hold this text unchanged as the entry for this node.
const std::string LOCAL = "10.0.0.1:sync:3260:1,10.0.0.1:heartbeat:3261:1";
// Must name an address and port that prepareC makes the node listen on.
const std::string C_CHANNELS = "10.0.0.3:sync:3260:1";
const std::string POOL = "My Computer\\E\\Pool";

// The keys of an existing partner k as the service lists them.
Record partnerKeys(int k, const std::string& priority, const std::string& type, const std::string& target,
                   const std::string& sync = "", const std::string& heartbeat = "")
{
    // k counts from 1, as the service does: k = 2 gives keys that start with "ha_partner_node2_".
    const std::string prefix = "ha_partner_node" + std::to_string(k) + "_";
    // Channels are given in the record's own form, address$port$number with ';' between them, not
    // in the colon form that addPartner takes. Without them the two keys are still present, with
    // empty values.
    return {{prefix + "priority", priority},
            {prefix + "type", type},
            {prefix + "target_name", target},
            {prefix + "sync_channels", sync},
            {prefix + "heartbeat_channels", heartbeat}};
}

// The value of one option of a command line.
std::string optionOf(const std::string& line, const std::string& option)
{
    // The blank, the dash and the :" are part of the search, so an option whose name merely ends
    // or begins like this one is not matched.
    const size_t start = line.find(" -" + option + ":\"");
    if (start == std::string::npos)
        return "(none)";
    // The 4 covers the blank, the dash, the colon and the opening quote: for "Priority" the value
    // starts 8 + 4 = 12 characters after the match.
    const size_t value = start + option.size() + 4;
    return line.substr(value, line.find('"', value) - value);
}

// The service svc and connectAs come from the base class. Tests call haDevice once, since it fills
// svc, id and server together.
class AddPartnerTest : public qztest::StorageTest {
protected:
    // On this node: the image disk1 on target iqn.a (alias alpha) and the HA
    // device ha1 on it with the given partners.
    std::shared_ptr<qz::HaDevice> haDevice(const std::vector<Record>& partners = {}, const Record& more = {})
    {
        // The target comes first because its identifier goes into the records of both disk1 and
        // ha1.
        const std::string target =
            svc.addTarget({{"TargetName", IQN_A}, {"TargetAlias", "alpha"}, {"TargetDevices", "disk1,ha1"}});
        // The cache mode and size matter beyond this node: provisioning repeats them when it
        // creates the header of the partner's new image.
        svc.addImage("disk1", GiB,
                     {{"DeviceHeaderPath", "My Computer\\D\\disk1\\disk1.qzdsk"},
                      {"CacheMode", "wt"},
                      {"CacheSizeMB", "16"},
                      {"TargetId", target}});
        // The partner count follows the number of records passed in; each record must already
        // carry its own number, from 1 upwards without gaps.
        Record keys = {{"DeviceName", "ha1"},
                       {"DeviceType", "HA Image"},
                       {"storage", "disk1"},
                       {"TargetId", target},
                       {"TargetName", IQN_A},
                       {"ha_node_type", "1"},
                       {"ha_partner_nodes_count", std::to_string(partners.size())}};
        for (const Record& partner : partners)
            keys.insert(keys.end(), partner.begin(), partner.end());
        // Applied last, so a test's own value is set over the defaults above.
        for (const auto& [key, value] : more)
            qztest::setKey(keys, key, value);
        id = svc.addDevice(keys);
        // Connects only after the records are in place, and keeps the server in a member so that
        // it lives as long as the test uses the device.
        server = connectAs("", "");
        return server->getDevice<qz::HaDevice>("ha1");
    }

    // Node C: an empty storage pool, listening where its channels are.
    static void prepareC(StorageService& node)
    {
        node.setSetting("DefaultStoragePoolPath", POOL);
        node.addFolder(POOL);
        node.setListeningPorts("10.0.0.3:3260");
    }

    // Target and storage name stay unset, which leaves both to be chosen during provisioning. The
    // host is what makes addPartner contact the node at all.
    static qz::HaPartnerParams partnerC(const StorageService& node)
    {
        qz::HaPartnerParams partner;
        partner.host = node.address();
        partner.nodeType = HaNodeType::Async;
        partner.channels = C_CHANNELS;
        return partner;
    }

    // This node's add-partner command.
    std::string addPartnerLine() const
    {
        // Returns the first match, or a text that no comparison expects, so a missing command
        // shows up as a readable mismatch.
        for (const std::string& line : svc.commands())
            if (line.find(" -AddPartner:") != std::string::npos)
                return line;
        return "(none)";
    }

    std::string id;
    std::shared_ptr<qz::Server> server;
    StorageService nodeC;
};

// Without a host the addition is one control line on this node followed by a DeviceInfo that
// refreshes the record. The device has no partner yet, so each option holds the single entry #p1.
TEST_F(AddPartnerTest, PartnerWithoutHostIsOnlyAdded)
{
    const auto device = haDevice();
    qz::HaPartnerParams partner;
    partner.target = "iqn.b";
    partner.nodeType = HaNodeType::Async;
    partner.channels = "10.0.0.2:sync:3260:1";
    const std::shared_ptr<qzsp::HaPartner> view = device->addPartner(LOCAL, partner);

    EXPECT_EQ(svc.orderedCommands(),
              (Lines{"control " + id +
                         " -AddPartner:\"\" -PartnerTargetName:\"#p1=iqn.b\" -Priority:\"#p1=1\" -nodeType:\"#p1=2\""
                         " -PartnerIP:\"#p1=10.0.0.2:sync:3260:1\" -AuthChapType:\"#p1=none\""
                         " -AuthChapLogin:\"#p1=0b\" -AuthChapPassword:\"#p1=0b\" -AuthMChapName:\"#p1=0b\""
                         " -AuthMChapSecret:\"#p1=0b\" -Replicator:\"#p1=0\"",
                     "DeviceInfo " + id}));
    // The cast is to a reference, so a view of another class throws std::bad_cast and fails the
    // test instead of yielding null.
    EXPECT_EQ(dynamic_cast<const qz::HaPartnerReader&>(*view).index, 1);
    EXPECT_EQ(view->get("target_name", ""), "iqn.b");
    EXPECT_EQ(nodeC.wire().connectionCount(), 0u);
}

// The new priority is the highest existing one plus 1, and the option repeats it for every entry:
// with partners at 3 and 7 there are three entries, each 8.
TEST_F(AddPartnerTest, NewPartnerRanksAboveTheHighestPriority)
{
    struct Case {
        std::vector<std::string> priorities;
        std::string sent;
    };
    // Compared as texts, "3" would rank above "10" and give 4 instead of 11; both orders are tried
    // so that neither the first nor the last entry wins by position. 4294967297 is 2^32 + 1, so
    // its low 32 bits are 1 and the new priority is 2.
    const Case cases[] = {
        {{"3", "7"}, "#p1=8;#p2=8;#p3=8"},
        {{"3", "10"}, "#p1=11;#p2=11;#p3=11"}, // numbers, not texts
        {{"10", "3"}, "#p1=11;#p2=11;#p3=11"},
        {{"4294967297"}, "#p1=2;#p2=2"}, // the low 32 bits count
    };
    // A service of its own per case keeps ha1 unique and lets the command history start empty.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        StorageService node;
        std::string deviceId;
        {
            // Neither storage nor a target identifier is given: a partner without a host needs
            // none of them.
            Record keys = {{"DeviceName", "ha1"}, {"DeviceType", "HA Image"}, {"TargetName", IQN_A},
                           {"ha_partner_nodes_count", std::to_string(c.priorities.size())}};
            for (size_t k = 1; k <= c.priorities.size(); ++k)
                for (const auto& item : partnerKeys(static_cast<int>(k), c.priorities[k - 1], "1", "iqn.p"))
                    keys.push_back(item);
            deviceId = node.addDevice(keys);
        }
        const auto srv = qz::Server::create(node.address(), "", "");
        qz::HaPartnerParams partner;
        partner.target = "iqn.new";
        const auto view = srv->getDevice<qz::HaDevice>("ha1")->addPartner(LOCAL, partner);
        const Lines sent = node.orderedCommands();
        // The addition and the refresh. This must hold before the first entry is read below.
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(optionOf(sent[0], "Priority"), c.sent);
        // "#p1=iqn.new;" is 12 characters long; the semicolon at its end shows that another entry
        // follows.
        EXPECT_EQ(optionOf(sent[0], "PartnerTargetName").substr(0, 12), "#p1=iqn.new;");
        EXPECT_EQ(dynamic_cast<const qz::HaPartnerReader&>(*view).index,
                  static_cast<short>(c.priorities.size() + 1));
    }
}

// Follows a partner with a host through all of it: image, device and target on C, then C's HA
// header, and at the end the add-partner command on this node.
TEST_F(AddPartnerTest, ProvisionsAPartnerThatHasAHost)
{
    prepareC(nodeC);
    nodeC.addImage("disk1", GiB); // taken: the new image is disk2
    const auto device = haDevice({partnerKeys(1, "1", "2", "iqn.b", "10.0.0.2$3260$0;10.0.0.5$3262$1", "10.0.0.2$3261$0")},
                                 {{"ha_failover_config_type", "NodeMajority"}});
    const std::shared_ptr<qzsp::HaPartner> view = device->addPartner(LOCAL, partnerC(nodeC));

    // With no partner target given, the name is built from the alias of this node's target and the
    // address of C.
    const std::string iqnC = qz::make_iqn("alpha", nodeC.address());
    const std::string folder = POOL + "\\disk2";
    const Lines sentC = nodeC.orderedCommands();
    // The two ranges below read nine lines; a shorter history must stop the test here. Lines after
    // the ninth are not checked by position.
    ASSERT_GE(sentC.size(), 9u);
    // C's channels and pool are read before its image is made.
    EXPECT_EQ(Lines(sentC.begin(), sentC.begin() + 7),
              (Lines{"list -what:ports", "get nolisten", "get DefaultStoragePoolPath",
                     "control FileBrowser -CheckExists:\"" + folder + "\"",
                     "control FileBrowser -CreateDir:\"" + folder + "\"",
                     "control ImageFile -CreateImage:\"" + folder + "\\disk2.img\" -Size:\"1024\" -Flat:\"1\"",
                     "control ImageFile -CreateHeader:\"\" -DeviceHeaderPath:\"" + folder + "\\disk2.qzdsk\" -file:\"" +
                         folder + "\\disk2.img\" -Size:\"1024\" -CacheMode:\"wt\" -CacheSizeMB:\"16\""}));
    // The target is made without devices, after the image was added under its header file.
    EXPECT_EQ(Lines(sentC.begin() + 7, sentC.begin() + 9),
              (Lines{"add disk2 -file:\"" + folder + "\\disk2.qzdsk\"",
                     "addtarget " + iqnC + " -alias:\"alpha\" -devices:\"\""}));
    // Reading, image creation and the HA device on C all share one connection.
    EXPECT_EQ(nodeC.wire().connectionCount(), 1u);

    // C lists this node and the existing partner, every priority 0, with C's own serial.
    const std::string headerC = folder + "\\disk2-ha.qzdsk";
    // The HA header lies beside the image's own header, with "-ha" added to the name.
    const auto options = nodeC.haHeader(headerC);
    ASSERT_TRUE(options);
    // In C's header p0 is C itself, p1 is this node and p2 is the partner that ha1 already had.
    EXPECT_EQ(options->at("Priority"), "#p0=0;#p1=0;#p2=0");
    // C is Async (2) as partnerC asked, this node is 1 from its ha_node_type key, and iqn.b keeps
    // the 2 of its record.
    EXPECT_EQ(options->at("nodeType"), "#p0=2;#p1=1;#p2=2");
    EXPECT_EQ(options->at("PartnerTargetName"), "#p1=" + IQN_A + ";#p2=iqn.b");
    // This node's text goes through as it was passed, while the existing partner's is rebuilt from
    // its record, sync channels before heartbeat channels.
    EXPECT_EQ(options->at("PartnerIP"), "#p1=" + LOCAL +
                                            ";#p2=10.0.0.2:sync:3260:1,10.0.0.5:sync:3262:1,10.0.0.2:heartbeat:3261:1");
    // The record's text NodeMajority is sent as the number 1.
    EXPECT_EQ(options->at("FailoverConfType"), "1");
    EXPECT_EQ(options->at("file"), "disk2");
    EXPECT_EQ(options->at("serial"), valueOf(*nodeC.device("disk2"), "SerialId").value_or(""));

    // This node adds the partner under the target name C reports.
    const std::string line = addPartnerLine();
    // One existing partner plus the new one gives two entries, both holding the new partner's
    // values. The existing priority is 1, hence 2 below.
    EXPECT_EQ(optionOf(line, "PartnerTargetName"), "#p1=" + iqnC + ";#p2=" + iqnC);
    EXPECT_EQ(optionOf(line, "Priority"), "#p1=2;#p2=2");
    EXPECT_EQ(optionOf(line, "nodeType"), "#p1=2;#p2=2");
    EXPECT_EQ(optionOf(line, "PartnerIP"), "#p1=" + C_CHANNELS + ";#p2=" + C_CHANNELS);
    EXPECT_EQ(svc.orderedCommands().back(), "DeviceInfo " + id);
    EXPECT_EQ(view->get("target_name", ""), iqnC);
    EXPECT_EQ(dynamic_cast<const qz::HaPartnerReader&>(*view).index, 2);
}

// Every row runs the same addition on two fresh nodes with one thing altered. An empty outcome
// stands for a call that succeeds.
TEST_F(AddPartnerTest, FailuresAndWhatTheyLeaveOnThePartner)
{
    struct Case {
        const char* name;
        Record device;        // keys of ha1 changed
        // Runs after ha1 is stored and before the connection is opened.
        std::function<void(StorageService& a, StorageService& c, qz::HaPartnerParams& partner)> arrange;
        std::string outcome;
        std::string lastOnC; // the partner's last fixed line, "" for none
        bool added;          // whether this node got the add-partner command
        std::string serial = ""; // of the partner's header "My Computer\F\cdisk-ha.qzdsk"
    };
    const auto none = [](StorageService&, StorageService&, qz::HaPartnerParams&) {};
    // A missing own target matters only when the partner's target must be named after it: with
    // "gamma" given, the same device gets its partner.
    const Case cases[] = {
        {"no target to name the partner's after", {{"TargetId", ""}}, none,
         "generic 2: Target not found for device 'ha1': No such file or directory", "", false},
        {"partner target given, no own target", {{"TargetId", ""}},
         [](StorageService&, StorageService&, qz::HaPartnerParams& p) { p.target = "gamma"; }, "", "DeviceInfo",
         true},
        {"storage of another kind", {{"storage", "ram1"}},
         [](StorageService& a, StorageService&, qz::HaPartnerParams&) {
             // The device has to exist, otherwise the lookup would fail with "No such device" and
             // not with the refusal of its kind.
             a.addDevice({{"DeviceName", "ram1"}, {"DeviceType", "RAM"}});
         },
         "generic 95: Not img device: ram1: Operation not supported", "", false},
        {"no storage", {{"storage", ""}}, none, "generic 95: Not img device: : Operation not supported", "", false},
        {"storage that is gone", {{"storage", "gone"}}, none, "generic 19: gone: No such device", "", false},
        {"failover that is no failover", {{"ha_failover_config_type", "2"}}, none,
         "generic 74: Failed to parse '2' as HaFailoverType: Bad message", "", false},
        {"partner's storage exists", {},
         [](StorageService&, StorageService& c, qz::HaPartnerParams& p) {
             // The existing image brings its own serial, which must appear in the HA header that
             // is written beside it.
             c.addImage("cdisk", GiB, {{"DeviceHeaderPath", "My Computer\\F\\cdisk.qzdsk"}, {"SerialId", "SER-C"}});
             p.storageName = "cdisk";
         },
         "", "DeviceInfo", true, "SER-C"},
        {"add refused", {},
         [](StorageService& a, StorageService&, qz::HaPartnerParams&) {
             // The status is 200 and the failure stands only in the body, yet it must surface as a
             // service error. By then C has been provisioned, and what was made there stays.
             a.intercept(qztest::refuseIf(
                 [](const std::string& line) { return line.find("-AddPartner:") != std::string::npos; }, 200,
                 "OK\r\nAddPartner=\"Failed: too many nodes\""));
         },
         "service 500: too many nodes: Server Error (500)", "DeviceInfo", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StorageService a, partnerNode;
        prepareC(partnerNode);
        qz::HaPartnerParams partner = partnerC(partnerNode);
        std::string deviceId;
        {
            const std::string target = a.addTarget({{"TargetName", IQN_A}, {"TargetAlias", "alpha"}});
            a.addImage("disk1", GiB, {{"DeviceHeaderPath", "My Computer\\D\\disk1\\disk1.qzdsk"}});
            Record keys = {{"DeviceName", "ha1"}, {"DeviceType", "HA Image"}, {"storage", "disk1"},
                           {"TargetId", target},  {"TargetName", IQN_A},      {"ha_partner_nodes_count", "0"}};
            // An empty TargetId is passed on as no value at all, whereas an empty storage stays an
            // empty text; the "Not img device" message with a blank name depends on that
            // difference.
            for (const auto& [key, value] : c.device)
                qztest::setKey(keys, key, value.empty() && key == "TargetId" ? std::nullopt : std::optional(value));
            deviceId = a.addDevice(keys);
        }
        c.arrange(a, partnerNode, partner);
        const auto srv = qz::Server::create(a.address(), "", "");
        const auto device = srv->getDevice<qz::HaDevice>("ha1");
        EXPECT_EQ(failureOf([&] { device->addPartner(LOCAL, partner); }), c.outcome);
        const Lines onC = partnerNode.orderedCommands();
        // Compared as a prefix, because DeviceInfo is followed by an identifier that the table
        // cannot know.
        EXPECT_EQ(onC.empty() ? "" : onC.back().substr(0, c.lastOnC.size()), c.lastOnC);
        bool added = false;
        for (const std::string& line : a.commands())
            added = added || line.find("-AddPartner:") != std::string::npos;
        EXPECT_EQ(added, c.added);
        if (!c.serial.empty()) { // the partner's own serial: no initiator passed one on
            const auto header = partnerNode.haHeader("My Computer\\F\\cdisk-ha.qzdsk");
            EXPECT_EQ(header ? header->at("serial") : "(no header)", c.serial);
        }
    }
}

// Two ways in which the record fails the caller: the new partner is not in it after the addition,
// or an existing entry cannot be converted before anything is sent.
TEST_F(AddPartnerTest, PartnerMissingAfterTheAddOrUnreadable)
{
    // The service accepts the partner but does not list it.
    auto device = haDevice();
    // The hook answers in place of the service, so the partner is never stored and the refreshed
    // record still counts none.
    svc.intercept(qztest::refuseIf([](const std::string& line) { return line.find("-AddPartner:") != std::string::npos; },
                                   200, "OK"));
    qz::HaPartnerParams partner;
    partner.target = "iqn.b";
    EXPECT_EQ(failureOf([&] { device->addPartner(LOCAL, partner); }),
              "generic 2: Partner not found after adding it to 'ha1': No such file or directory");

    struct Case {
        Record keys;
        std::string outcome;
    };
    // Each row spoils one key of an otherwise valid partner or of the device itself. 70000 does
    // not fit a port, which ends at 65535.
    const Case cases[] = {
        {{{"ha_partner_node1_priority", "high"}}, "stoul"},
        {{{"ha_partner_node1_type", "Primary"}}, "generic 74: Failed to parse 'Primary' as HaNodeType: Bad message"},
        {{{"ha_partner_node1_sync_channels", "host$3260$1"}},
         "generic 74: Failed to parse 'host' as 'IpAddress': Bad message"},
        {{{"ha_partner_node1_sync_channels", "10.0.0.2$70000$1"}}, "Not an unsigned short: 70000"},
        {{{"ha_node_type", "3"}}, "generic 74: Failed to parse '3' as HaNodeType: Bad message"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome);
        // All keys are written again in every round, ha_node_type included, so the damage of the
        // row before does not carry over.
        svc.setDeviceKey("ha1", "ha_partner_nodes_count", "1");
        for (const auto& item : partnerKeys(1, "1", "1", "iqn.p"))
            svc.setDeviceKey("ha1", item.first, item.second);
        svc.setDeviceKey("ha1", "ha_node_type", "1");
        for (const auto& [key, value] : c.keys)
            svc.setDeviceKey("ha1", key, value);
        // The refresh must come before the count is taken, since it sends a command of its own.
        device->update(true);
        const size_t before = svc.commands().size();
        EXPECT_EQ(failureOf([&] { device->addPartner(LOCAL, partner); }), c.outcome);
        EXPECT_EQ(svc.commands().size(), before);
    }
}

// These texts would change the meaning of a command: target "a;#p2=b" would turn into
// "#p1=a;#p2=b", two entries instead of one, and a line break would start a second command.
TEST_F(AddPartnerTest, CallerTextsAreRefusedBeforeAnythingIsSent)
{
    const auto device = haDevice();
    prepareC(nodeC);
    struct Case {
        std::string local;
        std::function<void(qz::HaPartnerParams&)> spoil;
        std::string outcome;
    };
    const Case cases[] = {
        {LOCAL + "\"", [](qz::HaPartnerParams&) {},
         "generic 22: Argument 'localChannels' must not hold a double quote or a ';': Invalid argument"},
        {LOCAL, [](qz::HaPartnerParams& p) { p.target = "a;#p2=b"; },
         "generic 22: Argument 'partner.target' must not hold a double quote or a ';': Invalid argument"},
        {LOCAL, [](qz::HaPartnerParams& p) { p.storageName = "disk\r\nremove x"; },
         "generic 22: Command holds a line break: Invalid argument"},
    };
    // Taken after the device was fetched, so only what addPartner itself sends would raise the
    // count.
    const size_t before = svc.commands().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome);
        // The partner has a host, so the zero connections at the end show that the texts are
        // checked before the partner node is contacted.
        qz::HaPartnerParams partner = partnerC(nodeC);
        c.spoil(partner);
        EXPECT_EQ(failureOf([&] { device->addPartner(c.local, partner); }), c.outcome);
    }
    EXPECT_EQ(svc.commands().size(), before);
    EXPECT_EQ(nodeC.wire().connectionCount(), 0u);
}

} // namespace
