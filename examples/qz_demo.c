/*
 * qz_demo: a tour of libqz through its C interface, as an application takes
 * it: connect to a storage node's management service, read what the server
 * is, provision a target and an image-file device, attach, list, resize,
 * mirror the device onto a partner node as an HA device (with a progress bar
 * fed by the progress callback), list the partners, remove everything it
 * made (also after a failed step) and close.
 *
 *   qz_demo [--login NAME] [--password TEXT] NODE [PARTNER]
 *
 * NODE and PARTNER are "host" or "host:port" of the management services of
 * two storage nodes; without PARTNER the HA part is left out. Every result
 * the library hands out is released with its QzFree... function. Exits 0
 * when every step succeeded, 1 when one failed (the call and the library's
 * message are printed), 2 on a bad command line.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <qzapi.h>

#define MIB (1024ull * 1024ull)
#define DEMO_NAME "qzdemo1"
#define DEMO_ALIAS "qzdemo"
#define HA_NAME "qzdemo1-ha"
#define PARTNER_HA_NAME "qzdemo1-ha"
#define PROGRESS_WIDTH 20

struct options {
    const char* login;
    const char* password;
    const char* node;
    const char* partner;
};

/* Prints a failed call with the library's message for this thread; 0. */
static int failed(const char* call, QZErrCode code)
{
    char* message = QzGetLastErrorMessage();
    fprintf(stderr, "%s failed: %d %s\n", call, (int)code, message ? message : "");
    QzFreeString(message);
    return 0;
}

/* Evaluates to 1 when the call returned 0, else reports it and gives 0. */
#define OK(call) ((code = (call)) == QZ_OK || failed(#call, code))

static int usage(const char* problem)
{
    fprintf(stderr, "qz_demo: %s\nusage: qz_demo [--login NAME] [--password TEXT] NODE [PARTNER]\n", problem);
    return 2;
}

static int parse(int argc, char** argv, struct options* options)
{
    int i;
    memset(options, 0, sizeof *options);
    options->login = "root";
    options->password = "";
    for (i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--login") == 0 || strcmp(argv[i], "--password") == 0) {
            if (i + 1 >= argc)
                return usage("an option without its value");
            if (argv[i][2] == 'l')
                options->login = argv[++i];
            else
                options->password = argv[++i];
        } else if (!options->node) {
            options->node = argv[i];
        } else if (!options->partner) {
            options->partner = argv[i];
        } else {
            return usage("more than two nodes");
        }
    }
    return options->node ? 0 : usage("no node given");
}

/* The library's warnings and errors, as its logger callback hands them over. */
static void logLine(long long milliseconds, const char* module, int level, const char* text)
{
    (void)milliseconds;
    fprintf(stderr, "  [library %s %s] %s", module, level == 1 ? "error" : "warning", text);
}

/* A progress bar on one line: the poll number and the service's status. */
static int progress(unsigned int value, const char* text)
{
    unsigned int filled = value * 4 > PROGRESS_WIDTH ? PROGRESS_WIDTH : value * 4;
    const int done = strncmp(text, "Completed", 9) == 0;
    char bar[PROGRESS_WIDTH + 1];
    if (done)
        filled = PROGRESS_WIDTH;
    memset(bar, '#', filled);
    memset(bar + filled, '.', PROGRESS_WIDTH - filled);
    bar[PROGRESS_WIDTH] = '\0';
    printf("\r  synchronising [%s] poll %u: %-24s", bar, value, text);
    if (done)
        printf("\n");
    fflush(stdout);
    return 0;
}

static uint64_t imageSize(const QzDevice* device)
{
    const QzImgDevice* image = (const QzImgDevice*)device;
    return ((uint64_t)image->imageSizeHigh << 32) | image->imageSizeLow;
}

static int showServer(QzHandle handle)
{
    QZErrCode code;
    QzServiceInfoBanner* banner = NULL;
    QzSystemInfo* info = NULL;
    QzArray* interfaces = NULL;
    char* text = NULL;
    uint32_t i;

    if (!OK(QzGetVersionInfo(handle, &banner)))
        return 0;
    printf("service: %s %s (build %s, %s)\n", banner->group1, banner->group2, banner->group3, banner->group4);
    QzFreeVersionInfo(banner);

    if (!OK(QzGetHostName(handle, &text)))
        return 0;
    printf("host name: %s\n", text);
    QzFreeString(text);

    if (!OK(QzGetSystemInfo(handle, &info)))
        return 0;
    printf("system: %s, %u processors, %llu MiB memory (%llu MiB free), OS %u.%u build %u\n", info->architecture,
           (unsigned)info->cpuCount, (unsigned long long)(info->ramTotal / MIB),
           (unsigned long long)(info->ramAvailable / MIB), (unsigned)info->osMajorVersion,
           (unsigned)info->osMinorVersion, (unsigned)info->buildNumber);
    QzFreeSystemInfo(info);

    if (!OK(QzGetNetInterfaces(handle, &interfaces)))
        return 0;
    for (i = 0; i < interfaces->count; ++i) {
        const QzNetInterface* itf = (const QzNetInterface*)interfaces->items + i;
        printf("interface: %s/%s port %u, %llu Mbit/s\n", itf->address, itf->mask, (unsigned)itf->port,
               (unsigned long long)itf->speed);
    }
    QzFreeArray(interfaces);

    if (!OK(QzGetStoragePool(handle, &text)))
        return 0;
    printf("storage pool: %s\n", text);
    QzFreeString(text);
    return 1;
}

static int listDevicesAndTargets(QzHandle handle)
{
    QZErrCode code;
    QzArray* devices = NULL;
    QzArray* targets = NULL;
    uint32_t i, k;

    if (!OK(QzGetDevices(handle, &devices)))
        return 0;
    for (i = 0; i < devices->count; ++i) {
        const QzDevice* device = ((QzDevice* const*)devices->items)[i];
        printf("device: %s (%s, type %d)", device->deviceName, device->deviceId, (int)device->deviceType);
        if (device->deviceType == 0)
            printf(", %llu MiB", (unsigned long long)(imageSize(device) / MIB));
        printf("%s%s\n", *device->targetId ? ", on target " : "", device->targetId);
    }
    QzFreeArray(devices);

    if (!OK(QzGetTargets(handle, &targets)))
        return 0;
    for (i = 0; i < targets->count; ++i) {
        const QzTarget* target = (const QzTarget*)targets->items + i;
        printf("target: %s (%s, alias %s), devices:", target->targetName, target->targetId, target->targetAlias);
        for (k = 0; k < target->targetDevices.count; ++k)
            printf(" %s", target->targetDevices.items[k]);
        printf("%s\n", target->targetDevices.count ? "" : " none");
    }
    QzFreeArray(targets);
    return 1;
}

/* What the example has made on the node so far, for the clean-up. */
struct made {
    char target[512]; /* the target's name; "" until it is made */
    int image;        /* the image-file device DEMO_NAME was made */
    int ha;           /* the HA creation was tried: HA_NAME may exist, here and on the partner */
    int attached;     /* the device on top (HA_NAME once made, else DEMO_NAME) is on the target */
};

/* Mirrors the device onto the partner node and lists the partners; the
 * partner's target name is copied to partnerTarget for the clean-up. */
static int makeHaDevice(QzHandle handle, const struct options* options, struct made* made, char* partnerTarget,
                        size_t size)
{
    QZErrCode code;
    QzHaPartnerParams partner;
    QzDevice* ha = NULL;
    QzArray* partners = NULL;
    uint32_t i;

    memset(&partner, 0, sizeof partner);
    partner.host = options->partner;
    partner.login = options->login;
    partner.password = options->password;
    partner.haName = PARTNER_HA_NAME;
    /* No storage named: the library creates an image on the partner. */
    partner.nodeType = 1; /* Sync */
    partner.channels = "10.0.0.2:sync:3260:1,172.16.0.2:heartbeat:3260:1";
    printf("creating HA device %s from %s with partner %s\n", HA_NAME, DEMO_NAME, options->partner);
    made->ha = 1;
    made->attached = 0; /* where the devices are is known again once the creation succeeded */
    if (!OK(QzCreateHaDevice(handle, DEMO_NAME, HA_NAME, "", 1, 0, "10.0.0.1:sync:3260:1,172.16.0.1:heartbeat:3260:1",
                             &partner, 1, 1, "", progress, &ha)))
        return 0;
    made->attached = 1; /* the HA device is on the image device's target */
    printf("HA device: %s (%s) on %s\n", ha->deviceName, ha->deviceId, ha->targetName);
    QzFreeDevice(ha);

    if (!OK(QzGetHaPartners(handle, HA_NAME, &partners)))
        return 0;
    for (i = 0; i < partners->count; ++i) {
        const QzHaPartner* p = (const QzHaPartner*)partners->items + i;
        printf("partner %u: %s, priority %u, node type %d, sync status %d, %u sync channel(s)\n", i + 1,
               p->targetName, (unsigned)p->priority, (int)p->type, (int)p->syncStatus, (unsigned)p->syncChannels.count);
        if (i == 0)
            snprintf(partnerTarget, size, "%s", p->targetName);
    }
    QzFreeArray(partners);
    return 1;
}

/* Removes the devices the example made, with their files and without
 * forcing: the device on top takes the devices beneath it along. One known
 * to be on the target is detached first, and the removal, seeing that,
 * sends no second detach. One that may be on no target (after a failed
 * attach) is not, since a service may refuse to detach it: the removal
 * takes a device off its target itself when it is on one. */
static int removeDevices(QzHandle handle, const struct made* made)
{
    QZErrCode code;
    const char* top = made->ha ? HA_NAME : DEMO_NAME;
    int ok = 1;
    if (!made->image)
        return 1;
    if (made->attached) {
        ok = OK(QzTargetDetachDevice(handle, made->target, top));
        if (ok)
            printf("detached %s from %s\n", top, made->target);
    }
    code = QzRemoveDevice(handle, top, 1, 0);
    if (code == 19 && made->ha) {
        /* The HA creation failed before it made the HA device. */
        top = DEMO_NAME;
        code = QzRemoveDevice(handle, top, 1, 0);
    }
    if (code != QZ_OK)
        return failed("QzRemoveDevice", code);
    if (strcmp(top, HA_NAME) == 0)
        printf("removed %s and %s\n", HA_NAME, DEMO_NAME);
    else
        printf("removed %s\n", DEMO_NAME);
    return ok;
}

/* Removes on the partner node what the HA creation made there. */
static int cleanPartner(const struct options* options, const char* partnerTarget)
{
    QZErrCode code;
    QzHandle partner = NULL;
    int ok;
    if (!OK(QzConnect(options->partner, options->login, options->password, &partner)))
        return 0;
    ok = OK(QzRemoveDevice(partner, PARTNER_HA_NAME, 1, 1));
    ok = ok && (!*partnerTarget || OK(QzRemoveTarget(partner, partnerTarget, 1)));
    ok = OK(QzCloseHandle(partner)) && ok;
    if (ok)
        printf("removed %s and %s on the partner\n", PARTNER_HA_NAME, *partnerTarget ? partnerTarget : "no target");
    return ok;
}

int main(int argc, char** argv)
{
    struct options options;
    struct made made;
    QzHandle handle = NULL;
    QZErrCode code = QZ_OK;
    QzTarget* target = NULL;
    QzDevice* device = NULL;
    char partnerTarget[512] = "";
    int ok;

    if (parse(argc, argv, &options) != 0)
        return 2;
    if (!OK(QzSetLogger(2, logLine)))
        return 1;

    if (!OK(QzConnect(options.node, options.login, options.password, &handle)))
        return 1;
    printf("connected to %s as %s\n", options.node, options.login);
    memset(&made, 0, sizeof made);

    ok = showServer(handle);

    ok = ok && OK(QzCreateTarget(handle, DEMO_ALIAS, &target));
    if (ok) {
        snprintf(made.target, sizeof made.target, "%s", target->targetName);
        printf("created target %s\n", made.target);
        QzFreeTarget(target);
    }
    ok = ok && OK(QzCreateImageFileDevice(handle, 256 * MIB, DEMO_NAME, NULL, 512, 0, 0, NULL, &device));
    if (ok) {
        made.image = 1;
        printf("created image-file device %s, %llu MiB\n", device->deviceName,
               (unsigned long long)(imageSize(device) / MIB));
        QzFreeDevice(device);
    }
    ok = ok && OK(QzTargetAttachDevice(handle, made.target, DEMO_NAME));
    if (ok) {
        made.attached = 1;
        printf("attached %s to %s\n", DEMO_NAME, made.target);
    }
    /* The lists read right after a change show it. */
    ok = ok && listDevicesAndTargets(handle);
    ok = ok && OK(QzResizeDevice(handle, DEMO_NAME, 512 * MIB));
    if (ok)
        printf("resized %s to 512 MiB\n", DEMO_NAME);
    if (ok && options.partner)
        ok = makeHaDevice(handle, &options, &made, partnerTarget, sizeof partnerTarget);

    /* What was made goes again, whichever step failed. */
    ok = removeDevices(handle, &made) && ok;
    if (made.ha)
        ok = cleanPartner(&options, partnerTarget) && ok;
    if (*made.target) {
        if (OK(QzRemoveTarget(handle, made.target, 1)))
            printf("removed %s\n", made.target);
        else
            ok = 0;
    }
    ok = OK(QzCloseHandle(handle)) && ok;
    if (ok)
        printf("closed the connection\n");
    return ok ? 0 : 1;
}
