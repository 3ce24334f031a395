#ifndef QZ_API_QZAPICONVERT_H
#define QZ_API_QZAPICONVERT_H

// The one toolkit that fills the C result structures: a helper per
// conversion of the field tables, the guard that every structure's init runs
// its rows in, and the filling of nested lists and result arrays.
//
// A structure's init reads as its table, one line per field:
//
//   void init(QzThing& dst, const qzsp::Thing& src)
//   {
//       conv::rows(dst, [&] {
//           conv::copy(dst.name, src.get("Name", ""));
//           conv::stoul(dst.count, src.get("Count", "0"));
//           conv::enumeration<qzsp::SectorSize>(dst.sector, src.get("SectorSize", ""));
//           conv::list(dst.items.count, dst.items.items, qzsp::split<qzsp::TapeInfo>(...));
//       });
//   }
//
// Every helper stores into its field the moment the value is made, so when a
// row throws, the structure holds exactly what the rows before it made.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "api/qzapi.h"
#include "protocol/qzspEnums.h"
#include "protocol/qzspGeneral.h"

namespace qzapi {

// The text of an optional C string argument: "" for null.
inline std::string str(const char* text)
{
    return text ? std::string(text) : std::string();
}

namespace conv {

// --- One helper per conversion: each stores into its field. --------------

inline void copy(char*& field, const std::string& text)
{
    field = allocStr(text);
}

// std::stoul; a 32-bit field keeps the low 32 bits ("-1" gives 4294967295).
inline void stoul(std::uint32_t& field, const std::string& text)
{
    field = static_cast<std::uint32_t>(std::stoul(text));
}

inline void stoull(std::uint64_t& field, const std::string& text)
{
    field = std::stoull(text);
}

inline void stoi(std::int32_t& field, const std::string& text)
{
    field = std::stoi(text);
}

// 1 for "1", "true" or "yes" in any case, 0 for anything else; never fails.
inline void flag(std::uint8_t& field, const std::string& text)
{
    field = qzsp::parse<bool>(text) ? 1 : 0;
}

inline void toShort(std::int16_t& field, const std::string& text)
{
    field = qzsp::parse<short>(text);
}

inline void toUShort(std::uint16_t& field, const std::string& text)
{
    field = qzsp::parse<unsigned short>(text);
}

// The enumeration's reader; the field holds the value's number.
template <class E> void enumeration(std::int32_t& field, const std::string& text)
{
    field = static_cast<std::int32_t>(qzsp::parse<E>(text));
}

// A value already read by a named accessor of the record.
template <class E> void value(std::int32_t& field, E read)
{
    field = static_cast<std::int32_t>(read);
}

// Group n of a value type's match; "" when the group took no part in it.
template <class Value> std::string group(const Value& value, std::size_t n)
{
    return value.match[n].str();
}

// --- The guard of one structure. -----------------------------------------

// Runs the rows of one structure's table. When a row throws, releases what
// the structure holds through its deinit (every field made so far, the rest
// still null), zeroes the structure, so that an enclosing guard releases
// nothing of it twice, and rethrows the same exception.
template <class S, class Rows> void rows(S& target, Rows&& fill)
{
    try {
        fill();
    } catch (...) {
        qzapi::deinit(static_cast<const S&>(target));
        std::memset(static_cast<void*>(&target), 0, sizeof(S));
        throw;
    }
}

// --- One result in a new block. --------------------------------------------

// One zero-filled T in a new block, filled by fill(T&); when the filling
// throws, the block goes too (the filling has released what it made) and the
// failure goes on. How a body makes the one structure or the QzArray it
// hands out: the caller's out pointer is written only with what this returns.
template <class T, class Fill> T* allocFilled(Fill&& fill)
{
    T* const block = static_cast<T*>(allocMem(sizeof(T)));
    try {
        fill(*block);
    } catch (...) {
        freeMem(block);
        throw;
    }
    return block;
}

// --- Lists. ----------------------------------------------------------------

// The usual element conversion and release of a list: the item's own
// qzapi::init and qzapi::deinit.
struct ByInit {
    template <class Item, class Source> void operator()(Item& item, const Source& source) const
    {
        qzapi::init(item, source);
    }
};
struct ByDeinit {
    template <class Item> void operator()(Item& item) const { qzapi::deinit(item); }
};

// Fills a counted list from the sources in order: none gives count 0 and
// items null with nothing allocated; otherwise one zero-filled block of
// items, item i converted from source i. When item k fails (its conversion
// has released its own part), items k-1 down to 0 are released, then the
// block, and the failure goes on. count and items are set only when the
// whole list converted, so a failed list leaves them 0 and null.
template <class Item, class Sources, class Convert = ByInit, class Release = ByDeinit>
void list(std::uint32_t& count, Item*& items, const Sources& sources, Convert convert = {}, Release release = {})
{
    const std::size_t n = sources.size();
    if (n == 0)
        return;
    // Item may itself be a pointer (the device list holds one per device).
    // NOLINTNEXTLINE(bugprone-sizeof-expression)
    if (n > std::numeric_limits<std::uint32_t>::max() || n > std::numeric_limits<std::size_t>::max() / sizeof(Item))
        throw std::length_error("QZAPI: list too long");
    Item* const block = static_cast<Item*>(allocMem(n * sizeof(Item))); // NOLINT(bugprone-sizeof-expression): as above
    std::size_t made = 0;
    try {
        for (const auto& source : sources) {
            convert(block[made], source);
            ++made;
        }
    } catch (...) {
        while (made > 0)
            release(block[--made]);
        freeMem(block);
        throw;
    }
    count = static_cast<std::uint32_t>(n);
    items = block;
}

// The same for a result array, whose items are untyped; the kind is set
// together with count and items.
template <class Item, class Sources, class Convert = ByInit, class Release = ByDeinit>
void array(QzArray& dst, QzArrayKind kind, const Sources& sources, Convert convert = {}, Release release = {})
{
    std::uint32_t count = 0;
    Item* items = nullptr;
    list(count, items, sources, convert, release);
    dst.count = count;
    dst.itemKind = static_cast<std::uint32_t>(kind);
    dst.items = items;
}

// Releases a counted list: every item, then the block. A null block is harmless.
template <class Item, class Release = ByDeinit>
void release(std::uint32_t count, Item* items, Release releaseItem = {})
{
    for (std::uint32_t i = 0; items && i < count; ++i)
        releaseItem(items[i]);
    freeMem(items);
}

} // namespace conv
} // namespace qzapi

#endif
