/*
 * Runs table rows against a new FakeServiceControl per check, so no recorded command carries over
 * from row to row. Refusals and replies go through outcome(), which turns a thrown exception into
 * text, so success and failure are compared the same way.
 */
#include "tests/support/commandCases.h"

namespace qztest {

void PrintTo(const WireCase& c, std::ostream* os)
{
    *os << c.name;
}

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

void PrintTo(const ReplyCase& c, std::ostream* os)
{
    *os << c.name;
}

Query done(Command command)
{
    return [command](qzsp::ServiceControl& s) {
        command(s);
        return std::string("done");
    };
}

void expectSent(const WireCase& c, const std::string& reply)
{
    FakeServiceControl service(reply);
    c.invoke(service);
    // This must stop the check on failure: the next line reads element 0, which an empty list
    // lacks.
    ASSERT_EQ(service.sent().size(), 1u);
    EXPECT_EQ(service.sent()[0], c.wire);
}

void expectRefused(const RefusalCase& c, const std::string& reply)
{
    FakeServiceControl service(reply);
    EXPECT_EQ(outcome([&] {
                  c.invoke(service);
                  return std::string("returned");
              }),
              c.outcome);
    EXPECT_TRUE(service.sent().empty());
}

void expectRead(const ReplyCase& c)
{
    FakeServiceControl service(c.reply);
    EXPECT_EQ(outcome([&] { return c.invoke(service); }), c.outcome);
    EXPECT_EQ(service.sent().size(), 1u);
}

} // namespace qztest
