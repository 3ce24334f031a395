#include "protocol/qzspITransport.h"

#include <array>
#include <charconv>
#include <string_view>

#include "log/mlog.h"
#include "log/qzText.h"
#include "protocol/qzspError.h"
#include "transport/qztp.h"
#include "transport/qztpClient.h"

namespace {

// The TCP implementation of the transport.
class QztpTransport : public qzsp::ITransport {
public:
    QztpTransport(const std::string& host, unsigned short port) : client(host, port), id_(client.id()) {}

    std::string id() const override { return id_; }
    void abandon() const override { client.abandon(); }

protected:
    std::string do_connect() override { return client.connect(); }
    std::string do_request(const std::string& command) const override { return client.request(command); }

private:
    // Must stay declared before id_, because id_ is initialised from client.id() and members are
    // built in declaration order.
    qztp::Client client;
    std::string id_;
};

} // namespace

namespace qzsp {

namespace {

constexpr char MODULE[] = "QZTP";
constexpr std::string_view MASK = "***";
constexpr std::string_view BLANKS = " \t";
constexpr std::string_view SPACES = " \t\r\n\v\f";
// The search is case-sensitive, so both spellings are listed. A word counts anywhere in a name:
// "ChapSecret" is secret too.
constexpr std::array<std::string_view, 4> SECRET_WORDS = {"Password", "password", "Secret", "secret"};

bool debug_written()
{
    return mlog::GetLevel() >= mlog::DEBUG;
}

bool is_secret(std::string_view name)
{
    for (const std::string_view word : SECRET_WORDS) {
        if (name.find(word) != std::string_view::npos)
            return true;
    }
    return false;
}

// Start and end of the word that begins at or after pos (blanks skipped).
std::pair<size_t, size_t> word_at(std::string_view text, size_t pos)
{
    // Only blanks are skipped, so a word is never taken from the next line. When no word is left,
    // begin and end coincide, at the line end or at the text size.
    const size_t begin = std::min(text.find_first_not_of(BLANKS, pos), text.size());
    const size_t end = std::min(text.find_first_of(SPACES, begin), text.size());
    return {begin, end};
}

// "login <name> <password>" keeps the verb and the name only.
std::string mask_login(const std::string& command)
{
    const auto [verbBegin, verbEnd] = word_at(command, 0);
    if (std::string_view(command).substr(verbBegin, verbEnd - verbBegin) != "login")
        return command;
    // Everything behind the name is cut, line end included: "login bob pw" becomes "login bob
    // ***". The mask is added even when no password was given.
    const size_t nameEnd = word_at(command, verbEnd).second;
    std::string masked = command.substr(0, nameEnd);
    masked += ' ';
    masked += MASK;
    return masked;
}

// Replaces the value of every secret "-Name:value" option; a value is a
// quoted text or a run up to the next blank.
void mask_options(std::string& text)
{
    size_t pos = 0;
    while ((pos = text.find('-', pos)) != std::string::npos) {
        size_t nameEnd = pos + 1;
        while (nameEnd < text.size() && qztext::is_word(text[nameEnd]))
            ++nameEnd;
        // Not an option. nameEnd is at least pos + 1, so the loop advances, and in "--Name:" the
        // second dash is still examined.
        if (nameEnd == pos + 1 || nameEnd == text.size() || text[nameEnd] != ':') {
            pos = nameEnd;
            continue;
        }
        size_t valueBegin = nameEnd + 1;
        size_t valueEnd;
        const bool quoted = valueBegin < text.size() && text[valueBegin] == '"';
        if (quoted) {
            ++valueBegin;
            // An unclosed quote stops at the line end, so the line break survives the masking.
            valueEnd = std::min(text.find_first_of("\"\r\n", valueBegin), text.size());
        } else {
            valueEnd = std::min(text.find_first_of(SPACES, valueBegin), text.size());
        }
        if (is_secret(std::string_view(text).substr(pos + 1, nameEnd - pos - 1))) {
            text.replace(valueBegin, valueEnd - valueBegin, MASK);
            // The replacement changes the text length, so the old end no longer fits: a value "ab"
            // grows from two to three characters.
            valueEnd = valueBegin + MASK.size();
        }
        // Goes on behind the value, so that a dash inside it does not start a new option.
        pos = valueEnd;
        if (quoted && pos < text.size() && text[pos] == '"')
            ++pos;
    }
}

// The port of an address: decimal digits alone, no sign or blank, with a
// value from 1 to 65535. Anything else is refused before a socket exists: a
// port read loosely or cut to 16 bits would send the login and the password
// to whatever listens on the port it happens to give.
unsigned short parse_port(const std::string& text)
{
    constexpr unsigned int LAST_PORT = 65535;
    unsigned int value = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, failure] = std::from_chars(text.data(), end, value);
    if (failure != std::errc() || stop != end || value == 0 || value > LAST_PORT)
        throw Exception(static_cast<int>(std::errc::invalid_argument),
                        "Port '" + text + "' is not a number from 1 to 65535", std::generic_category());
    return static_cast<unsigned short>(value);
}

} // namespace

size_t banner_offset(const std::string& greeting)
{
    constexpr char ESC = '\x1b';
    constexpr size_t ESC_SEQUENCE_SIZE = 4;
    // The minimum keeps the offset within a greeting shorter than the sequence; connect adds it to
    // the c_str pointer.
    return !greeting.empty() && greeting[0] == ESC ? std::min(ESC_SEQUENCE_SIZE, greeting.size()) : 0;
}

std::string mask_command(const std::string& command)
{
    std::string masked = mask_login(command);
    mask_options(masked);
    return masked;
}

// Walks the reply line by line and masks lines of the form Name="value" whose name is secret. A
// value without a closing quote on its line sets inSecret, which carries over to the next lines.
// Secret="ab followed by cd" is thus logged as the single line Secret="***".
std::string mask_reply(const std::string& reply)
{
    std::string masked;
    masked.reserve(reply.size());
    // Inside a secret value that continues on the following lines.
    bool inSecret = false;
    for (size_t pos = 0; pos < reply.size();) {
        // A last line without a line break gives npos; the minimum turns that into the reply size.
        // The loop condition rules out an empty reply here.
        const size_t next = std::min(reply.find('\n', pos), reply.size() - 1) + 1;
        const std::string_view line(reply.data() + pos, next - pos);
        pos = next;
        const std::string_view content = qztext::trim_c(line);
        if (inSecret) {
            // Continuation lines are dropped; an empty line ends the value and stays.
            if (content.empty())
                masked += line;
            // A line ending in a quote is the last one of the value; the line after it is examined
            // normally again.
            inSecret = !content.empty() && content.back() != '"';
            continue;
        }
        const size_t pair = content.find("=\"");
        if (pair == std::string_view::npos || pair == 0 || !is_secret(content.substr(0, pair))) {
            masked += line;
            continue;
        }
        const std::string_view value = content.substr(pair + 2);
        // An empty value means that the text starts on the next line. Testing it first also keeps
        // back() off an empty view. For Secret="" the value is the closing quote itself, so
        // nothing continues.
        inSecret = value.empty() || value.back() != '"';
        // content must stay a view into line, because these offsets are differences of their data
        // pointers. They keep the indentation and the line end around the mask.
        const size_t valueBegin = static_cast<size_t>(content.data() - line.data()) + pair + 2;
        const size_t contentEnd = static_cast<size_t>(content.data() - line.data()) + content.size();
        masked += line.substr(0, valueBegin);
        masked += MASK;
        masked += '"';
        masked += line.substr(contentEnd);
    }
    return masked;
}

std::string ITransport::connect()
{
    std::string greeting = do_connect();
    mlog::Write(MODULE, mlog::INFO, "Connected to %s\n%s", id().c_str(), greeting.c_str() + banner_offset(greeting));
    return greeting;
}

std::string ITransport::request(const std::string& command) const
{
    // The masked copies are made only for lines that are written.
    std::string name;
    if (debug_written()) {
        name = id();
        mlog::Write(MODULE, mlog::DEBUG, "%s --> %s", name.c_str(), mask_command(command).c_str());
    }
    std::string reply = do_request(command);
    if (debug_written()) {
        // The level may have been raised while do_request ran; then the name was not fetched
        // above.
        if (name.empty())
            name = id();
        mlog::Write(MODULE, mlog::DEBUG, "%s <-- %s", name.c_str(), mask_reply(reply).c_str());
    }
    return reply;
}

std::shared_ptr<ITransport> createTransport(const std::string& address)
{
    const size_t colon = address.rfind(':');
    const unsigned short port = colon == std::string::npos ? DEFAULT_PORT : parse_port(address.substr(colon + 1));
    qztp::Init();
    return std::make_shared<QztpTransport>(address.substr(0, colon), port);
}

} // namespace qzsp
