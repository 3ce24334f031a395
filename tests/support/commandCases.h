#ifndef QZ_TESTS_SUPPORT_COMMANDCASES_H
#define QZ_TESTS_SUPPORT_COMMANDCASES_H

#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "protocol/qzsp.h"
#include "tests/support/fakeServiceControl.h"

// Table rows for the command catalogue, run against FakeServiceControl: the
// exact text a method sends, what it refuses to send, and what it makes of
// a reply. A test file lists its rows and runs each through one check:
//
//   class CommandWire : public ::testing::TestWithParam<qztest::WireCase> {};
//   TEST_P(CommandWire, SendsExactlyThisCommand) { qztest::expectSent(GetParam()); }
//   INSTANTIATE_TEST_SUITE_P(Commands, CommandWire, ::testing::ValuesIn(ROWS), qztest::caseName);
namespace qztest {

using Command = std::function<void(qzsp::ServiceControl&)>;
// A command whose result (or "done" for one without) is compared as text.
using Query = std::function<std::string(qzsp::ServiceControl&)>;

struct WireCase {
    const char* name;
    Command invoke;
    std::string wire;
};

struct RefusalCase {
    const char* name;
    Command invoke;
    const char* outcome; // as outcome() writes it
};

struct ReplyCase {
    const char* name;
    const char* reply;
    Query invoke;
    const char* outcome; // as outcome() writes it
};

void PrintTo(const WireCase& c, std::ostream* os);
void PrintTo(const RefusalCase& c, std::ostream* os);
void PrintTo(const ReplyCase& c, std::ostream* os);

// The row's name as the parameterised test's name.
template <class Case> std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

// Runs a command without a result and says it went through: "done".
Query done(Command command);

// The command goes out once, as exactly the row's text; the service answers
// every command with the reply.
void expectSent(const WireCase& c, const std::string& reply = OK_REPLY);
// The command throws as the row says and nothing goes out.
void expectRefused(const RefusalCase& c, const std::string& reply = OK_REPLY);
// One command goes out, and the row's reply gives the row's outcome.
void expectRead(const ReplyCase& c);

} // namespace qztest

#endif
