// Structures that no exported function returns: callers fill them from
// records, values, lists and partner maps of their own.

#include <string>

#include "api/qzapi.h"
#include "api/qzapiConvert.h"
#include "protocol/qzspHaPartMaps.h"
#include "protocol/qzspRecords.h"
#include "protocol/qzspTypes.h"

namespace qzapi {

using namespace conv;

namespace {

// A map entry whose value is a number: the key, then the number as held,
// without checking it against its enumeration.
template <class Entry> struct NumberEntry {
    template <class Node> void operator()(Entry& entry, const Node& node) const
    {
        // Both assignments are plain numbers or keys and allocate nothing, which is why lists
        // built with this filler pass OWNS_NOTHING and are later released with freeMem alone.
        entry.key = node.first;
        entry.value = static_cast<int32_t>(node.second);
    }
};

// Releases nothing: for entries that own no memory.
constexpr auto OWNS_NOTHING = [](auto&) {};

// A map entry whose value is a text copy.
template <class Entry> struct TextEntry {
    // The copied text belongs to the entry, so each entry type used here needs a deinit that frees
    // value.
    template <class Node> void operator()(Entry& entry, const Node& node) const
    {
        entry.key = node.first;
        copy(entry.value, node.second);
    }
};

} // namespace

// --- Records read by key. ----------------------------------------------------

void init(QzStorageLimits& d, const qzsp::StorageLimits& r)
{
    rows(d, [&] {
        // A missing key reads as "" and goes through the same reader as a present value, so these
        // rows add no fallback number of their own.
        stoul(d.currentTotalStorage, r.get("CurrentTotalStorage", ""));
        stoul(d.maxTotalStorage, r.get("MaxTotalStorage", ""));
        stoul(d.availableStorage, r.get("AvailableStorage", ""));
    });
}

void init(QzHaPartnerAuthParams& d, const qzsp::HaPartnerAuthParams& r)
{
    rows(d, [&] {
        copy(d.login, r.get("login", ""));
        copy(d.password, r.get("password", ""));
    });
}

void init(QzEventActionInfo& d, const qzsp::EventActionInfo& r)
{
    rows(d, [&] {
        copy(d.cookie, r.get("cookie", ""));
        stoul(d.maskCode, r.get("maskCode", ""));
        stoul(d.maskSeverity, r.get("maskSeverity", ""));
        stoul(d.eventCode, r.get("eventCode", ""));
        copy(d.type, r.get("type", ""));
    });
}

void init(QzCaskelContainerInfo& d, const qzsp::CaskelContainerInfo& r)
{
    rows(d, [&] {
        copy(d.ckContainerPath, r.get("CKContainerPath", ""));
        stoi(d.lun, r.get("LUN", ""));
        flag(d.readOnly, r.get("ReadOnly", ""));
        // Read with the 64-bit reader, since a size such as 5000000000 does not fit in 32 bits.
        stoull(d.lunSize, r.get("LUNSize", ""));
        flag(d.mounted, r.get("Mounted", ""));
        copy(d.deviceName, r.get("DeviceName", ""));
    });
}

// The defaults of "state" and "type" are no texts their readers take, so a
// snapshot without either fails, naming the default it could not read.
void init(QzHaSnapshotInfo& d, const qzsp::HaSnapshotInfo& r)
{
    rows(d, [&] {
        stoul(d.id, r.get("id", ""));
        copy(d.name, r.get("name", ""));
        copy(d.description, r.get("description", ""));
        stoull(d.date, r.get("date", ""));
        stoul(d.flags, r.get("Flags", ""));
        enumeration<qzsp::HaSnapshotLocation>(d.location, r.get("Location", ""));
        // Unlike the other numbers above, a missing error code has a readable default and becomes
        // 0.
        stoul(d.lastErr, r.get("lastErr", "0"));
        enumeration<qzsp::HaSnapshotState>(d.state, r.get("state", "HaSnapshotState::Complete"));
        enumeration<qzsp::HaSnapshotType>(d.type, r.get("type", "HaSnapshotType::User"));
        // A missing progress becomes -1, which stays distinct from a reported 0; the field
        // therefore needs the signed reader.
        stoi(d.progress, r.get("Progress", "-1"));
    });
}

void init(QzACLItem& d, const qzsp::ACLItem& r)
{
    rows(d, [&] {
        copy(d.aclId, r.get("aclId", ""));
        copy(d.name, r.get("name", ""));
        copy(d.source, r.get("source", ""));
        copy(d.destanation, r.get("destanation", ""));
        copy(d.action, r.get("action", ""));
    });
}

// The interface text is split at each semicolon before conversion: "a;;b" gives three pieces, "a",
// "" and "b". The resulting list is a nested structure with its own memory, so deinit has to
// release it besides the host name.
void init(QzHaNodeItfs& d, const qzsp::HaNodeItfs& r)
{
    rows(d, [&] {
        copy(d.currentNodeHostName, r.get("CurrentNodeHostName", ""));
        toUShort(d.currentNodePort, r.get("CurrentNodePort", ""));
        // Empty pieces stay; "" gives none.
        init(d.currentNodeNetInterfaces,
             qzsp::ItfsList(qzsp::split<std::string>(r.get("CurrentNodeNetInterfaces", ""), ";")));
    });
}

// --- Values read from their groups. ------------------------------------------

void init(QzNumaNodeInfo& d, const qzsp::NumaNodeInfo& v)
{
    rows(d, [&] {
        // Groups count from 1 because index 0 of a regular expression match is the whole text.
        toUShort(d.group1, group(v, 1));
        flag(d.group2, group(v, 2));
        toUShort(d.group3, group(v, 3));
    });
}

void init(QzHaActionInfo& d, const qzsp::HaActionInfo& v)
{
    rows(d, [&] {
        copy(d.group1, group(v, 1));
        flag(d.group2, group(v, 2));
    });
}

// An empty vendor field and a missing one differ: only the missing one is
// "None".
void init(QzScsiInquiry& d, const qzsp::ScsiInquiry& v)
{
    rows(d, [&] {
        // matched stays true for a group that took part with zero characters, so testing the text
        // for emptiness would merge the two cases. Groups 2 and 3 have no such fallback.
        copy(d.group1, v.match[1].matched ? group(v, 1) : std::string("None"));
        copy(d.group2, group(v, 2));
        copy(d.group3, group(v, 3));
    });
}

void init(QzHaChannel& d, const qzsp::HaChannel& v)
{
    rows(d, [&] {
        // The address group is itself a text with a format of its own, so it is parsed into an
        // IpAddress first and then converted into the nested C structure.
        init(d.address, qzsp::parse<qzsp::IpAddress>(group(v, 1)));
        enumeration<qzsp::HaChannelType>(d.type, group(v, 2));
        toUShort(d.port, group(v, 3));
        stoi(d.number, group(v, 4));
    });
}

void init(QzAddrPort& d, const qzsp::AddrPort& v)
{
    rows(d, [&] {
        init(d.address, qzsp::parse<qzsp::IpAddress>(group(v, 1)));
        toUShort(d.port, group(v, 2));
    });
}

// --- Lists and partner maps (std::map keeps the node indices ascending). -----

void init(QzHaActionsList& dst, const qzsp::HaActionsList& src)
{
    list(dst.count, dst.items, src);
}

void init(QzHaChannelsList& dst, const qzsp::HaChannelsList& src)
{
    list(dst.count, dst.items, src);
}

// A failed channel list leaves its entry holding nothing, so the entry needs
// no guard of its own.
void init(QzHaPartChannels& dst, const qzsp::HaPartChannels& src)
{
    // Two levels are built: the outer array has one entry per map node, and each entry owns a
    // channel list. A map with two nodes holding 3 and 1 channels gives an outer count of 2 and
    // inner counts of 3 and 1.
    list(dst.count, dst.items, src, [](QzHaPartChannelsEntry& entry, const auto& node) {
        entry.key = node.first;
        init(entry.channels, node.second);
    });
}

void init(QzHaPartPrios& dst, const qzsp::HaPartPrios& src)
{
    // The release step is passed explicitly because these entries have nothing to free. A field
    // that owns memory, if added to the entry, would need a real release here and in the matching
    // deinit.
    list(dst.count, dst.items, src, NumberEntry<QzHaPartPrioEntry>(), OWNS_NOTHING);
}

void init(QzHaPartTypes& dst, const qzsp::HaPartTypes& src)
{
    list(dst.count, dst.items, src, NumberEntry<QzHaPartTypeEntry>(), OWNS_NOTHING);
}

void init(QzHaPartAuthTypes& dst, const qzsp::HaPartAuthTypes& src)
{
    list(dst.count, dst.items, src, NumberEntry<QzHaPartAuthTypeEntry>(), OWNS_NOTHING);
}

void init(QzHaPartTargets& dst, const qzsp::HaPartTargets& src)
{
    list(dst.count, dst.items, src, TextEntry<QzHaPartTargetEntry>());
}

void init(QzHaPartAuthData& dst, const qzsp::HaPartAuthData& src)
{
    list(dst.count, dst.items, src, TextEntry<QzHaPartAuthDataEntry>());
}

// --- Release. ----------------------------------------------------------------

void deinit(const QzStorageLimits&)
{
}

// The structure is taken as const, so its pointers keep their old values after the texts are
// freed. A structure must not be read or passed to deinit again until it is filled anew; the same
// holds for the other overloads below.
void deinit(const QzHaPartnerAuthParams& d)
{
    freeStr(d.login);
    freeStr(d.password);
}

// Frees just the two copied texts; the masks and the event code are stored as numbers inside the
// structure.
void deinit(const QzEventActionInfo& d)
{
    freeStr(d.cookie);
    freeStr(d.type);
}

void deinit(const QzCaskelContainerInfo& d)
{
    freeStr(d.ckContainerPath);
    freeStr(d.deviceName);
}

void deinit(const QzHaSnapshotInfo& d)
{
    freeStr(d.name);
    freeStr(d.description);
}

void deinit(const QzACLItem& d)
{
    // This list has to name each text that init copies; a field left out would leak. Order does
    // not matter, since the texts are independent.
    for (char* text : {d.aclId, d.name, d.source, d.destanation, d.action})
        freeStr(text);
}

// Mirrors init: the host name is a single text, while the interface list is handed to its own
// deinit.
void deinit(const QzHaNodeItfs& d)
{
    freeStr(d.currentNodeHostName);
    deinit(d.currentNodeNetInterfaces);
}

void deinit(const QzNumaNodeInfo&)
{
}

// group2 is a flag held in place, so group1 is the one allocation.
void deinit(const QzHaActionInfo& d)
{
    freeStr(d.group1);
}

void deinit(const QzScsiInquiry& d)
{
    for (char* text : {d.group1, d.group2, d.group3})
        freeStr(text);
}

void deinit(const QzHaChannel&)
{
}

void deinit(const QzAddrPort&)
{
}

void deinit(const QzHaActionsList& d)
{
    release(d.count, d.items);
}

void deinit(const QzHaChannelsList& d)
{
    release(d.count, d.items);
}

// Release runs down the levels that init built: the entries of the outer array go through the
// entry overload below, which passes each channel list to the list overload above. Freeing the
// outer block alone would lose the inner lists.
void deinit(const QzHaPartChannels& d)
{
    release(d.count, d.items);
}

void deinit(const QzHaPartChannelsEntry& d)
{
    deinit(d.channels);
}

// Entries hold a key and a number, so freeing the block is enough and count is not needed. The two
// number lists below work the same way.
void deinit(const QzHaPartPrios& d)
{
    freeMem(d.items);
}

void deinit(const QzHaPartTypes& d)
{
    freeMem(d.items);
}

void deinit(const QzHaPartAuthTypes& d)
{
    freeMem(d.items);
}

void deinit(const QzHaPartTargets& d)
{
    release(d.count, d.items);
}

// The key is held in place; the text made by TextEntry is what needs freeing.
void deinit(const QzHaPartTargetEntry& d)
{
    freeStr(d.value);
}

// Needs release rather than plain freeMem, because each entry owns a text that must go before the
// block holding its pointer.
void deinit(const QzHaPartAuthData& d)
{
    release(d.count, d.items);
}

void deinit(const QzHaPartAuthDataEntry& d)
{
    freeStr(d.value);
}

} // namespace qzapi
