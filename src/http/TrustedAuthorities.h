#pragma once

// The certificate authorities TLS servers must lead to: the system's, unless SSL_CERT_FILE (a PEM
// bundle) or SSL_CERT_DIR (a folder of PEM files) is set; then only those, for both back-ends.
// The environment is read on every exchange.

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

// The named certificates; an unreadable file or folder gives none (never the system's). Cached
// while names, sizes and times stay. Any thread.
QList<QSslCertificate> LoadTrustedAuthorities(const TTrustedAuthorities& AAuthorities);
