#ifndef QZ_TESTS_SUPPORT_FAKETRANSPORT_H
#define QZ_TESTS_SUPPORT_FAKETRANSPORT_H

#include <string>

#include <gmock/gmock.h>

#include "protocol/qzspITransport.h"

namespace qztest {

// A transport without a socket: the test sets what connect and request give.
class MockTransport : public qzsp::ITransport {
public:
    MOCK_METHOD(std::string, id, (), (const, override));
    MOCK_METHOD(std::string, do_connect, (), (override));
    MOCK_METHOD(std::string, do_request, (const std::string& command), (const, override));
    MOCK_METHOD(void, abandon, (), (const, override));
};

} // namespace qztest

#endif
