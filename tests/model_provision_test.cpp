/*
 * Exercises creating and removing devices and targets through the server object, against a
 * simulated storage service. Creation is a chain of commands (folder, image file, header,
 * registration) and removal another (session check, detach, remove), so the tests compare whole
 * command logs and also look at the files, the service's lists and the client's cache. Arguments
 * are expected to fail before the first command, while a failure halfway leaves the earlier steps
 * in place. Table-driven tests give each case a service of its own, and the others share the
 * fixture's service and read its log piece by piece.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/qzDevice.h"
#include "model/qzServer.h"
#include "model/qzTarget.h"
#include "model/qzUtils.h"
#include "tests/support/modelTest.h"
#include "tests/support/simStorage.h"

namespace {

using qzsp::CacheMode;
using qzsp::SectorSize;
using qztest::failureOf;
using qztest::namesOf;
using qztest::refuse;
using qztest::refuseIf;
using Lines = std::vector<std::string>;

// Callers give sizes in bytes; the commands carry whole MiB, rounded down.
constexpr unsigned long MiB = 1048576;
constexpr unsigned long GiB = 1024 * MiB;

// The doubled backslashes are C++ escapes: the path itself has single ones, and so do the commands
// expected below.
const std::string POOL = "My Computer\\D\\Pool";

// Adds to the storage fixture a held session and a position in the service's command log, so that
// a long test can check one step at a time.
class ProvisionTest : public qztest::StorageTest {
protected:
    std::shared_ptr<qz::Server> connect() { return server = connectAs("", ""); }

    // The commands sent since the last call.
    Lines sentSince()
    {
        // The service keeps its whole log, and seen marks how much of it has been handed out.
        // Calling this and ignoring the result skips the lines of a setup step. Lines sent by a
        // second client on the same service are in the log too.
        const Lines all = svc.commands();
        Lines sent(all.begin() + static_cast<long>(seen), all.end());
        seen = all.size();
        return sent;
    }

    std::shared_ptr<qz::Server> server;
    size_t seen = 0;
};

// A user's session: an image device in the pool, a target for it, both in
// the next lists, then both removed with the device's files.
TEST_F(ProvisionTest, CreateAttachAndRemoveAnImageDeviceAndItsTarget)
{
    svc.setSetting("DefaultStoragePoolPath", POOL);
    svc.addFolder(POOL);
    connect();

    // An empty folder argument places the device in a subfolder of the pool that bears its name.
    const auto device = server->createImageFileDevice(GiB, "disk1", "", SectorSize::Size512, CacheMode::None, 0, "");
    EXPECT_TRUE(std::dynamic_pointer_cast<qz::ImgDevice>(device));
    EXPECT_EQ(device->get("DeviceName", ""), "disk1");
    EXPECT_EQ(qz::imageSize(device->record()), GiB);
    // The order follows from what each step needs: the list shows that the name is free, the pool
    // gives the folder, the header refers to the image file, and "add" registers the header. 1 GiB
    // is sent as 1024.
    EXPECT_EQ(sentSince(),
              (Lines{"list", "get DefaultStoragePoolPath",
                     "control FileBrowser -CheckExists:\"My Computer\\D\\Pool\\disk1\"",
                     "control FileBrowser -CreateDir:\"My Computer\\D\\Pool\\disk1\"",
                     "control ImageFile -CreateImage:\"My Computer\\D\\Pool\\disk1\\disk1.img\" -Size:\"1024\" "
                     "-Flat:\"1\"",
                     "control ImageFile -CreateHeader:\"\" -DeviceHeaderPath:\"My Computer\\D\\Pool\\disk1\\disk1.qzdsk\" "
                     "-file:\"My Computer\\D\\Pool\\disk1\\disk1.img\" -Size:\"1024\"",
                     "add disk1 -file:\"My Computer\\D\\Pool\\disk1\\disk1.qzdsk\""}));
    EXPECT_EQ(svc.paths(), (Lines{POOL, POOL + "\\disk1", POOL + "\\disk1\\disk1.img", POOL + "\\disk1\\disk1.qzdsk"}));
    // The new device joins the cache without another list.
    EXPECT_EQ(server->getDevice("disk1"), device);
    EXPECT_EQ(sentSince(), Lines{});

    // An empty name has the IQN built from the address and the alias. The target starts without
    // devices, hence the separate attachDevice below.
    const auto target = server->createTarget("disk1", "");
    const std::string iqn = "iqn.2026-12.org.qzlib:" + svc.address() + "-disk1";
    EXPECT_EQ(target->get("TargetName", ""), iqn);
    EXPECT_EQ(sentSince(), (Lines{"addtarget " + iqn + " -alias:\"disk1\" -devices:\"\"", "list -what:targets"}));
    target->attachDevice("disk1");

    // A second client sees both.
    const auto other = connectAs("", "");
    EXPECT_EQ(namesOf(other->getDevices()), (Lines{"disk1"}));
    EXPECT_EQ(other->getDevice("disk1")->get("TargetId", ""), target->get("TargetId", ""));
    EXPECT_EQ(other->getTarget(iqn)->get("TargetDevices", ""), "disk1");

    // Throws away the lines of the attachment and of the second client.
    sentSince();
    // Reads both lists again, so that the cached device record carries the TargetId it got from
    // the attachment; removeDevice detaches on the strength of that record.
    server->update(true);
    server->removeDevice("disk1", true, false);
    // The objects held here keep their records after the removal, so the ids can still be read
    // from them.
    const std::string deviceId = device->get("DeviceId", "");
    const std::string targetId = target->get("TargetId", "");
    // After the two lists of the update, the unforced removal asks for the target's sessions,
    // detaches the device and then removes it. The two options on the last line are there because
    // the files are to go as well.
    EXPECT_EQ(sentSince(), (Lines{"list", "list -what:targets", "statistics " + targetId,
                                  "targetdevices " + targetId + " -remove:\"disk1\"",
                                  "remove " + deviceId + " -StoredData:1 -DeviceFolder:1"}));
    // The device's removal left the target list stale.
    server->removeTarget(iqn, false);
    EXPECT_EQ(sentSince(),
              (Lines{"list -what:targets", "statistics " + targetId, "remove " + targetId + " -force:0"}));
    EXPECT_TRUE(server->getDevices().empty());
    EXPECT_FALSE(server->findTarget(iqn));
    // Removing the device took its folder, image and header along, but not the pool around them.
    EXPECT_EQ(svc.paths(), Lines{POOL});

    const auto later = connectAs("", "");
    EXPECT_TRUE(later->getDevices().empty());
    EXPECT_TRUE(later->getTargets().empty());
}

// The limit applies to the finished name, whether built or given. Refusals come before anything is
// sent and name the argument the caller passed, not the IQN made from it.
TEST_F(ProvisionTest, TargetIqnIsBuiltOrTakenAndLimitedTo223Characters)
{
    // The IQN carries the address as the caller wrote it, not as the session
    // names it (here with a leading zero in the port).
    const std::string address = svc.address().replace(svc.address().rfind(':'), 1, ":0");
    const std::string prefix = "iqn.2026-12.org.qzlib:" + address + "-";
    struct Case {
        std::string alias, name, iqn, failure; // iqn: the target made, or "" when it fails
    };
    // As long as the prefix leaves room for, so that the built name has exactly 223 characters;
    // the "b" added in a later row takes it to 224.
    const std::string built223(223 - prefix.size(), 'a');
    // An alias is required even when a name is given, since it goes into the command either way.
    // For the same reason the quote and line break rows fail although their names are good.
    const Case cases[] = {
        {"disk1", "", prefix + "disk1", ""},
        {"Disk2", "", prefix + "disk2", ""}, // the built IQN is lower case, the alias keeps its case
        {"a3", "iqn.X:Given", "iqn.X:Given", ""},
        {built223, "", prefix + built223, ""},
        {"x", std::string(223, 'n'), std::string(223, 'n'), ""},
        {built223 + "b", "", "",
         "generic 36: Argument 'alias' makes a target name of 224 characters, 223 at most: '" + built223 +
             "b': File name too long"},
        {"x", std::string(224, 'n'), "",
         "generic 36: Argument 'name' makes a target name of 224 characters, 223 at most: '" + std::string(224, 'n') +
             "': File name too long"},
        {"", "iqn.x:t", "", "generic 22: : Invalid argument"},
        // A blank ends the bare IQN early: refused under the text it came from.
        {"a b", "", "", "generic 22: Argument 'alias' must not hold a blank or a tab: Invalid argument"},
        {"ab", "iqn.x:a\tb", "", "generic 22: Argument 'name' must not hold a blank or a tab: Invalid argument"},
        {"a\"b", "iqn.x:q", "", "generic 22: Argument 'alias' must not hold a double quote: Invalid argument"},
        {"a\nb", "iqn.x:n", "", "generic 22: Command holds a line break: Invalid argument"},
    };
    server = qz::Server::create(address, "", "");
    // Makes sure that the session's own form of the address differs from the one the caller wrote.
    // Without that difference the rows could not tell which of the two the IQN uses.
    ASSERT_EQ(server->serviceControl()->id(), svc.address());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alias + " / " + c.name);
        // Declared inside the loop, so that a target left from an earlier case cannot satisfy the
        // check below.
        std::shared_ptr<qz::Target> target;
        EXPECT_EQ(failureOf([&] { target = server->createTarget(c.alias, c.name); }), c.failure);
        if (c.failure.empty()) {
            ASSERT_TRUE(target);
            EXPECT_EQ(target->get("TargetName", ""), c.iqn);
            EXPECT_EQ(target->get("TargetAlias", ""), c.alias);
            // The command quotes the alias but not the IQN, which is why a blank is refused in an
            // IQN. The list follows because the new target is looked up in it.
            EXPECT_EQ(sentSince(), (Lines{"addtarget " + c.iqn + " -alias:\"" + c.alias + "\" -devices:\"\"",
                                          "list -what:targets"}));
        } else {
            EXPECT_EQ(sentSince(), Lines{});
        }
    }
}

TEST_F(ProvisionTest, CreatedTargetComesFromAFreshList)
{
    svc.addTarget({{"TargetName", "iqn.x:old"}});
    connect();
    // Fills the cache before the creation. A lookup in this older list would miss the new target,
    // so the second list line is what is being checked.
    server->getTargets();
    EXPECT_EQ(server->createTarget("new", "iqn.x:new")->get("TargetAlias", ""), "new");
    EXPECT_EQ(sentSince(), (Lines{"list -what:targets", "addtarget iqn.x:new -alias:\"new\" -devices:\"\"",
                                  "list -what:targets"}));

    // Created, but the list does not show it.
    svc.intercept([](const std::string& line) -> std::optional<qztest::Reply> {
        // Answers the target list with a bare success, as if there were no targets; other commands
        // go through to the service.
        if (line == "list -what:targets")
            return qztest::Reply::ok();
        return std::nullopt;
    });
    EXPECT_EQ(failureOf([&] { server->createTarget("hidden", "iqn.x:hidden"); }),
              "generic 2: Target not found 'iqn.x:hidden': No such file or directory");
    // Refuses exactly this one line. The failure then carries the category "service" and the
    // service's own code, unlike the "generic" errno failures that the client raises itself.
    svc.intercept(refuse("addtarget iqn.x:again -alias:\"again\" -devices:\"\"", 409, "Target exists"));
    EXPECT_EQ(failureOf([&] { server->createTarget("again", "iqn.x:again"); }),
              "service 409: Target exists: Client Error (409)");
    svc.intercept(nullptr);
    // The call failed, yet the target was created: an error from createTarget does not prove that
    // nothing was made.
    EXPECT_TRUE(connectAs("", "")->findTarget("iqn.x:hidden"));
}

// One image device made on a fresh service: what is sent after the
// handshake, or the failure.
struct ImageCase {
    // Shown in the trace, so that a failure in the shared run method can be matched to its row.
    const char* name;
    // The defaults describe a plain 1 GiB device in the pool, and a row names just the fields in
    // which it differs.
    unsigned long size = GiB;
    std::string device = "disk1";
    std::string folder{};
    SectorSize sector = SectorSize::Size512;
    CacheMode cache = CacheMode::None;
    unsigned long cacheSize = 0;
    // The name of the device to use as second-level cache; empty for none.
    std::string l2{};
    // The complete log expected, starting with the first list. Left empty, it demands that nothing
    // was sent.
    Lines sent{};
    // Empty means that the creation must succeed.
    std::string failure{};
};

// Builds the expected creation lines from folder, name and size, and runs one case against a
// service. The expected text is put together here on its own, so a change to the command format
// has to be made here too.
class ImageDeviceTest : public ProvisionTest {
protected:
    // The lines of a creation in the folder, which is missing unless said.
    static Lines creation(const std::string& folder, const std::string& name, const std::string& sizeMB,
                          const std::string& headerOptions = "", bool folderExists = false)
    {
        // A device is two files side by side: the image with the data and the header that
        // describes it. Registration refers to the header.
        const std::string image = folder + "\\" + name + ".img";
        const std::string header = folder + "\\" + name + ".qzdsk";
        // The folder is looked for first in either case; just the command that creates it depends
        // on the answer.
        Lines lines = {"control FileBrowser -CheckExists:\"" + folder + "\""};
        if (!folderExists)
            lines.push_back("control FileBrowser -CreateDir:\"" + folder + "\"");
        lines.push_back("control ImageFile -CreateImage:\"" + image + "\" -Size:\"" + sizeMB + "\" -Flat:\"1\"");
        // The options for cache and sector size belong to the header, so they are appended to this
        // line and to no other.
        lines.push_back("control ImageFile -CreateHeader:\"\" -DeviceHeaderPath:\"" + header + "\" -file:\"" + image +
                        "\" -Size:\"" + sizeMB + "\"" + headerOptions);
        lines.push_back("add " + name + " -file:\"" + header + "\"");
        return lines;
    }
    // Takes the head by value, so the caller's lines stay unchanged and can start the next case as
    // well.
    static Lines join(Lines head, const Lines& tail)
    {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    }

    // The service must not have been used before, because its whole log is compared. It is passed
    // in, so that a test can set the pool, folders or devices beforehand.
    void run(const ImageCase& c, qztest::StorageService& service)
    {
        SCOPED_TRACE(c.name);
        const auto client = qz::Server::create(service.address(), "", "");
        std::shared_ptr<qz::Device> device;
        // The device is assigned inside the call, so it stays null when the creation throws.
        EXPECT_EQ(failureOf([&] {
                      device = client->createImageFileDevice(c.size, c.device, c.folder, c.sector, c.cache,
                                                             c.cacheSize, c.l2);
                  }),
                  c.failure);
        EXPECT_EQ(service.commands(), c.sent);
        if (c.failure.empty()) {
            ASSERT_TRUE(device);
            // Compares pointers: the cache must hold the very object that was returned, not a
            // second one for the same device.
            EXPECT_EQ(client->findDevice(device->get("DeviceName", "")), device);
        }
    }
};

TEST_F(ImageDeviceTest, SizesCachesAndSectorsGoIntoTheCommands)
{
    const std::string disk1 = POOL + "\\disk1";
    const Lines head = {"list", "get DefaultStoragePoolPath"};
    // Sizes round down to MiB: 1.5 MiB is sent as 1, and MiB - 1 would be 0 and is refused before
    // the first list. The cache size rounds the same way, 2 MiB + 1 byte giving 2. With a cache
    // mode set, a result of 0 is an error; with none, the option is just left out. A sector size
    // of 512 adds no option.
    const ImageCase cases[] = {
        {.name = "1 GiB", .sent = join(head, creation(disk1, "disk1", "1024"))},
        {.name = "1 MiB", .size = MiB, .sent = join(head, creation(disk1, "disk1", "1"))},
        {.name = "1.5 MiB", .size = MiB + MiB / 2, .sent = join(head, creation(disk1, "disk1", "1"))},
        {.name = "below 1 MiB", .size = MiB - 1, .failure = "generic 22: : Invalid argument"},
        {.name = "cache size without a mode",
         .cacheSize = 2 * MiB,
         .sent = join(head, creation(disk1, "disk1", "1024", " -CacheSizeMB:\"2\""))},
        {.name = "write-back cache",
         .cache = CacheMode::WriteBack,
         .cacheSize = 2 * MiB + 1,
         .sent = join(head, creation(disk1, "disk1", "1024", " -CacheMode:\"wb\" -CacheSizeMB:\"2\""))},
        {.name = "write-through cache",
         .cache = CacheMode::WriteThrough,
         .cacheSize = MiB,
         .sent = join(head, creation(disk1, "disk1", "1024", " -CacheMode:\"wt\" -CacheSizeMB:\"1\""))},
        {.name = "small cache size without a mode", // ignored, and below 1 MiB it is 0 MB
         .cacheSize = MiB - 1,
         .sent = join(head, creation(disk1, "disk1", "1024"))},
        {.name = "write-back cache without a size",
         .cache = CacheMode::WriteBack,
         .failure = "generic 22: : Invalid argument"},
        {.name = "cache below 1 MiB",
         .cache = CacheMode::WriteBack,
         .cacheSize = MiB - 1,
         .failure = "generic 22: : Invalid argument"},
        {.name = "sector size 4096 on the header only",
         .sector = SectorSize::Size4096,
         .sent = join(head, creation(disk1, "disk1", "1024", " -sectorSize:\"4096\""))},
    };
    for (const ImageCase& c : cases) {
        qztest::StorageService service;
        service.setSetting("DefaultStoragePoolPath", POOL);
        run(c, service);
    }
}

TEST_F(ImageDeviceTest, FolderIsRootedOrPlacedUnderThePool)
{
    // The pool is asked for even when the folder is rooted and does not need it, so these lines
    // open each expected log.
    const Lines pool = {"list", "get DefaultStoragePoolPath"};
    // Without the setting the service is asked to detect a path. When that gives none either, it
    // is an error only if the folder depends on the pool.
    const Lines noPool = {"list", "get DefaultStoragePoolPath",
                          "control FileBrowser -DetectPathForDefaultStoragePool:\"\""};
    const std::string undefined = "generic 2: Storage pool not defined: No such file or directory";
    struct Case {
        ImageCase image;
        bool withPool;
    };
    // A folder that starts with a known root is used as it is; the comparison respects case, so
    // "my computer\E" counts as relative. A relative folder goes under the pool without a
    // subfolder for the device: "imgs" gives Pool\imgs, whereas an empty folder would give
    // Pool\disk1.
    const Case cases[] = {
        {{.name = "rooted", .folder = "My Computer\\E\\imgs",
          .sent = join(pool, creation("My Computer\\E\\imgs", "disk1", "1024"))}, true},
        {{.name = "rooted without a pool", .folder = "My Computer\\E\\imgs",
          .sent = join(noPool, creation("My Computer\\E\\imgs", "disk1", "1024"))}, false},
        {{.name = "second root", .folder = "Tarn Storage\\vol",
          .sent = join(noPool, creation("Tarn Storage\\vol", "disk1", "1024"))}, false},
        {{.name = "root in lower case is relative", .folder = "my computer\\E",
          .sent = join(pool, creation(POOL + "\\my computer\\E", "disk1", "1024"))}, true},
        {{.name = "relative: no device subfolder", .folder = "imgs",
          .sent = join(pool, creation(POOL + "\\imgs", "disk1", "1024"))}, true},
        {{.name = "relative without a pool", .folder = "imgs", .sent = noPool, .failure = undefined}, false},
        {{.name = "empty without a pool", .sent = noPool, .failure = undefined}, false},
    };
    for (const Case& c : cases) {
        qztest::StorageService service;
        // Leaving the setting out is what makes the service a poolless one; there is no other
        // difference between the cases.
        if (c.withPool)
            service.setSetting("DefaultStoragePoolPath", POOL);
        run(c.image, service);
    }
}

TEST_F(ImageDeviceTest, ExistingFolderIsNotCreatedAgain)
{
    // The expected folder has one backslash between pool and name, so the separator must not be
    // added a second time.
    svc.setSetting("DefaultStoragePoolPath", POOL + "\\"); // a pool ending in a backslash
    // With the folder in place the check finds it, and the creation goes straight on to the image
    // file.
    svc.addFolder(POOL + "\\disk1");
    run({.name = "existing folder",
         .sent = join({"list", "get DefaultStoragePoolPath"}, creation(POOL + "\\disk1", "disk1", "1024", "", true))},
        svc);
}

TEST_F(ImageDeviceTest, NamesAreGeneratedOrMustBeFree)
{
    // Takes the first generated name, so the next device without a name must become "storage2".
    const std::string id = svc.addImage("storage1", GiB);
    svc.setSetting("DefaultStoragePoolPath", POOL);
    connect();
    const auto made = server->createImageFileDevice(GiB, "", "", SectorSize::Size512, CacheMode::None, 0, "");
    EXPECT_EQ(made->get("DeviceName", ""), "storage2");
    EXPECT_EQ(sentSince(), join({"list", "get DefaultStoragePoolPath"}, creation(POOL + "\\storage2", "storage2", "1024")));
    // The appended device counts for the next generated name.
    EXPECT_EQ(server->createImageFileDevice(GiB, "", "x", SectorSize::Size512, CacheMode::None, 0, "")
                  ->get("DeviceName", ""),
              "storage3");
    // Drops the lines of the second creation before the refusals are checked.
    sentSince();

    // A name is taken if it matches a listed device's name or id, or a device created in this
    // session that came into the cache without a new list.
    for (const std::string& taken : {std::string("storage1"), id, std::string("storage2")}) {
        EXPECT_EQ(failureOf([&] {
                      server->createImageFileDevice(GiB, taken, "", SectorSize::Size512, CacheMode::None, 0, "");
                  }),
                  "generic 17: Device '" + taken + "' exists: File exists");
    }
    EXPECT_EQ(sentSince(), Lines{}); // no pool request either
}

TEST_F(ImageDeviceTest, SecondLevelCacheIsAWholeImageDevice)
{
    const Lines head = {"list", "get DefaultStoragePoolPath"};
    const std::string disk1 = POOL + "\\disk1";
    // The second-level cache is given by device name. Its full size goes into the header command,
    // 10 GiB as 10240, along with the path of its header file. It is looked up after the pool
    // request but before the folder is touched, so a wrong name leaves no files behind.
    const ImageCase cases[] = {
        {.name = "10 GiB image",
         .cache = CacheMode::WriteBack,
         .cacheSize = 64 * MiB,
         .l2 = "ssd",
         .sent = join(head, creation(disk1, "disk1", "1024",
                                     " -CacheMode:\"wb\" -CacheSizeMB:\"64\" -L2CacheMode:\"wt\""
                                     " -L2CacheSizeMB:\"10240\" -storage:\"My Computer\\S\\ssd.qzdsk\""))},
        {.name = "not an image device",
         .l2 = "ram",
         .sent = head,
         .failure = "generic 19: Wrong device type <N2qz9ImgDeviceE> for 'ram': No such device"},
        {.name = "unknown", .l2 = "none", .sent = head, .failure = "generic 19: none: No such device"},
    };
    for (const ImageCase& c : cases) {
        qztest::StorageService service;
        service.setSetting("DefaultStoragePoolPath", POOL);
        // The header path is set here, because the expected -storage option must repeat it
        // exactly.
        service.addImage("ssd", 10 * GiB, {{"DeviceHeaderPath", "My Computer\\S\\ssd.qzdsk"}});
        service.addDevice({{"DeviceName", "ram"}, {"DeviceType", "RAM"}});
        run(c, service);
    }
}

TEST_F(ImageDeviceTest, CallerTextsAreRefusedBeforeAnythingIsSent)
{
    // None of these rows sets the expected lines, so even the first list must not be sent. The
    // name goes bare into "add" and may hold no blank; the folder is always quoted, so blanks are
    // fine there but a quote would end it early. A line break would end the command, and the rest
    // would be read as another one.
    const ImageCase cases[] = {
        {.name = "blank in name",
         .device = "disk 1",
         .failure = "generic 22: Argument 'name' must not hold a blank or a tab: Invalid argument"},
        {.name = "quote in name",
         .device = "disk\"1",
         .failure = "generic 22: Argument 'name' must not hold a double quote: Invalid argument"},
        {.name = "line break in name",
         .device = "disk\n1",
         .failure = "generic 22: Command holds a line break: Invalid argument"},
        {.name = "quote in folder",
         .folder = "My Computer\\a\" -x:\"",
         .failure = "generic 22: Argument 'folder' must not hold a double quote: Invalid argument"},
        {.name = "line break in folder",
         .folder = "imgs\r\nremove 0x1",
         .failure = "generic 22: Command holds a line break: Invalid argument"},
    };
    for (const ImageCase& c : cases) {
        qztest::StorageService service;
        service.setSetting("DefaultStoragePoolPath", POOL);
        run(c, service);
    }
}

TEST_F(ImageDeviceTest, FailedStepLeavesWhatCameBefore)
{
    svc.setSetting("DefaultStoragePoolPath", POOL);
    connect();
    const std::string folder = POOL + "\\disk1";
    // Refuses the last step of the chain, when the folder, the image and the header have already
    // been made.
    svc.intercept(refuseIf([](const std::string& line) { return line.starts_with("add "); }, 500, "No licence"));
    EXPECT_EQ(failureOf([&] {
                  server->createImageFileDevice(GiB, "disk1", "", SectorSize::Size512, CacheMode::None, 0, "");
              }),
              "service 500: No licence: Server Error (500)");
    // Nothing is rolled back: the three paths stay on the service, and a caller who gives up has
    // to clear them away. The pool is not listed, as this test did not add it as a folder.
    EXPECT_EQ(svc.paths(), (Lines{folder, folder + "\\disk1.img", folder + "\\disk1.qzdsk"}));
    // The device joins the cache after a successful "add", so the failed one cannot be found.
    EXPECT_FALSE(server->findDevice("disk1"));

    // A cache mode outside the table, which the header would refuse only
    // after the image file, is refused before anything is sent.
    svc.intercept(nullptr);
    sentSince();
    EXPECT_EQ(failureOf([&] {
                  // 7 is none of the named modes, and the cast is the way to get such a value past
                  // the compiler.
                  server->createImageFileDevice(GiB, "disk2", "", SectorSize::Size512, static_cast<CacheMode>(7),
                                                MiB, "");
              }),
              "generic 74: Invalid enum value (7) for CacheMode: Bad message");
    EXPECT_EQ(sentSince(), Lines{});

    svc.intercept([](const std::string& line) -> std::optional<qztest::Reply> {
        if (line.find("-CreateDir:") == std::string::npos)
            return std::nullopt;
        // The reply has status 200 and reports the failure in its text. The client must read that
        // text, and turns "Failed: Access denied" into an error with code 500.
        return qztest::replyText(200, "OK", {{"CreateDir", "Failed: Access denied"}});
    });
    EXPECT_EQ(failureOf([&] {
                  server->createImageFileDevice(GiB, "disk3", "", SectorSize::Size512, CacheMode::None, 0, "");
              }),
              "service 500: Access denied: Server Error (500)");
    // The refused folder is the end of the chain; no image file is attempted after it.
    EXPECT_EQ(sentSince().back(), "control FileBrowser -CreateDir:\"" + POOL + "\\disk3\"");
}

// Sets up one attached device, one free device and the target between them. The attachment is
// written on both sides, in the target's device list and in the device's TargetId, as the service
// would report it.
class RemovalTest : public ProvisionTest {
protected:
    void SetUp() override
    {
        t1 = svc.addTarget({{"TargetName", "iqn.x:t1"}, {"TargetAlias", "one"}, {"TargetDevices", "disk1"}});
        disk1 = svc.addImage("disk1", GiB, {{"TargetId", t1}});
        free1 = svc.addImage("free1", GiB);
    }

    // Identifiers given by the service, kept because the expected command lines contain them.
    std::string t1, disk1, free1;
};

TEST_F(RemovalTest, TargetByNameIdOrAliasWithAndWithoutForce)
{
    struct Case {
        const char* what;
        std::string name;
        bool force, sessions;
        // The session check shows here as "statistics", which a forced removal leaves out.
        Lines sent; // after the target list
        std::string failure;
        // Whether the client still lists the target afterwards. An unknown name leaves the
        // existing target alone, so that row expects it to stay too.
        bool leftInCache;
    };
    // Name, alias and id all find the same target, but the commands carry its id. The unforced
    // removal asks for sessions first and stops at an active one, before any "remove" is sent.
    const Case cases[] = {
        {"by name", "iqn.x:t1", false, false, {"statistics 0xT1", "remove 0xT1 -force:0"}, "", false},
        {"forced", "iqn.x:t1", true, true, {"remove 0xT1 -force:1"}, "", false},
        {"busy", "iqn.x:t1", false, true, {"statistics 0xT1"},
         "generic 16: There are active iSCSI connections: Device or resource busy", true},
        {"by alias", "one", true, false, {"remove 0xT1 -force:1"}, "", false},
        {"by id", "0xT1", true, false, {"remove 0xT1 -force:1"}, "", false},
        {"unknown", "iqn.x:t2", true, false, {}, "generic 2: Target not found 'iqn.x:t2': No such file or directory",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qztest::StorageService service;
        service.addTarget({{"TargetName", "iqn.x:t1"}, {"TargetId", "0xT1"}, {"TargetAlias", "one"}});
        if (c.sessions)
            service.addSession("iqn.x:t1", "iqn.1991-05.com.example:host1");
        const auto client = qz::Server::create(service.address(), "", "");
        EXPECT_EQ(failureOf([&] { client->removeTarget(c.name, c.force); }), c.failure);
        Lines sent = {"list -what:targets"};
        sent.insert(sent.end(), c.sent.begin(), c.sent.end());
        EXPECT_EQ(service.commands(), sent);
        EXPECT_EQ(client->getTargets().size(), c.leftInCache ? 1u : 0u);
        // A new client has an empty cache and reads what the service really holds, which tells a
        // true removal from one that merely dropped the cached entry.
        EXPECT_EQ(qz::Server::create(service.address(), "", "")->getTargets().size(), c.failure.empty() ? 0u : 1u);
    }
}

TEST_F(RemovalTest, RefusalsChangeNeitherServerNorCache)
{
    connect();
    // An empty name is refused at once, with or without force, and without reading a list.
    EXPECT_EQ(failureOf([&] { server->removeTarget("", true); }), "generic 22: : Invalid argument");
    EXPECT_EQ(failureOf([&] { server->removeDevice("", false, true); }), "generic 22: : Invalid argument");
    EXPECT_EQ(sentSince(), Lines{});

    svc.intercept(refuse("remove " + t1 + " -force:1", 403, "Forbidden"));
    EXPECT_EQ(failureOf([&] { server->removeTarget("iqn.x:t1", true); }), "service 403: Forbidden: Client Error (403)");
    // The cached target may go only after the service has accepted the removal.
    EXPECT_TRUE(server->findTarget("iqn.x:t1"));
    // An identifier from the service goes bare into the command: one that
    // is not one word is refused.
    svc.setTargetKey("iqn.x:t1", "TargetId", "0x1 -force:1");
    // The changed id has to reach the client's cache first, as the command is built from the
    // cached record.
    server->updateTargets();
    sentSince();
    EXPECT_EQ(failureOf([&] { server->removeTarget("iqn.x:t1", true); }),
              "generic 22: Argument 'targetId' must not hold a blank or a tab: Invalid argument");
    EXPECT_EQ(sentSince(), Lines{});

    // A removal that keeps the files has no options after the id, so this is the full line.
    svc.intercept(refuse("remove " + free1, 403, "Forbidden"));
    EXPECT_EQ(failureOf([&] { server->removeDevice("free1", false, false); }),
              "service 403: Forbidden: Client Error (403)");
    EXPECT_TRUE(server->findDevice("free1"));
}

TEST_F(RemovalTest, DeviceIsDetachedUnlessBusyThenRemoved)
{
    struct Case {
        const char* what;
        std::string name;
        bool removeFiles, force, sessions;
        Lines sent;
        std::string failure;
        bool leftInCache;
    };
    const std::string busy = "generic 16: There are active iSCSI connections: Device or resource busy";
    // A free device goes without a look at the target list. An attached one needs its target, then
    // the session check unless forced, then the detach and finally the removal; an active session
    // stops it before the detach, so the attachment survives.
    const Case cases[] = {
        {"free", "free1", false, false, false, {"list", "remove 0xF"}, "", false},
        {"free by id", "0xF", true, true, false, {"list", "remove 0xF -StoredData:1 -DeviceFolder:1"}, "", false},
        {"attached",
         "disk1",
         false,
         false,
         false,
         {"list", "list -what:targets", "statistics 0xT", "targetdevices 0xT -remove:\"disk1\"", "remove 0xD"},
         "",
         false},
        {"attached and busy", "disk1", false, false, true, {"list", "list -what:targets", "statistics 0xT"}, busy,
         true},
        {"busy but forced",
         "disk1",
         true,
         true,
         true,
         {"list", "list -what:targets", "targetdevices 0xT -remove:\"disk1\"",
          "remove 0xD -StoredData:1 -DeviceFolder:1"},
         "",
         false},
        {"unknown", "disk9", false, true, false, {"list"}, "generic 19: disk9: No such device", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qztest::StorageService service;
        service.addTarget({{"TargetName", "iqn.x:t1"}, {"TargetId", "0xT"}, {"TargetDevices", "disk1"}});
        // Ids are set by hand here so that the table can spell out its lines in advance.
        service.addImage("disk1", GiB, {{"DeviceId", "0xD"}, {"TargetId", "0xT"}});
        service.addImage("free1", GiB, {{"DeviceId", "0xF"}});
        if (c.sessions)
            service.addSession("iqn.x:t1", "iqn.1991-05.com.example:host1");
        const auto client = qz::Server::create(service.address(), "", "");
        EXPECT_EQ(failureOf([&] { client->removeDevice(c.name, c.removeFiles, c.force); }), c.failure);
        EXPECT_EQ(service.commands(), c.sent);
        // Each service starts with two devices, so one remains after a removal and both after a
        // failure.
        EXPECT_EQ(client->getDevices().size(), c.leftInCache ? 2u : 1u);
    }
}

TEST_F(RemovalTest, HaDeviceGoesFirstThenItsStorage)
{
    // Rearranges the fixture: ha1 takes the place of disk1 on t1, and disk1 becomes a free device
    // that must survive.
    svc.setTargetKey("iqn.x:t1", "TargetDevices", "ha1");
    svc.setDeviceKey("disk1", "TargetId", std::nullopt);
    const std::string t2 = svc.addTarget({{"TargetName", "iqn.x:t2"}, {"TargetDevices", "free1"}});
    svc.setDeviceKey("free1", "TargetId", t2); // the storage has a target of its own
    const std::string ha = svc.addDevice({{"DeviceName", "ha1"}, {"DeviceType", "HA Image"}, {"storage", free1},
                                          {"TargetId", t1}});
    connect();
    // Removing the HA device takes its storage device along. The file option and force apply to
    // both, and each is detached from its own target before it is removed.
    server->removeDevice("ha1", true, true);
    // Both lists are read once at the start, and the lines for the storage follow without another
    // read.
    EXPECT_EQ(sentSince(), (Lines{"list", "list -what:targets", "targetdevices " + t1 + " -remove:\"ha1\"",
                                  "remove " + ha + " -StoredData:1 -DeviceFolder:1",
                                  "targetdevices " + t2 + " -remove:\"free1\"",
                                  "remove " + free1 + " -StoredData:1 -DeviceFolder:1"}));
    // The storage was named by its id; its cached entry goes all the same.
    EXPECT_EQ(namesOf(server->getDevices()), (Lines{"disk1"}));
    EXPECT_EQ(namesOf(connectAs("", "")->getDevices()), (Lines{"disk1"}));

    // A chain of storage devices that leads back into itself ends there,
    // even when the service accepts a removal again.
    svc.addImage("loop1", GiB, {{"DeviceId", "0xL1"}, {"storage", "loop2"}});
    svc.addImage("loop2", GiB, {{"DeviceId", "0xL2"}, {"storage", "0xL1"}});
    svc.addImage("self", GiB, {{"DeviceId", "0xS"}, {"storage", "self"}});
    // Answers each "remove" with success, the second one for the same device as well. The service
    // would therefore not stop an endless chain; the client has to.
    svc.intercept(refuseIf([](const std::string& line) { return line.starts_with("remove "); }, 200, "OK"));
    server->update(true);
    sentSince();
    server->removeDevice("loop1", false, true);
    server->removeDevice("self", false, true);
    // Each device is removed exactly once, even where its chain returns to it.
    EXPECT_EQ(sentSince(), (Lines{"remove 0xL1", "remove 0xL2", "remove 0xS"}));
    EXPECT_EQ(namesOf(server->getDevices()), (Lines{"disk1"}));
    svc.intercept(nullptr);

    // A TargetId that the target list does not know stops the removal.
    svc.setDeviceKey("disk1", "TargetId", "0xDEAD");
    server->update(true);
    sentSince();
    EXPECT_EQ(failureOf([&] { server->removeDevice("disk1", false, true); }),
              "generic 2: Target not found '0xDEAD': No such file or directory");
    // The target was looked for in the list just read, and neither a detach nor a removal was
    // sent.
    EXPECT_EQ(sentSince(), Lines{});
}

} // namespace
