#pragma once

// A certificate authority of the test's own and a server certificate it signs for 127.0.0.1 and
// "localhost", made at test time by the openssl program in a folder of the caller's (no private
// key is ever committed), and a second, self-signed server certificate that nothing trusts.
// Keys are P-256, valid for two days.

#include <QString>

struct TTestCertificates
{
    QString AuthorityFile;     // the authority's certificate (PEM): what a client trusts
    QString ServerCertificate; // signed by the authority
    QString ServerKey;
    QString UntrustedCertificate; // self-signed, same names
    QString UntrustedKey;
};

// Writes the files into AFolder. Raises std::runtime_error with openssl's output when it fails.
TTestCertificates MakeTestCertificates(const QString& AFolder);
