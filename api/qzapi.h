#ifndef QZ_API_QZAPI_H
#define QZ_API_QZAPI_H

/*
 * Public C interface of libqz. Every function returns a QZErrCode (0 on
 * success); after a failure the calling thread can read the code and a
 * message with QzGetLastErrorCode and QzGetLastErrorMessage.
 */

#include <stddef.h>
#include <stdint.h>

#include "api/qzExport.h"

#ifdef __cplusplus
#define QZ_ENUM32(name) enum name : int32_t
extern "C" {
#else
#define QZ_ENUM32(name) typedef enum name
#endif

/* Result of every call: 0, -1, or an errno value in the Windows C runtime's
 * numbering (for instance 22 invalid argument, 104 bad message, 107
 * connection refused, 138 timed out, 140 would block). */
QZ_ENUM32(QZErrCode){
    QZ_OK = 0,
    QZ_FAILED = -1,
    QZ_ERR_NOENT = 2,
    QZ_ERR_INVAL = 22,
    QZ_ERR_CODE_MIN = -2147483647 - 1, /* any 32-bit value is a valid code */
    QZ_ERR_CODE_MAX = 2147483647
}
#ifndef __cplusplus
QZErrCode
#endif
;

/* An open connection: opaque, never null while valid. */
typedef void* QzHandle;

/* Connects to a management service ("host" or "host:port", default port
 * 3261) and logs in; an empty login is "root", an empty password the
 * library's configured default. A login holding a blank, a tab or a line
 * break is refused with 22 before connecting. On success *out receives the handle;
 * on failure nothing is written. Connects run one at a time, and every other
 * call waits while one runs: a logger callback must not call the library. */
QZ_EXPORT QZErrCode QzConnect(const char* address, const char* login, const char* password, QzHandle* out);
/* Closes a connection (nothing is sent to the service); 2 when the handle
 * is not open. A call still running on the handle completes first. */
QZ_EXPORT QZErrCode QzCloseHandle(QzHandle handle);

/* The calling thread's last result code. */
QZ_EXPORT QZErrCode QzGetLastErrorCode(void);
/* A heap copy of the calling thread's last message (release it with
 * qzapi::freeStr, or free); null when the copy cannot be allocated. */
QZ_EXPORT char* QzGetLastErrorMessage(void);

#ifdef __cplusplus
} /* extern "C" */

#include <string>
#include <utility>

namespace qzapi {

QZ_EXPORT extern thread_local std::pair<QZErrCode, std::string> g_lastError;

QZ_EXPORT QZErrCode setLastError(QZErrCode code, const std::string& message);

/* C heap memory handed to the caller: zero-filled, released with freeMem. */
QZ_EXPORT void* allocMem(size_t size);
QZ_EXPORT void freeMem(void* block);
QZ_EXPORT char* allocStr(const std::string& text);
QZ_EXPORT void freeStr(char* text);

} // namespace qzapi
#endif

#undef QZ_ENUM32

#endif
