/*
 * Helpers that give the model tests plain text to compare.
 */
#include "tests/support/modelTest.h"

namespace qztest {

std::vector<std::string> namesOf(const std::vector<std::shared_ptr<qz::Device>>& devices)
{
    std::vector<std::string> names;
    for (const auto& device : devices)
        names.push_back(device->get("DeviceName", ""));
    return names;
}

std::string loginLine(const std::string& login, const std::string& password)
{
    // Without a password the blank after the login goes too, so the line ends with the login.
    return password.empty() ? "login " + login : "login " + login + " " + password;
}

} // namespace qztest
