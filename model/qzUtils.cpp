#include "model/qzUtils.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/algorithm/string/case_conv.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace qz {

uint32_t pton(const std::string& text, bool quiet)
{
    in_addr address{};
    const int rc = inet_pton(AF_INET, text.c_str(), &address);
    if (rc == 1 || quiet)
        return rc == 1 ? address.s_addr : 0;
    if (rc < 0)
        throw std::system_error(errno, std::system_category());
    throw std::system_error(std::make_error_code(std::errc::address_family_not_supported), "Invalid address");
}

std::string gethostname()
{
    char name[256] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0)
        throw std::system_error(errno, std::system_category());
    return name;
}

std::string gethostname(unsigned long address)
{
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = 0;
    peer.sin_addr.s_addr = static_cast<in_addr_t>(address);
    char host[1025] = {};
    errno = 0;
    const int rc = getnameinfo(reinterpret_cast<const sockaddr*>(&peer), sizeof(peer), host, sizeof(host), nullptr, 0,
                               NI_NAMEREQD);
    if (rc != 0) {
        // The resolver reports through its own codes and often leaves errno
        // at 0; a failure must not read as "Success".
        const int error = errno != 0 ? errno : EHOSTUNREACH;
        throw std::system_error(error, std::system_category(), gai_strerror(rc));
    }
    return host;
}

namespace detail {

std::string (*reverse_lookup)(unsigned long address) = gethostname;

} // namespace detail

std::string randomstr(unsigned long length)
{
    static const char ALPHABET[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string text(length, '\0');
    for (char& c : text)
        // The C library's unseeded rand() is this function's contract; glibc
        // serialises it. NOLINTNEXTLINE(concurrency-mt-unsafe,cert-msc30-c,cert-msc50-cpp)
        c = ALPHABET[std::rand() % 62];
    return text;
}

std::string make_iqn(const std::string& alias, const std::string& host)
{
    return boost::algorithm::to_lower_copy(IQN_PREFIX + ":" + host + "-" + alias);
}

std::string strtail(const std::string& text, unsigned long n)
{
    return text.size() <= n ? text : text.substr(text.size() - n);
}

std::string idxstr(unsigned short index, unsigned long width, unsigned long maxLength)
{
    // At most 7 characters fit; past 12 a wider field adds only zeros that
    // the buffer cuts off, so the clamp changes nothing but keeps the width
    // an int.
    constexpr unsigned long WIDEST = 12;
    char text[8];
    const int rc = std::snprintf(text, sizeof(text), "%0*d", static_cast<int>(std::min(width, WIDEST)),
                                 static_cast<int>(index));
    if (rc < 0)
        throw std::system_error(errno, std::generic_category(), "Bad conversion");
    return strtail(text, maxLength);
}

std::string getDirPath(const std::string& path)
{
    const size_t slash = path.rfind('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

unsigned long imageSize(const qzsp::Response::Params& record)
{
    const unsigned long high = std::stoul(record.get("ImageSizeHigh", "0"));
    const unsigned long low = std::stoul(record.get("ImageSizeLow", "0"));
    return (high << 32) | (low & 0xFFFFFFFF);
}

} // namespace qz
