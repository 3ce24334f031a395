#ifndef QZ_TESTS_SUPPORT_CSTRUCTS_H
#define QZ_TESTS_SUPPORT_CSTRUCTS_H

// Helpers of the tests on the C result structures: records made from key
// lists, device objects without a server, what the barrier reports, and
// conversions run with each of their C allocations failing in turn.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "api/qzapi.h"
#include "api/qzapiBarrier.h"
#include "model/qzDevice.h"
#include "protocol/qzspResponse.h"

namespace qztest {

using Keys = std::vector<std::pair<std::string, std::string>>;

// One reply record holding the keys in order.
inline qzsp::Response::Params recordOf(const Keys& keys)
{
    std::string reply = "200 OK\r\n";
    for (const auto& [name, value] : keys)
        reply += name + "=\"" + value + "\"\r\n";
    return qzsp::Response(reply + "\r\n").params;
}

// The keys with each change applied: a key already there takes the new
// value, a new one is appended.
inline Keys with(Keys keys, const Keys& changes)
{
    for (const auto& change : changes) {
        auto it = std::find_if(keys.begin(), keys.end(), [&](const auto& key) { return key.first == change.first; });
        if (it != keys.end())
            it->second = change.second;
        else
            keys.push_back(change);
    }
    return keys;
}

inline Keys without(Keys keys, const std::vector<std::string>& names)
{
    std::erase_if(keys, [&](const auto& key) { return std::find(names.begin(), names.end(), key.first) != names.end(); });
    return keys;
}

// A device object of the record's kind with no server behind it.
inline std::shared_ptr<qz::Device> deviceOf(const Keys& keys)
{
    return qz::Device::create(qzsp::Device(recordOf(keys)), nullptr);
}

struct Outcome {
    QZErrCode code;
    std::string message;
};

// What a C caller would see of the body's failure: the code and message the
// barrier makes of it.
template <class Body> Outcome outcomeOf(Body&& body)
{
    const QZErrCode code = qzapi::guarded("test", [&]() -> QZErrCode {
        body();
        return QZ_OK;
    });
    return {code, qzapi::g_lastError.second};
}

// True when every byte of the structure is zero: it owns nothing and points
// nowhere.
template <class T> bool allZero(const T& value)
{
    unsigned char zero[sizeof(T)] = {};
    return std::memcmp(&value, zero, sizeof(T)) == 0;
}

// C allocations left before the one that fails; negative while not armed.
inline thread_local long t_left = -1;

inline void* failingCalloc(std::size_t count, std::size_t size)
{
    if (t_left == 0)
        return nullptr;
    if (t_left > 0)
        --t_left;
    return std::calloc(count, size);
}

// Runs the conversion with its n-th C allocation failing, n = 0, 1, ...,
// until a run completes; returns how many allocations that run made.
template <class Convert> long sweep(Convert&& convert)
{
    for (long n = 0;; ++n) {
        t_left = n;
        qzapi::detail::c_calloc = failingCalloc;
        bool failed = false;
        try {
            convert();
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        qzapi::detail::c_calloc = std::calloc;
        t_left = -1;
        if (!failed)
            return n;
    }
}

} // namespace qztest

#endif
