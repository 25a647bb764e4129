/*
 * Reads the "developer" switch afresh from the environment on each call.
 */
#include "common/Environment.h"

#include <QString>
#include <QtGlobal>

bool IsDeveloperMode()
{
    return qEnvironmentVariable("developer") == QLatin1String("1");
}
