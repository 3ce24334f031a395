#include "api/qzapi.h"
#include "api/qzapiBarrier.h"
#include "log/mlog.h"
#include "protocol/qzspError.h"
#include "tests/support/logCapture.h"
#include "tests/support/simStorage.h"
#include "transport/qztpError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <iterator>
#include <map>
#include <system_error>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// The caller owns the returned C string, so it is copied before freeStr releases it. A null
// pointer fails the test but still yields an empty string, which lets the calling test go on.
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
    // The name given here matters to the expectations: an exception that is not a std::exception
    // has no text, and its message is then built from this name, as in "Unexpected error in
    // QzTest".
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
        {[] { throw qzsp::ReplyTooLarge(); }, 104, "Reply is too large: Bad message"},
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
    // Leaves a code and a message behind first; without them the checks below would also pass if
    // success reset nothing.
    run([]() -> QZErrCode { throw std::runtime_error("first"); });
    EXPECT_EQ(QzGetLastErrorCode(), QZ_FAILED);
    // Drops the line logged by the failure, so the final check sees only what the successful call
    // and the reads wrote.
    log.clear();
    EXPECT_EQ(run([]() -> QZErrCode { return QZ_OK; }), QZ_OK);
    EXPECT_EQ(QzGetLastErrorCode(), QZ_OK);
    EXPECT_EQ(lastMessage(), "");
    EXPECT_EQ(lastMessage(), ""); // reading changes nothing
    EXPECT_TRUE(log.lines().empty());
}

// A success leaves an empty message, also when a call nested in it (a
// progress callback calling the library on the same thread) failed.
TEST_F(BarrierTest, SuccessClearsTheMessageOfANestedFailure)
{
    const std::function<QZErrCode()> nestedFailures[] = {
        []() -> QZErrCode { throw std::runtime_error("nested: a message long enough to live on the heap"); },
        [] { return qzapi::setLastError(QZ_ERR_INVAL, "Invalid argument"); },
    };
    for (const auto& nested : nestedFailures) {
        const QZErrCode outer = run([&] {
            EXPECT_NE(run(nested), QZ_OK);
            return QZ_OK;
        });
        EXPECT_EQ(outer, QZ_OK);
        EXPECT_EQ(QzGetLastErrorCode(), QZ_OK);
        EXPECT_EQ(lastMessage(), "");
    }
}

// The same through the library: a progress callback whose call fails.
TEST(NestedCall, FailureInAProgressCallbackLeavesTheSyncsSuccessClean)
{
    qztest::StorageService svc;
    svc.addDevice({{"DeviceName", "ha1"}, {"DeviceType", "HA Image"}, {"TargetName", "iqn.own"}});
    static thread_local QzHandle t_handle = nullptr;
    static thread_local QZErrCode t_nested = QZ_OK;
    ASSERT_EQ(QzConnect(svc.address().c_str(), "admin", "pw", &t_handle), QZ_OK);
    const QzProgressCallback readMissingDevice = [](unsigned int, const char*) {
        char* value = nullptr;
        t_nested = QzGetDeviceParam(t_handle, "no-such-device", "DeviceName", &value);
        QzFreeString(value);
        return 0;
    };
    EXPECT_EQ(QzSyncHaDevice(t_handle, "ha1", 1, "", readMissingDevice), QZ_OK);
    EXPECT_EQ(t_nested, QZErrCode(19));
    EXPECT_EQ(QzGetLastErrorCode(), QZ_OK);
    EXPECT_EQ(lastMessage(), "");
    EXPECT_EQ(QzCloseHandle(t_handle), QZ_OK);
}

// A body whose function object cannot be made (its move runs out of memory).
struct UnmovableBody {
    UnmovableBody() = default;
    // Declaring a copy constructor suppresses the implicit move constructor, so moving an rvalue
    // of this type also lands here and throws. The default constructor stays usable, which lets
    // the test create the object before the call takes it over.
    UnmovableBody(const UnmovableBody&) { throw std::bad_alloc(); }
    QZErrCode operator()() const { return QZ_OK; }
};

// When not even the call's function object can be made, the failure must
// still be the thread's last error, whatever the previous call left there.
TEST_F(BarrierTest, FailureToStartTheCallIsTheLastError)
{
    // Each start exposes a different mistake. After a success the stored code is QZ_OK, so an
    // unrecorded failure would read as success. After a failure the code is already QZ_FAILED, and
    // only the leftover "an earlier message" would give the stale state away.
    for (const bool previousFailed : {false, true}) {
        SCOPED_TRACE(previousFailed ? "after a failure" : "after a success");
        if (previousFailed)
            run([]() -> QZErrCode { throw std::runtime_error("an earlier message"); });
        else
            run([] { return QZ_OK; });
        EXPECT_EQ(qzapi::guarded("QzTest", UnmovableBody()), QZ_FAILED);
        EXPECT_EQ(QzGetLastErrorCode(), QZ_FAILED);
        // Only the code is reported here; the bad_alloc's own text is not expected as the message.
        EXPECT_EQ(lastMessage(), "");
    }
}

TEST_F(BarrierTest, CodesDecidedByTheBody)
{
    // A body can fail without throwing. If it calls setLastError, the message must survive the
    // return through guarded; if it just returns a code, the message must be empty rather than the
    // "Invalid argument" of the call before.
    EXPECT_EQ(run([] { return qzapi::setLastError(QZ_ERR_INVAL, "Invalid argument"); }), QZ_ERR_INVAL);
    EXPECT_EQ(lastMessage(), "Invalid argument");
    EXPECT_EQ(run([] { return QZ_ERR_NOENT; }), QZ_ERR_NOENT);
    EXPECT_EQ(lastMessage(), "");
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "QZAPI|1|Invalid argument (22)\n");
    // Without a message the line holds the bracketed code alone, with no space in front of it.
    EXPECT_EQ(lines[1], "QZAPI|1|(2)\n");
}

TEST_F(BarrierTest, FailingLogCallbackIsSwallowed)
{
    // Replaces the logger with one that throws on every line. The sink's exception must neither
    // escape guarded nor take the place of the body's error, which is why the message is still
    // "body" and not "sink".
    mlog::SetLogger(mlog::DEBUG, [](long long, const std::string&, mlog::Level, const std::string&) {
        throw std::runtime_error("sink");
    });
    EXPECT_EQ(run([]() -> QZErrCode { throw std::runtime_error("body"); }), QZ_FAILED);
    EXPECT_EQ(lastMessage(), "body");
}

TEST_F(BarrierTest, MessageWithPercentIsNotAFormat)
{
    // If the text were passed on as a format string, %s and %n would consume arguments that do not
    // exist, and %n would even write through one. The log must therefore show the percent signs
    // unchanged.
    run([]() -> QZErrCode { throw std::runtime_error("100% %s %n"); });
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "QZAPI|1|100% %s %n (-1)\n");
}

// Calls into the library from a thread-local destructor that runs after the
// thread's last error is gone, as a global object's destructor does at exit.
struct LateCaller {
    // Both pointers lead to locals of the test, which outlive the thread because it is joined
    // before they are read. They must be set before the thread ends, since the destructor writes
    // through them unchecked.
    QZErrCode* result = nullptr;
    QZErrCode* readBack = nullptr;
    // Destructors are noexcept by default, so an exception escaping from guarded here would end
    // the process instead of failing the test.
    ~LateCaller()
    {
        *result = qzapi::guarded("QzTest", []() -> QZErrCode {
            throw std::runtime_error("a message long enough to live on the heap");
        });
        *readBack = QzGetLastErrorCode();
        char* message = QzGetLastErrorMessage();
        qzapi::freeStr(message);
        // Storing an error directly, outside guarded, has to work at this stage too; nothing reads
        // it back afterwards.
        qzapi::setLastError(QZ_ERR_INVAL, "Invalid argument");
    }
};

TEST(BarrierAtExit, CallsAfterTheLastErrorIsDestroyedStillWork)
{
    mlog::SetLogger(mlog::DISABLED, {});
    QZErrCode result = QZ_OK;
    QZErrCode readBack = QZ_OK;
    // A separate thread is used because its thread-local objects are destroyed when it ends, so
    // join returns only after the destructor has filled in both results.
    std::thread([&] {
        // Constructed before the thread's last error, so destroyed after it.
        static thread_local LateCaller caller;
        caller.result = &result;
        caller.readBack = &readBack;
        // This first guarded call on the thread brings its last error into being, after caller.
        // Thread-local objects die in reverse order of construction, so moving this line above
        // caller would let the destructor run while the last error still exists.
        qzapi::guarded("QzTest", []() -> QZErrCode { throw std::runtime_error("another long heap-held message"); });
    }).join();
    mlog::SetLogger(mlog::ERROR, {});
    EXPECT_EQ(result, QZ_FAILED);
    EXPECT_EQ(readBack, QZ_FAILED);
}

// Every condition of the C interface's table, by its std::errc name, with the
// number the interface reports for it; where two names share a native value
// the earlier row's number wins. Every other value has no row.
TEST(NativeErrorTable, EveryConditionHasItsFixedNumber)
{
    const struct {
        std::errc condition;
        int result;
    } rows[] = {
        {std::errc::address_family_not_supported, 102}, {std::errc::address_in_use, 100},
        {std::errc::address_not_available, 101}, {std::errc::already_connected, 113},
        {std::errc::argument_list_too_long, 7}, {std::errc::argument_out_of_domain, 33},
        {std::errc::bad_address, 14}, {std::errc::bad_file_descriptor, 9},
        {std::errc::bad_message, 104}, {std::errc::broken_pipe, 32},
        {std::errc::connection_aborted, 106}, {std::errc::connection_already_in_progress, 103},
        {std::errc::connection_refused, 107}, {std::errc::connection_reset, 108},
        {std::errc::cross_device_link, 18}, {std::errc::destination_address_required, 109},
        {std::errc::device_or_resource_busy, 16}, {std::errc::directory_not_empty, 41},
        {std::errc::executable_format_error, 8}, {std::errc::file_exists, 17},
        {std::errc::file_too_large, 27}, {std::errc::filename_too_long, 38},
        {std::errc::function_not_supported, 40}, {std::errc::host_unreachable, 110},
        {std::errc::identifier_removed, 111}, {std::errc::illegal_byte_sequence, 42},
        {std::errc::inappropriate_io_control_operation, 25}, {std::errc::interrupted, 4},
        {std::errc::invalid_argument, 22}, {std::errc::invalid_seek, 29},
        {std::errc::io_error, 5}, {std::errc::is_a_directory, 21},
        {std::errc::message_size, 115}, {std::errc::network_down, 116},
        {std::errc::network_reset, 117}, {std::errc::network_unreachable, 118},
        {std::errc::no_buffer_space, 119}, {std::errc::no_child_process, 10},
        {std::errc::no_link, 121}, {std::errc::no_lock_available, 39},
        {std::errc::no_message_available, 120}, {std::errc::no_message, 122},
        {std::errc::no_protocol_option, 123}, {std::errc::no_space_on_device, 28},
        {std::errc::no_stream_resources, 124}, {std::errc::no_such_device_or_address, 6},
        {std::errc::no_such_device, 19}, {std::errc::no_such_file_or_directory, 2},
        {std::errc::no_such_process, 3}, {std::errc::not_a_directory, 20},
        {std::errc::not_a_socket, 128}, {std::errc::not_a_stream, 125},
        {std::errc::not_connected, 126}, {std::errc::not_enough_memory, 12},
        {std::errc::not_supported, 129}, {std::errc::operation_canceled, 105},
        {std::errc::operation_in_progress, 112}, {std::errc::operation_not_permitted, 1},
        {std::errc::operation_not_supported, 130}, {std::errc::operation_would_block, 140},
        {std::errc::owner_dead, 133}, {std::errc::permission_denied, 13},
        {std::errc::protocol_error, 134}, {std::errc::protocol_not_supported, 135},
        {std::errc::read_only_file_system, 30}, {std::errc::resource_deadlock_would_occur, 36},
        {std::errc::resource_unavailable_try_again, 11}, {std::errc::result_out_of_range, 34},
        {std::errc::state_not_recoverable, 127}, {std::errc::stream_timeout, 137},
        {std::errc::text_file_busy, 139}, {std::errc::timed_out, 138},
        {std::errc::too_many_files_open_in_system, 23}, {std::errc::too_many_files_open, 24},
        {std::errc::too_many_links, 31}, {std::errc::too_many_symbolic_link_levels, 114},
        {std::errc::value_too_large, 132}, {std::errc::wrong_protocol_type, 136},
    };
    static_assert(std::size(rows) == 78);
    // emplace leaves an existing key alone, which is what gives the earlier row priority.
    // operation_would_block and resource_unavailable_try_again are both 11 on Linux, so 11 keeps
    // 140 and the later 11 is dropped; likewise 95 keeps 129 rather than 130.
    std::map<int, int> expected;
    for (const auto& row : rows)
        expected.emplace(static_cast<int>(row.condition), row.result); // the earlier row wins
    for (const auto& row : rows) {
        const int native = static_cast<int>(row.condition);
        EXPECT_EQ(qzapi::mapNativeError(native), expected.at(native))
            << std::make_error_condition(row.condition).message() << " (" << native << ")";
    }
    // Sweeps the range around the table, including negatives, 0 and the gaps between rows, so a
    // row added to the mapping but not to this list shows up here.
    for (int native = -2; native < 200; ++native) {
        if (!expected.count(native)) {
            EXPECT_EQ(qzapi::mapNativeError(native), -1) << native;
        }
    }
    // 78 names minus the two shared values leave 76 keys; a platform where more or fewer names
    // coincide fails here.
    EXPECT_EQ(expected.size(), 76u);
}

TEST(NativeErrorTable, FirstRowOfASharedValueWins)
{
    // Written as plain Linux numbers, independent of std::errc. The pair 41 and -1 guards against
    // mixing up the two columns: 41 is the result for directory_not_empty, but as a native number
    // it has no row.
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
    // The explicit length keeps the embedded null, so three characters are copied and a terminator
    // follows. The check reads four bytes for the same reason: treating text as an ordinary C
    // string would stop after "a".
    char* text = qzapi::allocStr(std::string("a\0b", 3));
    EXPECT_EQ(std::string(text, 4), std::string("a\0b\0", 4));
    qzapi::freeStr(text);
    // Releasing null must do nothing, so callers can free a pointer that was never filled.
    qzapi::freeMem(nullptr);
    qzapi::freeStr(nullptr);
}

} // namespace
