/*
 * Translates between protocol texts and typed enumeration values by searching one constant table
 * per enumeration. A reply text goes through parse<E>() to read_enum(), which returns the value of
 * the matching row; a value bound for a command goes through format<E>() and option_text() to
 * enum_text(), which returns the row's written text. Both searches throw ParsingError when no row
 * matches. Which direction an enumeration supports is worked out from its rows at compile time, so
 * using it in the other direction does not compile. The tables are constexpr, so there is no state
 * to set up or share.
 */
#ifndef QZ_PROTOCOL_QZSPENUMS_H
#define QZ_PROTOCOL_QZSPENUMS_H

// Enumerations of the management protocol and their text forms.
//
// Each enumeration has exactly one table, EnumTable<E>, which holds for every
// value the texts accepted when a reply is read and the text written into a
// command. Everything else here (parse<E>, enum_text, format<E>, to_string)
// is derived from those tables, so no other code repeats a text.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "protocol/qzspGeneral.h"

namespace qzsp {

// The numbers are protocol values and reach C callers unchanged; several
// enumerations have gaps, bit values or negative members on purpose.

enum class DeviceType : std::int32_t {
    ImageFile = 0,
    LSFS = 1,
    RAM = 2,
    LWC = 3,
    HA = 4,
    VTL = 5,
    DiskBridge = 6,
    VirtualDVD = 7,
    SPTIDisk = 8,
    SPTIDvd = 9,
    SPTIUnknown = 10,
};

// Read from replies only: the table gives no written texts, so enum_text() does not compile for
// this type.
enum class DeviceBusType : std::int32_t {
    Unknown = 0,
    Scsi = 1,
    Atapi = 2,
    Ata = 3,
    IEEE1394 = 4,
    Ssa = 5,
    Fiber = 6,
    Usb = 7,
    RAID = 8,
    iScsi = 9,
    Sas = 10,
    Sata = 11,
    Sd = 12,
    Mmc = 13,
    Virtual = 14,
    BackedVirtual = 15,
    Spaces = 16,
    NVMe = 17,
};

enum class CacheMode : std::int32_t { None = 0, WriteBack = 1, WriteThrough = 2 };

// The values are the sizes themselves, so they cannot serve as row indexes: 4096 sits in the third
// row of the table.
enum class SectorSize : std::int32_t { None = 0, Size512 = 512, Size4096 = 4096 };

// Written into commands only; there is no parse<TargetType>() below.
enum class TargetType : std::int32_t { standard = 0, vvols = 1 };

// The protocol knows the XCOPY modes only by their digits.
enum class XCopyMode : std::int32_t { Mode0 = 0, Mode1 = 1, Mode2 = 2, Mode3 = 3, Mode4 = 4 };

enum class HaSyncStatus : std::int32_t { Unknown = 0, Synchronized = 1, InProgress = 2, NotSynchronized = 3 };

enum class HaSyncType : std::int32_t {
    Unknown = 0,
    Full = 1,
    Fast = 2,
    Clear = 3,
    Stop = 4,
    Snapshot = 5,
    FullSnapshot = 6,
    FullHash = 7,
};

// The values jump from 4 to 14 and from 15 to 255. A number in a gap has no row, so a reply
// holding "5" throws instead of becoming Unknown.
enum class HaAluaAccState : std::int32_t {
    Optimized = 0,
    NonOptimized = 1,
    Standby = 2,
    Unavailable = 3,
    LBD = 4,
    Offline = 14,
    Transition = 15,
    Unknown = 255,
};

// Unknown is -1 here, and 0 is no member at all, so a zero-initialised variable of this type holds
// a value that has no name.
enum class HaReplStatus : std::int32_t { Sending = 1, Waiting = 2, Error = 3, Stopped = 4, Unknown = -1 };

// The values are single bits, but the lookups compare whole values. A combination such as Sync
// with Witness (1 + 8 = 9) has no row, so reading "9" or writing 9 throws.
enum class HaNodeType : std::int32_t { Unknown = 0, Sync = 1, Async = 2, Heartbeat = 4, Witness = 8, SIS = 16 };

enum class HaFailoverType : std::int32_t { Heartbeat = 0, NodeMajority = 1 };

enum class HaChannelType : std::int32_t { Sync = 0, Heartbeat = 1 };

enum class AuthType : std::int32_t { None = 0, CHAP = 1, MutualChap = 2 };

enum class HaMnModeStatus : std::int32_t { Off = 0, On = 1, InProgressOn = 2, InProgressOff = 3 };

enum class ImgState : std::int32_t {
    NotInit = 0,
    Ready = 1,
    Creating = 2,
    Initializing = 3,
    Mounting = 4,
    InitFailed = 5,
};

// The number 2 is not used, so a reply holding "2" for this type throws.
enum class DeviceState : std::int32_t { Active = 0, NonActive = 1, Disabled = 3, Closing = 4 };

enum class LsfsMountStatus : std::int32_t { Incomplete = 0, Complete = 1, Creating = 2, Mounting = 3 };

enum class LsfsReplState : std::int32_t { Starting = 0, Running = 1, Stopped = 2, Stopping = 3, Suspended = 4 };

enum class LsfsDeviceMode : std::int32_t {
    Unknown = 0,
    Normal = 1,
    Readonly = 2,
    NoDedupl = 3,
    IncBackup = 4,
    Cow = 5,
    CowDiscard = 6,
    Management = 7,
    Maintenance = 8,
};

enum class LsfsHashType : std::int32_t { SHA1 = 0, SHA256 = 1 };

enum class HaSnapshotLocation : std::int32_t { Local = 0, Remote = 1 };

// Zero means Complete, not Unknown, so a zero-initialised state reads as a finished snapshot. Set
// Unknown explicitly where no state has been read yet.
enum class HaSnapshotState : std::int32_t { Unknown = -1, Complete = 0, Creating = 1, Failed = 2, Deleting = 3 };

// The values are 0, 4, 8 and 16; the numbers between them have no row and are refused when read.
enum class HaSnapshotType : std::int32_t { User = 0, VSS = 4, System = 8, Scheduler = 16 };

// One row of an enumeration's table. Texts are compared exactly; an empty
// text is never accepted. A table without written texts is never sent, one
// without read texts is never read.
template <typename E>
struct EnumText {
    // The lookups compare this field and never use the row's position, so rows may stand in any
    // order.
    E value;
    // A single accepted text must go into the first slot: enum_is_read() tests only that one. An
    // unused second slot stays empty and is skipped by read_enum(). The views own nothing, so they
    // have to refer to text that outlives the table, as the string literals below do.
    std::string_view read[2] = {};  // one or two accepted texts
    // Left empty for enumerations that are only read. One row without it makes the whole
    // enumeration unwritable, even for the rows that have it.
    std::string_view written = {};
};

// Specialised once per enumeration with `name` (the type name used in
// messages) and `rows`.
template <typename E>
struct EnumTable;

// The written text is also the first accepted text in each row, so a value survives being written
// and parsed again. A new member needs its own row here: the compiler does not notice a missing
// one, and the member would throw when used.
template <>
struct EnumTable<DeviceType> {
    static constexpr const char* name = "DeviceType";
    using E = DeviceType;
    static constexpr EnumText<E> rows[] = {
        {E::ImageFile, {"Image file", "ImageFile"}, "Image file"},
        {E::LSFS, {"LSFS Disk", "LSFS"}, "LSFS Disk"},
        {E::RAM, {"RAM disk", "RAM"}, "RAM disk"},
        {E::LWC, {"LWC"}, "LWC"},
        {E::HA, {"HA Image", "HA"}, "HA Image"},
        {E::VTL, {"VTL"}, "VTL"},
        {E::DiskBridge, {"DiskBridge"}, "DiskBridge"},
        {E::VirtualDVD, {"Virtual DVD", "VirtualDVD"}, "Virtual DVD"},
        {E::SPTIDisk, {"SPTI:Disk", "SPTIDisk"}, "SPTI:Disk"},
        {E::SPTIDvd, {"SPTI:CD/DVD", "SPTIDvd"}, "SPTI:CD/DVD"},
        {E::SPTIUnknown, {"SPTI:Unknown", "SPTIUnknown"}, "SPTI:Unknown"},
    };
};

template <>
struct EnumTable<DeviceBusType> {
    // This name stands at the end of the exception text, as in "Failed to parse 'x' as
    // DeviceBusType".
    static constexpr const char* name = "DeviceBusType";
    using E = DeviceBusType;
    // Both spellings are listed because texts are compared with case: "Scsi" and "SCSI" give the
    // same value, while "scsi" throws.
    static constexpr EnumText<E> rows[] = {
        {E::Unknown, {"Unknown"}},
        {E::Scsi, {"Scsi", "SCSI"}},
        {E::Atapi, {"Atapi", "ATAPI"}},
        {E::Ata, {"Ata", "ATA"}},
        {E::IEEE1394, {"IEEE1394"}},
        {E::Ssa, {"Ssa", "SSA"}},
        {E::Fiber, {"Fiber", "FIBER"}},
        {E::Usb, {"Usb", "USB"}},
        {E::RAID, {"RAID"}},
        {E::iScsi, {"iScsi", "iSCSI"}},
        {E::Sas, {"Sas", "SAS"}},
        {E::Sata, {"Sata", "SATA"}},
        {E::Sd, {"Sd", "SD"}},
        {E::Mmc, {"Mmc", "MMC"}},
        {E::Virtual, {"Virtual"}},
        {E::BackedVirtual, {"Backed Virtual", "BackedVirtual"}},
        {E::Spaces, {"Spaces"}},
        {E::NVMe, {"NVMe"}},
    };
};

template <>
struct EnumTable<CacheMode> {
    static constexpr const char* name = "CacheMode";
    using E = CacheMode;
    // Commands carry the short forms, so WriteBack goes out as "wb"; replies may hold either the
    // short or the long form.
    static constexpr EnumText<E> rows[] = {
        {E::None, {"none", "None"}, "none"},
        {E::WriteBack, {"wb", "WriteBack"}, "wb"},
        {E::WriteThrough, {"wt", "WriteThrough"}, "wt"},
    };
};

template <>
struct EnumTable<SectorSize> {
    static constexpr const char* name = "SectorSize";
    using E = SectorSize;
    // None has the written text "0", so it is sent as a size of 0 and not refused.
    static constexpr EnumText<E> rows[] = {
        {E::None, {"0", "None"}, "0"},
        {E::Size512, {"512", "Size512"}, "512"},
        {E::Size4096, {"4096", "Size4096"}, "4096"},
    };
};

template <>
struct EnumTable<TargetType> {
    static constexpr const char* name = "TargetType";
    using E = TargetType;
    // The empty braces leave both read slots empty. That makes ReadableEnum false for this type,
    // so read_enum() cannot be instantiated with it.
    static constexpr EnumText<E> rows[] = {
        {E::standard, {}, "standard"},
        {E::vvols, {}, "vvols"},
    };
};

template <>
struct EnumTable<XCopyMode> {
    static constexpr const char* name = "XCopyMode";
    using E = XCopyMode;
    // With no accepted texts these digits only go out. A number such as 5 arriving from a C caller
    // matches no row and throws in enum_text().
    static constexpr EnumText<E> rows[] = {
        {E::Mode0, {}, "0"}, {E::Mode1, {}, "1"}, {E::Mode2, {}, "2"}, {E::Mode3, {}, "3"}, {E::Mode4, {}, "4"},
    };
};

template <>
struct EnumTable<HaSyncStatus> {
    static constexpr const char* name = "HaSyncStatus";
    using E = HaSyncStatus;
    // Replies may give the digit or the name: "1" and "Synchronized" both yield Synchronized. The
    // same pairing is used in the other tables that list a digit first.
    static constexpr EnumText<E> rows[] = {
        {E::Unknown, {"0", "Unknown"}},
        {E::Synchronized, {"1", "Synchronized"}},
        {E::InProgress, {"2", "InProgress"}},
        {E::NotSynchronized, {"3", "NotSynchronized"}},
    };
};

template <>
struct EnumTable<HaSyncType> {
    static constexpr const char* name = "HaSyncType";
    using E = HaSyncType;
    // Unknown has a written text as well, so enum_text() turns it into "0" without complaint. A
    // caller that must not send it has to test for it beforehand.
    static constexpr EnumText<E> rows[] = {
        {E::Unknown, {"0", "Unknown"}, "0"},
        {E::Full, {"1", "Full"}, "1"},
        {E::Fast, {"2", "Fast"}, "2"},
        {E::Clear, {"3", "Clear"}, "3"},
        {E::Stop, {"4", "Stop"}, "4"},
        {E::Snapshot, {"5", "Snapshot"}, "5"},
        {E::FullSnapshot, {"6", "FullSnapshot"}, "6"},
        {E::FullHash, {"7", "FullHash"}, "7"},
    };
};

template <>
struct EnumTable<HaAluaAccState> {
    static constexpr const char* name = "HaAluaAccState";
    using E = HaAluaAccState;
    static constexpr EnumText<E> rows[] = {
        {E::Optimized, {"0", "Optimized"}},
        {E::NonOptimized, {"1", "NonOptimized"}},
        {E::Standby, {"2", "Standby"}},
        {E::Unavailable, {"3", "Unavailable"}},
        {E::LBD, {"4", "LBD"}},
        {E::Offline, {"14", "Offline"}},
        {E::Transition, {"15", "Transition"}},
        {E::Unknown, {"255", "Unknown"}},
    };
};

template <>
struct EnumTable<HaReplStatus> {
    static constexpr const char* name = "HaReplStatus";
    using E = HaReplStatus;
    // The accepted text for Unknown is "-1" with its sign, matched as plain characters; no number
    // is ever parsed from the text.
    static constexpr EnumText<E> rows[] = {
        {E::Sending, {"1", "Sending"}},
        {E::Waiting, {"2", "Waiting"}},
        {E::Error, {"3", "Error"}},
        {E::Stopped, {"4", "Stopped"}},
        {E::Unknown, {"-1", "Unknown"}},
    };
};

template <>
struct EnumTable<HaNodeType> {
    static constexpr const char* name = "HaNodeType";
    using E = HaNodeType;
    // Each row stands for exactly one bit. Supporting a combination would take a row of its own or
    // a different lookup.
    static constexpr EnumText<E> rows[] = {
        {E::Unknown, {"0", "Unknown"}, "0"},
        {E::Sync, {"1", "Sync"}, "1"},
        {E::Async, {"2", "Async"}, "2"},
        {E::Heartbeat, {"4", "Heartbeat"}, "4"},
        {E::Witness, {"8", "Witness"}, "8"},
        {E::SIS, {"16", "SIS"}, "16"},
    };
};

template <>
struct EnumTable<HaFailoverType> {
    static constexpr const char* name = "HaFailoverType";
    using E = HaFailoverType;
    static constexpr EnumText<E> rows[] = {
        {E::Heartbeat, {"0", "Heartbeat"}, "0"},
        {E::NodeMajority, {"1", "NodeMajority"}, "1"},
    };
};

template <>
struct EnumTable<HaChannelType> {
    static constexpr const char* name = "HaChannelType";
    using E = HaChannelType;
    // Accepted texts are the lower-case and the capitalised word. The digits 0 and 1 are not
    // accepted, unlike in the failover table above.
    static constexpr EnumText<E> rows[] = {
        {E::Sync, {"sync", "Sync"}},
        {E::Heartbeat, {"heartbeat", "Heartbeat"}},
    };
};

template <>
struct EnumTable<AuthType> {
    static constexpr const char* name = "AuthType";
    using E = AuthType;
    // Only the capitalised "None" is accepted here, while the CacheMode table also takes "none".
    static constexpr EnumText<E> rows[] = {
        {E::None, {"None"}, "None"},
        {E::CHAP, {"CHAP", "Chap"}, "CHAP"},
        {E::MutualChap, {"MutualChap"}, "MutualChap"},
    };
};

template <>
struct EnumTable<HaMnModeStatus> {
    static constexpr const char* name = "HaMnModeStatus";
    using E = HaMnModeStatus;
    static constexpr EnumText<E> rows[] = {
        {E::Off, {"0", "Off"}},
        {E::On, {"1", "On"}},
        {E::InProgressOn, {"2", "InProgressOn"}},
        {E::InProgressOff, {"3", "InProgressOff"}},
    };
};

template <>
struct EnumTable<ImgState> {
    static constexpr const char* name = "ImgState";
    using E = ImgState;
    static constexpr EnumText<E> rows[] = {
        {E::NotInit, {"0", "NotInit"}},
        {E::Ready, {"1", "Ready"}},
        {E::Creating, {"2", "Creating"}},
        {E::Initializing, {"3", "Initializing"}},
        {E::Mounting, {"4", "Mounting"}},
        {E::InitFailed, {"5", "InitFailed"}},
    };
};

template <>
struct EnumTable<DeviceState> {
    static constexpr const char* name = "DeviceState";
    using E = DeviceState;
    // The row position and the value part ways after the second row: Disabled is the third row but
    // has the value 3.
    static constexpr EnumText<E> rows[] = {
        {E::Active, {"0", "Active"}},
        {E::NonActive, {"1", "NonActive"}},
        {E::Disabled, {"3", "Disabled"}},
        {E::Closing, {"4", "Closing"}},
    };
};

template <>
struct EnumTable<LsfsMountStatus> {
    static constexpr const char* name = "LsfsMountStatus";
    using E = LsfsMountStatus;
    static constexpr EnumText<E> rows[] = {
        {E::Incomplete, {"0", "Incomplete"}},
        {E::Complete, {"1", "Complete"}},
        {E::Creating, {"2", "Creating"}},
        {E::Mounting, {"3", "Mounting"}},
    };
};

template <>
struct EnumTable<LsfsReplState> {
    static constexpr const char* name = "LsfsReplState";
    using E = LsfsReplState;
    static constexpr EnumText<E> rows[] = {
        {E::Starting, {"0", "Starting"}},
        {E::Running, {"1", "Running"}},
        {E::Stopped, {"2", "Stopped"}},
        {E::Stopping, {"3", "Stopping"}},
        {E::Suspended, {"4", "Suspended"}},
    };
};

template <>
struct EnumTable<LsfsDeviceMode> {
    static constexpr const char* name = "LsfsDeviceMode";
    using E = LsfsDeviceMode;
    static constexpr EnumText<E> rows[] = {
        {E::Unknown, {"0", "Unknown"}},
        {E::Normal, {"1", "Normal"}},
        {E::Readonly, {"2", "Readonly"}},
        {E::NoDedupl, {"3", "NoDedupl"}},
        {E::IncBackup, {"4", "IncBackup"}},
        {E::Cow, {"5", "Cow"}},
        {E::CowDiscard, {"6", "CowDiscard"}},
        {E::Management, {"7", "Management"}},
        {E::Maintenance, {"8", "Maintenance"}},
    };
};

template <>
struct EnumTable<LsfsHashType> {
    static constexpr const char* name = "LsfsHashType";
    using E = LsfsHashType;
    // Only the names are accepted, so a reply holding "0" or "1" throws.
    static constexpr EnumText<E> rows[] = {
        {E::SHA1, {"SHA1"}},
        {E::SHA256, {"SHA256"}},
    };
};

template <>
struct EnumTable<HaSnapshotLocation> {
    static constexpr const char* name = "HaSnapshotLocation";
    using E = HaSnapshotLocation;
    static constexpr EnumText<E> rows[] = {
        {E::Local, {"local", "Local"}},
        {E::Remote, {"remote", "Remote"}},
    };
};

template <>
struct EnumTable<HaSnapshotState> {
    static constexpr const char* name = "HaSnapshotState";
    using E = HaSnapshotState;
    // Rows follow the numeric order from -1, so the first row is Unknown and not the value 0.
    static constexpr EnumText<E> rows[] = {
        {E::Unknown, {"-1", "Unknown"}},
        {E::Complete, {"0", "Complete"}},
        {E::Creating, {"1", "Creating"}},
        {E::Failed, {"2", "Failed"}},
        {E::Deleting, {"3", "Deleting"}},
    };
};

template <>
struct EnumTable<HaSnapshotType> {
    static constexpr const char* name = "HaSnapshotType";
    using E = HaSnapshotType;
    static constexpr EnumText<E> rows[] = {
        {E::User, {"0", "User"}},
        {E::VSS, {"4", "VSS"}},
        {E::System, {"8", "System"}},
        {E::Scheduler, {"16", "Scheduler"}},
    };
};

// ---------------------------------------------------------------------------
// Operations derived from the tables.

template <typename E>
concept ProtocolEnum = std::is_enum_v<E> && requires {
    { EnumTable<E>::name } -> std::convertible_to<const char*>;
    EnumTable<E>::rows;
};

// An enumeration is read when every row has an accepted text, written when
// every row has a written text.
template <ProtocolEnum E>
constexpr bool enum_is_read()
{
    // Looking at the first slot is enough, since a row with one accepted text keeps it there.
    // TargetType fails at its first row.
    for (const auto& row : EnumTable<E>::rows)
        if (row.read[0].empty())
            return false;
    return true;
}

template <ProtocolEnum E>
constexpr bool enum_is_written()
{
    // A single empty text decides the result for the whole enumeration, so a table may not be
    // written in part.
    for (const auto& row : EnumTable<E>::rows)
        if (row.written.empty())
            return false;
    return true;
}

// ProtocolEnum has to come first: when it fails, the second operand is not evaluated, so a type
// without a table simply does not satisfy the concept instead of causing a hard error inside
// enum_is_read().
template <typename E>
concept ReadableEnum = ProtocolEnum<E> && enum_is_read<E>();

// The order of the operands matters here in the same way. CacheMode satisfies both concepts,
// HaSyncStatus only the readable one and XCopyMode only this one.
template <typename E>
concept WritableEnum = ProtocolEnum<E> && enum_is_written<E>();

// Throw qzsp::ParsingError with "Failed to parse '<text>' as <type>".
[[noreturn]] void throw_unknown_enum_text(const char* type, const std::string& text);
// Throw qzsp::ParsingError with "Invalid enum value (<value>) for <type>".
[[noreturn]] void throw_invalid_enum_value(const char* type, std::int32_t value);

// The value whose accepted text equals `text` byte for byte.
template <ReadableEnum E>
E read_enum(const std::string& text)
{
    // The first match wins, so a text must not occur in two rows of a table. The test for an empty
    // slot is needed because unused slots equal an empty text: without it, parsing "" as
    // DeviceType would return LWC, the first row with a free slot. With it, "" always ends in the
    // throw below.
    for (const auto& row : EnumTable<E>::rows)
        for (std::string_view accepted : row.read)
            if (!accepted.empty() && accepted == text)
                return row.value;
    // The function does not return, so no value is needed after it.
    throw_unknown_enum_text(EnumTable<E>::name, text);
}

// The one text a value is written as. Values reach here from C callers
// unchecked, so anything outside the table is refused.
template <WritableEnum E>
std::string enum_text(E value)
{
    // A search by value, not an index, because the numbers have gaps: SectorSize 512 is found in
    // the second row and "512" is returned.
    for (const auto& row : EnumTable<E>::rows)
        if (row.value == value)
            return std::string(row.written);
    // A SectorSize of 1024, for example, ends here with "Invalid enum value (1024) for
    // SectorSize".
    throw_invalid_enum_value(EnumTable<E>::name, static_cast<std::int32_t>(value));
}

// These full specialisations plug the tables into the general parse<T>(). Each must be inline,
// since a full specialisation defined in a header would otherwise be defined again in every source
// file that includes it. An enumeration that becomes readable needs a line here too. TargetType
// and XCopyMode have none, because read_enum() does not accept them.
template <> inline DeviceType parse<DeviceType>(const std::string& text) { return read_enum<DeviceType>(text); }
template <> inline DeviceBusType parse<DeviceBusType>(const std::string& text) { return read_enum<DeviceBusType>(text); }
template <> inline CacheMode parse<CacheMode>(const std::string& text) { return read_enum<CacheMode>(text); }
template <> inline SectorSize parse<SectorSize>(const std::string& text) { return read_enum<SectorSize>(text); }
template <> inline HaSyncStatus parse<HaSyncStatus>(const std::string& text) { return read_enum<HaSyncStatus>(text); }
template <> inline HaSyncType parse<HaSyncType>(const std::string& text) { return read_enum<HaSyncType>(text); }
template <> inline HaAluaAccState parse<HaAluaAccState>(const std::string& text) { return read_enum<HaAluaAccState>(text); }
template <> inline HaReplStatus parse<HaReplStatus>(const std::string& text) { return read_enum<HaReplStatus>(text); }
template <> inline HaNodeType parse<HaNodeType>(const std::string& text) { return read_enum<HaNodeType>(text); }
template <> inline HaFailoverType parse<HaFailoverType>(const std::string& text) { return read_enum<HaFailoverType>(text); }
template <> inline HaChannelType parse<HaChannelType>(const std::string& text) { return read_enum<HaChannelType>(text); }
template <> inline AuthType parse<AuthType>(const std::string& text) { return read_enum<AuthType>(text); }
template <> inline HaMnModeStatus parse<HaMnModeStatus>(const std::string& text) { return read_enum<HaMnModeStatus>(text); }
template <> inline ImgState parse<ImgState>(const std::string& text) { return read_enum<ImgState>(text); }
template <> inline DeviceState parse<DeviceState>(const std::string& text) { return read_enum<DeviceState>(text); }
template <> inline LsfsMountStatus parse<LsfsMountStatus>(const std::string& text) { return read_enum<LsfsMountStatus>(text); }
template <> inline LsfsReplState parse<LsfsReplState>(const std::string& text) { return read_enum<LsfsReplState>(text); }
template <> inline LsfsDeviceMode parse<LsfsDeviceMode>(const std::string& text) { return read_enum<LsfsDeviceMode>(text); }
template <> inline LsfsHashType parse<LsfsHashType>(const std::string& text) { return read_enum<LsfsHashType>(text); }
template <> inline HaSnapshotLocation parse<HaSnapshotLocation>(const std::string& text) { return read_enum<HaSnapshotLocation>(text); }
template <> inline HaSnapshotState parse<HaSnapshotState>(const std::string& text) { return read_enum<HaSnapshotState>(text); }
template <> inline HaSnapshotType parse<HaSnapshotType>(const std::string& text) { return read_enum<HaSnapshotType>(text); }

// Display name of a device kind, e.g. "LSFS Disk".
inline std::string to_string(DeviceType type) { return enum_text(type); }

// Text of a scalar command option value: bool as "1"/"0", int as "%d",
// unsigned long long as "%llu".
std::string option_text(bool value);
std::string option_text(int value);
std::string option_text(unsigned long long value);
// Takes part in overload resolution only for enumerations with a complete set of written texts, so
// a read-only one such as ImgState is rejected when compiling and not at run time.
template <WritableEnum E>
std::string option_text(E value)
{
    return enum_text(value);
}

// The types must match exactly, so a long or a const char* is no option value and cannot slip into
// the bool or int overload by conversion.
template <typename T>
concept OptionValue = std::same_as<T, bool> || std::same_as<T, int> || std::same_as<T, unsigned long long>
                      || WritableEnum<T>;

// The pattern with every "$" replaced by the value's text. The value is not
// deduced, so format(pattern, "text") keeps calling the single-value form.
template <OptionValue T>
std::string format(const std::string& pattern, std::type_identity_t<T> value)
{
    // The inner call passes a std::string and no template argument. T cannot be deduced from it,
    // so the call reaches the single-value form and does not recurse. format<CacheMode>("mode=$",
    // CacheMode::WriteBack) therefore becomes "mode=wb", and format<bool>("ro=$", true) becomes
    // "ro=1".
    return format(pattern, option_text(value));
}

} // namespace qzsp

#endif
