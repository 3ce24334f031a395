/*
 * Covers the base pieces of the model: the refresh clock, the exception type, the object tied to a
 * server, and the small helpers for addresses, host names, random text and iqn names. A model is
 * dirty once more than its period has passed since its stamp. update(true) sets the stamp
 * unconditionally, while update(false) asks dirty() first, and the probe class makes both steps
 * visible.
 */
#include <arpa/inet.h>
#include <sys/utsname.h>

#include <cctype>
#include <optional>

#include <gtest/gtest.h>

#include "model/qzError.h"
#include "model/qzModel.h"
#include "model/qzSrvObject.h"
#include "model/qzUtils.h"

namespace {

using namespace std::chrono_literals;

// A model whose clock reading the test controls through dirtyAt, and whose
// dirty() answer can be overridden to see that update(false) consults it.
class ProbeModel : public qz::Model {
public:
    ProbeModel() : qz::Model(1s) {}
    void update(bool force) override { qz::Model::update(force); }
    bool dirty() const override
    {
        // The counter is mutable because dirty() is const.
        ++dirtyCalls;
        return forcedDirty ? *forcedDirty : qz::Model::dirty();
    }
    using qz::Model::dirtyAt;
    using qz::Model::lastUpdate;

    // Empty means that the real clock decides; a value replaces its answer.
    std::optional<bool> forcedDirty;
    mutable int dirtyCalls = 0;
};

TEST(ModelTest, NewObjectIsDirtyUntilStamped)
{
    ProbeModel model;
    EXPECT_EQ(model.lastUpdate(), qz::Model::Clock::time_point{});
    EXPECT_TRUE(model.dirty());
    model.update(true);
    EXPECT_FALSE(model.dirty());
}

TEST(ModelTest, ElapsedEqualToPeriodIsStillFresh)
{
    ProbeModel model;
    model.update(true);
    const auto stamp = model.lastUpdate();
    // Instants are computed from the stamp, so no sleep is needed. The comparison is strict:
    // exactly one second is fresh, one nanosecond more is dirty.
    EXPECT_FALSE(model.dirtyAt(stamp + 1s));
    EXPECT_TRUE(model.dirtyAt(stamp + 1s + 1ns));

    // A new period applies to the existing stamp at once, without another update.
    model.setUpdatePeriod(5s);
    EXPECT_FALSE(model.dirtyAt(stamp + 5s));
    EXPECT_TRUE(model.dirtyAt(stamp + 5s + 1ns));
}

TEST(ModelTest, UpdateWithoutForceStampsOnlyWhenDirty)
{
    ProbeModel model;
    model.update(true);
    const auto stamp = model.lastUpdate();

    model.update(false); // fresh: the stamp stays
    EXPECT_EQ(model.lastUpdate(), stamp);

    model.update(true); // forced: the stamp moves
    EXPECT_GT(model.lastUpdate(), stamp);
}

TEST(ModelTest, UpdateWithoutForceAsksTheOverriddenDirty)
{
    ProbeModel model; // its own clock says dirty (epoch stamp)
    // The answer is set against the clock, which would say dirty. Had update(false) used the base
    // check directly, the stamp would have moved.
    model.forcedDirty = false;
    model.update(false);
    EXPECT_EQ(model.dirtyCalls, 1);
    EXPECT_EQ(model.lastUpdate(), qz::Model::Clock::time_point{});

    model.forcedDirty = true;
    model.update(false);
    EXPECT_NE(model.lastUpdate(), qz::Model::Clock::time_point{});
}

TEST(ModelErrorTest, ExceptionCarriesGenericConditionAndText)
{
    const qz::Exception withText(std::errc::no_such_device, "disk1");
    EXPECT_EQ(withText.code(), std::make_error_code(std::errc::no_such_device));
    EXPECT_STREQ(withText.what(), "disk1: No such device");

    const qz::Exception empty(std::errc::owner_dead, "");
    // Standard categories are single objects, so comparing addresses is a valid identity check.
    EXPECT_EQ(&empty.code().category(), &std::generic_category());
    EXPECT_STREQ(empty.what(), ": Owner died");
}

TEST(SrvObjectTest, ServerNeverSetRaisesOwnerDead)
{
    const qz::SrvObject object(nullptr);
    try {
        object.server();
        FAIL() << "no exception";
    } catch (const qz::Exception& e) {
        EXPECT_EQ(e.code(), std::errc::owner_dead);
        EXPECT_STREQ(e.what(), ": Owner died");
    }
}

TEST(UtilsTest, PtonReadsDottedAddressesOnly)
{
    struct Case {
        const char* text;
        // In network byte order, hence htonl() in the table. A quiet 0 is ambiguous: it stands for
        // a failure and also for the valid address 0.0.0.0.
        uint32_t quietResult;
        bool raises; // when not quiet
    };
    const Case cases[] = {
        {"10.0.0.5", htonl(0x0A000005), false},
        {"255.255.255.255", 0xFFFFFFFF, false},
        {"0.0.0.0", 0, false},
        {"server1", 0, true},
        {"10.0.0", 0, true},
        {" 10.0.0.5", 0, true},
        {"", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(qz::pton(c.text, true), c.quietResult);
        // A readable address must give the same result in both modes; the others must throw when
        // not quiet.
        if (!c.raises) {
            EXPECT_EQ(qz::pton(c.text, false), c.quietResult);
            continue;
        }
        try {
            qz::pton(c.text, false);
            ADD_FAILURE() << "no exception";
        } catch (const std::system_error& e) {
            // 97 is EAFNOSUPPORT on Linux. The rfind() with position 0 below tests for a prefix,
            // since the system's text follows it.
            EXPECT_EQ(e.code().value(), 97);
            EXPECT_EQ(&e.code().category(), &std::generic_category());
            EXPECT_EQ(std::string(e.what()).rfind("Invalid address", 0), 0u) << e.what();
        }
    }
}

TEST(UtilsTest, HostNames)
{
    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    EXPECT_EQ(qz::gethostname(), names.nodename);

    // "localhost", or "localhost.localdomain" where the hosts file says so.
    const std::string loopback = qz::gethostname(qz::pton("127.0.0.1", false));
    EXPECT_EQ(loopback.rfind("localhost", 0), 0u) << loopback;
    // (An address without a reverse name is not tried: its lookup would need
    // a name server, which a test machine may not reach.)
}

TEST(UtilsTest, RandomStrUsesLettersAndDigits)
{
    // Length zero gives an empty text and no failure.
    EXPECT_EQ(qz::randomstr(0), "");
    const std::string text = qz::randomstr(200);
    ASSERT_EQ(text.size(), 200u);
    for (char c : text)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
}

TEST(UtilsTest, MakeIqnLowersEverything)
{
    // The host comes before the device name, joined by a dash that stays even if the name is
    // empty. Only the letter case changes: blanks and the colon of a port pass through.
    EXPECT_EQ(qz::make_iqn("Disk1", "SAN-A"), "iqn.2026-12.org.qzlib:san-a-disk1");
    EXPECT_EQ(qz::make_iqn("", "Host"), "iqn.2026-12.org.qzlib:host-");
    EXPECT_EQ(qz::make_iqn("a b", "10.0.0.5:3261"), "iqn.2026-12.org.qzlib:10.0.0.5:3261-a b");
}

} // namespace
