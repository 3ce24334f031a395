#ifndef QZ_MODEL_QZHADEVICE_H
#define QZ_MODEL_QZHADEVICE_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/qzDevice.h"
#include "protocol/qzspEnums.h"
#include "protocol/qzspRecords.h"
#include "protocol/qzspTypes.h"

namespace qz {

// The progress function of a synchronisation: called with the poll number
// (from 1) and the status text the service reported; a non-zero result ends
// the polling.
using HaProgress = std::function<int(unsigned int, const std::string&)>;

// One partner node to provision or to list in an HA header: where its
// management service is (empty host: the node is not contacted), how to log
// in, and the names, folder, target, node type and channels on it (each
// empty text: generated or created there).
struct HaPartnerParams {
    std::string host;
    std::string login;
    std::string password;
    std::string haName;
    std::string storageName;
    std::string imageFolder;
    std::string target;
    qzsp::HaNodeType nodeType = qzsp::HaNodeType::Sync;
    // "address:type:port:number" items joined by ",".
    std::string channels;
};

namespace detail {

// Refuses, before anything is sent, a text of the record that would change a
// command where it goes (see protocol/qzspArgGuard.h); the message names the
// field under the given name ("partners[0].target"), never its value.
void checkPartnerTexts(const HaPartnerParams& partner, const std::string& name);

// A partner map's channel entry from a channel list ("a:type:port:n,...");
// malformed items are logged and left out.
qzsp::HaChannelsList channelList(const std::string& channels);

} // namespace detail

// A synchronously mirrored device with partner nodes. Each request goes
// through the server's session; only resize takes a lock of its own (see
// Device::resizeFromFresh).
class HaDevice : public Device, public qzsp::HaDevice {
public:
    HaDevice(qzsp::Device&& record, std::shared_ptr<Server> server);

    // One view per partner the cached record lists (indexes 1 to n), all
    // sharing one copy of it; sends nothing.
    std::vector<std::shared_ptr<qzsp::HaPartner>> getPartners() const;

    // Sends the synchronisation request once; a progress function is then
    // told the service's answer once, with the value 1.
    void synchronize(qzsp::HaSyncType type, const std::string& partner, HaProgress progress);
    // Sends the initial-synchronisation request once; with a progress
    // function, polls it every 750 ms until the status begins "Completed" or
    // the function returns non-zero. An empty partner of a full type
    // (Full, Snapshot, FullSnapshot, FullHash) is the device's own target.
    void initSynchronize(qzsp::HaSyncType type, const std::string& partner, HaProgress progress);

    // Reserves and resizes to the absolute size in bytes: reserve first when
    // growing, resize first when shrinking, nothing at the same size, all
    // decided on the size the service reports just before. The record shows
    // the new size after its next update.
    void resize(unsigned long newSize) override;

    void markSynchronized();
    void setSyncPriority(unsigned short percent);
    void enableMaintenanceMode(bool enable);

    // Removes the partner (by its target name) on the service; the record
    // lists it until the next update.
    void removePartner(const std::string& partner);

    // Adds a node: provisions it through its own service first when the
    // partner names a host, then adds it to this device, refreshes it and
    // returns the new partner's view. localChannels are this node's channels
    // as the new partner shall use them. Whatever reading can refuse (the
    // texts and node type given, the failover value handed on, the
    // partner's channels, target and pool, a partner that names this node)
    // is refused before any node is changed.
    std::shared_ptr<qzsp::HaPartner> addPartner(const std::string& localChannels, HaPartnerParams partner);

private:
    // The new partner's image and HA device through its own service, with
    // the nodes as it will list them; the record then names the partner's
    // storage and target.
    void provisionPartner(HaPartnerParams& partner, const std::vector<HaPartnerParams>& nodes);
};

} // namespace qz

#endif
