#include "protocol/qzspResponse.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "protocol/qzspError.h"
#include "protocol/qzspGeneral.h"

namespace qzsp {
namespace {

// Replies are classified with the C library's notion of white space.
bool isCSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

void trimC(std::string& text)
{
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isCSpace);
    text.erase(last.base(), text.end());
    const auto first = std::find_if_not(text.begin(), text.end(), isCSpace);
    text.erase(text.begin(), first);
}

template <typename T> T read(std::istream& stream);

// One line up to "\n", trimmed; empty at the end of the text.
template <> std::string read<std::string>(std::istream& stream)
{
    std::string line;
    std::getline(stream, line);
    trimC(line);
    return line;
}

bool isNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '#';
}

struct Param {
    std::string name;
    std::string value;
};

Param read_param(std::istream& stream)
{
    const std::string line = read<std::string>(stream);
    const size_t pair = line.find("=\"");
    if (pair == std::string::npos)
        return {};
    Param param{line.substr(0, pair), line.substr(pair + 2)};
    if (param.name.empty())
        return param;
    if (!std::all_of(param.name.begin(), param.name.end(), isNameChar))
        throw ParsingError(stringf("Param name is invalid: %s", param.name.c_str()));
    std::string& value = param.value;
    if (!value.empty() && value.back() == '"') {
        value.pop_back();
    } else {
        // The value runs on over the following lines until one closes it.
        for (std::string more = read<std::string>(stream); !more.empty(); more = read<std::string>(stream)) {
            value += '\n';
            value += more;
            if (value.back() == '"') {
                value.pop_back();
                break;
            }
        }
    }
    trimC(value);
    return param;
}

} // namespace

Response::Params::Params(std::istream& stream)
{
    // The chain is built in a loop: a reply may hold any number of records.
    Params* tail = this;
    while (tail->readRecord(stream)) {
        tail->next_ = std::make_shared<Params>();
        tail = tail->next_.get();
    }
}

bool Response::Params::readRecord(std::istream& stream)
{
    std::string firstName;
    std::streampos remembered = stream.tellg();
    for (;;) {
        Param param = read_param(stream);
        if (param.name.empty()) {
            if (param.value.empty())
                return false;
            continue;
        }
        if (param.name == firstName) {
            stream.clear();
            stream.seekg(remembered);
            return true;
        }
        values.emplace(param.name, std::move(param.value));
        if (firstName.empty())
            firstName = param.name;
        remembered = stream.tellg();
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

Response::Response(std::istream& stream)
{
    stream >> status; // no number: status 0, stream failed, nothing more is read
    text = read<std::string>(stream);
    params = Params(stream);
}

} // namespace qzsp
