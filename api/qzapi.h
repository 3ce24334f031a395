#ifndef QZ_API_QZAPI_H
#define QZ_API_QZAPI_H

/*
 * libqz: the C interface of a client for a storage server's management
 * service. An application connects (QzConnect), receives a handle, reads and
 * changes the server through the functions below, and closes the handle
 * (QzCloseHandle).
 *
 * What holds for every function unless its comment says otherwise:
 *
 * Results. Every function returns a QZErrCode: 0 on success, else the code of
 * the failure. The calling thread's last code and message stay readable
 * through QzGetLastErrorCode and QzGetLastErrorMessage until its next call;
 * a successful call leaves 0 and an empty message. Every failure is also
 * logged at level 1 (ERROR) under the module "QZAPI". Codes met everywhere:
 *    22  a null handle or argument ("Invalid handle", "Invalid argument"),
 *        refused before anything is sent; also a text that would change the
 *        command it goes into: a line break ("Command holds a line break")
 *        or a character that would end its place ("Argument '<name>' must
 *        not hold ...")
 *    -1  a handle that is not open ("map::at"); a number in a reply that
 *        does not convert ("stoul", "stoull", ...); no memory
 *  4, 5  the service refused the command (its status class: 4 for 4xx,
 *        5 for 5xx), or reported "Failed: <text>" in its result (5)
 *   104  a reply, or a value in it, that could not be read
 *   107, 108, 138, 140  connection refused, closed by the peer, connect
 *        timed out, no reply in time (20 s)
 *   126  the session broke earlier (a time-out or a lost connection): every
 *        call on the handle fails so until it is closed and connected again
 *
 * Memory. Out pointers are written only on success; a failed call hands out
 * nothing. Everything handed out is the caller's and is released exactly
 * once with the function its comment names. Texts passed in are read during
 * the call only; the library keeps no pointer to them.
 *
 * Threads. Any function may be called from any thread; calls on one handle
 * are serialised by the library. The last error is per thread.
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
 * numbering (for instance 2 no such file or target, 16 busy, 19 no such
 * device, 22 invalid argument, 104 bad message, 107 connection refused, 129
 * not supported, 138 timed out, 140 would block). */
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
 * library's configured default. On success *out receives the handle, which
 * the caller closes with QzCloseHandle. Null arguments: 22 "Invalid
 * argument". A refused or failed connect gives the transport's code (107,
 * 138, ...), a refused login the service's (4, 5). Connects run one at a
 * time, and every other call waits while one runs: a logger callback must
 * not call the library. */
QZ_EXPORT QZErrCode QzConnect(const char* address, const char* login, const char* password, QzHandle* out);
/* Closes a connection (nothing is sent to the service) and releases what
 * the library holds for it. 22 "Invalid handle" for null; 2, with an empty
 * message, when the handle is not open. A call still running on the handle
 * completes first. */
QZ_EXPORT QZErrCode QzCloseHandle(QzHandle handle);

/* --- Server information, files, raw command and logger --- */

/* The server's host: the host part of the address given to QzConnect, or,
 * for an IPv4 address, the name a reverse lookup gives for it (the address
 * text when there is none). Sends nothing. *out: a text, released with
 * qzapi::freeStr. Null handle: 22 "Invalid handle". */
QZ_EXPORT QZErrCode QzGetHostName(QzHandle handle, char** out);
/* The server's default storage pool (the folder of new images): the
 * "DefaultStoragePoolPath" setting, or the folder the service detects when
 * the setting is empty. Read from the service on every call. *out: a text,
 * possibly empty, released with qzapi::freeStr. Null handle: 22 "Invalid
 * handle". */
QZ_EXPORT QZErrCode QzGetStoragePool(QzHandle handle, char** out);
/* Sets the server's default storage pool to the path (the empty path
 * clears it). A path holding a double quote: 22. */
QZ_EXPORT QZErrCode QzSetStoragePool(QzHandle handle, const char* path);
/* Deletes a file or folder on the server. A path holding a double quote:
 * 22; the service's refusal: 4 or 5. */
QZ_EXPORT QZErrCode QzDeleteFile(QzHandle handle, const char* path);
/* The size and the free space of the disk that holds the path, in bytes.
 * Both are always read (two requests); each is written only through its
 * pointer when that is not null, and one of them may be null, not both
 * (22). A "Failed: ..." answer gives 5, a value that is not a number -1. */
QZ_EXPORT QZErrCode QzGetDiskSize(QzHandle handle, const char* path, uint64_t* size, uint64_t* freeSpace);
/* Sends one command line to the service exactly as given ("\r\n" is
 * appended) and hands its reply out unchanged: *reply receives the reply
 * text as read (status line, "Name=\"value\"" lines, and the final empty
 * line, each ending in "\r\n"), released with qzapi::freeStr. The result
 * is 0 for every reply that could be read, whatever its status: the status
 * is the caller's to examine. Null reply pointer: 22. A line break in the
 * command: 22, nothing sent. A reply that cannot be read: 104. */
QZ_EXPORT QZErrCode QzServerCall(QzHandle handle, const char* command, char** reply);

/* A log line: the time in milliseconds since the Unix epoch, the module tag
 * ("QZAPI", "QZSP", ...), the level (1 ERROR, 2 WARNING, 3 INFO, 4 DEBUG) and
 * the text, which ends with one line feed. The texts are valid only during
 * the call. The callback runs on the thread that logs, under the library's
 * locks: it must not call the library and should not block. */
typedef void (*QzLoggerCallback)(long long milliseconds, const char* module, int level, const char* text);
/* Sets the log level (0 nothing, 1 ERROR (the initial level), 2 WARNING,
 * 3 INFO, 4 DEBUG, which shows the traffic with secrets masked) and where
 * the lines go: to the callback, or, for null, to standard output. Both
 * change at once, for the whole process, and stay until the next call;
 * once it returns, the previous callback is never called again. Always 0. */
QZ_EXPORT QZErrCode QzSetLogger(int level, QzLoggerCallback logger);

/* --- Targets and devices --- */

/* Arguments named target take a target's name (its IQN), id or alias;
 * arguments named device a device's name or id. The library re-reads its
 * device and target lists from the service when they are older than one
 * second. An unknown target gives 2 ("Target not found '<target>'"), an
 * unknown device 19 ("<device>: No such device"). Null arguments: 22
 * "Invalid argument". */

/* Attaches the device to the target (it is not detached from another one
 * first). */
QZ_EXPORT QZErrCode QzTargetAttachDevice(QzHandle handle, const char* target, const char* device);
/* Detaches the device from the target. */
QZ_EXPORT QZErrCode QzTargetDetachDevice(QzHandle handle, const char* target, const char* device);
/* Resizes the device to newSize bytes: an image-file device grows or
 * shrinks by whole MiB, an HA device on every node; any other kind gives
 * 129 ("Device of type <...> can't be resized"). */
QZ_EXPORT QZErrCode QzResizeDevice(QzHandle handle, const char* device, uint64_t newSize);
/* Any parameter of the device's record as the service lists it, also those
 * no structure below carries. *out: the value, or "" when the record has no
 * such parameter (still 0); released with qzapi::freeStr. */
QZ_EXPORT QZErrCode QzGetDeviceParam(QzHandle handle, const char* device, const char* param, char** out);

/* The calling thread's last result code. Changes nothing. */
QZ_EXPORT QZErrCode QzGetLastErrorCode(void);
/* A heap copy of the calling thread's last message, empty after a success
 * (release it with qzapi::freeStr, or free); null when the copy cannot be
 * allocated. Changes nothing. */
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
