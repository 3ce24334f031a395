#ifndef QZ_TESTS_SUPPORT_APITEST_H
#define QZ_TESTS_SUPPORT_APITEST_H

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/qzapi.h"
#include "tests/support/modelTest.h"

namespace qztest {

// The calling thread's last message, released as a caller releases it.
inline std::string lastMessage()
{
    char* text = QzGetLastErrorMessage();
    const std::string message = text ? text : "<null>";
    QzFreeString(text);
    return message;
}

// A text handed out by the library, taken over and released.
inline std::string takeText(char* text)
{
    const std::string copy = text ? text : "<null>";
    QzFreeString(text);
    return copy;
}

// The fixture of the tests through the C interface: one handle connected
// to the simulated storage service, closed at the end.
class ApiTest : public StorageTest {
protected:
    void SetUp() override { ASSERT_EQ(QzConnect(svc.address().c_str(), "admin", "pw", &handle), QZ_OK); }
    void TearDown() override
    {
        if (handle) {
            EXPECT_EQ(QzCloseHandle(handle), QZ_OK);
        }
    }

    // The commands the handle sent after its handshake.
    std::vector<std::string> sent() const { return svc.commands(0); }
    // Those sent since the last call of this.
    std::vector<std::string> newlySent()
    {
        const std::vector<std::string> all = sent();
        const std::vector<std::string> fresh(all.begin() + static_cast<long>(std::min(seen, all.size())), all.end());
        seen = all.size();
        return fresh;
    }

    // The code and message of the call just made, as one comparable text:
    // "<code> <message>".
    static std::string outcome(QZErrCode code) { return std::to_string(code) + " " + lastMessage(); }

    QzHandle handle = nullptr;

    // One argument check of an exported function: the call, given the open
    // handle or, where nullHandle is set, a null one; it must be refused with
    // 22 and the message.
    struct Refusal {
        const char* name;
        std::function<QZErrCode(QzHandle)> call;
        bool nullHandle;
        const char* message;
    };
    // Runs every check; then, with the handle closed, shows that the calls
    // that took a null handle do not find the closed one either (-1
    // "map::at"). The fixture's handle is closed afterwards.
    template <size_t N> void expectRefusals(const Refusal (&refusals)[N])
    {
        for (const Refusal& r : refusals) {
            SCOPED_TRACE(r.name);
            EXPECT_EQ(r.call(r.nullHandle ? nullptr : handle), QZ_ERR_INVAL);
            EXPECT_EQ(QzGetLastErrorCode(), QZ_ERR_INVAL);
            EXPECT_EQ(lastMessage(), r.message);
        }
        EXPECT_EQ(QzCloseHandle(handle), QZ_OK);
        for (const Refusal& r : refusals) {
            if (!r.nullHandle)
                continue;
            SCOPED_TRACE(r.name);
            EXPECT_EQ(r.call(handle), QZ_FAILED);
            EXPECT_EQ(lastMessage(), "map::at");
        }
        handle = nullptr;
    }

private:
    size_t seen = 0;
};

} // namespace qztest

#endif
