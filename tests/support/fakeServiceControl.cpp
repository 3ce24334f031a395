/*
 * Records commands and answers them from the canned text, and turns results or exceptions into
 * comparable text.
 */
#include "tests/support/fakeServiceControl.h"

#include <sstream>
#include <stdexcept>

#include "protocol/qzspError.h"

namespace qztest {

qzsp::Response FakeServiceControl::call(const std::string& command) const
{
    // Recorded before the reply is parsed, so the command counts as sent even when parsing throws.
    sent_.push_back(command);
    std::istringstream stream(reply_);
    return qzsp::Response(stream);
}

std::string outcome(const std::function<std::string()>& body)
{
    // Handlers are tried in order, so an exception that fits several gets the text of the first.
    try {
        return body();
    } catch (const qzsp::ServiceError& e) {
        return "ServiceError " + std::to_string(e.code().value()) + ": " + e.what();
    } catch (const qzsp::ParsingError& e) {
        return std::string("ParsingError: ") + e.what();
    } catch (const qzsp::Exception& e) {
        // The default condition maps a platform's own error number to the portable one where there
        // is a match.
        return "Exception " + std::to_string(e.code().default_error_condition().value()) + ": " + e.what();
    } catch (const std::invalid_argument& e) {
        return std::string("invalid_argument: ") + e.what();
    } catch (const std::out_of_range& e) {
        return std::string("out_of_range: ") + e.what();
    }
}

} // namespace qztest
