/*
 * Turns a stored or sent number into an update kind, raising EConvertError for any number it does
 * not name.
 */
#include "update/UpdateKind.h"

#include "common/Exceptions.h"

TUpdateKind UpdateKindFromNumber(int ANumber)
{
    // For example, 0 to 4 pass unchanged, while -1 or 5 raise.
    if (ANumber < UpdateKindNumber(TUpdateKind::None) ||
        ANumber > UpdateKindNumber(TUpdateKind::ExPathes))
        throw EConvertError(QStringLiteral("'%1' is not a valid update kind").arg(ANumber));
    return static_cast<TUpdateKind>(ANumber);
}
