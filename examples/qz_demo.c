/*
 * qz_demo: a tour of libqz through its C interface, as an application
 * would take it: connect to a storage server's management service, read
 * what it is, and log out again.
 *
 *   qz_demo [--login NAME] [--password TEXT] NODE [PARTNER]
 *
 * NODE and PARTNER are "host" or "host:port" of the management services of
 * two storage nodes (the partner is optional). Exits 0 when every step
 * succeeded, 1 when one failed (the failing call and its message are
 * printed), 2 on a bad command line.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <qzapi.h>

struct options {
    const char* login;
    const char* password;
    const char* node;
    const char* partner;
};

/* Prints a failed call with the library's message for this thread. */
static int failed(const char* call, QZErrCode code)
{
    char* message = QzGetLastErrorMessage();
    fprintf(stderr, "%s failed: %d %s\n", call, (int)code, message ? message : "");
    QzFreeString(message);
    return 0;
}

#define CHECK(call) ((code = (call)) == QZ_OK || failed(#call, code))

static int usage(const char* problem)
{
    fprintf(stderr, "qz_demo: %s\nusage: qz_demo [--login NAME] [--password TEXT] NODE [PARTNER]\n", problem);
    return 2;
}

static int parse(int argc, char** argv, struct options* options)
{
    int i;
    int positional = 0;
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
        } else if (positional == 0) {
            options->node = argv[i];
            ++positional;
        } else if (positional == 1) {
            options->partner = argv[i];
            ++positional;
        } else {
            return usage("too many nodes");
        }
    }
    return options->node ? 0 : usage("no node given");
}

int main(int argc, char** argv)
{
    struct options options;
    QzHandle handle = NULL;
    QZErrCode code = QZ_OK;
    int ok;

    if (parse(argc, argv, &options) != 0)
        return 2;

    ok = CHECK(QzConnect(options.node, options.login, options.password, &handle));
    if (!ok)
        return 1;
    printf("connected to %s as %s\n", options.node, options.login);

    ok = CHECK(QzCloseHandle(handle)) && ok;
    if (ok)
        printf("closed the connection\n");
    return ok ? 0 : 1;
}
