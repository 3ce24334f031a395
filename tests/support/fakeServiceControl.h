#ifndef QZ_TESTS_SUPPORT_FAKESERVICECONTROL_H
#define QZ_TESTS_SUPPORT_FAKESERVICECONTROL_H

#include <functional>
#include <string>
#include <vector>

#include "protocol/qzsp.h"

namespace qztest {

// A success without records.
inline const std::string OK_REPLY = "200 OK\r\n\r\n";

// A command interface without a network: call() records each command and
// answers it from one canned reply text (status line, parameter lines, empty
// line), read by the real reply reader.
class FakeServiceControl : public qzsp::ServiceControl {
public:
    explicit FakeServiceControl(std::string reply = OK_REPLY) : reply_(std::move(reply)) {}

    void setReply(std::string reply) { reply_ = std::move(reply); }
    // Every command call() was given, in order.
    const std::vector<std::string>& sent() const { return sent_; }

    qzsp::Response call(const std::string& command) const override;
    std::string id() const override { return "fake:3261"; }
    std::string version() const override { return "fake service"; }

private:
    std::string reply_;
    mutable std::vector<std::string> sent_;
};

// What a call came to, as one comparable text: the text the body returns, or
// the kind of the exception it threw with its what(), e.g.
// "ServiceError 500: access denied: Server Error (500)",
// "ParsingError: ...", "Exception 22: ..." (the generic condition),
// "invalid_argument: stoull", "out_of_range: stoull".
std::string outcome(const std::function<std::string()>& body);

} // namespace qztest

#endif
