#include "http/TrustedAuthorities.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <mutex>

namespace {

// What identifies one reading of the files: their names, sizes and modification times (a
// folder's time changes when a file is added or removed).
QString StateOf(const TTrustedAuthorities& AAuthorities)
{
    QString state;
    for (const QString& path : {AAuthorities.File, AAuthorities.Folder}) {
        const QFileInfo info(path);
        state += path + u'|' + QString::number(info.size()) + u'|' +
                 QString::number(info.lastModified().toMSecsSinceEpoch()) + u'\n';
    }
    return state;
}

QList<QSslCertificate> ReadAuthorities(const TTrustedAuthorities& AAuthorities)
{
    QList<QSslCertificate> certificates;
    if (!AAuthorities.File.isEmpty())
        certificates += QSslCertificate::fromPath(AAuthorities.File, QSsl::Pem);
    if (!AAuthorities.Folder.isEmpty()) {
        const QDir folder(AAuthorities.Folder);
        for (const QString& name : folder.entryList(QDir::Files | QDir::Readable, QDir::Name))
            certificates += QSslCertificate::fromPath(folder.filePath(name), QSsl::Pem);
    }
    return certificates;
}

} // namespace

// The variables OpenSSL itself reads. Both back-ends apply them themselves: libcurl would keep the
// bundle compiled into it, and Qt reads the environment only once per process.
TTrustedAuthorities TrustedAuthoritiesFromEnvironment()
{
    TTrustedAuthorities authorities;
    authorities.File = qEnvironmentVariable("SSL_CERT_FILE");
    authorities.Folder = qEnvironmentVariable("SSL_CERT_DIR");
    return authorities;
}

QList<QSslCertificate> LoadTrustedAuthorities(const TTrustedAuthorities& AAuthorities)
{
    // A system bundle holds a few hundred certificates: they are read once, not per exchange.
    static std::mutex lock;
    static QString cachedState;
    static QList<QSslCertificate> cached;
    const QString state = StateOf(AAuthorities);
    const std::lock_guard<std::mutex> guard(lock);
    if (state != cachedState) {
        cached = ReadAuthorities(AAuthorities);
        cachedState = state;
    }
    return cached;
}
