#include "api/qzapi.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <system_error>

#include "api/qzapiBarrier.h"
#include "api/qzapiConvert.h"
#include "log/mlog.h"
#include "protocol/qzspTypes.h"

namespace qzapi {

thread_local std::pair<QZErrCode, std::string> g_lastError{QZ_OK, std::string()};

namespace {

struct NativeRow {
    int native;
    int result;
};

// One row per std::errc name in the standard's order: the platform's errno
// value and the number the C interface reports for it. Where two names share
// a native value, the earlier row wins.
constexpr NativeRow NATIVE_ROWS[] = {
    {97, 102},  {98, 100},  {99, 101},  {106, 113}, {7, 7},     {33, 33},   {14, 14},   {9, 9},
    {74, 104},  {32, 32},   {103, 106}, {114, 103}, {111, 107}, {104, 108}, {18, 18},   {89, 109},
    {16, 16},   {39, 41},   {8, 8},     {17, 17},   {27, 27},   {36, 38},   {38, 40},   {113, 110},
    {43, 111},  {84, 42},   {25, 25},   {4, 4},     {22, 22},   {29, 29},   {5, 5},     {21, 21},
    {90, 115},  {100, 116}, {102, 117}, {101, 118}, {105, 119}, {10, 10},   {67, 121},  {37, 39},
    {61, 120},  {42, 122},  {92, 123},  {28, 28},   {63, 124},  {6, 6},     {19, 19},   {2, 2},
    {3, 3},     {20, 20},   {88, 128},  {60, 125},  {107, 126}, {12, 12},   {95, 129},  {125, 105},
    {115, 112}, {1, 1},     {95, 130},  {11, 140},  {130, 133}, {13, 13},   {71, 134},  {93, 135},
    {30, 30},   {35, 36},   {11, 11},   {34, 34},   {131, 127}, {62, 137},  {26, 139},  {110, 138},
    {23, 23},   {24, 24},   {31, 31},   {40, 114},  {75, 132},  {91, 136},
};
static_assert(std::size(NATIVE_ROWS) == 78);

using LastError = std::pair<QZErrCode, std::string>;

// The thread's last error is destroyed when the thread ends, and for the
// main thread at the start of exit(), before atexit handlers and static
// destructors, which may still call the library (a global object closing its
// handles). These two are trivially destructible, so they stay readable then.
thread_local bool t_lastErrorGone = false;
thread_local QZErrCode t_codeAfterExit = QZ_OK;

struct LastErrorWatch {
    ~LastErrorWatch() { t_lastErrorGone = true; }
};

// The thread's last error, or null once it has been destroyed.
LastError* liveLastError() noexcept
{
    if (t_lastErrorGone)
        return nullptr;
    LastError& last = g_lastError;
    // Constructed after the last error, so destroyed before it.
    static thread_local LastErrorWatch watch;
    (void)watch;
    return &last;
}

void logFailure(const LastError& error) noexcept
{
    try {
        mlog::Write("QZAPI", mlog::ERROR, "%s (%d)", error.second.c_str(), static_cast<int>(error.first));
    } catch (...) {
        // a failing log callback must not turn into a second failure
    }
}

} // namespace

QZErrCode mapNativeError(int value)
{
    // Never destroyed: a call from a static destructor may still need it. A
    // build cut short by a failed allocation gives its nodes back, and the
    // next call tries again.
    static const std::map<int, QZErrCode>& codes = *[] {
        auto table = std::make_unique<std::map<int, QZErrCode>>();
        for (const NativeRow& row : NATIVE_ROWS)
            table->emplace(row.native, static_cast<QZErrCode>(row.result)); // first row wins
        return table.release();
    }();
    const auto it = codes.find(value);
    return it != codes.end() ? it->second : QZ_FAILED;
}

QZErrCode failed_without_memory() noexcept
{
    if (LastError* last = liveLastError()) {
        last->first = QZ_FAILED;
        last->second.clear(); // keeps its buffer: nothing is allocated
    } else {
        t_codeAfterExit = QZ_FAILED;
    }
    return QZ_FAILED;
}

QZErrCode setLastError(QZErrCode code, const std::string& message)
{
    if (LastError* last = liveLastError())
        *last = {code, message};
    else
        t_codeAfterExit = code;
    return code;
}

QZErrCode err_catcher(const char* name, const std::function<QZErrCode()>& body) noexcept
{
    LastError* const live = liveLastError();
    LastError afterExit; // stands in once the thread's own is gone
    LastError& last = live ? *live : afterExit;
    try {
        last.first = QZ_OK;
        last.second.clear();
        try {
            // The callback runs under the logging lock, and often under a lock
            // of the call that logs: a call from it could only hang.
            if (mlog::InLoggerCallback())
                throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                        std::string(name) + " was called from inside the logger callback");
            last.first = body();
            // A success leaves no message, not even one that a nested call
            // made on this thread (from a progress callback) left behind.
            if (last.first == QZ_OK)
                last.second.clear();
        } catch (const std::system_error& e) {
            last.second = e.what();
            const int condition = e.code().default_error_condition().value();
            // A condition of 0 is still a failure: it must not read as success.
            last.first = condition == 0 ? QZ_FAILED : mapNativeError(condition);
        } catch (const std::exception& e) {
            last = {QZ_FAILED, e.what()};
        } catch (...) {
            last = {QZ_FAILED, std::string("Unexpected error in ") + name};
        }
    } catch (...) {
        last.first = QZ_FAILED; // no memory even for the message
    }
    if (last.first != QZ_OK) {
        // A call from the log callback is refused, and its refusal becomes the
        // thread's last error for the callback to read; this call's outcome is
        // put back once the line is written.
        LastError outcome = std::move(last);
        logFailure(outcome);
        last = std::move(outcome);
    }
    if (!live)
        t_codeAfterExit = last.first;
    return last.first;
}

namespace detail {

void* (*c_calloc)(std::size_t count, std::size_t size) = std::calloc;

} // namespace detail

void* allocMem(size_t size)
{
    void* block = detail::c_calloc(1, size == 0 ? 1 : size);
    if (!block)
        throw std::bad_alloc();
    return block;
}

void freeMem(void* block)
{
    std::free(block);
}

char* allocStr(const std::string& text)
{
    char* copy = static_cast<char*>(allocMem(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

void freeStr(char* text)
{
    freeMem(text);
}

char* allocObj(const std::string& text)
{
    return allocStr(text);
}

void init(char*& dst, const std::string& src)
{
    dst = allocStr(src);
}

void deinit(char*& text)
{
    freeStr(text);
}

void init(QzStrList& list, const qzsp::StrList& src)
{
    conv::list(list.count, list.items, src);
}

void deinit(const QzStrList& list)
{
    conv::release(list.count, list.items);
}

void init(QzItfsList& list, const qzsp::ItfsList& src)
{
    conv::list(list.count, list.items, src);
}

void deinit(const QzItfsList& list)
{
    conv::release(list.count, list.items);
}

} // namespace qzapi

extern "C" {

QZErrCode QzGetLastErrorCode(void)
{
    const qzapi::LastError* last = qzapi::liveLastError();
    return last ? last->first : qzapi::t_codeAfterExit;
}

char* QzGetLastErrorMessage(void)
{
    try {
        const qzapi::LastError* last = qzapi::liveLastError();
        return qzapi::allocStr(last ? last->second : std::string());
    } catch (...) {
        return nullptr;
    }
}

} // extern "C"
