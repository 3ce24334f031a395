#ifndef QZ_API_QZAPICHECKS_H
#define QZ_API_QZAPICHECKS_H

#include "api/qzapi.h"

namespace qzapi {

// The two refusals of an argument check: 22 with the message, before the
// body has sent anything.
inline QZErrCode invalidHandle()
{
    return setLastError(QZ_ERR_INVAL, "Invalid handle");
}

inline QZErrCode invalidArgument()
{
    return setLastError(QZ_ERR_INVAL, "Invalid argument");
}

} // namespace qzapi

#endif
