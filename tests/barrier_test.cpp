#include "api/qzapi.h"
#include "api/qzapiBarrier.h"
#include "log/mlog.h"
#include "protocol/qzspError.h"
#include "tests/support/logCapture.h"
#include "transport/qztpError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string lastMessage()
{
    char* text = QzGetLastErrorMessage();
    EXPECT_NE(text, nullptr);
    std::string copy = text ? text : "";
    qzapi::freeStr(text);
    return copy;
}

// Collects what the barrier logs.
class BarrierTest : public ::testing::Test {
protected:
    template <class F> QZErrCode run(F body) { return qzapi::guarded("QzTest", body); }

    qztest::LogCapture log{mlog::DEBUG};
};

TEST_F(BarrierTest, ExceptionsBecomeCodesMessagesAndOneLogLine)
{
    struct Case {
        std::function<void()> thrower;
        int code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {[] { throw qzsp::ParsingError("bad"); }, 104, "bad: Bad message"},
        {[] { throw qzsp::ServiceError(404, "Not Found"); }, 4, "Not Found: Client Error (404)"},
        {[] { throw qzsp::ServiceError(500, "x"); }, 5, "x: Server Error (500)"},
        {[] { throw qztp::Exception(ECONNREFUSED, "Connect h:1"); }, 107, "Connect h:1: Connection refused"},
        {[] { throw qztp::Exception(std::errc::timed_out, "Connect h:1"); }, 138, "Connect h:1: Connection timed out"},
        {[] { throw qztp::Exception(EAGAIN, "Failed to receive data"); }, 140,
         "Failed to receive data: Resource temporarily unavailable"},
        {[] { throw qztp::Exception(EOPNOTSUPP, "n"); }, 129, "n: Operation not supported"},
        {[] { throw qztp::Exception(15, "n"); }, -1, "n: Block device required"},
        {[] { throw qztp::Exception(41, "n"); }, -1, std::string("n: ") + std::system_category().message(41)},
        {[] { throw std::system_error(std::make_error_code(std::errc::no_such_device), "dev"); }, 19,
         "dev: No such device"},
        {[] { (void)std::stoul("x"); }, -1, "stoul"},
        {[] { throw std::runtime_error("rt"); }, -1, "rt"},
        {[] { throw 42; }, -1, "Unexpected error in QzTest"},
        {[] { throw qzsp::Exception(-1, "stringf has failed", std::generic_category()); }, -1,
         "stringf has failed: Unknown error -1"},
        // A condition of 0 must never read as success.
        {[] { throw qzsp::ServiceError(42, "odd"); }, -1, "odd: Undefined (42)"},
    };
    for (const auto& c : cases) {
        log.clear();
        const QZErrCode code = run([&]() -> QZErrCode {
            c.thrower();
            return QZ_OK;
        });
        EXPECT_EQ(code, c.code) << c.message;
        EXPECT_EQ(QzGetLastErrorCode(), c.code);
        EXPECT_EQ(lastMessage(), c.message);
        const std::vector<std::string> lines = log.lines();
        ASSERT_EQ(lines.size(), 1u) << c.message;
        EXPECT_EQ(lines[0], "QZAPI|1|" + c.message + " (" + std::to_string(c.code) + ")\n");
    }
}

TEST_F(BarrierTest, SuccessResetsTheLastError)
{
    run([]() -> QZErrCode { throw std::runtime_error("first"); });
    EXPECT_EQ(QzGetLastErrorCode(), QZ_FAILED);
    log.clear();
    EXPECT_EQ(run([]() -> QZErrCode { return QZ_OK; }), QZ_OK);
    EXPECT_EQ(QzGetLastErrorCode(), QZ_OK);
    EXPECT_EQ(lastMessage(), "");
    EXPECT_EQ(lastMessage(), ""); // reading changes nothing
    EXPECT_TRUE(log.lines().empty());
}

// A body whose function object cannot be made (its move runs out of memory).
struct UnmovableBody {
    UnmovableBody() = default;
    UnmovableBody(const UnmovableBody&) { throw std::bad_alloc(); }
    QZErrCode operator()() const { return QZ_OK; }
};

// When not even the call's function object can be made, the failure must
// still be the thread's last error, whatever the previous call left there.
TEST_F(BarrierTest, FailureToStartTheCallIsTheLastError)
{
    for (const bool previousFailed : {false, true}) {
        SCOPED_TRACE(previousFailed ? "after a failure" : "after a success");
        if (previousFailed)
            run([]() -> QZErrCode { throw std::runtime_error("an earlier message"); });
        else
            run([] { return QZ_OK; });
        EXPECT_EQ(qzapi::guarded("QzTest", UnmovableBody()), QZ_FAILED);
        EXPECT_EQ(QzGetLastErrorCode(), QZ_FAILED);
        EXPECT_EQ(lastMessage(), "");
    }
}

TEST_F(BarrierTest, CodesDecidedByTheBody)
{
    EXPECT_EQ(run([] { return qzapi::setLastError(QZ_ERR_INVAL, "Invalid argument"); }), QZ_ERR_INVAL);
    EXPECT_EQ(lastMessage(), "Invalid argument");
    EXPECT_EQ(run([] { return QZ_ERR_NOENT; }), QZ_ERR_NOENT);
    EXPECT_EQ(lastMessage(), "");
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "QZAPI|1|Invalid argument (22)\n");
    EXPECT_EQ(lines[1], "QZAPI|1|(2)\n");
}

TEST_F(BarrierTest, FailingLogCallbackIsSwallowed)
{
    mlog::SetLogger(mlog::DEBUG, [](long long, const std::string&, mlog::Level, const std::string&) {
        throw std::runtime_error("sink");
    });
    EXPECT_EQ(run([]() -> QZErrCode { throw std::runtime_error("body"); }), QZ_FAILED);
    EXPECT_EQ(lastMessage(), "body");
}

TEST_F(BarrierTest, MessageWithPercentIsNotAFormat)
{
    run([]() -> QZErrCode { throw std::runtime_error("100% %s %n"); });
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "QZAPI|1|100% %s %n (-1)\n");
}

// Calls into the library from a thread-local destructor that runs after the
// thread's last error is gone, as a global object's destructor does at exit.
struct LateCaller {
    QZErrCode* result = nullptr;
    QZErrCode* readBack = nullptr;
    ~LateCaller()
    {
        *result = qzapi::guarded("QzTest", []() -> QZErrCode {
            throw std::runtime_error("a message long enough to live on the heap");
        });
        *readBack = QzGetLastErrorCode();
        char* message = QzGetLastErrorMessage();
        qzapi::freeStr(message);
        qzapi::setLastError(QZ_ERR_INVAL, "Invalid argument");
    }
};

TEST(BarrierAtExit, CallsAfterTheLastErrorIsDestroyedStillWork)
{
    mlog::SetLogger(mlog::DISABLED, {});
    QZErrCode result = QZ_OK;
    QZErrCode readBack = QZ_OK;
    std::thread([&] {
        // Constructed before the thread's last error, so destroyed after it.
        static thread_local LateCaller caller;
        caller.result = &result;
        caller.readBack = &readBack;
        qzapi::guarded("QzTest", []() -> QZErrCode { throw std::runtime_error("another long heap-held message"); });
    }).join();
    mlog::SetLogger(mlog::ERROR, {});
    EXPECT_EQ(result, QZ_FAILED);
    EXPECT_EQ(readBack, QZ_FAILED);
}

TEST(NativeErrorTable, FirstRowOfASharedValueWins)
{
    const struct {
        int native;
        int result;
    } cases[] = {{11, 140}, {95, 129}, {22, 22}, {74, 104}, {110, 138}, {111, 107}, {130, 133},
                 {131, 127}, {1, 1},   {15, -1},  {41, -1},  {0, -1},    {132, -1},  {-5, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(qzapi::mapNativeError(c.native), c.result) << c.native;
}

TEST(CMemory, ZeroFilledBlocksAndStringCopies)
{
    auto* block = static_cast<unsigned char*>(qzapi::allocMem(64));
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(block[i], 0);
    qzapi::freeMem(block);
    char* text = qzapi::allocStr(std::string("a\0b", 3));
    EXPECT_EQ(std::string(text, 4), std::string("a\0b\0", 4));
    qzapi::freeStr(text);
    qzapi::freeMem(nullptr);
    qzapi::freeStr(nullptr);
}

} // namespace
