/* The public header must be usable from plain C99. */
#include <stddef.h>
#include <stdlib.h>

#include "api/qzapi.h"

/* The layouts the library fills (x86-64). */
typedef char check_device_size[sizeof(QzDevice) == 120 ? 1 : -1];
/* A false condition gives the array a size of -1, which a C compiler must reject, so a layout that
   drifts stops the build instead of a run. */
typedef char check_image_size[sizeof(QzImgDevice) == 208 ? 1 : -1];
typedef char check_ha_size[sizeof(QzHaDevice) == 288 ? 1 : -1];
typedef char check_target_size[sizeof(QzTarget) == 112 ? 1 : -1];
typedef char check_partner_size[sizeof(QzHaPartner) == 152 ? 1 : -1];
typedef char check_array_items[offsetof(QzArray, items) == 8 ? 1 : -1];
typedef char check_snapshot_size[sizeof(QzHaSnapshotInfo) == 56 ? 1 : -1];
typedef char check_node_itfs_size[sizeof(QzHaNodeItfs) == 32 ? 1 : -1];
typedef char check_channel_size[sizeof(QzHaChannel) == 20 ? 1 : -1];
typedef char check_channels_entry_size[sizeof(QzHaPartChannelsEntry) == 24 ? 1 : -1];
typedef char check_partner_params_size[sizeof(QzHaPartnerParams) == 72 ? 1 : -1];
/* With the total of 72 checked above, an offset of 64 leaves exactly 8 bytes from channels to the
   end of the structure. */
typedef char check_partner_params_channels[offsetof(QzHaPartnerParams, channels) == 64 ? 1 : -1];

static int stopAtOnce(unsigned int value, const char* text)
{
    (void)value;
    (void)text;
    return 1;
}

int main(void)
{
    QZErrCode code = QzGetLastErrorCode();
    char* message = QzGetLastErrorMessage();
    /* Read this before the calls below that are meant to fail: with nothing having failed yet, the
       message must be an empty string and not null. The caller owns it and releases it with
       QzFreeString. */
    int ok = code == QZ_OK && message != NULL && message[0] == '\0';
    QzFreeString(message);
    /* Every release function takes null. */
    QzFreeArray(NULL);
    QzFreeDevice(NULL);
    QzFreeTarget(NULL);
    QzFreeHaPartner(NULL);
    QzFreeSystemInfo(NULL);
    QzFreeVersionInfo(NULL);
    QzFreeVolumeProps(NULL);
    {
        /* The HA functions and the progress callback type link from C. */
        QzHaPartnerParams partner = {0};
        QzDevice* device = NULL;
        /* The first argument is null, so the call must be refused and leave device null, which the
           next check confirms. The && chain skips later calls once one check has failed. */
        ok = ok && QzCreateHaDevice(NULL, "disk1", NULL, NULL, 1, 0, NULL, &partner, 1, 1, NULL, stopAtOnce, &device) ==
                       QZ_ERR_INVAL;
        QzHaPartner* added = NULL;
        ok = ok && QzSyncHaDevice(NULL, "ha1", 1, NULL, stopAtOnce) == QZ_ERR_INVAL && device == NULL;
        ok = ok && QzAddHaPartner(NULL, "ha1", "", &added, partner) == QZ_ERR_INVAL && added == NULL;
    }
    return ok ? 0 : 1;
}
