#ifndef QZ_TESTS_SUPPORT_MODELTEST_H
#define QZ_TESTS_SUPPORT_MODELTEST_H

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/qzServer.h"
#include "tests/support/simStorage.h"

namespace qztest {

// The fixture of the tests on the object model and on connecting: a
// simulated storage service that each test fills, and servers logged in to it.
class StorageTest : public ::testing::Test {
protected:
    // A new server, logged in; the fixture keeps no reference to it.
    std::shared_ptr<qz::Server> connectAs(const std::string& login, const std::string& password)
    {
        return qz::Server::create(svc.address(), login, password);
    }

    StorageService svc;
};

// The "DeviceName" of each device, in order.
std::vector<std::string> namesOf(const std::vector<std::shared_ptr<qz::Device>>& devices);

// The login line that the handshake sends for a login and the password that
// goes out (the configured default where the caller gave none).
std::string loginLine(const std::string& login, const std::string& password);

} // namespace qztest

#endif
