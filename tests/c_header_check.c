/* The public header must be usable from plain C99. */
#include <stdlib.h>

#include "api/qzapi.h"

int main(void)
{
    QZErrCode code = QzGetLastErrorCode();
    char* message = QzGetLastErrorMessage();
    int ok = code == QZ_OK && message != NULL && message[0] == '\0';
    free(message);
    return ok ? 0 : 1;
}
