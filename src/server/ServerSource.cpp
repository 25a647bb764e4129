/*
 * Splits the address at its first blank into a connection mode and a location; only the HTTP mode
 * parses the location as a URL.
 */
#include "server/ServerSource.h"

#include <QUrl>

TServerSource ServerSourceOf(const QString& AAddress)
{
    TServerSource source;
    const QString address = AAddress.trimmed();
    const qsizetype blank = address.indexOf(u' ');
    const QString mode = (blank < 0 ? address : address.left(blank)).toUpper();
    const QString location = blank < 0 ? QString() : address.mid(blank + 1).trimmed();
    // Any other mode, "CORBA" included, is upper-cased and keeps its location verbatim; an empty
    // address gives two empty fields.
    if (mode != QLatin1String("HTTP")) {
        source.Transport = mode;
        source.Location = location;
        return source;
    }
    const QUrl url(location);
    source.Transport = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
                           ? QStringLiteral("HTTPS")
                           : QStringLiteral("HTTP");
    // A password in the settings' URL stays out of every record.
    source.Location = url.isValid() ? url.adjusted(QUrl::RemoveUserInfo).toString()
                                    : QStringLiteral("(not a valid URL)");
    return source;
}
