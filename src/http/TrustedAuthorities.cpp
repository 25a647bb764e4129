#include "http/TrustedAuthorities.h"

#include <QDir>

TTrustedAuthorities TrustedAuthoritiesFromEnvironment()
{
    TTrustedAuthorities authorities;
    authorities.File = qEnvironmentVariable("SSL_CERT_FILE");
    authorities.Folder = qEnvironmentVariable("SSL_CERT_DIR");
    return authorities;
}

QList<QSslCertificate> LoadTrustedAuthorities(const TTrustedAuthorities& AAuthorities)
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
