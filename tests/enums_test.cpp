/*
 * Checks how the protocol's enumerations are read from text and written to text against a table
 * kept apart from the library's own. Each table entry pairs an enumeration with a reader, a writer
 * and its expected rows, all working on plain int so that one loop can serve every type. From the
 * rows the tests derive texts and numbers that lie just outside, and these must be refused with an
 * exact error. Compile-time checks cover the underlying types and which types can be formatted,
 * and a last test covers placeholder filling.
 */
#include "protocol/qzspEnums.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "protocol/qzspError.h"

namespace {

using namespace qzsp;

// Expected behaviour of one enumeration, written out independently of the
// library's tables: every value with the texts it is read from and the text
// it is written as ("" when the enumeration has no writer).
struct Row {
    // The number behind the enumerator. The table spells it out, so renumbering an enumerator in
    // the library fails the tests.
    int value;
    // Left empty in the rows of an enumeration that has no reader.
    std::vector<std::string> accepted;
    std::string written;
};

using Reader = std::function<int(const std::string&)>;
using Writer = std::function<std::string(int)>;

// The type name has to match the one in the library's error messages, because the expected
// messages are built from it. An empty reader or writer makes the matching test skip the entry.
struct EnumCase {
    std::string type;
    Reader read;   // empty: never read
    Writer write;  // empty: never written
    std::vector<Row> rows;
    std::vector<std::string> alsoRejected;  // texts beyond the generated near misses
};

// Wraps the typed parser so that its result can be compared with a row's number. Parsing errors
// pass through to the caller.
template <typename E>
Reader parsed()
{
    return [](const std::string& text) { return static_cast<int>(parse<E>(text)); };
}

// Casts without a range check, so that numbers with no enumerator reach the library and its
// refusal can be tested.
template <typename E>
Writer byEnumText()
{
    return [](int value) { return enum_text(static_cast<E>(value)); };
}

// The template is a single placeholder, so the result is exactly the value's text with nothing
// around it. It serves the types that are written through format rather than enum_text.
template <typename E>
Writer byFormat()
{
    return [](int value) { return format<E>("$", static_cast<E>(value)); };
}

const std::vector<EnumCase>& enumCases()
{
    // Built on the first call and then shared by the tests. A new enumeration needs a row here, a
    // higher count in the reader test and a place in the list of the static assertion on
    // underlying types.
    static const std::vector<EnumCase> cases = {
        {"DeviceType",
         parsed<DeviceType>(),
         [](int value) { return to_string(static_cast<DeviceType>(value)); },
         {{0, {"Image file", "ImageFile"}, "Image file"},
          {1, {"LSFS Disk", "LSFS"}, "LSFS Disk"},
          {2, {"RAM disk", "RAM"}, "RAM disk"},
          {3, {"LWC"}, "LWC"},
          {4, {"HA Image", "HA"}, "HA Image"},
          {5, {"VTL"}, "VTL"},
          {6, {"DiskBridge"}, "DiskBridge"},
          {7, {"Virtual DVD", "VirtualDVD"}, "Virtual DVD"},
          {8, {"SPTI:Disk", "SPTIDisk"}, "SPTI:Disk"},
          {9, {"SPTI:CD/DVD", "SPTIDvd"}, "SPTI:CD/DVD"},
          {10, {"SPTI:Unknown", "SPTIUnknown"}, "SPTI:Unknown"}},
         {"Tape", "Image  file", "SPTI"}},
        {"DeviceBusType",
         parsed<DeviceBusType>(),
         {},
         {{0, {"Unknown"}, ""},         {1, {"Scsi", "SCSI"}, ""},   {2, {"Atapi", "ATAPI"}, ""},
          {3, {"Ata", "ATA"}, ""},      {4, {"IEEE1394"}, ""},       {5, {"Ssa", "SSA"}, ""},
          {6, {"Fiber", "FIBER"}, ""},  {7, {"Usb", "USB"}, ""},     {8, {"RAID"}, ""},
          {9, {"iScsi", "iSCSI"}, ""},  {10, {"Sas", "SAS"}, ""},    {11, {"Sata", "SATA"}, ""},
          {12, {"Sd", "SD"}, ""},       {13, {"Mmc", "MMC"}, ""},    {14, {"Virtual"}, ""},
          {15, {"Backed Virtual", "BackedVirtual"}, ""},             {16, {"Spaces"}, ""},
          {17, {"NVMe"}, ""}},
         {"scsi", "Backed  Virtual", "IEEE 1394"}},
        {"CacheMode",
         parsed<CacheMode>(),
         byFormat<CacheMode>(),
         {{0, {"none", "None"}, "none"}, {1, {"wb", "WriteBack"}, "wb"}, {2, {"wt", "WriteThrough"}, "wt"}},
         {"NONE", "WB", "writeback", "Write Back"}},
        {"SectorSize",
         parsed<SectorSize>(),
         byFormat<SectorSize>(),
         {{0, {"0", "None"}, "0"}, {512, {"512", "Size512"}, "512"}, {4096, {"4096", "Size4096"}, "4096"}},
         {"1024", "512.0", "0x200"}},
        {"TargetType",
         {},
         byFormat<TargetType>(),
         {{0, {}, "standard"}, {1, {}, "vvols"}},
         {}},
        {"XCopyMode",
         {},
         byFormat<XCopyMode>(),
         {{0, {}, "0"}, {1, {}, "1"}, {2, {}, "2"}, {3, {}, "3"}, {4, {}, "4"}},
         {}},
        {"HaSyncStatus",
         parsed<HaSyncStatus>(),
         {},
         {{0, {"0", "Unknown"}, ""},
          {1, {"1", "Synchronized"}, ""},
          {2, {"2", "InProgress"}, ""},
          {3, {"3", "NotSynchronized"}, ""}},
         {"4", "Synchronised"}},
        {"HaSyncType",
         parsed<HaSyncType>(),
         byEnumText<HaSyncType>(),
         {{0, {"0", "Unknown"}, "0"},
          {1, {"1", "Full"}, "1"},
          {2, {"2", "Fast"}, "2"},
          {3, {"3", "Clear"}, "3"},
          {4, {"4", "Stop"}, "4"},
          {5, {"5", "Snapshot"}, "5"},
          {6, {"6", "FullSnapshot"}, "6"},
          {7, {"7", "FullHash"}, "7"}},
         {"8"}},
        {"HaAluaAccState",
         parsed<HaAluaAccState>(),
         {},
         {{0, {"0", "Optimized"}, ""},
          {1, {"1", "NonOptimized"}, ""},
          {2, {"2", "Standby"}, ""},
          {3, {"3", "Unavailable"}, ""},
          {4, {"4", "LBD"}, ""},
          {14, {"14", "Offline"}, ""},
          {15, {"15", "Transition"}, ""},
          {255, {"255", "Unknown"}, ""}},
         {"5", "13", "16", "-1"}},
        {"HaReplStatus",
         parsed<HaReplStatus>(),
         {},
         {{1, {"1", "Sending"}, ""},
          {2, {"2", "Waiting"}, ""},
          {3, {"3", "Error"}, ""},
          {4, {"4", "Stopped"}, ""},
          {-1, {"-1", "Unknown"}, ""}},
         {"0", "5", "- 1"}},
        {"HaNodeType",
         parsed<HaNodeType>(),
         byEnumText<HaNodeType>(),
         {{0, {"0", "Unknown"}, "0"},
          {1, {"1", "Sync"}, "1"},
          {2, {"2", "Async"}, "2"},
          {4, {"4", "Heartbeat"}, "4"},
          {8, {"8", "Witness"}, "8"},
          {16, {"16", "SIS"}, "16"}},
         {"3", "32", "Sync|Async"}},
        {"HaFailoverType",
         parsed<HaFailoverType>(),
         byEnumText<HaFailoverType>(),
         {{0, {"0", "Heartbeat"}, "0"}, {1, {"1", "NodeMajority"}, "1"}},
         {"2", "Node Majority"}},
        {"HaChannelType",
         parsed<HaChannelType>(),
         {},
         {{0, {"sync", "Sync"}, ""}, {1, {"heartbeat", "Heartbeat"}, ""}},
         {"HeartBeat"}},
        {"AuthType",
         parsed<AuthType>(),
         byEnumText<AuthType>(),
         {{0, {"None"}, "None"}, {1, {"CHAP", "Chap"}, "CHAP"}, {2, {"MutualChap"}, "MutualChap"}},
         {"Mutual Chap", "MutualCHAP"}},
        {"HaMnModeStatus",
         parsed<HaMnModeStatus>(),
         {},
         {{0, {"0", "Off"}, ""}, {1, {"1", "On"}, ""}, {2, {"2", "InProgressOn"}, ""}, {3, {"3", "InProgressOff"}, ""}},
         {"4"}},
        {"ImgState",
         parsed<ImgState>(),
         {},
         {{0, {"0", "NotInit"}, ""},
          {1, {"1", "Ready"}, ""},
          {2, {"2", "Creating"}, ""},
          {3, {"3", "Initializing"}, ""},
          {4, {"4", "Mounting"}, ""},
          {5, {"5", "InitFailed"}, ""}},
         {"6"}},
        {"DeviceState",
         parsed<DeviceState>(),
         {},
         {{0, {"0", "Active"}, ""}, {1, {"1", "NonActive"}, ""}, {3, {"3", "Disabled"}, ""}, {4, {"4", "Closing"}, ""}},
         {"2"}},
        {"LsfsMountStatus",
         parsed<LsfsMountStatus>(),
         {},
         {{0, {"0", "Incomplete"}, ""}, {1, {"1", "Complete"}, ""}, {2, {"2", "Creating"}, ""}, {3, {"3", "Mounting"}, ""}},
         {"4"}},
        {"LsfsReplState",
         parsed<LsfsReplState>(),
         {},
         {{0, {"0", "Starting"}, ""},
          {1, {"1", "Running"}, ""},
          {2, {"2", "Stopped"}, ""},
          {3, {"3", "Stopping"}, ""},
          {4, {"4", "Suspended"}, ""}},
         {"5"}},
        {"LsfsDeviceMode",
         parsed<LsfsDeviceMode>(),
         {},
         {{0, {"0", "Unknown"}, ""},
          {1, {"1", "Normal"}, ""},
          {2, {"2", "Readonly"}, ""},
          {3, {"3", "NoDedupl"}, ""},
          {4, {"4", "IncBackup"}, ""},
          {5, {"5", "Cow"}, ""},
          {6, {"6", "CowDiscard"}, ""},
          {7, {"7", "Management"}, ""},
          {8, {"8", "Maintenance"}, ""}},
         {"9", "ReadOnly"}},
        {"LsfsHashType",
         parsed<LsfsHashType>(),
         {},
         {{0, {"SHA1"}, ""}, {1, {"SHA256"}, ""}},
         {"SHA-1", "sha256"}},
        {"HaSnapshotLocation",
         parsed<HaSnapshotLocation>(),
         {},
         {{0, {"local", "Local"}, ""}, {1, {"remote", "Remote"}, ""}},
         {"LOCAL"}},
        {"HaSnapshotState",
         parsed<HaSnapshotState>(),
         {},
         {{-1, {"-1", "Unknown"}, ""},
          {0, {"0", "Complete"}, ""},
          {1, {"1", "Creating"}, ""},
          {2, {"2", "Failed"}, ""},
          {3, {"3", "Deleting"}, ""}},
         {"4", "HaSnapshotState::Complete"}},
        {"HaSnapshotType",
         parsed<HaSnapshotType>(),
         {},
         {{0, {"0", "User"}, ""}, {4, {"4", "VSS"}, ""}, {8, {"8", "System"}, ""}, {16, {"16", "Scheduler"}, ""}},
         {"1", "12", "HaSnapshotType::User"}},
    };
    return cases;
}

// Works on its own copy, so the accepted text stays as it was. The character goes in as unsigned
// char because toupper and tolower are undefined for negative values.
std::string withCase(std::string text, int (*convert)(int))
{
    std::transform(text.begin(), text.end(), text.begin(), [convert](unsigned char c) { return convert(c); });
    return text;
}

// A loose test meant for the table's own texts: "512" and "-1" count as numbers, "Size512" and the
// empty text don't. A minus sign is accepted at any position.
bool isNumber(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) || c == '-'; });
}

// Texts close to the accepted ones that must still be refused: blanks around
// them, other letter case, numeric spellings of the digit forms, the bare
// number of an enumeration read only by name, and the empty text.
std::set<std::string> nearMisses(const EnumCase& c)
{
    // Gathered over all rows before anything is generated, because a variant made from one text
    // may be the valid spelling of another.
    std::set<std::string> accepted;
    for (const Row& row : c.rows)
        accepted.insert(row.accepted.begin(), row.accepted.end());

    std::set<std::string> misses(c.alsoRejected.begin(), c.alsoRejected.end());
    misses.insert("");
    // One numeric text is enough to treat the enumeration as read by number. CacheMode has none,
    // so "0", "1" and "2" must be refused there, while SectorSize accepts "0" and gets no bare
    // numbers added.
    const bool readsNumbers = std::any_of(accepted.begin(), accepted.end(), isNumber);
    for (const Row& row : c.rows) {
        if (!readsNumbers)
            misses.insert(std::to_string(row.value));
        for (const std::string& text : row.accepted) {
            misses.insert(" " + text);
            misses.insert(text + " ");
            // "Image file" gives "IMAGE FILE" and "image file". Digits don't change, so "512"
            // gives itself again and is taken out at the end.
            misses.insert(withCase(text, ::toupper));
            misses.insert(withCase(text, ::tolower));
            if (isNumber(text)) {
                // "512" becomes "0512" and "+512", which a lenient number parser would read as
                // 512. The reader has to compare the text, not its numeric value.
                misses.insert("0" + text);
                misses.insert("+" + text);
            }
        }
    }
    // Has to come last. Lowering "None" gives "none", which CacheMode accepts, and without this
    // step the test would demand an error for a valid text. Hand-written rejections that are also
    // accepted drop out in the same way.
    for (const std::string& text : accepted)
        misses.erase(text);
    return misses;
}

// Values missing from the table: its neighbours, both ends and the middle of
// each gap, and the extremes.
std::set<int> valuesOutside(const EnumCase& c)
{
    // The set sorts the values, so the gaps can be found by walking neighbours whatever the order
    // of the rows. HaReplStatus, for one, lists -1 last.
    std::set<int> known;
    for (const Row& row : c.rows)
        known.insert(row.value);
    // Needs at least one row, since it reads the first and last value. Those must also stay clear
    // of INT_MIN and INT_MAX, or stepping past them would overflow.
    std::set<int> outside = {INT_MIN, INT_MAX, *known.begin() - 1, *known.rbegin() + 1};
    for (auto next = std::next(known.begin()); next != known.end(); ++next) {
        const int low = *std::prev(next), high = *next;
        // For HaAluaAccState the gap from 4 to 14 gives 5, 9 and 13, and the one from 15 to 255
        // gives 16, 135 and 254. Neighbours such as 3 and 4 have no gap and only give 4 and 3
        // back.
        outside.insert({low + 1, low + (high - low) / 2, high - 1});
    }
    // Removes the known values that neighbours without a gap have put in.
    for (int value : known)
        outside.erase(value);
    return outside;
}

// The reason is taken from the standard library's own text for bad_message, so the expectation
// follows the platform's wording instead of fixing one.
std::string parsingErrorMessage(const std::string& text)
{
    return text + ": " + std::make_error_code(std::errc::bad_message).message();
}

// Runs the call and requires a ParsingError with this exact text and code. An exception of another
// type isn't caught here and fails the whole test rather than this one check.
template <typename F>
void expectParsingError(F&& call, const std::string& expectedText, const std::string& where)
{
    try {
        call();
        ADD_FAILURE() << where << ": no error, expected " << expectedText;
    } catch (const ParsingError& e) {
        EXPECT_EQ(e.what(), parsingErrorMessage(expectedText)) << where;
        EXPECT_EQ(e.code(), std::errc::bad_message) << where;
    }
}

TEST(Enums, ReadersAcceptExactlyTheirTexts)
{
    // Guards the table itself: an entry that got lost would otherwise just leave its enumeration
    // untested.
    ASSERT_EQ(enumCases().size(), 24u);
    for (const EnumCase& c : enumCases()) {
        if (!c.read)
            continue;
        SCOPED_TRACE(c.type);
        for (const Row& row : c.rows) {
            // A readable enumeration with an empty list would pass the loop below without reading
            // anything, so this stops the test instead.
            ASSERT_FALSE(row.accepted.empty());
            for (const std::string& text : row.accepted)
                EXPECT_EQ(c.read(text), row.value) << "reading '" << text << "'";
        }
        // Reading "scsi" as DeviceBusType, for example, must fail with "Failed to parse 'scsi' as
        // DeviceBusType", followed by the reason.
        for (const std::string& text : nearMisses(c))
            expectParsingError([&] { c.read(text); }, "Failed to parse '" + text + "' as " + c.type,
                               "reading '" + text + "'");
    }
}

TEST(Enums, WritersGiveOneTextAndRefuseValuesOutsideTheTable)
{
    for (const EnumCase& c : enumCases()) {
        // Skips the enumerations that are only read; the empty written texts in their rows are
        // never compared.
        if (!c.write)
            continue;
        SCOPED_TRACE(c.type);
        for (const Row& row : c.rows)
            EXPECT_EQ(c.write(row.value), row.written) << "writing " << row.value;
        // For SectorSize this tries INT_MIN, -1, 1, 256, 511, 513, 2304, 4095, 4097 and INT_MAX.
        // Each must be refused with its number in the message, not written out as a plain number.
        for (int value : valuesOutside(c))
            expectParsingError([&] { c.write(value); },
                               "Invalid enum value (" + std::to_string(value) + ") for " + c.type,
                               "writing " + std::to_string(value));
    }
}

template <typename... E>
constexpr bool allScopedInt32()
{
    // An unscoped enumeration would convert to int by itself, so the second half proves the type
    // is scoped. The fixed 32-bit type is also what makes it valid for the writers above to cast
    // an arbitrary int to the enumeration.
    return ((std::is_same_v<std::underlying_type_t<E>, std::int32_t> && !std::is_convertible_v<E, int>) && ...);
}

// Checked while compiling, so a type that breaks the rule stops the build and no test runs.
static_assert(allScopedInt32<DeviceType, DeviceBusType, CacheMode, SectorSize, TargetType, XCopyMode, HaSyncStatus,
                             HaSyncType, HaAluaAccState, HaReplStatus, HaNodeType, HaFailoverType, HaChannelType,
                             AuthType, HaMnModeStatus, ImgState, DeviceState, LsfsMountStatus, LsfsReplState,
                             LsfsDeviceMode, LsfsHashType, HaSnapshotLocation, HaSnapshotState, HaSnapshotType>());

// Only asks whether the call would compile and never runs it. For a type without a writer,
// format<T> has to drop out during overload resolution; an error inside its body would break the
// build instead of giving false.
template <typename T>
concept Formattable = requires(T value) { format<T>(std::string(), value); };

// Only the option types have a writer; enumerations never sent have none.
static_assert(Formattable<bool> && Formattable<int> && Formattable<unsigned long long> && Formattable<CacheMode>
              && Formattable<SectorSize> && Formattable<TargetType> && Formattable<XCopyMode>);
// long is a type of its own even where it is as wide as int, so it isn't taken in by the int form.
static_assert(!Formattable<HaSyncStatus> && !Formattable<DeviceBusType> && !Formattable<long>
              && !Formattable<std::string>);

TEST(Enums, FormatFillsEveryPlaceholderWithTheValueText)
{
    // The results are computed while the array is filled, so an exception from one format call
    // ends the test before any comparison. The rows cover a repeated placeholder, a template
    // without one, and the limits of the number types.
    struct Case {
        std::string got, expected;
    } cases[] = {
        {format<TargetType>(R"(-targetType:"$")", TargetType::vvols), R"(-targetType:"vvols")"},
        {format<TargetType>("$", TargetType::standard), "standard"},
        {format<CacheMode>("-CacheMode:\"$\" $/$", CacheMode::WriteBack), "-CacheMode:\"wb\" wb/wb"},
        {format<SectorSize>("no placeholder", SectorSize::Size4096), "no placeholder"},
        {format<XCopyMode>("-XcopyMode:\"$\"", XCopyMode::Mode3), "-XcopyMode:\"3\""},
        {format<bool>("-x:$", true), "-x:1"},
        {format<bool>("-x:$", false), "-x:0"},
        {format<int>("$", -42), "-42"},
        {format<int>("$", INT_MIN), "-2147483648"},
        {format<unsigned long long>("$", 0ull), "0"},
        {format<unsigned long long>("$", ~0ull), "18446744073709551615"},
        // A text argument still takes the single-value form, and the value's
        // "$" is not expanded again.
        {format(std::string("-a:$"), "x$y"), "-a:x$y"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

} // namespace
