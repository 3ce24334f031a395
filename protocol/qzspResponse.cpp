#include "protocol/qzspResponse.h"

#include <algorithm>
#include <array>
#include <climits>
#include <iterator>
#include <utility>

#include "log/qzText.h"
#include "protocol/qzspError.h"
#include "protocol/qzspGeneral.h"

namespace qzsp {
namespace {

// Character classes of the C library's default locale, looked up by table:
// reading a reply classifies every byte of it.
struct CharClasses {
    std::array<bool, 256> space{};
    std::array<bool, 256> name{};
    constexpr CharClasses()
    {
        for (int c = 0; c < 256; ++c) {
            space[c] = qztext::is_c_space(static_cast<char>(c));
            name[c] = qztext::is_word(static_cast<char>(c)) || c == '#';
        }
    }
};
constexpr CharClasses CLASSES;

bool isCSpace(char c)
{
    return CLASSES.space[static_cast<unsigned char>(c)];
}

bool isNameChar(char c)
{
    return CLASSES.name[static_cast<unsigned char>(c)];
}

std::string slurp(std::istream& stream)
{
    std::string text;
    char chunk[16384];
    while (stream.read(chunk, sizeof chunk) || stream.gcount() > 0)
        text.append(chunk, static_cast<size_t>(stream.gcount()));
    return text;
}

// What the allocator takes for a block beyond the bytes asked for: its
// header and the rounding of its size.
constexpr size_t BLOCK_OVERHEAD = 16;
// A further record of the chain: the object in its shared block, beside the
// reference counts.
constexpr size_t RECORD_COST = sizeof(Response::Params) + 2 * sizeof(void*) + BLOCK_OVERHEAD;
// A value's node in its record's map: the name and value strings, the colour
// and three links.
constexpr size_t NODE_COST = sizeof(std::map<std::string, std::string>::value_type) + 4 * sizeof(void*) + BLOCK_OVERHEAD;

// The block of a text too long to be kept inside its string, if it has one.
size_t textCost(const std::string& text)
{
    static const size_t inlineCapacity = std::string().capacity();
    return text.capacity() > inlineCapacity ? text.capacity() + 1 + BLOCK_OVERHEAD : 0;
}

// What one item of a list value may take once a reader splits the value (a
// string or a matched pattern in a vector, then its copy in a C structure).
// Every list separator in a value may start an item, so each is counted as
// one: a value of separators alone would otherwise cost some fifty times its
// text once split.
constexpr size_t ITEM_COST = 128;

bool isListSeparator(char c)
{
    return c == ',' || c == ';';
}

size_t valueCost(const std::string& name, const std::string& value)
{
    const auto items = static_cast<size_t>(std::count_if(value.begin(), value.end(), isListSeparator));
    return NODE_COST + textCost(name) + textCost(value) + items * ITEM_COST;
}

} // namespace

// The reply being read: a position in its text, which it reads line by line,
// and the memory its records take so far. Once failed (no status number)
// every further line reads empty.
class ReplyText {
public:
    ReplyText(std::string_view text, size_t parsedLimit) : text_(text), limit_(parsedLimit) {}

    // The next line up to "\n", trimmed; empty at the end of the text.
    std::string_view line()
    {
        if (failed_ || pos_ >= text_.size())
            return {};
        const size_t end = std::min(text_.find('\n', pos_), text_.size());
        const std::string_view line = text_.substr(pos_, end - pos_);
        pos_ = end + 1;
        return qztext::trim_c(line);
    }

    // A decimal int as a formatted stream read gives it: leading white space
    // skipped, optional sign; without digits 0 and failed, out of range the
    // nearest limit and failed.
    int number()
    {
        while (pos_ < text_.size() && isCSpace(text_[pos_]))
            ++pos_;
        const bool negative = pos_ < text_.size() && text_[pos_] == '-';
        if (pos_ < text_.size() && (text_[pos_] == '-' || text_[pos_] == '+'))
            ++pos_;
        long long value = 0;
        bool digits = false;
        bool overflow = false;
        for (; pos_ < text_.size() && qztext::is_digit(text_[pos_]); ++pos_) {
            digits = true;
            if (!overflow) {
                value = value * 10 + (text_[pos_] - '0');
                overflow = value > static_cast<long long>(INT_MAX) + 1;
            }
        }
        if (!digits) {
            failed_ = true;
            return 0;
        }
        if (negative)
            value = -value;
        if (overflow || value > INT_MAX || value < INT_MIN) {
            failed_ = true;
            return negative ? INT_MIN : INT_MAX;
        }
        return static_cast<int>(value);
    }

    size_t position() const { return pos_; }
    void seek(size_t pos) { pos_ = pos; }

    // Counts memory that a record or value read takes; past the limit the
    // reply fails.
    void charge(size_t bytes)
    {
        if (bytes > limit_ - charged_)
            throw ReplyTooLarge();
        charged_ += bytes;
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
    bool failed_ = false;
    size_t limit_;
    size_t charged_ = 0;
};

namespace {

struct Param {
    std::string_view name;
    std::string_view value; // the value when it stands on one line
    std::string joined;     // the value when it ran over several lines
    bool multiline = false;
};

// Gives the lines that continue a value its first line left open, up to the
// one whose final double quote closes it (given without that quote) or an
// empty line, which stops the value where it is and is used up.
template <class Visit> void continuation(ReplyText& reply, Visit visit)
{
    for (std::string_view more = reply.line(); !more.empty(); more = reply.line()) {
        const bool closes = more.back() == '"';
        visit(closes ? more.substr(0, more.size() - 1) : more);
        if (closes)
            return;
    }
}

Param read_param(ReplyText& reply)
{
    const std::string_view line = reply.line();
    const size_t pair = line.find("=\"");
    if (pair == std::string_view::npos)
        return {};
    Param param;
    param.name = line.substr(0, pair);
    param.value = line.substr(pair + 2);
    if (param.name.empty())
        return param;
    if (!std::all_of(param.name.begin(), param.name.end(), isNameChar))
        throw ParsingError(stringf("Param name is invalid: %s", std::string(param.name).c_str()));
    if (!param.value.empty() && param.value.back() == '"') {
        param.value = qztext::trim_c(param.value.substr(0, param.value.size() - 1));
        return param;
    }
    // The value runs on over the following lines. It may be nearly as long
    // as the reply, so its length is found first and it is built in a block
    // of that size, trimmed in place.
    param.multiline = true;
    const size_t rest = reply.position();
    size_t length = param.value.size();
    continuation(reply, [&](std::string_view more) { length += 1 + more.size(); });
    reply.seek(rest);
    param.joined.reserve(length);
    param.joined.append(param.value);
    continuation(reply, [&](std::string_view more) {
        param.joined += '\n';
        param.joined += more;
    });
    const std::string_view kept = qztext::trim_c(param.joined);
    const size_t keptBegin = static_cast<size_t>(kept.data() - param.joined.data());
    param.joined.erase(keptBegin + kept.size()).erase(0, keptBegin);
    return param;
}

} // namespace

Response::Params::Params(std::istream& stream)
{
    const std::string text = slurp(stream);
    ReplyText reply(text, MAX_PARSED_REPLY_SIZE);
    *this = Params(reply);
}

Response::Params::Params(ReplyText& reply)
{
    // The chain is built in a loop: a reply may hold any number of records.
    Params* tail = this;
    while (tail->readRecord(reply)) {
        reply.charge(RECORD_COST);
        tail->next_ = std::make_shared<Params>();
        tail = tail->next_.get();
    }
}

bool Response::Params::readRecord(ReplyText& reply)
{
    std::string_view firstName;
    size_t remembered = reply.position();
    for (;;) {
        Param param = read_param(reply);
        if (param.name.empty()) {
            if (param.value.empty())
                return false;
            continue;
        }
        if (param.name == firstName) {
            reply.seek(remembered);
            return true;
        }
        const auto [it, inserted] = values.try_emplace(std::string(param.name));
        if (inserted) {
            it->second = param.multiline ? std::move(param.joined) : std::string(param.value);
            reply.charge(valueCost(it->first, it->second));
        }
        if (firstName.empty())
            firstName = param.name;
        remembered = reply.position();
    }
}

Response::Params::~Params()
{
    // Unlink the records this one alone holds one by one, so that releasing a
    // long chain does not nest one destructor call per record.
    std::shared_ptr<Params> rest = std::move(next_);
    while (rest && rest.use_count() == 1) {
        std::shared_ptr<Params> after = std::move(rest->next_);
        rest = std::move(after);
    }
}

Response::Params Response::Params::takeValues()
{
    Params taken;
    taken.values = std::move(values);
    values.clear(); // a moved-from map is only known to be valid
    return taken;
}

std::string Response::Params::get(const std::string& name, const std::string& def) const
{
    const auto it = values.find(name);
    return it != values.end() ? it->second : def;
}

bool Response::Params::contains(const std::string& name, std::string* out) const
{
    const auto it = values.find(name);
    if (it == values.end())
        return false;
    if (out)
        *out = it->second;
    return true;
}

std::string Response::Params::errcheck(const std::string& name) const
{
    static constexpr std::string_view FAILED = "Failed:";
    const std::string value = get(name, "");
    if (value.compare(0, FAILED.size(), FAILED) != 0)
        return {};
    std::string rest = value.substr(FAILED.size());
    trim(rest);
    return rest;
}

Response::Response(std::istream& stream) : Response(std::string_view(slurp(stream))) {}

Response::Response(std::string_view replyText, size_t parsedLimit)
{
    ReplyText reply(replyText, parsedLimit);
    status = reply.number(); // no number: status 0, and nothing more is read
    text = qztext::trim_c(reply.line());
    params = Params(reply);
}

} // namespace qzsp
