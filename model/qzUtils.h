#ifndef QZ_MODEL_QZUTILS_H
#define QZ_MODEL_QZUTILS_H

#include <cstdint>
#include <string>

#include "protocol/qzspResponse.h"

namespace qz {

// Naming authority of the IQNs the library builds (lower case, so that a
// lowered IQN still begins with it).
inline const std::string IQN_PREFIX = "iqn.2026-12.org.qzlib";
// Roots of the service's virtual file system.
inline const std::string VFS_ROOT_PREFIX = "My Computer\\";
inline const std::string VFS_ROOT_PREFIX_TARN = "Tarn Storage\\";

// A dotted IPv4 address in network byte order. Quietly, text that is no such
// address gives 0 (as 0.0.0.0 does); otherwise it raises.
uint32_t pton(const std::string& text, bool quiet);

// The local host's name.
std::string gethostname();
// The name that reverse lookup gives for an IPv4 address (network byte
// order); raises when there is none.
std::string gethostname(unsigned long address);

namespace detail {

// The reverse lookup that the server's host name goes through; a test points
// it elsewhere to make the lookup fail.
extern std::string (*reverse_lookup)(unsigned long address);

} // namespace detail

// Letters and digits from rand(): for names only, never for anything secret.
std::string randomstr(unsigned long length);

// The lower-cased IQN "<IQN_PREFIX>:<host>-<alias>"; checks nothing.
std::string make_iqn(const std::string& alias, const std::string& host);

// The last n characters of the text; the whole text when it is not longer.
std::string strtail(const std::string& text, unsigned long n);
// The index in decimal, zero-padded to at least width digits (none for
// width 0), as far as 7 characters hold it, then cut to its last maxLength
// characters. A failed conversion raises std::system_error ("Bad conversion").
std::string idxstr(unsigned short index, unsigned long width, unsigned long maxLength);
// The part of a server-side path before its last backslash; "" without one.
std::string getDirPath(const std::string& path);

// The size in bytes of an image-file device from its record: "ImageSizeHigh"
// shifted left by 32, OR the low 32 bits of "ImageSizeLow" (each "0" when
// absent). A value that is not a number raises std::invalid_argument, one
// beyond unsigned long std::out_of_range. Pass a consistent record copy
// (qz::Device::record()) when the record may be refreshed meanwhile.
unsigned long imageSize(const qzsp::Response::Params& record);

} // namespace qz

#endif
