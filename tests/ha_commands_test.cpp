// Commands for HA devices, checked against a test double of the session: the
// exact text each method sends, what it refuses to send, and what it makes of
// the reply.

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "protocol/qzsp.h"
#include "tests/support/commandCases.h"

namespace {

using namespace qzsp;
using qztest::caseName;
using qztest::done;
using qztest::RefusalCase;
using qztest::ReplyCase;
using qztest::WireCase;

HaChannelsList channel(const char* text)
{
    HaChannelsList list;
    list.push_back(HaChannel(text));
    return list;
}

// The header of a two-node HA device as HA creation writes it; each case
// changes what it tests.
struct HeaderArgs {
    // The members stand in the order of the arguments of createHaHeader. A case that leaves a
    // member alone gets the value that HEADER_WIRE spells out, so a changed default here needs the
    // same change there.
    std::string header = "D:/ha.qzdsk";
    std::string storage = "imagefile1";
    unsigned long long sizeMB = 1024;
    std::string serial = "ABC123";
    // The key of these maps is the node number and becomes the "#p" prefix: {{0, 0}, {1, 1}} is
    // written as "#p0=0;#p1=1".
    HaPartPrios priorities{{0, 0}, {1, 1}};
    HaPartTypes types{{0, HaNodeType::Sync}, {1, HaNodeType::Sync}};
    HaPartTargets targets{{0, "iqn:t0"}, {1, "iqn:t1"}};
    HaPartChannels channels{{0, channel("10.0.0.1:sync:3260:1")}, {1, channel("10.0.0.2:sync:3260:1")}};
    HaPartAuthTypes authTypes{{0, AuthType::None}, {1, AuthType::CHAP}};
    // Node 0 has an empty login and password. They are still written, as "#p0=;", so the item
    // count stays equal to that of the authentication types.
    HaPartAuthData logins{{0, ""}, {1, "chapuser"}};
    HaPartAuthData passwords{{0, ""}, {1, "chapsecret"}};
    HaPartPrios replicators{{0, 0}, {1, 0}};
    bool autosync = true;
    HaFailoverType failover = HaFailoverType::Heartbeat;
    int syncSessions = 1;
    CacheMode cacheMode = CacheMode::WriteBack;
    unsigned long long cacheSizeMB = 128;
    int offset = 0;
    int revision = 1;
    std::string product = "DRAVELIN";
    std::string vendor = "DRAVELIN";
    // 50 is the share for which no -SyncTrafficShare is sent; 30 makes the option appear at the
    // end of the command.
    int syncShare = 50;

    // Passes the members by position. Neighbours such as logins and passwords, or offset and
    // revision, share a type, so swapping them here would compile and show up only as a wrong
    // command text.
    void send(ServiceControl& service) const
    {
        service.createHaHeader(header, storage, sizeMB, serial, priorities, types, targets, channels, authTypes, logins,
                               passwords, replicators, autosync, failover, syncSessions, cacheMode, cacheSizeMB, offset,
                               revision, product, vendor, syncShare);
    }
};

// Turns a change of the default header into a command that a case can store. The returned function
// keeps its own copy of the change and builds fresh HeaderArgs on each run, so what one case
// alters cannot reach another.
qztest::Command header(std::function<void(HeaderArgs&)> change)
{
    return [change](ServiceControl& service) {
        HeaderArgs args;
        change(args);
        args.send(service);
    };
}

// What the unchanged HeaderArgs must produce, byte for byte. The pieces are joined by the
// compiler, so each one after the first starts with the blank that separates two options. The
// serial fills both -serial and -eui64, Heartbeat failover is written as 0 and WriteBack as "wb".
// The -AuthMChap options have no counterpart in HeaderArgs.
const std::string HEADER_WIRE =
    R"(control HAImage -CreateHeader:"" -Type:"ImageFile_HA" -DeviceHeaderPath:"D:/ha.qzdsk" -file:"imagefile1")"
    R"( -size:"1024" -Priority:"#p0=0;#p1=1" -nodeType:"#p0=1;#p1=1" -PartnerTargetName:"#p0=iqn:t0;#p1=iqn:t1")"
    R"( -PartnerIP:"#p0=10.0.0.1:sync:3260:1;#p1=10.0.0.2:sync:3260:1" -serial:"ABC123" -eui64:"ABC123")"
    R"( -IsAutoSynchEnabled:"1" -FailoverConfType:"0" -SynchSessionsCount:"1" -CacheMode:"wb" -CacheSizeMB:"128")"
    R"( -Offset:"0" -AuthChapType:"#p0=None;#p1=CHAP" -AuthChapLogin:"#p0=;#p1=chapuser")"
    R"( -AuthChapPassword:"#p0=;#p1=chapsecret" -AuthMChapName:"#p1=0b" -AuthMChapSecret:"#p1=0b" -revision:"1")"
    R"( -product:"DRAVELIN" -vendor:"DRAVELIN" -Replicator:"#p0=0;#p1=0")";

// The fixed fields of adding a partner, after its four maps.
const std::string ADD_PARTNER_FIXED =
    R"( -AuthChapType:"#p1=none" -AuthChapLogin:"#p1=0b" -AuthChapPassword:"#p1=0b" -AuthMChapName:"#p1=0b")"
    R"( -AuthMChapSecret:"#p1=0b" -Replicator:"#p1=0")";

// Holds no state; the parameter brings the call and the text expected for it.
class HaCommandWire : public ::testing::TestWithParam<WireCase> {};

// Runs once per entry of WIRE_CASES.
TEST_P(HaCommandWire, SendsExactlyThisCommand)
{
    qztest::expectSent(GetParam());
}

// Must stay below HEADER_WIRE and ADD_PARTNER_FIXED: they are strings built at start-up, in the
// order of their definitions in the file, and the entries here copy from them. Enum values travel
// as numbers, for example HaSyncType::Full as 1 and FullHash as 7.
const WireCase WIRE_CASES[] = {
    {"SyncWithoutPartner", [](ServiceControl& s) { s.syncHa("D1", HaSyncType::Full, ""); },
     R"(control D1 -Synchronize:"" -SynchronizationType:"1")"},
    {"SyncWithPartner", [](ServiceControl& s) { s.syncHa("D1", HaSyncType::Full, "T2"); },
     R"(control D1 -Synchronize:"" -SynchronizationType:"1" -SynchronizerTargetName:"T2")"},
    {"SyncTypeUnknownIsWritten", [](ServiceControl& s) { s.syncHa("D1", HaSyncType::Unknown, ""); },
     R"(control D1 -Synchronize:"" -SynchronizationType:"0")"},
    {"InitSync", [](ServiceControl& s) { s.initSyncHa("D1", HaSyncType::FullHash, "T2"); },
     R"(control D1 -InitSynchronize:"" -SynchronizationType:"7" -SynchronizerTargetName:"T2")"},
    {"RemovePartner", [](ServiceControl& s) { s.removeHaPartner("D1", "dummypartnertarget"); },
     R"(control D1 -RemovePartner:"dummypartnertarget")"},
    {"ReserveZero", [](ServiceControl& s) { s.reserveHaDevice("D1", 0); }, R"(control D1 -Reserve:"0")"},
    {"ResizeInCallersUnit", [](ServiceControl& s) { s.resizeHaDevice("D1", 10737418240ull); },
     R"(control D1 -Resize:"10737418240")"},
    {"AddOnePartner",
     [](ServiceControl& s) {
         // The arguments come as targets, types, channels, priorities, but the wire has the
         // priority second, right after the target names. The expected text pins that order.
         s.addHaPartner("D1", {{1, "T1"}}, {{1, HaNodeType::Sync}}, {{1, channel("10.0.0.2:sync:3260:1")}},
                        {{1, 1}});
     },
     R"(control D1 -AddPartner:"" -PartnerTargetName:"#p1=T1" -Priority:"#p1=1" -nodeType:"#p1=1")"
     R"( -PartnerIP:"#p1=10.0.0.2:sync:3260:1")" + ADD_PARTNER_FIXED},
    // Two partners give two items per map; the fixed fields still name node 1.
    {"AddTwoPartners",
     [](ServiceControl& s) {
         // HaNodeType::Heartbeat is written as 4, and the items of one map are joined by ';'
         // without a trailing one.
         s.addHaPartner("D1", {{1, "T1"}, {2, "T2"}}, {{1, HaNodeType::Sync}, {2, HaNodeType::Heartbeat}},
                        {{1, channel("10.0.0.2:sync:3260:1")}, {2, channel("10.0.0.3:heartbeat:3261:1")}},
                        {{1, 1}, {2, 2}});
     },
     R"(control D1 -AddPartner:"" -PartnerTargetName:"#p1=T1;#p2=T2" -Priority:"#p1=1;#p2=2")"
     R"( -nodeType:"#p1=1;#p2=4" -PartnerIP:"#p1=10.0.0.2:sync:3260:1;#p2=10.0.0.3:heartbeat:3261:1")" +
         ADD_PARTNER_FIXED},
    {"AddWithEmptyMaps", [](ServiceControl& s) { s.addHaPartner("D1", {}, {}, {}, {}); },
     R"(control D1 -AddPartner:"" -PartnerTargetName:"" -Priority:"" -nodeType:"" -PartnerIP:"")" +
         ADD_PARTNER_FIXED},
    {"HeaderDefaultShareSendsTemplateAlone", header([](HeaderArgs&) {}), HEADER_WIRE},
    // "$serial" is used twice; the traffic share is still appended.
    {"HeaderOtherShareAppended", header([](HeaderArgs& a) { a.syncShare = 30; }),
     HEADER_WIRE + R"( -SyncTrafficShare:"30")"},
};

// GoogleTest needs the generated names to be unique and made of letters, digits and underscores,
// which limits what a case may be called.
INSTANTIATE_TEST_SUITE_P(HaCommands, HaCommandWire, ::testing::ValuesIn(WIRE_CASES), caseName<WireCase>);

// The parameter brings a call that must throw and the complete text of its error.
class HaCommandRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Both halves matter: an error raised after the command had gone out would leave the service
// changed.
TEST_P(HaCommandRefusal, ThrowsAndSendsNothing)
{
    qztest::expectRefused(GetParam());
}

// Values outside an enum are made by a cast, as in HaSyncType(8). The expected texts show two
// kinds of refusal: a ParsingError for a value with no wire form, and Exception 22 naming the
// argument whose text would break the quoting. In the map arguments a ';' is refused too, because
// it separates the items: "T1;#p2=T9" would otherwise read as a second partner.
const RefusalCase REFUSAL_CASES[] = {
    {"SyncTypeOutsideTable", [](ServiceControl& s) { s.syncHa("D1", HaSyncType(8), ""); },
     "ParsingError: Invalid enum value (8) for HaSyncType: Bad message"},
    {"HeaderFailoverOutsideTable", header([](HeaderArgs& a) { a.failover = HaFailoverType(2); }),
     "ParsingError: Invalid enum value (2) for HaFailoverType: Bad message"},
    {"HeaderAuthTypeOutsideTable", header([](HeaderArgs& a) { a.authTypes[1] = AuthType(3); }),
     "ParsingError: Invalid enum value (3) for AuthType: Bad message"},
    {"HeaderCacheModeOutsideTable", header([](HeaderArgs& a) { a.cacheMode = CacheMode(3); }),
     "ParsingError: Invalid enum value (3) for CacheMode: Bad message"},
    // Values are written in argument order: the node types come first.
    {"HeaderFirstBadValueDecides",
     header([](HeaderArgs& a) {
         // Three of the four bad values are 3, so it is the type name in the message that tells
         // which one was met first. The value 3 also lies between valid node types, Sync being 1
         // and Heartbeat 4, so a plain range check would not refuse it.
         a.types[1] = HaNodeType(3);
         a.authTypes[1] = AuthType(3);
         a.failover = HaFailoverType(2);
         a.cacheMode = CacheMode(3);
     }),
     "ParsingError: Invalid enum value (3) for HaNodeType: Bad message"},
    {"AddPartnerNodeTypeOutsideTable",
     [](ServiceControl& s) { s.addHaPartner("D1", {{1, "T1"}}, {{1, HaNodeType(3)}}, {}, {{1, 1}}); },
     "ParsingError: Invalid enum value (3) for HaNodeType: Bad message"},
    {"QuoteInSyncPartner", [](ServiceControl& s) { s.syncHa("D1", HaSyncType::Full, "T2\" -x:\""); },
     "Exception 22: Argument 'partnerTarget' must not hold a double quote: Invalid argument"},
    {"QuoteInRemovedPartner", [](ServiceControl& s) { s.removeHaPartner("D1", "T\""); },
     "Exception 22: Argument 'partnerTarget' must not hold a double quote: Invalid argument"},
    {"SemicolonInPartnerTarget",
     [](ServiceControl& s) { s.addHaPartner("D1", {{1, "T1;#p2=T9"}}, {{1, HaNodeType::Sync}}, {}, {{1, 1}}); },
     "Exception 22: Argument 'targets' must not hold a double quote or a ';': Invalid argument"},
    {"SemicolonInChapPassword", header([](HeaderArgs& a) { a.passwords[1] = "se;cret"; }),
     "Exception 22: Argument 'passwords' must not hold a double quote or a ';': Invalid argument"},
    {"QuoteInChapLogin", header([](HeaderArgs& a) { a.logins[1] = "us\"er"; }),
     "Exception 22: Argument 'logins' must not hold a double quote or a ';': Invalid argument"},
    {"QuoteInSerial", header([](HeaderArgs& a) { a.serial = "A\"B"; }),
     "Exception 22: Argument 'serial' must not hold a double quote: Invalid argument"},
    {"QuoteInProduct", header([](HeaderArgs& a) { a.product = "P\""; }),
     "Exception 22: Argument 'product' must not hold a double quote: Invalid argument"},
};

INSTANTIATE_TEST_SUITE_P(HaCommands, HaCommandRefusal, ::testing::ValuesIn(REFUSAL_CASES), caseName<RefusalCase>);

// The parameter brings the raw reply, the call that reads it and the resulting text, which is
// either the value returned or the error thrown.
class HaCommandReply : public ::testing::TestWithParam<ReplyCase> {};

// Success and failure are compared as one text, so a case needs no separate flag for whether it
// should throw.
TEST_P(HaCommandReply, ReadsTheReply)
{
    qztest::expectRead(GetParam());
}

// The brackets make an empty result visible: a reply without the key gives "[]", while an error
// text comes without brackets.
std::string initSync(ServiceControl& s)
{
    return std::string("[") + s.initSyncHa("D1", HaSyncType::Full, "T2") + "]";
}

// A reply is a status line, lines of key="value" and an empty line. A value starting with
// "Failed:" becomes ServiceError 500 with the text behind the prefix, so "Failed: no space" gives
// "no space"; with nothing behind it the whole "Failed:" is kept. An error status wins over such a
// key, as the 404 case shows. Commands without a result are wrapped in done, which yields "done"
// if nothing was thrown.
const ReplyCase REPLY_CASES[] = {
    {"InitSyncCompleted", "200 OK\r\nInitSynchronize=\"Completed\"\r\n\r\n", initSync, "[Completed]"},
    {"InitSyncProgress", "200 OK\r\nInitSynchronize=\"InProgress 40%\"\r\n\r\n", initSync, "[InProgress 40%]"},
    {"InitSyncAbsent", "200 OK\r\n\r\n", initSync, "[]"},
    {"InitSyncFailure", "200 OK\r\nInitSynchronize=\"Failed: partner unreachable\"\r\n\r\n", initSync,
     "ServiceError 500: partner unreachable: Server Error (500)"},
    {"SyncBareFailure", "200 OK\r\nSynchronize=\"Failed:\"\r\n\r\n",
     [](ServiceControl& s) { return s.syncHa("D1", HaSyncType::Fast, ""); },
     "ServiceError 500: Failed: Server Error (500)"},
    {"SyncValue", "200 OK\r\nSynchronize=\"Started\"\r\n\r\n",
     [](ServiceControl& s) { return s.syncHa("D1", HaSyncType::Fast, ""); }, "Started"},
    {"RemovePartnerFailure", "200 OK\r\nRemovePartner=\"Failed: not a partner\"\r\n\r\n",
     done([](ServiceControl& s) { s.removeHaPartner("D1", "T2"); }),
     "ServiceError 500: not a partner: Server Error (500)"},
    {"ReserveFailure", "200 OK\r\nReserve=\"Failed: no space\"\r\n\r\n",
     done([](ServiceControl& s) { s.reserveHaDevice("D1", 1); }), "ServiceError 500: no space: Server Error (500)"},
    // Each command reads its own key only.
    {"ReserveIgnoresOtherKey", "200 OK\r\nResize=\"Failed: no space\"\r\n\r\n",
     done([](ServiceControl& s) { s.reserveHaDevice("D1", 1); }), "done"},
    {"ResizeFailure", "200 OK\r\nResize=\"Failed: too small\"\r\n\r\n",
     done([](ServiceControl& s) { s.resizeHaDevice("D1", 1); }), "ServiceError 500: too small: Server Error (500)"},
    {"AddPartnerFailure", "200 OK\r\nAddPartner=\"Failed: busy\"\r\n\r\n",
     done([](ServiceControl& s) { s.addHaPartner("D1", {}, {}, {}, {}); }),
     "ServiceError 500: busy: Server Error (500)"},
    {"HeaderFailure", "200 OK\r\nCreateHeader=\"Failed: exists\"\r\n\r\n", done(header([](HeaderArgs&) {})),
     "ServiceError 500: exists: Server Error (500)"},
    {"HeaderDone", "200 OK\r\nCreateHeader=\"OK\"\r\n\r\n", done(header([](HeaderArgs&) {})), "done"},
    {"StatusBeforeFailureKey", "404 Not Found\r\nInitSynchronize=\"Failed: x\"\r\n\r\n", initSync,
     "ServiceError 404: Not Found: Client Error (404)"},
};

INSTANTIATE_TEST_SUITE_P(HaCommands, HaCommandReply, ::testing::ValuesIn(REPLY_CASES), caseName<ReplyCase>);

} // namespace
