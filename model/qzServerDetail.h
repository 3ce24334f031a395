#ifndef QZ_MODEL_QZSERVERDETAIL_H
#define QZ_MODEL_QZSERVERDETAIL_H

#include <string>
#include <utility>

// Text helpers of the server's naming and provisioning. Internal: not part of
// the exported interface (hidden like every symbol that is not marked for
// export); declared here for the server's sources and for the tests.
namespace qz::detail {

// (text without its trailing ASCII digits, those digits), splitting off at
// most max of them; (text, "") when there are none or max is 0.
std::pair<std::string, std::string> digiTailCut(const std::string& text, unsigned long max);

// Whether the text begins with IQN_PREFIX (case-sensitive).
bool isTargetName(const std::string& text);

// Whether the text is an object identifier as the service writes them
// ("DeviceId", "TargetId"): "0x" and exactly 16 hexadecimal digits of either
// case. Never raises.
bool isObjectId(const std::string& text);

// Server-side paths: components separated by one backslash; "/" is an
// ordinary character.
// The name under the directory: one backslash between them unless the
// directory is empty or already ends in one. The name is taken as it is.
std::string appendPath(const std::string& directory, const std::string& name);
// The path with its last component replaced by the file name.
std::string replaceFileName(const std::string& path, const std::string& fileName);

} // namespace qz::detail

#endif
