#pragma once

// The certificate authorities a TLS server's certificate must lead to. By default the system's.
// The environment may name others through the variables OpenSSL itself reads: SSL_CERT_FILE (a
// PEM bundle) and SSL_CERT_DIR (a folder of PEM certificates). When either is set, the
// authorities they name are trusted in place of the system's, by both back-ends alike: libcurl
// would otherwise keep the bundle compiled into it and never look at the environment, and Qt
// reads it only once per process. Read on every exchange, so a change of the environment takes
// effect at the next request.

#include <QList>
#include <QSslCertificate>
#include <QString>

struct TTrustedAuthorities
{
    QString File;   // SSL_CERT_FILE, empty when not set
    QString Folder; // SSL_CERT_DIR, empty when not set

    bool FromEnvironment() const { return !File.isEmpty() || !Folder.isEmpty(); }
};

TTrustedAuthorities TrustedAuthoritiesFromEnvironment();

// The certificates of the file and the folder's PEM files; a file or folder that cannot be read
// gives none, so that nothing is trusted rather than the system's authorities. Read again only
// when a name, size or modification time changes. Any thread.
QList<QSslCertificate> LoadTrustedAuthorities(const TTrustedAuthorities& AAuthorities);
