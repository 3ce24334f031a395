#include "protocol/qzspRecords.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "log/mlog.h"
#include "protocol/qzspError.h"
#include "tests/support/logCapture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using qztest::LogCapture;
using Params = qzsp::Response::Params;
using Keys = std::vector<std::pair<std::string, std::string>>;

// Expected messages pass through a real ParsingError, so whatever the class adds to its text need
// not be spelled out in the tests.
std::string parsingWhat(const std::string& message)
{
    return qzsp::ParsingError(message).what();
}

// The pair DeviceName, d1 becomes the line DeviceName="d1" with CR LF. Values are not escaped, so
// a test value must not hold a double quote.
std::string paramLines(const Keys& keys)
{
    std::string lines;
    for (const auto& [name, value] : keys)
        lines += name + "=\"" + value + "\"\r\n";
    return lines;
}

// The first record of a reply carrying the given parameter lines.
Params reply(const std::string& lines)
{
    // The lines sit between the status line and the blank line that ends the reply. With no lines
    // the result is one empty record, which the tests use as the reply without data.
    std::istringstream stream("200 OK\r\n" + lines + "\r\n");
    return qzsp::Response(stream).params;
}

Params record(const Keys& keys)
{
    return reply(paramLines(keys));
}

// Holds just the mandatory device keys, in the order in which the constructor checks them; the
// test of that order relies on it.
const Keys DEVICE = {{"DeviceName", "d1"}, {"DeviceId", "id1"}, {"DeviceType", "DiskBridge"}, {"DeviceBusType", "SCSI"}};

// Takes the first list by value, so the shared constant stays as it is.
Keys with(Keys keys, const Keys& more)
{
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
}

// What the constructor throws, or "" when it accepts the record.
template <typename T> std::string refusal(const Params& source)
{
    // Only a ParsingError becomes text. Another exception leaves the function and fails the
    // calling test.
    try {
        // The variable needs its name: T(source); would declare a new variable called source and
        // never use the record.
        T made(source);
        return "";
    } catch (const qzsp::ParsingError& e) {
        return e.what();
    }
}

// The key lists must follow the order of the checks in the constructors, because each round
// expects the first key it left out to be the one reported.
TEST(Records, MandatoryKeysAreCheckedInOrderForPresenceAndText)
{
    const struct {
        // The name inside the angle brackets of the message. The image and DVD kinds are refused
        // under the name of their base, Device.
        const char* name;
        // A plain function pointer lets one table hold record types that have no common
        // constructor call.
        std::string (*refuse)(const Params&);
        Keys keys;
    } records[] = {
        {"Device", refusal<qzsp::Device>, DEVICE},
        {"Device", refusal<qzsp::ImgDevice>, DEVICE},
        {"Device", refusal<qzsp::VirtualDvd>, DEVICE},
        {"Target", refusal<qzsp::Target>,
         {{"TargetName", "iqn.t1"}, {"TargetId", "t1"}, {"TargetAlias", "a1"}, {"clustered", "false"},
          {"TargetNumaNode", "0"}}},
        {"NetInterface", refusal<qzsp::NetInterface>,
         {{"address", "10.0.0.1"}, {"mask", "255.0.0.0"}, {"port", "3260"}, {"speed", "1000"}}},
        {"SystemInfo", refusal<qzsp::SystemInfo>,
         {{"Architecture", "x64"}, {"CPUCount", "8"}, {"OSMajorVersion", "10"}, {"OSMinorVersion", "0"},
          {"BuildNumber", "1"}, {"RAMTotal", "64"}, {"RAMAvailable", "32"}, {"SystemTime", "5"}}},
        {"VolumeProps", refusal<qzsp::VolumeProps>,
         {{"Name", "C:"}, {"BytesPerLogicalSector", "512"}, {"BytesPerPhysicalSector", "4096"}}},
    };
    for (const auto& r : records) {
        SCOPED_TRACE(r.name);
        // The full list has to pass first, or the refusals below could come from a key that the
        // list lacks.
        EXPECT_EQ(r.refuse(record(r.keys)), "");
        for (size_t missing = 0; missing < r.keys.size(); ++missing) {
            const std::string& key = r.keys[missing].first;
            SCOPED_TRACE(key);
            // Absent and empty give the same message, so one expected text serves both checks.
            const std::string expected = parsingWhat(std::string("Mandatory <") + r.name + "> parameter '" + key + "' is empty");
            // Without this key and every later one: this key is the first reported.
            const Keys head(r.keys.begin(), r.keys.begin() + static_cast<std::ptrdiff_t>(missing));
            // With missing at 2 for a device, the record holds DeviceName and DeviceId, and the
            // refusal must name DeviceType although DeviceBusType is absent too.
            EXPECT_EQ(r.refuse(record(head)), expected);
            // With the key present but empty.
            Keys emptied = r.keys;
            // Here the other keys keep their values, so the empty one is the only cause for a
            // refusal.
            emptied[missing].second = "";
            EXPECT_EQ(r.refuse(record(emptied)), expected);
        }
    }
}

TEST(Records, OnlyPresenceIsCheckedAtConstruction)
{
    // Neither "Tape" nor the bus type "x" stops the constructor; the unknown type is reported when
    // type() converts it.
    const qzsp::Device tape(record({{"DeviceName", "d1"}, {"DeviceId", "id1"}, {"DeviceType", "Tape"}, {"DeviceBusType", "x"}}));
    try {
        (void)tape.type();
        ADD_FAILURE() << "unknown device type accepted";
    } catch (const qzsp::ParsingError& e) {
        EXPECT_EQ(e.what(), parsingWhat("Failed to parse 'Tape' as DeviceType"));
    }
    // These two records have no mandatory key, so even an empty one is accepted.
    EXPECT_EQ(refusal<qzsp::HaPartner>(reply("")), "");
    EXPECT_EQ(refusal<qzsp::HaSnapshotInfo>(reply("")), "");
}

TEST(Records, ParseMakesOneRecordOrThrows)
{
    const qzsp::Device device = qzsp::parse<qzsp::Device>(record(DEVICE));
    EXPECT_EQ(device.name(), "d1");
    EXPECT_EQ(device.type(), qzsp::DeviceType::DiskBridge);
    const qzsp::Target target = qzsp::parse<qzsp::Target>(
        record({{"TargetName", "iqn.t1"}, {"TargetId", "t1"}, {"TargetAlias", "a1"}, {"clustered", "1"}, {"TargetNumaNode", "0"}}));
    EXPECT_EQ(target.name(), "iqn.t1");
    EXPECT_EQ(target.alias(), "a1");
    EXPECT_EQ(qzsp::parse<qzsp::VolumeProps>(
                  record({{"Name", "C:"}, {"BytesPerLogicalSector", "512"}, {"BytesPerPhysicalSector", "4096"}}))
                  .get("Name", ""),
              "C:");
    // An empty reply throws here, while vectorize turns it into an empty vector. The other two
    // refusals come from keys that are absent: a device record has no TargetName, and the last
    // record has no sector sizes.
    EXPECT_THROW(qzsp::parse<qzsp::Device>(reply("")), qzsp::ParsingError);
    EXPECT_THROW(qzsp::parse<qzsp::Target>(record(DEVICE)), qzsp::ParsingError);
    EXPECT_THROW(qzsp::parse<qzsp::VolumeProps>(record({{"Name", "C:"}})), qzsp::ParsingError);
}

TEST(Records, ACopyKeepsTheValuesAndSharesTheRestOfTheChain)
{
    // Nothing separates the two records in the text; the second begins where DeviceName comes
    // again.
    const Params first = reply(paramLines(DEVICE) + paramLines(with(DEVICE, {{"extra", "2"}})));
    ASSERT_NE(first.next(), nullptr);
    const qzsp::Device device(first);
    EXPECT_EQ(device.internal(), first.internal());
    // Compares the pointers and not the contents: the copy refers to the same next record and does
    // not clone the chain.
    EXPECT_EQ(device.next(), first.next());
}

// Each accessor reads its key with its default and converts the text.
TEST(Records, AccessorsReadAndConvertTheirKeys)
{
    using Read = std::function<std::string(const Params&)>;
    // Brings enums, counts and times to one printable form, so enum results appear below as their
    // numbers: "6" is DeviceType::DiskBridge and "1" for the mode wb is its enum value.
    const auto text = [](auto value) { return std::to_string(static_cast<long long>(value)); };
    const struct {
        const char* accessor;
        Read read;
        // Added to the device keys. An empty list in a row marked absent shows the default of the
        // accessor.
        Keys keys;
        // Some rows pin the width of the result: 4294967297 is 2^32 + 1 and comes back as 1,
        // 4294967298 comes back as 2, while the physical size 8589934592, 2^33, is kept whole. "
        // 42 MB" gives 42, as the conversion skips the leading blank and stops after the digits.
        std::string expected;
    } cases[] = {
        {"name", [](const Params& r) { return qzsp::Device(r).name(); }, {}, "d1"},
        {"id", [](const Params& r) { return qzsp::Device(r).id(); }, {}, "id1"},
        {"storage", [](const Params& r) { return qzsp::Device(r).storage(); }, {{"storage", "pool1"}}, "pool1"},
        {"storage absent", [](const Params& r) { return qzsp::Device(r).storage(); }, {}, ""},
        {"targetName", [](const Params& r) { return qzsp::Device(r).targetName(); }, {{"TargetName", "iqn.x"}}, "iqn.x"},
        {"type", [&](const Params& r) { return text(qzsp::Device(r).type()); }, {}, "6"},
        {"logicalSector absent", [&](const Params& r) { return text(qzsp::ImgDevice(r).logicalSector()); }, {}, "512"},
        {"logicalSector", [&](const Params& r) { return text(qzsp::ImgDevice(r).logicalSector()); }, {{"SectorSize", "4096"}}, "4096"},
        {"cacheMode absent", [&](const Params& r) { return text(qzsp::ImgDevice(r).cacheMode()); }, {}, "0"},
        {"cacheMode", [&](const Params& r) { return text(qzsp::ImgDevice(r).cacheMode()); }, {{"CacheMode", "wb"}}, "1"},
        {"cacheSize absent", [&](const Params& r) { return text(qzsp::ImgDevice(r).cacheSize()); }, {}, "0"},
        {"cacheSize", [&](const Params& r) { return text(qzsp::ImgDevice(r).cacheSize()); }, {{"CacheSizeMB", "128"}}, "128"},
        {"HashType", [&](const Params& r) { return text(qzsp::LsfsDevice(r).HashType()); }, {{"HashType", "SHA256"}}, "1"},
        {"PMCacheSizeMB", [&](const Params& r) { return text(qzsp::LsfsDevice(r).PMCacheSizeMB()); }, {{"PMCacheSizeMB", "-3"}}, "-3"},
        {"SnapshotOffset", [&](const Params& r) { return text(qzsp::LsfsDevice(r).SnapshotOffset()); }, {{"SnapshotOffset", "4294967297"}}, "1"},
        {"SnapshotTime absent", [&](const Params& r) { return text(qzsp::LsfsDevice(r).SnapshotTime()); }, {}, "0"},
        {"SnapshotTime", [&](const Params& r) { return text(qzsp::LsfsDevice(r).SnapshotTime()); }, {{"SnapshotTime", "1700000000"}}, "1700000000"},
        {"DeviceUserDataSize", [&](const Params& r) { return text(qzsp::LsfsDevice(r).DeviceUserDataSize()); }, {{"DeviceUserDataSize", " 42 MB"}}, "42"},
        {"DeviceMetadataSize", [&](const Params& r) { return text(qzsp::LsfsDevice(r).DeviceMetadataSize()); }, {{"DeviceMetadataSize", "7"}}, "7"},
        {"DevicePhysicalSize", [&](const Params& r) { return text(qzsp::LsfsDevice(r).DevicePhysicalSize()); }, {{"DevicePhysicalSize", "8589934592"}}, "8589934592"},
        {"DeviceFragmentationRatio", [&](const Params& r) { return text(qzsp::LsfsDevice(r).DeviceFragmentationRatio()); }, {{"DeviceFragmentationRatio", "4294967298"}}, "2"},
        {"cacheSize2 absent", [&](const Params& r) { return text(qzsp::LsfsDevice(r).cacheSize2()); }, {}, "0"},
        {"cacheSize2", [&](const Params& r) { return text(qzsp::LsfsDevice(r).cacheSize2()); }, {{"L2CacheSizeMB", "64"}}, "64"},
        {"NumberOfWorkerThreads", [&](const Params& r) { return text(qzsp::LsfsDevice(r).NumberOfWorkerThreads()); }, {{"NumberOfWorkerThreads", "16"}}, "16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accessor);
        EXPECT_EQ(c.read(record(with(DEVICE, c.keys))), c.expected);
    }
}

TEST(Records, AccessorsFailOnTextsTheyCannotConvert)
{
    // Has the mandatory keys only. These accessors have no usable default: an absent number fails
    // in the standard conversion, and an absent hash type fails as an unknown enum text.
    const qzsp::LsfsDevice bare(record(DEVICE));
    EXPECT_THROW(bare.PMCacheSizeMB(), std::invalid_argument);
    EXPECT_THROW(bare.SnapshotOffset(), std::invalid_argument);
    EXPECT_THROW(bare.DeviceUserDataSize(), std::invalid_argument);
    EXPECT_THROW(bare.NumberOfWorkerThreads(), std::invalid_argument);
    EXPECT_THROW(bare.HashType(), qzsp::ParsingError);
    // Twenty nines exceed even an unsigned 64-bit number, whose largest value has twenty digits
    // and begins with 18.
    EXPECT_THROW(qzsp::LsfsDevice(record(with(DEVICE, {{"SnapshotTime", "99999999999999999999"}}))).SnapshotTime(),
                 std::out_of_range);
    // One record can carry three bad values because it is still constructed, and each accessor
    // looks at its own key only. "WB" fails where "wb" is accepted: the match is case-sensitive.
    const qzsp::ImgDevice odd(record(with(DEVICE, {{"SectorSize", "1024"}, {"CacheMode", "WB"}, {"CacheSizeMB", "x"}})));
    EXPECT_THROW(odd.logicalSector(), qzsp::ParsingError);
    EXPECT_THROW(odd.cacheMode(), qzsp::ParsingError);
    EXPECT_THROW(odd.cacheSize(), std::invalid_argument);
}

TEST(Records, TargetDevicesAreTheNamesInTextOrder)
{
    const Keys target = {{"TargetName", "iqn.t1"}, {"TargetId", "t1"}, {"TargetAlias", "a1"}, {"clustered", "0"}, {"TargetNumaNode", "0"}};
    EXPECT_THAT(qzsp::Target(record(target)).devices(), IsEmpty());
    // An empty text gives no names, not one empty name.
    EXPECT_THAT(qzsp::Target(record(with(target, {{"TargetDevices", ""}}))).devices(), IsEmpty());
    // The names keep the order of the text; sorting them would put d1 first.
    EXPECT_THAT(qzsp::Target(record(with(target, {{"TargetDevices", "d2,d1"}}))).devices(), ElementsAre("d2", "d1"));
}

// Accessors go through the virtual get on every call, so a view that
// overrides get (like the partner view of the object model) is honoured.
class RenamingDevice : public qzsp::ImgDevice {
public:
    // Device is a virtual base, so this class initialises it, and the initialiser for it inside
    // ImgDevice is skipped.
    explicit RenamingDevice(const Params& record) : Device(record), ImgDevice(record) {}
    std::string get(const std::string& name, const std::string& def) const override
    {
        // The qualified call reaches the base version; a plain get would call this override again
        // without end.
        return Params::get("x_" + name, def);
    }
};

TEST(Records, AccessorsReadThroughTheVirtualGet)
{
    // The plain keys are still needed. While the base constructors check the mandatory keys, the
    // override is not yet in effect, so they read DeviceName and not x_DeviceName.
    const RenamingDevice device(record(with(DEVICE, {{"x_DeviceName", "renamed"}, {"x_SectorSize", "4096"}})));
    EXPECT_EQ(device.name(), "renamed");
    EXPECT_EQ(device.logicalSector(), qzsp::SectorSize::Size4096);
    // The record has no x_CacheMode, so the default passes through the override as well.
    EXPECT_EQ(device.cacheMode(), qzsp::CacheMode::None);
}

// The object model's devices derive from a generic device and from a kind,
// both with the record as virtual base; the most-derived class passes the
// record, and forgetting to must not compile.
class ModelImageDevice : public virtual qzsp::Device, public qzsp::ImgDevice {
public:
    explicit ModelImageDevice(const Params& record) : Device(record), ImgDevice(record) {}
};

TEST(Records, DeviceKindsShareOneRecordAndNeedIt)
{
    // A virtual base left out of the initialiser list would be default-constructed. Without a
    // default constructor that omission is a compile error instead of an empty record.
    static_assert(!std::is_default_constructible_v<qzsp::Device>);
    static_assert(!std::is_default_constructible_v<qzsp::ImgDevice>);
    static_assert(!std::is_default_constructible_v<qzsp::LsfsDevice>);
    static_assert(!std::is_default_constructible_v<qzsp::RamDisk>);
    static_assert(!std::is_default_constructible_v<qzsp::LwcDevice>);
    static_assert(!std::is_default_constructible_v<qzsp::HaDevice>);
    static_assert(!std::is_default_constructible_v<qzsp::VtlDevice>);
    static_assert(!std::is_default_constructible_v<qzsp::DiskBridge>);
    static_assert(!std::is_default_constructible_v<qzsp::VirtualDvd>);
    static_assert(std::is_base_of_v<qzsp::Device, qzsp::ImgDevice> && !std::is_convertible_v<std::string, qzsp::Device>);

    const ModelImageDevice device(record(with(DEVICE, {{"CacheMode", "wt"}})));
    EXPECT_EQ(device.name(), "d1");
    EXPECT_EQ(device.id(), "id1");
    EXPECT_EQ(device.cacheMode(), qzsp::CacheMode::WriteThrough);
    const qzsp::Device& asDevice = device;
    const qzsp::ImgDevice& asKind = device;
    // Both routes lead to the same address, so there is one Device part. Two parts would mean two
    // copies of the record that could differ.
    EXPECT_EQ(&asDevice, static_cast<const qzsp::Device*>(&asKind));
}

// However many items a reply holds that a list reader leaves out, the log
// gets ten of them, each on its own line, and one line with the number of
// the rest.
TEST(ListReaders, LogTenLeftOutItemsAndCountTheRest)
{
    struct Reader {
        const char* name;
        std::function<size_t(int bad)> read; // the items kept of two valid ones and `bad` invalid ones
        const char* typeName;
    };
    const auto devices = [](int bad) {
        std::string lines = paramLines(DEVICE);
        for (int i = 0; i < bad; ++i)
            lines += paramLines({{"DeviceName", "bad" + std::to_string(i)}});
        return lines + paramLines(DEVICE);
    };
    const auto dirs = [](int bad) {
        std::string lines = paramLines({{"Dir", "a\rFile 1"}});
        for (int i = 0; i < bad; ++i)
            lines += paramLines({{"Dir", "bad"}});
        return lines + paramLines({{"Dir", "b\rFolder 0"}});
    };
    const Reader readers[] = {
        {"vectorize, copies", [&](int bad) { return qzsp::vectorize<qzsp::Device>(reply(devices(bad))).size(); },
         typeid(qzsp::Device).name()},
        {"vectorize, taken out",
         [&](int bad) {
             Params first = reply(devices(bad));
             return qzsp::vectorize<qzsp::Device>(std::move(first)).size();
         },
         typeid(qzsp::Device).name()},
        {"selectValues", [&](int bad) { return qzsp::selectValues<qzsp::DirItem>(reply(dirs(bad)), "Dir").size(); },
         typeid(qzsp::DirItem).name()},
        {"split",
         [](int bad) {
             std::string text = "10.0.0.1:3260";
             for (int i = 0; i < bad; ++i)
                 text += ",bad";
             return qzsp::split<qzsp::AddrPort>(text + ",10.0.0.2:3260", ",").size();
         },
         typeid(qzsp::AddrPort).name()},
    };
    for (const Reader& reader : readers) {
        for (const int bad : {10, 11, 5000}) {
            SCOPED_TRACE(std::string(reader.name) + ", " + std::to_string(bad) + " invalid");
            LogCapture log(mlog::ERROR);
            EXPECT_EQ(reader.read(bad), 2u);
            const std::vector<std::string> lines = log.lines();
            ASSERT_EQ(lines.size(), bad > 10 ? 11u : 10u);
            for (size_t i = 0; i < 10; ++i)
                EXPECT_THAT(lines[i], StartsWith(std::string("QZSP|1|Skip invalid object of ") + reader.typeName + ". "));
            if (bad > 10) {
                EXPECT_EQ(lines[10], "QZSP|1|Skip " + std::to_string(bad - 10) + " more invalid objects of " +
                                         reader.typeName + "\n");
            }
        }
    }
}

TEST(Vectorize, MakesOneRecordPerValidRecordInOrder)
{
    LogCapture log(mlog::ERROR);
    // The second record has no DeviceId, so it is the one to be skipped, between two good ones.
    const Params first = reply(paramLines(DEVICE) +
                               paramLines({{"DeviceName", "d2"}, {"DeviceType", "LSFS"}, {"DeviceBusType", "SCSI"}}) +
                               paramLines({{"DeviceName", "d3"}, {"DeviceId", "id3"}, {"DeviceType", "RAM"}, {"DeviceBusType", "SCSI"}}));
    const auto devices = qzsp::vectorize<qzsp::Device>(first);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].name(), "d1");
    EXPECT_EQ(devices[1].name(), "d3");
    // The copies keep their links into the source chain, so the record after d1 is still the
    // skipped d2 and not d3.
    EXPECT_EQ(devices[0].next(), first.next());
    ASSERT_EQ(log.lines().size(), 1u);
    // The text between this prefix and the reason names the type in a form that the test leaves
    // open.
    EXPECT_THAT(log.lines()[0], StartsWith("QZSP|1|Skip invalid object of "));
    EXPECT_THAT(log.lines()[0], EndsWith(". " + parsingWhat("Mandatory <Device> parameter 'DeviceId' is empty") + "\n"));

    log.clear();
    // The constructor would refuse an empty record, yet an empty reply counts as no records and
    // logs nothing.
    EXPECT_THAT(qzsp::vectorize<qzsp::Device>(reply("")), IsEmpty());
    EXPECT_THAT(qzsp::vectorize<qzsp::Target>(reply("")), IsEmpty());
    EXPECT_THAT(log.lines(), IsEmpty());

    const auto interfaces = qzsp::vectorize<qzsp::NetInterface>(
        reply(paramLines({{"address", "10.0.0.1"}, {"mask", "255.0.0.0"}, {"port", "3260"}, {"speed", "1000"}}) +
              paramLines({{"address", "10.0.0.2"}, {"mask", "255.0.0.0"}, {"port", "3260"}})));
    ASSERT_EQ(interfaces.size(), 1u);
    EXPECT_EQ(interfaces[0].get("address", ""), "10.0.0.1");
    const auto targets = qzsp::vectorize<qzsp::Target>(
        reply(paramLines({{"TargetName", "iqn.t1"}, {"TargetId", "t1"}, {"TargetAlias", "a1"}, {"clustered", "0"},
                          {"TargetNumaNode", "0"}})));
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].alias(), "a1");
    // The log was cleared above, so this one line stands for the interface without a speed; the
    // valid target added none.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_THAT(log.lines()[0], EndsWith(". " + parsingWhat("Mandatory <NetInterface> parameter 'speed' is empty") + "\n"));
}

TEST(Vectorize, WalksAVeryLongChainWithoutRecursion)
{
    std::string lines;
    // One stack frame per record, in walking the chain or in releasing it, would be likely to
    // exhaust the stack at this length.
    const size_t count = 100000;
    Keys keys = DEVICE;
    for (size_t i = 0; i < count; ++i) {
        keys[0].second = std::to_string(i);
        lines += paramLines(keys);
    }
    const auto fromCopies = [&] {
        // The chain's first record dies when the lambda returns, which leaves the records in the
        // vector as the only holders. Being const, it can only be copied from.
        const Params first = reply(lines);
        return qzsp::vectorize<qzsp::Device>(first);
    };
    auto devices = fromCopies();
    ASSERT_EQ(devices.size(), count);
    EXPECT_EQ(devices.back().name(), std::to_string(count - 1));
    devices.clear(); // the last holder of the chain releases it
}

// Taking the records out of a chain gives what copying them gives, the same
// records skipped with the same log lines, but no record keeps the chain and
// the chain keeps no values.
TEST(Vectorize, TakingRecordsOutOfTheChainMatchesCopyingThem)
{
    // Good, without DeviceId, good again. The last one has an extra key, so that more than the
    // mandatory values has to survive the move.
    const std::string lines = paramLines(DEVICE) +
                              paramLines({{"DeviceName", "d2"}, {"DeviceType", "LSFS"}, {"DeviceBusType", "SCSI"}}) +
                              paramLines(with({{"DeviceName", "d3"}, {"DeviceId", "id3"}, {"DeviceType", "RAM"},
                                               {"DeviceBusType", "SCSI"}}, {{"extra", "x"}}));
    LogCapture log(mlog::ERROR);
    // Const, so this call copies and gives the result to measure the other one against.
    const Params source = reply(lines);
    const auto copied = qzsp::vectorize<qzsp::Device>(source);
    const std::vector<std::string> copyLog = log.lines();
    log.clear();
    // Parsed anew and not const, because taking the records out empties the chain it is given.
    Params first = reply(lines);
    const auto taken = qzsp::vectorize<qzsp::Device>(std::move(first));
    EXPECT_EQ(log.lines(), copyLog);
    ASSERT_EQ(taken.size(), 2u);
    ASSERT_EQ(copied.size(), taken.size());
    for (size_t i = 0; i < taken.size(); ++i) {
        EXPECT_EQ(taken[i].internal(), copied[i].internal());
        // A taken record has no successor, so keeping one does not keep the rest of the reply in
        // memory.
        EXPECT_EQ(taken[i].next(), nullptr);
    }
    // Reads the chain after it was moved from, on purpose: its records stay linked but hold no
    // values, and that includes the skipped one.
    size_t records = 0;
    for (const Params* current = &first; current; current = current->next().get(), ++records)
        EXPECT_TRUE(current->empty());
    // Without the count, a chain cut short would pass the loop above unnoticed.
    EXPECT_EQ(records, 3u);

    // A temporary reply is an rvalue already, so its records can be taken without std::move.
    const auto targets = qzsp::vectorize<qzsp::Target>(reply(paramLines(
        {{"TargetName", "iqn.t1"}, {"TargetId", "t1"}, {"TargetAlias", "a1"}, {"clustered", "0"}, {"TargetNumaNode", "0"}})));
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].alias(), "a1");
}

} // namespace
