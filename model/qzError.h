#ifndef QZ_MODEL_QZERROR_H
#define QZ_MODEL_QZERROR_H

#include <string>
#include <system_error>

namespace qz {

// A failure of the object model itself: a generic condition and a text;
// what() is the text, ": " and the condition's message.
class Exception : public std::system_error {
public:
    Exception(std::errc code, const std::string& text);
};

} // namespace qz

#endif
