// C structures that callers fill themselves through qzapi::init from records,
// values, lists and partner maps they hold, and release with qzapi::deinit.
// Leaks and double releases are left to the AddressSanitizer build.
#include "api/qzapi.h"

#include <gtest/gtest.h>


#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "protocol/qzspError.h"
#include "protocol/qzspHaPartMaps.h"
#include "protocol/qzspRecords.h"
#include "protocol/qzspTypes.h"
#include "tests/support/cStructs.h"

namespace {

using qztest::allZero;
using qztest::Keys;
using qztest::recordOf;
using qztest::with;
using qztest::without;

// The sizes that follow from the field tables on x86-64.
static_assert(sizeof(QzStorageLimits) == 12);
// Two pointers take 16 bytes and the three 4-byte numbers 12; alignment to 8 rounds the 28 up to
// 32. A caller compiled against another layout would read the wrong fields, so a changed size has
// to stop the build.
static_assert(sizeof(QzEventActionInfo) == 32);
static_assert(sizeof(QzCaskelContainerInfo) == 40);
static_assert(sizeof(QzHaSnapshotInfo) == 56);
static_assert(sizeof(QzACLItem) == 40);
static_assert(sizeof(QzHaNodeItfs) == 32);
static_assert(sizeof(QzNumaNodeInfo) == 6);
static_assert(sizeof(QzHaActionInfo) == 16);
// Four 16-bit octets make 8 bytes, the type 4, the port 2 with 2 of padding, and the number 4: 20
// in all. Nothing in it is a pointer, so a channel by itself owns no memory.
static_assert(sizeof(QzHaChannel) == 20);
static_assert(sizeof(QzAddrPort) == 10);
// The 4-byte key is padded to 8 and the channel list, a count and a pointer, is embedded rather
// than pointed to, which gives 8 + 16 = 24.
static_assert(sizeof(QzHaPartChannelsEntry) == 24);
static_assert(sizeof(QzHaPartPrioEntry) == 8);
static_assert(sizeof(QzHaPartTargetEntry) == 16);
// The size of 8 would hold for an unsigned value too; a priority such as -3 in the partner map
// test needs the sign.
static_assert(std::is_signed_v<decltype(QzHaPartPrioEntry::value)>);

// The expected text is taken from a real ParsingError, so whatever that class adds to its message
// is matched without being spelled out in the tables.
std::string parsingWhat(const std::string& message)
{
    // The temporary exception lives until the returned string has been built from what(), so the
    // pointer is still valid when it is copied.
    return qzsp::ParsingError(message).what();
}

// A structure filled from its source, released when the test is done with it.
template <typename S> struct Filled {
    // Starts zero-filled, so a field that the conversion does not set reads as 0 or null and not
    // as stack garbage.
    S c{};
    // If init throws, the object was never constructed and the destructor does not run, so init
    // itself has to release what it made. The tests often pass a temporary that is gone after the
    // declaration: texts read later must be copies that the structure owns.
    template <typename T> explicit Filled(const T& source) { qzapi::init(c, source); }
    // A copy would hold the same pointers and both destructors would release them. Declaring this
    // also suppresses the implicit move.
    Filled(const Filled&) = delete;
    ~Filled() { qzapi::deinit(c); }
};

// How a conversion failed: the exception's kind and text. The structure must
// own nothing afterwards, so it is checked to be zero-filled again.
struct Failure {
    // One of the names that failureOf writes, or "none" when nothing was thrown.
    std::string kind;
    std::string what;
    // Lets EXPECT_EQ compare kind and text in one step.
    bool operator==(const Failure&) const = default;
};

// GoogleTest finds this through the argument's namespace and prints both failures of a mismatch as
// text rather than as raw bytes.
std::ostream& operator<<(std::ostream& out, const Failure& failure)
{
    return out << failure.kind << " '" << failure.what << "'";
}

// S is named by the caller and T deduced from the source. An exception of a kind not caught here
// leaves the function and fails the test.
template <typename S, typename T> Failure failureOf(const T& source)
{
    S c{};
    // No table expects "none", so a conversion that unexpectedly succeeds shows up as a mismatch.
    Failure failure{"none", ""};
    try {
        qzapi::init(c, source);
        qzapi::deinit(c);
        // Success returns before the zero check below, which is meant only for a conversion that
        // threw.
        return failure;
    } catch (const qzsp::ParsingError& e) {
        // This handler stands first so that a ParsingError keeps its own name even if it derives
        // from one of the standard types below. Those three are not derived from each other, so
        // their order does not matter.
        failure = {"ParsingError", e.what()};
    } catch (const std::invalid_argument& e) {
        failure = {"invalid_argument", e.what()};
    } catch (const std::out_of_range& e) {
        failure = {"out_of_range", e.what()};
    } catch (const std::range_error& e) {
        failure = {"range_error", e.what()};
    }
    // Reached only after a handler ran. deinit is deliberately not called: a pointer left behind
    // fails this check, and its block stays for the leak check to find.
    EXPECT_TRUE(allZero(c)) << "a failed conversion left something in the structure";
    return failure;
}

// The record object is built before failureOf enters its try block, so an exception from its
// constructor would escape. The failures in the tables therefore come from the conversion, not
// from making the record.
template <typename S, typename T> Failure failureOfRecord(const Keys& keys)
{
    return failureOf<S>(T(recordOf(keys)));
}

// As with records, the value is built outside the try block: a text whose form its type refuses
// ends the test instead of counting as a conversion failure.
template <typename S, typename T> Failure failureOfValue(const std::string& text)
{
    return failureOf<S>(T(text));
}

// 4294967297 is 2^32 + 1: it fits the 64-bit unsigned long that stoul returns but not the 32-bit
// field, which keeps 1.
const Keys LIMITS = {{"CurrentTotalStorage", "4294967297"}, {"MaxTotalStorage", "2000"}, {"AvailableStorage", "1000"}};
const Keys EVENT = {{"cookie", "c1"}, {"maskCode", "7"}, {"maskSeverity", "3"}, {"eventCode", "4096"},
                    {"type", "mail"}};
// LUNSize is 2^64 - 1, the largest value stoull accepts, and the negative LUN shows that its field
// is signed. The two flags use different spellings of true, "yes" and "1".
const Keys CONTAINER = {{"CKContainerPath", "/pool/c1"}, {"LUN", "-2"}, {"ReadOnly", "yes"},
                        {"LUNSize", "18446744073709551615"}, {"Mounted", "1"}, {"DeviceName", "dev1"}};
// The enumerations come in both forms, Location and state by name and type by number. The date is
// too large for 32 bits.
const Keys SNAPSHOT = {{"id", "12"}, {"name", "snap"}, {"description", "nightly"}, {"date", "1700000000123"},
                       {"Flags", "5"}, {"Location", "Remote"}, {"lastErr", "3"}, {"state", "Creating"},
                       {"type", "16"}, {"Progress", "40"}};
const Keys NODE = {{"CurrentNodeHostName", "node1"}, {"CurrentNodePort", "3261"},
                   {"CurrentNodeNetInterfaces", "10.0.0.1;10.0.1.1"}};

// The record keys map one to one to the fields, so each value here differs from its neighbours
// where it can and a swapped pair is noticed.
TEST(AuxStructs, KeyedRecordsFillEveryField)
{
    {
        const Filled<QzStorageLimits> limits(qzsp::StorageLimits(recordOf(LIMITS)));
        EXPECT_EQ(limits.c.currentTotalStorage, 1u); // the low 32 bits
        EXPECT_EQ(limits.c.maxTotalStorage, 2000u);
        EXPECT_EQ(limits.c.availableStorage, 1000u);
    }
    {
        const Filled<QzHaPartnerAuthParams> auth(qzsp::HaPartnerAuthParams(recordOf({{"login", "admin"}})));
        EXPECT_STREQ(auth.c.login, "admin");
        ASSERT_NE(auth.c.password, nullptr); // an absent text is an empty copy
        EXPECT_STREQ(auth.c.password, "");
    }
    {
        const Filled<QzEventActionInfo> event(qzsp::EventActionInfo(recordOf(EVENT)));
        EXPECT_STREQ(event.c.cookie, "c1");
        EXPECT_EQ(event.c.maskCode, 7u);
        EXPECT_EQ(event.c.maskSeverity, 3u);
        EXPECT_EQ(event.c.eventCode, 4096u);
        EXPECT_STREQ(event.c.type, "mail");
    }
    {
        const Filled<QzCaskelContainerInfo> container(qzsp::CaskelContainerInfo(recordOf(CONTAINER)));
        EXPECT_STREQ(container.c.ckContainerPath, "/pool/c1");
        EXPECT_EQ(container.c.lun, -2);
        EXPECT_EQ(container.c.readOnly, 1);
        EXPECT_EQ(container.c.lunSize, 18446744073709551615ull);
        EXPECT_EQ(container.c.mounted, 1);
        EXPECT_STREQ(container.c.deviceName, "dev1");
    }
    {
        const Filled<QzHaSnapshotInfo> snapshot(qzsp::HaSnapshotInfo(recordOf(SNAPSHOT)));
        EXPECT_EQ(snapshot.c.id, 12u);
        EXPECT_STREQ(snapshot.c.name, "snap");
        EXPECT_STREQ(snapshot.c.description, "nightly");
        EXPECT_EQ(snapshot.c.date, 1700000000123ull);
        EXPECT_EQ(snapshot.c.flags, 5u);
        // "Remote" reads as 1, as "Creating" does for the state below, while the type "16" is
        // already a number and comes through as 16.
        EXPECT_EQ(snapshot.c.location, 1);
        EXPECT_EQ(snapshot.c.lastErr, 3u);
        EXPECT_EQ(snapshot.c.state, 1);
        EXPECT_EQ(snapshot.c.type, 16);
        EXPECT_EQ(snapshot.c.progress, 40);
    }
    {
        const Filled<QzACLItem> acl(qzsp::ACLItem(recordOf(
            {{"aclId", "a1"}, {"name", "n"}, {"source", "10.0.0.0/8"}, {"destanation", "t1"}, {"action", "allow"}})));
        EXPECT_STREQ(acl.c.aclId, "a1");
        EXPECT_STREQ(acl.c.name, "n");
        EXPECT_STREQ(acl.c.source, "10.0.0.0/8");
        EXPECT_STREQ(acl.c.destanation, "t1");
        EXPECT_STREQ(acl.c.action, "allow");
    }
    {
        const Filled<QzHaNodeItfs> node(qzsp::HaNodeItfs(recordOf(NODE)));
        EXPECT_STREQ(node.c.currentNodeHostName, "node1");
        EXPECT_EQ(node.c.currentNodePort, 3261);
        // An ASSERT, because the lines below index the array: with a smaller count they would read
        // past its end.
        ASSERT_EQ(node.c.currentNodeNetInterfaces.count, 2u);
        EXPECT_STREQ(node.c.currentNodeNetInterfaces.items[0], "10.0.0.1");
        EXPECT_STREQ(node.c.currentNodeNetInterfaces.items[1], "10.0.1.1");
    }
}

// Optional means that the key may be missing, not that it may be unreadable: a missing Progress
// gives -1, which differs from a real 0, but an empty Progress is an error in the failure table
// below.
TEST(AuxStructs, AbsentOptionalKeysGiveTheirDefaults)
{
    {
        const Filled<QzHaSnapshotInfo> snapshot(
            qzsp::HaSnapshotInfo(recordOf(without(SNAPSHOT, {"lastErr", "Progress"}))));
        EXPECT_EQ(snapshot.c.lastErr, 0u);
        EXPECT_EQ(snapshot.c.progress, -1);
    }
    {
        const Filled<QzCaskelContainerInfo> container(
            qzsp::CaskelContainerInfo(recordOf(without(CONTAINER, {"ReadOnly", "Mounted"}))));
        EXPECT_EQ(container.c.readOnly, 0);
        EXPECT_EQ(container.c.mounted, 0);
    }
    // An empty text is no piece at all, not one empty piece. Otherwise every separator counts:
    // "a;;b;" has three semicolons and gives four pieces, the second and the last of them empty.
    const struct {
        std::string interfaces;
        std::vector<std::string> pieces;
    } lists[] = {
        {"", {}},
        {"eth0", {"eth0"}},
        {"a;;b;", {"a", "", "b", ""}},
    };
    for (const auto& list : lists) {
        SCOPED_TRACE("'" + list.interfaces + "'");
        const Filled<QzHaNodeItfs> node(
            qzsp::HaNodeItfs(recordOf(with(NODE, {{"CurrentNodeNetInterfaces", list.interfaces}}))));
        const QzItfsList& itfs = node.c.currentNodeNetInterfaces;
        ASSERT_EQ(itfs.count, list.pieces.size());
        // The pointer is null exactly when the list is empty, so a caller sees no zero-length
        // block.
        EXPECT_EQ(itfs.items == nullptr, list.pieces.empty());
        for (size_t i = 0; i < list.pieces.size(); ++i)
            EXPECT_STREQ(itfs.items[i], list.pieces[i].c_str());
    }
}

// Every way a keyed record fails: the error passes on unchanged and what the
// conversion had made before the bad field is released.
TEST(AuxStructs, KeyedRecordsFailOnTheirFirstBadField)
{
    // Each name is one instance of the template, held as a plain function pointer. They all have
    // the same signature, so one table can mix record types.
    const auto limits = failureOfRecord<QzStorageLimits, qzsp::StorageLimits>;
    const auto event = failureOfRecord<QzEventActionInfo, qzsp::EventActionInfo>;
    const auto container = failureOfRecord<QzCaskelContainerInfo, qzsp::CaskelContainerInfo>;
    const auto snapshot = failureOfRecord<QzHaSnapshotInfo, qzsp::HaSnapshotInfo>;
    const auto node = failureOfRecord<QzHaNodeItfs, qzsp::HaNodeItfs>;
    // The texts "stoul", "stoi" and "stoull" are what libstdc++ puts into its exceptions, so they
    // tell which conversion failed. A missing number fails like an empty text, with
    // invalid_argument; 2147483648 is one above the largest int and gives out_of_range; 65536
    // passes stoul and is refused only when narrowed to 16 bits, with range_error.
    const struct {
        const char* what;
        Failure (*convert)(const Keys&);
        Keys keys;
        // The message shows which text was parsed. Without Location it is the empty text; without
        // state or type it is the name of an enumerator with its scope, which does not parse
        // either, so a missing state is an error and not a silent default.
        Failure expected;
    } cases[] = {
        {"limits without the first", limits, without(LIMITS, {"CurrentTotalStorage"}), {"invalid_argument", "stoul"}},
        {"limits without the last", limits, without(LIMITS, {"AvailableStorage"}), {"invalid_argument", "stoul"}},
        {"event after its cookie", event, without(EVENT, {"eventCode"}), {"invalid_argument", "stoul"}},
        {"event mask beyond unsigned long", event, with(EVENT, {{"maskCode", "99999999999999999999"}}),
         {"out_of_range", "stoul"}},
        {"container without LUN", container, without(CONTAINER, {"LUN"}), {"invalid_argument", "stoi"}},
        {"container without LUNSize", container, without(CONTAINER, {"LUNSize"}), {"invalid_argument", "stoull"}},
        {"container LUN beyond int", container, with(CONTAINER, {{"LUN", "2147483648"}}), {"out_of_range", "stoi"}},
        {"snapshot without state", snapshot, without(SNAPSHOT, {"state"}),
         {"ParsingError", parsingWhat("Failed to parse 'HaSnapshotState::Complete' as HaSnapshotState")}},
        {"snapshot without type", snapshot, without(SNAPSHOT, {"type"}),
         {"ParsingError", parsingWhat("Failed to parse 'HaSnapshotType::User' as HaSnapshotType")}},
        {"snapshot without Location", snapshot, without(SNAPSHOT, {"Location"}),
         {"ParsingError", parsingWhat("Failed to parse '' as HaSnapshotLocation")}},
        {"snapshot in state 4", snapshot, with(SNAPSHOT, {{"state", "4"}}),
         {"ParsingError", parsingWhat("Failed to parse '4' as HaSnapshotState")}},
        {"snapshot with an empty Progress", snapshot, with(SNAPSHOT, {{"Progress", ""}}), {"invalid_argument", "stoi"}},
        {"node without CurrentNodePort", node, without(NODE, {"CurrentNodePort"}), {"invalid_argument", "stoul"}},
        {"node port beyond 65535", node, with(NODE, {{"CurrentNodePort", "65536"}}),
         {"range_error", "Not an unsigned short: 65536"}},
    };
    // Rows that fail on a late field matter most: in the event without eventCode the cookie may
    // already be copied, and failureOf checks that no pointer to it remains.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.convert(c.keys), c.expected);
    }
}

TEST(AuxStructs, PatternValuesFillTheirGroups)
{
    {
        // 65535 is the largest value a 16-bit group can hold; the failure test below uses 65536.
        const Filled<QzNumaNodeInfo> numa(qzsp::NumaNodeInfo("1:1:65535"));
        EXPECT_EQ(numa.c.group1, 1);
        EXPECT_EQ(numa.c.group2, 1);
        EXPECT_EQ(numa.c.group3, 65535);
        const Filled<QzNumaNodeInfo> unset(qzsp::NumaNodeInfo("0:0:8"));
        EXPECT_EQ(unset.c.group2, 0);
    }
    {
        // The text is divided at its last colon, so the first group may contain colons itself:
        // "a:b:1" gives "a:b" and 1.
        const Filled<QzHaActionInfo> action(qzsp::HaActionInfo("a:b:1"));
        EXPECT_STREQ(action.c.group1, "a:b");
        EXPECT_EQ(action.c.group2, 1);
    }
    // The number of commas decides what is missing. With two commas an empty first field stays
    // empty; with one there is no first field, and the group holds the text "None", not null.
    const struct {
        std::string text;
        const char* group1;
        const char* group2;
        const char* group3;
    } inquiries[] = {
        {"VEND,Disk A,1.0", "VEND", "Disk A", "1.0"},
        {"Disk A,1.0", "None", "Disk A", "1.0"}, // the first field left out
        {",,", "", "", ""},                      // present, but empty
        {",", "None", "", ""},
    };
    for (const auto& inquiry : inquiries) {
        SCOPED_TRACE("'" + inquiry.text + "'");
        const Filled<QzScsiInquiry> scsi(qzsp::ScsiInquiry(inquiry.text));
        EXPECT_STREQ(scsi.c.group1, inquiry.group1);
        EXPECT_STREQ(scsi.c.group2, inquiry.group2);
        EXPECT_STREQ(scsi.c.group3, inquiry.group3);
    }
    {
        const Filled<QzHaChannel> channel(qzsp::HaChannel("192.168.0.2:heartbeat:3260:7"));
        EXPECT_EQ(channel.c.address.octet1, 192);
        EXPECT_EQ(channel.c.address.octet2, 168);
        EXPECT_EQ(channel.c.address.octet3, 0);
        EXPECT_EQ(channel.c.address.octet4, 2);
        EXPECT_EQ(channel.c.type, 1);
        EXPECT_EQ(channel.c.port, 3260);
        EXPECT_EQ(channel.c.number, 7);
    }
    {
        // The octet 300 comes through unchanged: it fits its 16-bit field and the conversion sets
        // no limit of 255.
        const Filled<QzAddrPort> address(qzsp::AddrPort("10.0.300.1:3261"));
        EXPECT_EQ(address.c.address.octet1, 10);
        EXPECT_EQ(address.c.address.octet3, 300);
        EXPECT_EQ(address.c.address.octet4, 1);
        EXPECT_EQ(address.c.port, 3261);
    }
}

// The value types check only the form; their groups fail where they are
// converted.
TEST(AuxStructs, PatternValuesFailOnABadGroup)
{
    // Bad values stand in first, middle and last groups, so each group's own conversion is
    // reached. "node2" and "10.0.0" satisfy the form of the whole value and fail only when the
    // address is taken apart.
    const struct {
        std::string text;
        std::function<Failure(const std::string&)> convert;
        Failure expected;
    } cases[] = {
        {"65536:1:1", failureOfValue<QzNumaNodeInfo, qzsp::NumaNodeInfo>,
         {"range_error", "Not an unsigned short: 65536"}},
        {"1:1:65536", failureOfValue<QzNumaNodeInfo, qzsp::NumaNodeInfo>,
         {"range_error", "Not an unsigned short: 65536"}},
        {"10.0.0.1:HB:3260:1", failureOfValue<QzHaChannel, qzsp::HaChannel>,
         {"ParsingError", parsingWhat("Failed to parse 'HB' as HaChannelType")}},
        {"node2:sync:3260:1", failureOfValue<QzHaChannel, qzsp::HaChannel>,
         {"ParsingError", parsingWhat("Failed to parse 'node2' as 'IpAddress'")}},
        {"10.0.0.1:sync:65536:1", failureOfValue<QzHaChannel, qzsp::HaChannel>,
         {"range_error", "Not an unsigned short: 65536"}},
        {"10.0.0.1:sync:3260:2147483648", failureOfValue<QzHaChannel, qzsp::HaChannel>, {"out_of_range", "stoi"}},
        {"10.0.0:3260", failureOfValue<QzAddrPort, qzsp::AddrPort>,
         {"ParsingError", parsingWhat("Failed to parse '10.0.0' as 'IpAddress'")}},
        {"10.0.0.1:99999", failureOfValue<QzAddrPort, qzsp::AddrPort>,
         {"range_error", "Not an unsigned short: 99999"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        EXPECT_EQ(c.convert(c.text), c.expected);
    }
}

TEST(AuxStructs, ListsHoldTheirItemsInOrder)
{
    {
        // The extra parentheses are needed: without them the line would declare a function named
        // none instead of an object.
        const Filled<QzHaActionsList> none((qzsp::HaActionsList()));
        EXPECT_EQ(none.c.count, 0u);
        EXPECT_EQ(none.c.items, nullptr);
        const Filled<QzHaActionsList> actions(qzsp::parse<qzsp::HaActionsList>("sync:1,stop:0,sync:2"));
        ASSERT_EQ(actions.c.count, 3u);
        EXPECT_STREQ(actions.c.items[0].group1, "sync");
        EXPECT_EQ(actions.c.items[0].group2, 1);
        EXPECT_STREQ(actions.c.items[1].group1, "stop");
        EXPECT_EQ(actions.c.items[1].group2, 0);
        EXPECT_STREQ(actions.c.items[2].group1, "sync");
        // The second group is a flag and not a count: "sync:2" gives 0, and only the "1" in the
        // first item gives 1.
        EXPECT_EQ(actions.c.items[2].group2, 0);
    }
    {
        const Filled<QzHaChannelsList> none((qzsp::HaChannelsList()));
        EXPECT_EQ(none.c.count, 0u);
        EXPECT_EQ(none.c.items, nullptr);
        // The second channel spells its type with a capital, and it reads as 1 just as "heartbeat"
        // does elsewhere.
        const Filled<QzHaChannelsList> channels(
            qzsp::HaChannelsList{qzsp::HaChannel("10.0.0.2:sync:3260:1"),
                                 qzsp::HaChannel("10.0.0.3:Heartbeat:3261:0")});
        ASSERT_EQ(channels.c.count, 2u);
        EXPECT_EQ(channels.c.items[0].address.octet4, 2);
        EXPECT_EQ(channels.c.items[0].type, 0);
        EXPECT_EQ(channels.c.items[1].address.octet4, 3);
        EXPECT_EQ(channels.c.items[1].type, 1);
        EXPECT_EQ(channels.c.items[1].port, 3261);
    }
    // The first channel converts and the second does not, so the failure comes when the array of
    // items already exists and has to be released.
    const qzsp::HaChannelsList badSecond{qzsp::HaChannel("10.0.0.2:sync:3260:1"), qzsp::HaChannel("10.0.0.3:HB:1:1")};
    // The parentheses around the expected Failure keep the preprocessor from splitting the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(failureOf<QzHaChannelsList>(badSecond),
              (Failure{"ParsingError", parsingWhat("Failed to parse 'HB' as HaChannelType")}));
}

// Map cannot be deduced, as the function takes no argument, so each call names both the C
// structure and its source type.
template <typename S, typename Map> void expectEmptyMap()
{
    const Filled<S> empty((Map()));
    EXPECT_EQ(empty.c.count, 0u);
    EXPECT_EQ(empty.c.items, nullptr);
}

TEST(AuxStructs, PartnerMapsGiveOneEntryPerNodeByIndex)
{
    expectEmptyMap<QzHaPartChannels, qzsp::HaPartChannels>();
    expectEmptyMap<QzHaPartPrios, qzsp::HaPartPrios>();
    expectEmptyMap<QzHaPartTypes, qzsp::HaPartTypes>();
    expectEmptyMap<QzHaPartAuthTypes, qzsp::HaPartAuthTypes>();
    expectEmptyMap<QzHaPartTargets, qzsp::HaPartTargets>();
    expectEmptyMap<QzHaPartAuthData, qzsp::HaPartAuthData>();

    {
        // Given as 2, 1, 0 and expected as 0, 1, 2: the entries follow ascending keys, not the
        // order in which they were written.
        const Filled<QzHaPartPrios> prios(qzsp::HaPartPrios{{2, 7}, {1, -3}, {0, 1}});
        ASSERT_EQ(prios.c.count, 3u);
        EXPECT_EQ(prios.c.items[0].key, 0);
        EXPECT_EQ(prios.c.items[1].key, 1);
        EXPECT_EQ(prios.c.items[1].value, -3);
        EXPECT_EQ(prios.c.items[2].key, 2);
        EXPECT_EQ(prios.c.items[2].value, 7);
    }
    {
        // Numbers are copied as they are, also outside their enumeration.
        const Filled<QzHaPartTypes> types(
            qzsp::HaPartTypes{{2, qzsp::HaNodeType::SIS}, {1, static_cast<qzsp::HaNodeType>(3)}});
        // Position and key are different things: with keys 1 and 2 the entry at position 0 has key
        // 1, so callers must read the key.
        ASSERT_EQ(types.c.count, 2u);
        EXPECT_EQ(types.c.items[0].key, 1);
        EXPECT_EQ(types.c.items[0].value, 3);
        EXPECT_EQ(types.c.items[1].value, 16);
        const Filled<QzHaPartAuthTypes> auth(
            qzsp::HaPartAuthTypes{{1, qzsp::AuthType::MutualChap}, {-1, static_cast<qzsp::AuthType>(9)}});
        ASSERT_EQ(auth.c.count, 2u);
        // Keys are compared as signed numbers, so -1 comes before 1.
        EXPECT_EQ(auth.c.items[0].key, -1);
        EXPECT_EQ(auth.c.items[0].value, 9);
        EXPECT_EQ(auth.c.items[1].value, 2);
    }
    {
        const Filled<QzHaPartTargets> targets(qzsp::HaPartTargets{{2, "iqn.b"}, {1, "iqn.a"}});
        ASSERT_EQ(targets.c.count, 2u);
        EXPECT_EQ(targets.c.items[0].key, 1);
        EXPECT_STREQ(targets.c.items[0].value, "iqn.a");
        EXPECT_STREQ(targets.c.items[1].value, "iqn.b");
        const Filled<QzHaPartAuthData> data(qzsp::HaPartAuthData{{1, ""}, {0, "secret"}});
        ASSERT_EQ(data.c.count, 2u);
        EXPECT_STREQ(data.c.items[0].value, "secret");
        // An empty text is a real empty string here too; null would make the comparison below
        // meaningless.
        ASSERT_NE(data.c.items[1].value, nullptr);
        EXPECT_STREQ(data.c.items[1].value, "");
    }
    {
        const qzsp::HaChannelsList two{qzsp::HaChannel("10.0.0.2:sync:3260:1"),
                                       qzsp::HaChannel("10.0.0.2:heartbeat:3261:1")};
        // A node without channels keeps its entry, with a count of 0 and null items, so the number
        // of entries still equals the number of nodes.
        const Filled<QzHaPartChannels> channels(qzsp::HaPartChannels{{2, two}, {1, qzsp::HaChannelsList()}});
        ASSERT_EQ(channels.c.count, 2u);
        EXPECT_EQ(channels.c.items[0].key, 1);
        EXPECT_EQ(channels.c.items[0].channels.count, 0u);
        EXPECT_EQ(channels.c.items[0].channels.items, nullptr);
        EXPECT_EQ(channels.c.items[1].key, 2);
        ASSERT_EQ(channels.c.items[1].channels.count, 2u);
        EXPECT_EQ(channels.c.items[1].channels.items[1].type, 1);
        EXPECT_EQ(channels.c.items[1].channels.items[1].port, 3261);
    }
}

// A nested list that fails after an earlier entry was made: the earlier
// entry's list and the map's array go too.
TEST(AuxStructs, PartnerMapFailsWholeOnABadChannel)
{
    const qzsp::HaChannelsList good{qzsp::HaChannel("10.0.0.2:sync:3260:1"), qzsp::HaChannel("10.0.0.3:sync:3260:1")};
    // The bad port is in the second channel of the second node. By then the first node's list is
    // complete and the second's is partly filled, the deepest point at which this conversion can
    // fail.
    const qzsp::HaChannelsList bad{qzsp::HaChannel("10.0.0.4:sync:3260:1"), qzsp::HaChannel("10.0.0.5:sync:70000:1")};
    EXPECT_EQ(failureOf<QzHaPartChannels>(qzsp::HaPartChannels{{1, good}, {2, bad}}),
              (Failure{"range_error", "Not an unsigned short: 70000"}));
}

// Converts the source with each of its C blocks failing in turn: each
// failure must pass on as std::bad_alloc with the structure owning nothing;
// the AddressSanitizer build checks that every block made before it was
// released once.
template <typename S, typename T> void sweepBlocks(const T& source)
{
    // The lambda is run again for each failing block, so everything it changes is local to it.
    const long blocks = qztest::sweep([&] {
        // A fresh structure for every run, so that nothing from the run before can hide a leftover
        // or be released twice.
        S c{};
        try {
            qzapi::init(c, source);
        } catch (const std::bad_alloc&) {
            EXPECT_TRUE(allZero(c));
            // Passed on so that the sweep sees the run fail; swallowing it would make the run look
            // like a success.
            throw;
        }
        // Reached only when init returned, so a failed structure is never handed to deinit.
        qzapi::deinit(c);
    });
    // Without this, a source that needs no memory would pass with nothing tested.
    EXPECT_GT(blocks, 0) << "the conversion made no block";
}

// Structures made only of numbers, such as QzStorageLimits and QzNumaNodeInfo, have no row,
// because they own no block that could fail.
TEST(AuxStructs, EveryFailingBlockLeavesNothingBehind)
{
    sweepBlocks<QzHaPartnerAuthParams>(qzsp::HaPartnerAuthParams(recordOf({{"login", "a"}, {"password", "b"}})));
    sweepBlocks<QzEventActionInfo>(qzsp::EventActionInfo(recordOf(EVENT)));
    sweepBlocks<QzCaskelContainerInfo>(qzsp::CaskelContainerInfo(recordOf(CONTAINER)));
    sweepBlocks<QzHaSnapshotInfo>(qzsp::HaSnapshotInfo(recordOf(SNAPSHOT)));
    sweepBlocks<QzHaNodeItfs>(qzsp::HaNodeItfs(recordOf(NODE)));
    sweepBlocks<QzScsiInquiry>(qzsp::ScsiInquiry("v,p,r"));
    // Three items need the array and a text for each, so a failure at the last text must release
    // the two before it and the array.
    sweepBlocks<QzHaActionsList>(qzsp::parse<qzsp::HaActionsList>("a:1,b:0,c:1"));
    sweepBlocks<QzHaChannelsList>(qzsp::HaChannelsList{qzsp::HaChannel("10.0.0.2:sync:3260:1")});
    const qzsp::HaChannelsList two{qzsp::HaChannel("10.0.0.2:sync:3260:1"), qzsp::HaChannel("10.0.0.3:sync:3260:1")};
    // The deepest case: the map's own array plus one channel array for each of three nodes, so a
    // failure can fall before, between and after complete lists.
    sweepBlocks<QzHaPartChannels>(qzsp::HaPartChannels{{0, two}, {1, two}, {2, two}});
    // The entries hold only numbers, so the array is the one block the structure owns.
    sweepBlocks<QzHaPartPrios>(qzsp::HaPartPrios{{0, 1}, {1, 2}});
    sweepBlocks<QzHaPartTargets>(qzsp::HaPartTargets{{0, "t0"}, {1, "t1"}, {2, "t2"}});
    sweepBlocks<QzHaPartAuthData>(qzsp::HaPartAuthData{{1, "x"}, {2, "y"}});
}

} // namespace
