#ifndef QZ_API_QZAPIBARRIER_H
#define QZ_API_QZAPIBARRIER_H

#include <cstddef>
#include <functional>

#include "api/qzapi.h"

namespace qzapi {

// Runs the body of an exported function: resets the thread's last error,
// turns any exception into a result code and message, logs failures.
QZErrCode err_catcher(const char* name, const std::function<QZErrCode()>& body) noexcept;

// Stores the code -1 with an empty message as the thread's last error,
// allocating nothing: for a failure that leaves no memory to describe it.
QZErrCode failed_without_memory() noexcept;

namespace detail {

// The zero-filling C allocation behind allocMem; a test points it elsewhere
// to make a chosen block fail.
extern void* (*c_calloc)(std::size_t count, std::size_t size);

} // namespace detail

// A native errno condition in the C interface's numbering; -1 without a row.
QZErrCode mapNativeError(int value);

// The shape of every exported function:
//   return qzapi::guarded("QzName", [&]() -> QZErrCode { ...; return QZ_OK; });
template <class Body> QZErrCode guarded(const char* name, Body&& body) noexcept
{
    try {
        return err_catcher(name, std::function<QZErrCode()>(std::forward<Body>(body)));
    } catch (...) {
        return failed_without_memory(); // even the function object could not be made
    }
}

} // namespace qzapi

#endif
