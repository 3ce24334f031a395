// Structures of targets, HA partners, server and file information: every
// field from its key or group, defaults, and the failures a C caller sees.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "api/qzapi.h"
#include "api/qzapiConvert.h"
#include "model/qzHaPartnerReader.h"
#include "protocol/qzspRecords.h"
#include "protocol/qzspTypes.h"
#include "tests/support/cStructs.h"
#include "tests/support/logCapture.h"

namespace {

using qztest::allZero;
using qztest::Keys;
using qztest::outcomeOf;
using qztest::recordOf;
using qztest::with;
using qztest::without;

// The parse failures with code 104 end in this suffix. Number conversions that fail with -1 do not
// carry it.
const std::string BAD = ": Bad message";

// One structure filled by its init and released by its deinit.
template <class S> struct Filled {
    // If init throws, the object was never constructed and its destructor does not run, so deinit
    // is not called. That is why the failure tests below use a plain structure and look at what
    // init left in it.
    template <class Source> explicit Filled(const Source& source) { qzapi::init(value, source); }
    ~Filled() { qzapi::deinit(value); }
    // A copy would hold the same pointers, and both destructors would release them.
    Filled(const Filled&) = delete;
    Filled& operator=(const Filled&) = delete;
    // The braces zero the structure before the constructor body calls init, although the member is
    // declared last.
    S value{};
};

// The base record for the target tests. They lay further keys over it with with(), which also
// replaces a value: Defaults turns clustered from "Yes" into "0".
const Keys TARGET = {{"TargetName", "iqn.2026:t1"}, {"TargetId", "0x0T"}, {"TargetAlias", "t1"},
                     {"clustered", "Yes"},         {"TargetNumaNode", "-1"}};

TEST(CTarget, TakesEveryField)
{
    // The Target passed in is a temporary that is gone after this statement, so the strings
    // checked below must belong to the structure itself.
    const Filled<QzTarget> t(qzsp::Target(recordOf(with(TARGET, {{"TargetDevices", "disk1,,disk2"},
                                                                  {"TargetLuns", "0,1"},
                                                                  {"TargetLun", "7"},
                                                                  {"TargetLunId", "lid"},
                                                                  {"Eui64Id", "eui"},
                                                                  {"Naa64Id", "naa"},
                                                                  {"DeviceId", "0x0D"},
                                                                  {"DeviceLun", "3"},
                                                                  {"LunNumaNode", "-1"}}))));
    const QzTarget& d = t.value;
    EXPECT_STREQ(d.targetName, "iqn.2026:t1");
    EXPECT_STREQ(d.targetId, "0x0T");
    EXPECT_STREQ(d.targetAlias, "t1");
    EXPECT_EQ(d.clustered, 1);
    EXPECT_EQ(d.targetNumaNode, -1);
    // The list is split at each comma and empty pieces are kept, so "disk1,,disk2" gives three
    // items with "" in the middle. TargetLuns also contains a comma but stays one string, "0,1".
    ASSERT_EQ(d.targetDevices.count, 3u);
    EXPECT_STREQ(d.targetDevices.items[0], "disk1");
    EXPECT_STREQ(d.targetDevices.items[1], "");
    EXPECT_STREQ(d.targetDevices.items[2], "disk2");
    EXPECT_STREQ(d.targetLuns, "0,1");
    EXPECT_EQ(d.targetLun, 7);
    EXPECT_STREQ(d.targetLunId, "lid");
    EXPECT_STREQ(d.eui64Id, "eui");
    EXPECT_STREQ(d.naa64Id, "naa");
    EXPECT_STREQ(d.deviceId, "0x0D");
    EXPECT_STREQ(d.deviceLun, "3");
    // This node number stays text, while TargetNumaNode with the same "-1" becomes the integer -1.
    // Its default is therefore "" and not 0.
    EXPECT_STREQ(d.lunNumaNode, "-1");
}

TEST(CTarget, Defaults)
{
    const Filled<QzTarget> t(qzsp::Target(recordOf(with(TARGET, {{"clustered", "0"}}))));
    EXPECT_EQ(t.value.clustered, 0);
    EXPECT_EQ(t.value.targetDevices.count, 0u);
    // An absent list has a null items pointer as well as a zero count, so callers must go by count
    // before they touch items.
    EXPECT_EQ(t.value.targetDevices.items, nullptr);
    EXPECT_EQ(t.value.targetLun, 0);
    EXPECT_STREQ(t.value.lunNumaNode, "");

    // A comma at the end still opens one more piece: "disk1," gives "disk1" and "", not a single
    // item.
    const Filled<QzTarget> trailing(qzsp::Target(recordOf(with(TARGET, {{"TargetDevices", "disk1,"}}))));
    ASSERT_EQ(trailing.value.targetDevices.count, 2u);
    EXPECT_STREQ(trailing.value.targetDevices.items[1], "");
}

TEST(CTarget, BadNumberFailsAfterTheDeviceListWasMade)
{
    // TargetDevices is valid and TargetLun is not, so init has already allocated the list for
    // "a,b" when the number "x" throws. It must undo that work itself, since no deinit follows
    // here.
    QzTarget t{};
    const auto record = recordOf(with(TARGET, {{"TargetDevices", "a,b"}, {"TargetLun", "x"}}));
    EXPECT_THROW(qzapi::init(t, qzsp::Target(record)), std::invalid_argument);
    // Zeroed fields mean the caller is left with no pointer to released memory and nothing to
    // release.
    EXPECT_TRUE(allZero(t));
}

// The HA device's record as partners see it: partner 1 and 2 side by side,
// and unprefixed keys that a partner must never read.
Keys partnerKeys(int index, const Keys& keys)
{
    Keys prefixed;
    // For index 2, the key "priority" becomes "ha_partner_node2_priority".
    for (const auto& [name, value] : keys)
        prefixed.emplace_back("ha_partner_node" + std::to_string(index) + "_" + name, value);
    return prefixed;
}

// A channel is written as address$port$flag, and a semicolon separates channels. The values mix
// spellings on purpose of coverage: enums come as names here and as digits in PARTNER_REQUIRED,
// and flags come as both "1" and "true".
const Keys PARTNER = {{"target_name", "iqn.p2"},
                      {"priority", "2"},
                      {"type", "Heartbeat"},
                      {"storage_device_type", "img"},
                      {"sync_channels", "192.168.0.2$3260$1;no channel;192.168.0.3$3261$0"},
                      {"heartbeat_channels", "300.1.999.0$1$1"},
                      {"is_exist_sync_valid_connection", "1"},
                      {"is_exist_heartbeat_valid_connection", "true"},
                      {"sync_status", "NotSynchronized"},
                      {"sync_percent", "55"},
                      {"sync_type", "Snapshot"},
                      {"sync_elapsed_time", "56"},
                      {"sync_estimated_time", "57"},
                      {"tracker_frozen", "1"},
                      {"tracker_snapshots_storage", "tss"},
                      {"tracker_mount_time", "8589934606"},
                      {"tracker_mount_snapshot", "tms"},
                      {"auth_chap_type", "MutualChap"},
                      {"auth_chap_login", "lg"},
                      {"auth_chap_password", "pw"},
                      {"auth_mutual_chap_name", "mn"},
                      {"auth_mutual_chap_secret", "ms"}};

// The smallest set the tests convert successfully. The failure table shows that leaving out
// priority, sync_status, tracker_mount_time or auth_chap_type fails the partner, while names,
// channel lists and flags may be absent.
const Keys PARTNER_REQUIRED = {{"priority", "1"},        {"type", "Sync"},           {"sync_status", "0"},
                               {"sync_percent", "0"},    {"sync_type", "0"},         {"sync_elapsed_time", "0"},
                               {"sync_estimated_time", "0"}, {"tracker_mount_time", "0"}, {"auth_chap_type", "None"}};

qz::HaPartnerReader partnerTwo(const Keys& keys)
{
    // The decoys carry different values from partner 2: in the full record the right priority is
    // 2, while the unprefixed key says 99 and partner 1 says 1. In the case without a priority,
    // falling back to either decoy would hide the expected failure.
    Keys record = {{"DeviceName", "ha1"}, {"priority", "99"}, {"type", "Sync"}};
    record = with(record, partnerKeys(1, PARTNER_REQUIRED));
    record = with(record, partnerKeys(2, keys));
    return qz::HaPartnerReader(2, recordOf(record));
}

TEST(CHaPartner, TakesEveryFieldUnderThePartnersPrefix)
{
    const qztest::LogCapture log; // the piece that is no channel is logged
    const qz::HaPartnerReader reader = partnerTwo(PARTNER);
    // The constructor deduces its Source type, so the cast makes init receive the base HaPartner
    // instead of the reader class.
    const Filled<QzHaPartner> p(static_cast<const qzsp::HaPartner&>(reader));
    const QzHaPartner& d = p.value;
    EXPECT_STREQ(d.targetName, "iqn.p2");
    EXPECT_EQ(d.priority, 2u);
    // "Heartbeat" maps to 4 and "Sync" to 1 in the next test. The values have gaps: the failure
    // table expects 3 to be refused.
    EXPECT_EQ(d.type, 4);
    EXPECT_STREQ(d.storageDeviceType, "img");
    // The string has three pieces, but "no channel" lacks the channel form and is dropped without
    // failing the partner, so the items on either side of it become neighbours.
    ASSERT_EQ(d.syncChannels.count, 2u);
    const QzHaChannelInfo& first = d.syncChannels.items[0];
    EXPECT_EQ(first.address.octet1, 192);
    EXPECT_EQ(first.address.octet2, 168);
    EXPECT_EQ(first.address.octet3, 0);
    EXPECT_EQ(first.address.octet4, 2);
    EXPECT_EQ(first.port, 3260);
    EXPECT_EQ(first.flag, 1);
    EXPECT_EQ(d.syncChannels.items[1].address.octet4, 3);
    EXPECT_EQ(d.syncChannels.items[1].port, 3261);
    EXPECT_EQ(d.syncChannels.items[1].flag, 0);
    ASSERT_EQ(d.heartbeatChannels.count, 1u);
    // Numbers above 255 that the address pattern admits are kept.
    EXPECT_EQ(d.heartbeatChannels.items[0].address.octet1, 300);
    EXPECT_EQ(d.heartbeatChannels.items[0].address.octet3, 999);
    EXPECT_EQ(d.isExistSyncValidConnection, 1);
    EXPECT_EQ(d.isExistHeartbeatValidConnection, 1);
    EXPECT_EQ(d.syncStatus, 3);
    EXPECT_EQ(d.syncPercent, 55u);
    EXPECT_EQ(d.syncType, 5);
    EXPECT_EQ(d.syncElapsedTime, 56u);
    EXPECT_EQ(d.syncEstimatedTime, 57u);
    EXPECT_EQ(d.trackerFrozen, 1);
    EXPECT_STREQ(d.trackerSnapshotsStorage, "tss");
    // The value is 2 to the power 33 plus 14, so a field or conversion cut to 32 bits would show
    // 14 instead.
    EXPECT_EQ(d.trackerMountTime, 8589934606ull);
    EXPECT_STREQ(d.trackerMountSnapshot, "tms");
    EXPECT_EQ(d.authChapType, 2);
    EXPECT_STREQ(d.authChapLogin, "lg");
    EXPECT_STREQ(d.authChapPassword, "pw");
    EXPECT_STREQ(d.authMutualChapName, "mn");
    EXPECT_STREQ(d.authMutualChapSecret, "ms");
}

TEST(CHaPartner, DefaultsAndTheSharedForm)
{
    const auto reader = std::make_shared<qz::HaPartnerReader>(partnerTwo(with(PARTNER_REQUIRED, {{"auth_chap_type", "Chap"}})));
    QzHaPartner d{};
    // This goes through the init that takes a shared pointer to the base type. No Filled owns the
    // result, so deinit is called by hand at the end.
    qzapi::init(d, std::shared_ptr<qzsp::HaPartner>(reader));
    EXPECT_EQ(d.authChapType, 1);
    EXPECT_EQ(d.priority, 1u);
    EXPECT_EQ(d.type, 1);
    EXPECT_STREQ(d.targetName, "");
    EXPECT_EQ(d.syncChannels.count, 0u);
    // A missing channel key gives an empty list with null items, the same form as the empty device
    // list of a target.
    EXPECT_EQ(d.syncChannels.items, nullptr);
    EXPECT_EQ(d.heartbeatChannels.items, nullptr);
    EXPECT_EQ(d.isExistSyncValidConnection, 0);
    EXPECT_EQ(d.trackerFrozen, 0);
    qzapi::deinit(d);
}

// One row of the failure table: the keys for partner 2, and the code and message their conversion
// must end with. The name becomes the suffix of the generated test, so it has to be unique and
// made of characters valid in an identifier.
struct FailingPartner {
    const char* name;
    Keys keys;
    int code;
    std::string message;
};

class CHaPartnerFailure : public ::testing::TestWithParam<FailingPartner> {};

TEST_P(CHaPartnerFailure, FailsTheWholePartner)
{
    const FailingPartner& c = GetParam();
    const qz::HaPartnerReader reader = partnerTwo(c.keys);
    QzHaPartner d{};
    // outcomeOf runs the conversion and reports its failure as a code and a message, so both can
    // be compared with the row.
    const qztest::Outcome outcome = outcomeOf([&] { qzapi::init(d, reader); });
    EXPECT_EQ(static_cast<int>(outcome.code), c.code);
    EXPECT_EQ(outcome.message, c.message);
    // Several rows fail on a late field or on the second channel of a list, after earlier parts
    // were valid. The structure must still come back zeroed, with no half-filled partner.
    EXPECT_TRUE(allZero(d));
}

// Enum and address errors give 104 with the offending text; number errors give -1 with the text of
// the exception. The bare "stoul" and "stoull" are the messages libstdc++ puts in its exception
// when there are no digits, so these rows depend on that library. A piece shaped like a channel is
// held to its contents: "host$3260$1" fails the partner, unlike the dropped "no channel". Port
// 70000 exceeds the 65535 an unsigned short holds. auth_chap_type refuses the digit "1", although
// other enums accept digits.
INSTANTIATE_TEST_SUITE_P(
    Fields, CHaPartnerFailure,
    ::testing::Values(
        FailingPartner{"NoAuthType", without(PARTNER, {"auth_chap_type"}), 104, "Failed to parse '' as AuthType" + BAD},
        FailingPartner{"AuthTypeByNameOnly", with(PARTNER, {{"auth_chap_type", "1"}}), 104,
                       "Failed to parse '1' as AuthType" + BAD},
        FailingPartner{"ChannelAddressIsAName", with(PARTNER, {{"heartbeat_channels", "10.0.0.1$1$1;host$3260$1"}}),
                       104, "Failed to parse 'host' as 'IpAddress'" + BAD},
        FailingPartner{"ChannelPortTooLarge", with(PARTNER, {{"sync_channels", "10.0.0.1$70000$1"}}), -1,
                       "Not an unsigned short: 70000"},
        FailingPartner{"NoPriority", without(PARTNER, {"priority"}), -1, "stoul"},
        FailingPartner{"NodeTypeGap", with(PARTNER, {{"type", "3"}}), 104, "Failed to parse '3' as HaNodeType" + BAD},
        FailingPartner{"NoSyncStatus", without(PARTNER, {"sync_status"}), 104,
                       "Failed to parse '' as HaSyncStatus" + BAD},
        FailingPartner{"SyncTypeOutOfRange", with(PARTNER, {{"sync_type", "8"}}), 104,
                       "Failed to parse '8' as HaSyncType" + BAD},
        FailingPartner{"NoMountTime", without(PARTNER, {"tracker_mount_time"}), -1, "stoull"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CSystemInfo, TakesEveryFieldAndRefusesLargeCounts)
{
    // The values sit at the edges: 65535 is the largest CPU count that fits its field, and both
    // RAM sizes and the time need more than 32 bits.
    const Keys full = {{"Architecture", "x64"},       {"CPUCount", "65535"},     {"OSMajorVersion", "10"},
                       {"OSMinorVersion", "2"},       {"BuildNumber", "4294967298"}, {"ServicePack", "SP1"},
                       {"RAMTotal", "17179869184"},   {"RAMAvailable", "8589934592"}, {"SystemTime", "1767000000000"}};
    {
        const Filled<QzSystemInfo> s(qzsp::SystemInfo(recordOf(full)));
        EXPECT_STREQ(s.value.architecture, "x64");
        EXPECT_EQ(s.value.cpuCount, 65535);
        EXPECT_EQ(s.value.osMajorVersion, 10);
        EXPECT_EQ(s.value.osMinorVersion, 2);
        // The build number is cut to its low 32 bits rather than refused: 4294967298 is 2 to the
        // power 32 plus 2, which leaves 2. CPUCount behaves differently and fails when it is too
        // large.
        EXPECT_EQ(s.value.buildNumber, 2u);
        EXPECT_STREQ(s.value.servicePack, "SP1");
        EXPECT_EQ(s.value.ramTotal, 17179869184ull);
        EXPECT_EQ(s.value.ramAvailable, 8589934592ull);
        EXPECT_EQ(s.value.systemTime, 1767000000000ull);
    }
    // ServicePack may be missing and then reads as an empty string, not null.
    const Filled<QzSystemInfo> noPack(qzsp::SystemInfo(recordOf(without(full, {"ServicePack"}))));
    EXPECT_STREQ(noPack.value.servicePack, "");

    QzSystemInfo s{};
    // 70000 is above 65535, so the conversion fails instead of wrapping to 4464.
    const auto outcome = outcomeOf([&] { qzapi::init(s, qzsp::SystemInfo(recordOf(with(full, {{"CPUCount", "70000"}})))); });
    EXPECT_EQ(outcome.code, QZ_FAILED);
    EXPECT_EQ(outcome.message, "Not an unsigned short: 70000");
    EXPECT_TRUE(allZero(s));
}

TEST(CNetInterface, TakesEveryField)
{
    const Keys keys = {{"address", "10.0.0.5"}, {"mask", "255.0.0.0"}, {"port", "3260"}, {"speed", "10000000000"}};
    const Filled<QzNetInterface> n(qzsp::NetInterface(recordOf(with(keys, {{"mac", "00:11"}}))));
    EXPECT_STREQ(n.value.address, "10.0.0.5");
    EXPECT_STREQ(n.value.mask, "255.0.0.0");
    EXPECT_EQ(n.value.port, 3260);
    // Ten thousand million does not fit in 32 bits, so this also checks the width of the field.
    EXPECT_EQ(n.value.speed, 10000000000ull);
    EXPECT_STREQ(n.value.mac, "00:11");

    // The base keys hold no mac, and its absence gives an empty string instead of a failure.
    const Filled<QzNetInterface> noMac(qzsp::NetInterface(recordOf(keys)));
    EXPECT_STREQ(noMac.value.mac, "");
}

TEST(CVolumeProps, TakesEveryFieldAndRefusesOtherSectorSizes)
{
    // A sector size may come as plain digits or as a name: "512" gives 512 and "Size4096" gives
    // 4096. A number outside the accepted sizes, such as 520 below, is an error and is not passed
    // through.
    const Keys keys = {{"Name", "C:"}, {"BytesPerLogicalSector", "512"}, {"BytesPerPhysicalSector", "Size4096"}};
    {
        const Filled<QzVolumeProps> v(qzsp::VolumeProps(
            recordOf(with(keys, {{"BytesOffsetForSectorAlignment", "8"}, {"SSD", "1"}, {"ThinProvisioned", "yes"}}))));
        EXPECT_STREQ(v.value.name, "C:");
        EXPECT_EQ(v.value.bytesPerLogicalSector, 512);
        EXPECT_EQ(v.value.bytesPerPhysicalSector, 4096);
        EXPECT_EQ(v.value.bytesOffsetForSectorAlignment, 8u);
        EXPECT_EQ(v.value.ssd, 1);
        // "yes" counts as true just as "1" does for SSD above.
        EXPECT_EQ(v.value.thinProvisioned, 1);
    }
    {
        // The alignment offset and both flags are optional and fall back to 0; only the name and
        // the two sector sizes are given here.
        const Filled<QzVolumeProps> v(qzsp::VolumeProps(recordOf(keys)));
        EXPECT_EQ(v.value.bytesOffsetForSectorAlignment, 0u);
        EXPECT_EQ(v.value.ssd, 0);
        EXPECT_EQ(v.value.thinProvisioned, 0);
    }
    QzVolumeProps v{};
    const auto outcome =
        outcomeOf([&] { qzapi::init(v, qzsp::VolumeProps(recordOf(with(keys, {{"BytesPerLogicalSector", "520"}})))); });
    EXPECT_EQ(static_cast<int>(outcome.code), 104);
    EXPECT_EQ(outcome.message, "Failed to parse '520' as SectorSize" + BAD);
    EXPECT_TRUE(allZero(v));
}

TEST(CValueTypes, DirectoryEntryAndBannerTakeTheirGroups)
{
    // The carriage return ends the first group, so a file name may contain spaces. In the rest,
    // the last space divides the groups: "file 1024" keeps its inner space and "x" stands alone.
    const Filled<QzDirItem> dir(qzsp::DirItem("my file.img\rfile 1024 x"));
    EXPECT_STREQ(dir.value.group1, "my file.img");
    EXPECT_STREQ(dir.value.group2, "file 1024");
    EXPECT_STREQ(dir.value.group3, "x");

    // The groups leave out the text around them: the "v" before the version, the word "Build" and
    // the square brackets are not part of any value.
    const Filled<QzServiceInfoBanner> full(
        qzsp::parse<qzsp::ServiceInfoBanner>("Qz Storage Service v8.0.1 (Build 1234, [Linux], Beta)"));
    EXPECT_STREQ(full.value.group1, "Qz Storage Service");
    EXPECT_STREQ(full.value.group2, "8.0.1");
    EXPECT_STREQ(full.value.group3, "1234");
    EXPECT_STREQ(full.value.group4, "Linux");
    EXPECT_STREQ(full.value.group5, "Beta");

    // Nothing stands between the last comma with its space and the closing bracket, yet the banner
    // still parses. The fifth group is then an empty string, so a caller can read it without a
    // null check.
    const Filled<QzServiceInfoBanner> shortBanner(qzsp::parse<qzsp::ServiceInfoBanner>("Qz v8 (Build 1, [Linux], )"));
    ASSERT_NE(shortBanner.value.group5, nullptr);
    EXPECT_STREQ(shortBanner.value.group5, "");
}

TEST(CTextLists, EmptyListsAllocateNothing)
{
    QzStrList empty{};
    qzapi::init(empty, qzsp::StrList());
    EXPECT_EQ(empty.count, 0u);
    EXPECT_EQ(empty.items, nullptr);
    // Releasing a list whose items pointer is null must work, since that is what an empty list
    // looks like.
    qzapi::deinit(empty);

    // Semicolon lists keep empty pieces as comma lists do, so "eth0;;eth1" has "eth1" at index 2.
    const Filled<QzItfsList> itfs(qzsp::ItfsList(qzsp::split<std::string>("eth0;;eth1", ";")));
    ASSERT_EQ(itfs.value.count, 3u);
    EXPECT_STREQ(itfs.value.items[2], "eth1");
    // Items do not share storage, even next to an empty one, so each can be released on its own.
    EXPECT_NE(itfs.value.items[0], itfs.value.items[1]);

    char* text = nullptr;
    // Text differs from lists here: an empty list holds no block, but an empty string does, and so
    // it still has to be released.
    qzapi::init(text, "");
    ASSERT_NE(text, nullptr); // a one-byte block, never null
    EXPECT_EQ(text[0], '\0');
    qzapi::deinit(text);
    QzFreeString(nullptr);
    // A null argument is read as empty text, because building a std::string straight from a null
    // pointer is undefined.
    EXPECT_EQ(qzapi::str(nullptr), "");
    EXPECT_EQ(qzapi::str("a"), "a");
}

} // namespace
