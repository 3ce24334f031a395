/*
 * Builds the service, parsing and transport exceptions directly and compares their code, category
 * and text, with no connection involved. A service status keeps its number as the code and is
 * grouped by its hundreds, while the other two kinds carry errno values. Literal texts such as
 * "Bad message" and "Connection refused" come from the platform's error table, so those checks
 * depend on it.
 */
#include "protocol/qzspError.h"
#include "transport/qztpError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

TEST(ServiceCategory, MessageAndConditionByStatusClass)
{
    // The condition is the status divided by 100 and cut towards zero: 199 gives 1, 42 gives 0 and
    // -404 gives -4.
    const struct {
        int status;
        const char* message;
        int condition;
    } cases[] = {
        {500, "Server Error (500)", 5}, {302, "Undefined (302)", 3},    {199, "Deprecated (199)", 1},
        {600, "Undefined (600)", 6},    {0, "Undefined (0)", 0},        {-404, "Undefined (-404)", -4},
        {404, "Client Error (404)", 4}, {250, "Success (250)", 2},      {42, "Undefined (42)", 0},
    };
    for (const auto& c : cases) {
        const qzsp::ServiceError e(c.status, "Not Found");
        EXPECT_EQ(e.code().value(), c.status);
        // Error categories are compared by address, so service_category() must return the same
        // object on each call.
        EXPECT_EQ(&e.code().category(), &qzsp::service_category());
        EXPECT_EQ(e.code().default_error_condition().value(), c.condition) << c.status;
        EXPECT_EQ(std::string(e.what()), std::string("Not Found: ") + c.message);
    }
    EXPECT_STREQ(qzsp::service_category().name(), "service");
}

TEST(ServiceCategory, SuccessTestHoldsForClassTwoOnly)
{
    const struct {
        int status;
        bool success;
    } cases[] = {{199, false}, {200, true}, {299, true}, {300, false}, {0, false}, {-200, false}, {250, true}};
    for (const auto& c : cases)
        EXPECT_EQ(qzsp::is_success(c.status), c.success) << c.status;
}

TEST(ProtocolErrors, ParsingErrorIsBadMessage)
{
    const qzsp::ParsingError e("");
    EXPECT_EQ(e.code(), std::make_error_code(std::errc::bad_message));
    // An empty context still leaves the separator in front of the text.
    EXPECT_EQ(std::string(e.what()), ": " + std::generic_category().message(EBADMSG));
    EXPECT_EQ(std::string(qzsp::ParsingError("x").what()), "x: Bad message");
}

TEST(TransportErrors, CodesAndTexts)
{
    EXPECT_EQ(std::string(qztp::Exception(0, "x").what()), "x: Success");
    const qztp::Exception refused(ECONNREFUSED, "Connect h:1");
    EXPECT_EQ(std::string(refused.what()), "Connect h:1: Connection refused");
    EXPECT_EQ(refused.code().default_error_condition().value(), ECONNREFUSED);
    const qztp::Exception timedOut(std::errc::timed_out, std::string("Connect h:1"));
    EXPECT_EQ(timedOut.code(), std::make_error_code(std::errc::timed_out));
    errno = EPIPE;
    EXPECT_EQ(qztp::last_error(), EPIPE);
}

} // namespace
