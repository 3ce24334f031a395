// Result arrays, the single partner of an added HA partner, and the C
// release functions of every result the exported functions hand out.

#include <memory>
#include <string>
#include <vector>

#include "api/qzapi.h"
#include "api/qzapiConvert.h"
#include "model/qzDevice.h"
#include "model/qzTarget.h"
#include "protocol/qzspRecords.h"
#include "protocol/qzspTypes.h"

namespace qzapi {

namespace {

// Maps a C item type to the kind tag passed to conv::array. The general template is declared but
// not defined, so init<T> with an item type not specialised here fails to compile instead of
// producing an array with a wrong tag. QzFreeArray picks its cast from that tag, so both places
// must agree on the item type.
template <class T> struct ArrayKindOf;
template <> struct ArrayKindOf<QzNetInterface> {
    static constexpr QzArrayKind value = QZ_ARRAY_NET_INTERFACES;
};
template <> struct ArrayKindOf<QzDirItem> {
    static constexpr QzArrayKind value = QZ_ARRAY_DIR_ITEMS;
};
template <> struct ArrayKindOf<QzHaPartner> {
    static constexpr QzArrayKind value = QZ_ARRAY_HA_PARTNERS;
};
template <> struct ArrayKindOf<char*> {
    static constexpr QzArrayKind value = QZ_ARRAY_STRINGS;
};

void releaseDevice(QzDevice*& device)
{
    freeDev(device);
}

} // namespace

// The items are pointers, each to a block of its own from allocDev, while the target array below
// holds its structures in place. That is why this call passes releaseDevice as well as the filler.
void init(QzArray& dst, const std::vector<std::shared_ptr<qz::Device>>& devices)
{
    conv::array<QzDevice*>(
        dst, QZ_ARRAY_DEVICES, devices,
        [](QzDevice*& item, const std::shared_ptr<qz::Device>& device) { item = allocDev(device); }, &releaseDevice);
}

void init(QzArray& dst, const std::vector<std::shared_ptr<qz::Target>>& targets)
{
    conv::array<QzTarget>(dst, QZ_ARRAY_TARGETS, targets,
                          [](QzTarget& item, const std::shared_ptr<qz::Target>& target) {
                              // One consistent copy, taken under the target's mutex.
                              init(item, qzsp::Target(target->record()));
                          });
}

// The body lives in this .cpp, so other sources can link only to the instantiations listed below.
// A new item type needs an ArrayKindOf specialisation, an instantiation and a case in QzFreeArray.
template <class T, class S> void init(QzArray& dst, const std::vector<S>& sources)
{
    conv::array<T>(dst, ArrayKindOf<T>::value, sources);
}

template QZ_EXPORT void init<QzNetInterface, qzsp::NetInterface>(QzArray&, const std::vector<qzsp::NetInterface>&);
template QZ_EXPORT void init<QzDirItem, qzsp::DirItem>(QzArray&, const std::vector<qzsp::DirItem>&);
template QZ_EXPORT void init<QzHaPartner, std::shared_ptr<qzsp::HaPartner>>(QzArray&,
                                                                  const std::vector<std::shared_ptr<qzsp::HaPartner>>&);
template QZ_EXPORT void init<char*, std::string>(QzArray&, const std::vector<std::string>&);

template <class T, class S> T* allocObj(const S& source)
{
    return conv::allocFilled<T>([&](T& block) { init(block, source); });
}

template QZ_EXPORT QzHaPartner* allocObj<QzHaPartner, std::shared_ptr<qzsp::HaPartner>>(const std::shared_ptr<qzsp::HaPartner>&);

} // namespace qzapi

// The release functions of C callers: thin calls of the qzapi releases, none
// of them throws or touches the thread's last error.
namespace {

// The order matters: deinit reads the owned pointers out of the structure, so the block itself has
// to go last. Null is accepted and does nothing.
template <class T> void freeStructure(T* structure) noexcept
{
    if (!structure)
        return;
    qzapi::deinit(*structure);
    qzapi::freeMem(structure);
}

// items is cast back without a check, so T must be the type the array was filled with; a different
// T would give the wrong step between items and the wrong release for each.
template <class T> void releaseItems(const QzArray& array)
{
    qzapi::conv::release(array.count, static_cast<T*>(array.items));
}

} // namespace

extern "C" {

void QzFreeString(char* text)
{
    qzapi::freeStr(text);
}

void QzFreeArray(QzArray* array)
{
    if (!array)
        return;
    switch (array->itemKind) {
    case QZ_ARRAY_DEVICES:
        // Going through QzFreeDevice rather than freeDev swallows an exception for one device, so
        // the remaining devices are still released and nothing is thrown into the C caller.
        qzapi::conv::release(array->count, static_cast<QzDevice**>(array->items), [](QzDevice* device) {
            QzFreeDevice(device);
        });
        break;
    case QZ_ARRAY_TARGETS: releaseItems<QzTarget>(*array); break;
    case QZ_ARRAY_NET_INTERFACES: releaseItems<QzNetInterface>(*array); break;
    case QZ_ARRAY_DIR_ITEMS: releaseItems<QzDirItem>(*array); break;
    case QZ_ARRAY_HA_PARTNERS: releaseItems<QzHaPartner>(*array); break;
    case QZ_ARRAY_STRINGS: releaseItems<char*>(*array); break;
    default:
        // With an unknown kind and null items there is nothing to lose, so the array block is
        // still freed. With items present the return skips that too, and the array stays whole.
        if (array->items)
            return; // items of an unknown kind: left alone
        break;
    }
    qzapi::freeMem(array);
}

void QzFreeDevice(QzDevice* device)
{
    try {
        qzapi::freeDev(device);
    } catch (...) {
        // an unknown tag: the block is left as it is
    }
}

void QzFreeTarget(QzTarget* target)
{
    freeStructure(target);
}

void QzFreeHaPartner(QzHaPartner* partner)
{
    freeStructure(partner);
}

void QzFreeSystemInfo(QzSystemInfo* info)
{
    freeStructure(info);
}

void QzFreeVersionInfo(QzServiceInfoBanner* banner)
{
    freeStructure(banner);
}

void QzFreeVolumeProps(QzVolumeProps* props)
{
    freeStructure(props);
}

} // extern "C"
