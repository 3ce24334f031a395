#ifndef QZ_TESTS_SUPPORT_APITEST_H
#define QZ_TESTS_SUPPORT_APITEST_H

#include <algorithm>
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

private:
    size_t seen = 0;
};

} // namespace qztest

#endif
