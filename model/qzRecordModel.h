#ifndef QZ_MODEL_QZRECORDMODEL_H
#define QZ_MODEL_QZRECORDMODEL_H

#include <chrono>
#include <span>
#include <string>

#include "model/qzModel.h"
#include "protocol/qzspResponse.h"

namespace qz {

// A cached service record (of a device or a target) and its readers. A
// refresh replaces the record under the model's mutex, so every reader takes
// it too. Record is a virtual base: the most derived class builds it.
template <class Record>
class RecordModel : public virtual Record, public Model {
public:
    std::string get(const std::string& name, const std::string& def) const override
    {
        return locked([&] { return Record::get(name, def); });
    }

    // A consistent copy of the whole record: the one safe way to read more
    // than one key, or the map itself, of a record that refreshes may replace.
    qzsp::Response::Params record() const
    {
        return locked([this] { return qzsp::Response::Params(*this); });
    }

    // Whether one of the record's name keys holds the text, read under the
    // mutex without copying the record.
    bool isNamed(const std::string& name) const
    {
        return locked([&] {
            const auto& values = this->internal();
            for (const char* key : nameKeys_) {
                const auto it = values.find(key);
                if (it != values.end() && it->second == name)
                    return true;
            }
            return false;
        });
    }

protected:
    // nameKeys: the keys whose values name the object; a static array.
    RecordModel(const Record& record, std::chrono::seconds period, std::span<const char* const> nameKeys)
        : Record(record), Model(period), nameKeys_(nameKeys)
    {
    }

private:
    std::span<const char* const> nameKeys_;
};

} // namespace qz

#endif
