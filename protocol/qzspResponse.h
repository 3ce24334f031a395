#ifndef QZ_PROTOCOL_QZSPRESPONSE_H
#define QZ_PROTOCOL_QZSPRESPONSE_H

#include <cstddef>
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace qzsp {

class ReplyText;

inline const std::string EOL = "\r\n";
inline const std::string END_OF_PARAMS = "\r\n\r\n";

// Most memory one reply's records may take once read, as the allocator hands
// it out. The transport caps a reply's text (qztp::MAX_REPLY_SIZE), but
// records cost far more than their text: a record of one empty value takes
// some 200 bytes for its 6 bytes, and a value that a reader splits into a
// list costs more again, so each of its separators counts as an item. With
// this limit reading a reply of any shape takes at most some 770 MiB, text
// and records together, while a list of 100,000 image-file devices needs
// some 365 MiB. A reply past it fails with ReplyTooLarge.
inline constexpr std::size_t MAX_PARSED_REPLY_SIZE = std::size_t(512) << 20;

// One reply of the management service: status line and a chain of records.
struct Response {
    // Status classes: the hundreds digit of a status.
    enum StatusType : int { Informational = 1, Success = 2, Redirection = 3, ClientError = 4, ServerError = 5 };

    // One record: name to value, and the rest of the chain. Copies share the
    // rest of the chain. Base of every typed protocol record.
    class Params {
    public:
        Params() = default;
        // Reads the records from the stream's text up to its end.
        explicit Params(std::istream& stream);
        Params(const Params&) = default;
        Params(Params&&) = default;
        Params& operator=(const Params&) = default;
        Params& operator=(Params&&) = default;
        virtual ~Params();

        virtual std::string get(const std::string& name, const std::string& def) const;
        bool contains(const std::string& name, std::string* out = nullptr) const;
        // The text after "Failed:" of a result parameter, or "" when it reports none.
        std::string errcheck(const std::string& name) const;
        std::shared_ptr<Params> next() const { return next_; }
        bool empty() const { return values.empty(); }
        // This record's values alone, moved out without a copy; the record
        // keeps its place in the chain and holds no values afterwards.
        Params takeValues();
        const std::map<std::string, std::string>& internal() const { return values; }

    protected:
        std::map<std::string, std::string> values;
        std::shared_ptr<Params> next_;

    private:
        friend struct Response;
        explicit Params(ReplyText& reply);
        // Reads this record's parameters; true when a further record follows.
        bool readRecord(ReplyText& reply);
    };

    int status = 0;
    std::string text;
    Params params;

    // Reads the stream to its end; the reply is the text from its position.
    explicit Response(std::istream& stream);
    // The same from the whole reply text, without a stream in between; a
    // reply whose records would take more than parsedLimit bytes fails with
    // ReplyTooLarge.
    explicit Response(std::string_view reply, std::size_t parsedLimit = MAX_PARSED_REPLY_SIZE);
};

} // namespace qzsp

#endif
