/*
 * Pins down what the log may show of traffic that carries secrets. The two mask functions are
 * first compared as plain text transformations; then a connection over a mock transport, and one
 * over TCP, show that only the log is masked, while the wire and the caller keep the real values.
 */
#include "protocol/qzspITransport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "protocol/qzspConnection.h"
#include "tests/support/fakeTransport.h"
#include "tests/support/logCapture.h"
#include "tests/support/simService.h"

namespace {

using qztest::LogCapture;
using qztest::MockTransport;
using testing::NiceMock;
using testing::Return;

// For a login, everything after the user name becomes one mask, blanks and line end included. The
// mask appears even where no password was given, and "loginx" is left alone because the whole word
// must match.
TEST(MaskCommand, HidesTheLoginPasswordAndSecretOptionValues)
{
    // Option names match in any letter case. A quoted value keeps its quotes around the mask and a
    // bare one ends at the next blank. An unterminated quote is masked up to the line end, which
    // stays: "unterminated\r\n gives "***\r\n.
    const std::pair<std::string, std::string> cases[] = {
        {"login admin s3cret\r\n", "login admin ***"},
        {"login admin pass with blanks\r\n", "login admin ***"},
        {"login admin\r\n", "login admin ***"},
        {"  login\troot pw\r\n", "  login\troot ***"},
        {"loginx admin pw", "loginx admin pw"},
        {"add -Password:\"my pass\" -Size:10\r\n", "add -Password:\"***\" -Size:10\r\n"},
        {"add -password:bare -Size:10", "add -password:*** -Size:10"},
        {"ha -AuthChapPassword:\"a b\" -AuthMChapSecret:xyz -Name:\"n\"",
         "ha -AuthChapPassword:\"***\" -AuthMChapSecret:*** -Name:\"n\""},
        {"set -awssecretkey:k1 -AwsSecretKey:\"k2\"", "set -awssecretkey:*** -AwsSecretKey:\"***\""},
        {"add -Password:", "add -Password:***"},
        {"add -Password:\"unterminated\r\n", "add -Password:\"***\r\n"},
        {"add -Comment:\"-x\" -Name:plain -Size:-1", "add -Comment:\"-x\" -Name:plain -Size:-1"},
        {"list", "list"},
        {"", ""},
    };
    for (const auto& [command, logged] : cases)
        EXPECT_EQ(qzsp::mask_command(command), logged) << command;
}

TEST(MaskReply, HidesSecretParametersWithTheirContinuationLines)
{
    // The parameter's name decides, not its value, so name="password" stays readable. A secret
    // over several lines shrinks to a single masked line. If its quote is never closed, masking
    // stops at the blank line, and after="x" behind it survives. An empty secret is masked too, so
    // the log does not reveal that it is empty.
    const std::pair<std::string, std::string> cases[] = {
        {"200 OK\r\nauth_chap_password=\"abc\"\r\nname=\"d\"\r\n\r\n",
         "200 OK\r\nauth_chap_password=\"***\"\r\nname=\"d\"\r\n\r\n"},
        {"200 OK\r\nawssecretkey=\"line1\r\nline2\r\nline3\"\r\nname=\"d\"\r\n\r\n",
         "200 OK\r\nawssecretkey=\"***\"\r\nname=\"d\"\r\n\r\n"},
        {"200 OK\r\nauth_mutual_chap_secret=\"open\r\n\r\nafter=\"x\"\r\n",
         "200 OK\r\nauth_mutual_chap_secret=\"***\"\r\n\r\nafter=\"x\"\r\n"},
        {"200 OK\r\n  Password=\"\"  \r\n\r\n", "200 OK\r\n  Password=\"***\"  \r\n\r\n"},
        {"200 OK\r\nSecret=\"\r\nrest\"\r\n\r\n", "200 OK\r\nSecret=\"***\"\r\n\r\n"},
        {"200 OK\r\nname=\"password\"\r\nnote=\"a\r\nb\"\r\n\r\n", "200 OK\r\nname=\"password\"\r\nnote=\"a\r\nb\"\r\n\r\n"},
        {"200 OK\nx_password=\"v\"\n\n", "200 OK\nx_password=\"***\"\n\n"},
        {"", ""},
    };
    for (const auto& [reply, logged] : cases)
        EXPECT_EQ(qzsp::mask_reply(reply), logged) << reply;
}

// The parameter is the log level. Only the TEST_P body reads it, since GetParam() has no value in
// the TEST_F cases.
class LoggedTraffic : public testing::TestWithParam<int> {
protected:
    LoggedTraffic()
    {
        // These are defaults, not expectations: each test states only the request it cares about,
        // and NiceMock keeps quiet about the other calls.
        ON_CALL(*transport, id()).WillByDefault(Return("srv:3261"));
        ON_CALL(*transport, do_connect()).WillByDefault(Return(qztest::ESC_GREETING));
    }
    std::shared_ptr<NiceMock<MockTransport>> transport = std::make_shared<NiceMock<MockTransport>>();
};

// Any level from DEBUG up writes the lines, and they are masked at each.
TEST_P(LoggedTraffic, IsMaskedWheneverTheDebugLinesAreWritten)
{
    const std::string reply = "200 OK\r\nauth_chap_password=\"chap-secret\"\r\n\r\n";
    // The expected request holds the real password and the line end that the connection adds, so
    // masking before sending would fail here.
    EXPECT_CALL(*transport, do_request("login admin pw-secret\r\n")).WillOnce(Return(reply));
    LogCapture log(static_cast<mlog::Level>(GetParam()));
    const qzsp::Connection connection(transport);
    // The caller receives the real value from the same reply that is logged masked below.
    EXPECT_EQ(connection.call("login admin pw-secret").params.get("auth_chap_password", ""), "chap-secret");
    EXPECT_EQ(log.texts(mlog::DEBUG),
              (std::vector<std::string>{"srv:3261 --> login admin ***",
                                        "srv:3261 <-- 200 OK\r\nauth_chap_password=\"***\""}));
    // The closing quote ties the search to the end of the reply's value, chap-secret".
    EXPECT_EQ(log.all().find("secret\""), std::string::npos);
    EXPECT_EQ(log.all().find("pw-secret"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Levels, LoggedTraffic, testing::Values(4, 9));

TEST_F(LoggedTraffic, BelowDebugWritesNoTrafficLine)
{
    // The request must still go out once at INFO; only its log lines are left out.
    EXPECT_CALL(*transport, do_request("list\r\n")).WillOnce(Return("200 OK\r\n\r\n"));
    LogCapture log(mlog::INFO);
    const qzsp::Connection connection(transport);
    connection.call("list");
    EXPECT_EQ(log.texts(mlog::DEBUG), std::vector<std::string>());
}

TEST_F(LoggedTraffic, ConnectLogsTheGreetingWithoutTheEscapeSequence)
{
    LogCapture log(mlog::INFO);
    const qzsp::Connection connection(transport);
    // Comparing the whole list shows that connecting writes exactly one INFO line, with the banner
    // on a line of its own.
    EXPECT_EQ(log.texts(mlog::INFO), std::vector<std::string>{"Connected to srv:3261\n" + qztest::BANNER});
}

// The wire carries the real password while the log shows the mask.
TEST(LoggedTrafficOverTcp, LoginGoesOutWholeAndIsLoggedMasked)
{
    qztest::SimService service;
    LogCapture log(mlog::DEBUG);
    const auto session = qzsp::connect(service.address());
    EXPECT_EQ(session->call("login root topsecret").status, 200);
    // The login is the first line received, so connecting sends no command of its own.
    EXPECT_EQ(service.received(0), "login root topsecret\r\n");
    EXPECT_EQ(log.all().find("topsecret"), std::string::npos);
    EXPECT_THAT(log.texts(mlog::DEBUG), testing::Contains(service.address() + " --> login root ***"));
}

} // namespace
