/*
 * Builds a small certificate setup in AFolder with four openssl runs: a self-signed authority, a
 * server key with its signing request, the authority's signature over that request with the server
 * extensions, and an independent self-signed certificate. Each signing step needs files from the
 * step before, so the order cannot change. Any failing run stops the chain with
 * std::runtime_error. The intermediate files (authority.key, server.csr, server.ext and the serial
 * file) stay in the folder beside the returned ones.
 */
#include "support/TestCertificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <stdexcept>

namespace {

// Relative file names resolve in AFolder. Standard error is merged into standard output so the
// exception carries openssl's whole output. A failed start, a run longer than 60 s, a crash or a
// nonzero exit code all throw.
void RunOpenSsl(const QString& AFolder, const QStringList& AArguments)
{
    QProcess process;
    process.setWorkingDirectory(AFolder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), AArguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        throw std::runtime_error("openssl " + AArguments.join(u' ').toStdString() + ": " +
                                 process.errorString().toStdString() + "\n" +
                                 process.readAll().toStdString());
}

void WriteText(const QString& AFileName, const QByteArray& AText)
{
    QFile file(AFileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(AText) != AText.size())
        throw std::runtime_error("cannot write " + AFileName.toStdString());
}

// Every req call uses these options: a fresh P-256 key per certificate, written unencrypted by
// -nodes so it loads without a passphrase.
const QStringList KeyOptions{
    QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
    QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
// The signed and the untrusted certificate both carry these names. A client can then tell them
// apart only by the trust chain, never by a name mismatch.
const QString ServerNames = QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost");

} // namespace

TTestCertificates MakeTestCertificates(const QString& AFolder)
{
    const QDir folder(AFolder);
    TTestCertificates files;
    files.AuthorityFile = folder.filePath(QStringLiteral("authority.crt"));
    files.ServerCertificate = folder.filePath(QStringLiteral("server.crt"));
    files.ServerKey = folder.filePath(QStringLiteral("server.key"));
    files.UntrustedCertificate = folder.filePath(QStringLiteral("untrusted.crt"));
    files.UntrustedKey = folder.filePath(QStringLiteral("untrusted.key"));

    // The authority is a self-signed CA limited to certificate and CRL signing. Its key stays in
    // AFolder as authority.key for the signing step below.
    RunOpenSsl(AFolder,
               QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + KeyOptions +
                   QStringList{QStringLiteral("-keyout"), QStringLiteral("authority.key"),
                               QStringLiteral("-out"), files.AuthorityFile, QStringLiteral("-days"),
                               QStringLiteral("2"), QStringLiteral("-subj"),
                               QStringLiteral("/CN=Test Authority"), QStringLiteral("-addext"),
                               QStringLiteral("basicConstraints=critical,CA:TRUE"),
                               QStringLiteral("-addext"),
                               QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
    // This step makes only a signing request, not a certificate; the authority signs it further
    // down.
    RunOpenSsl(AFolder, QStringList{QStringLiteral("req")} + KeyOptions +
                            QStringList{QStringLiteral("-keyout"), files.ServerKey,
                                        QStringLiteral("-out"), QStringLiteral("server.csr"),
                                        QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")});
    // The signing step takes its extensions from this file: the server names, a non-CA constraint
    // and server-authentication usage only.
    WriteText(folder.filePath(QStringLiteral("server.ext")),
              ServerNames.toLatin1() +
                  "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    // -CAcreateserial lets the signing run without a serial file prepared in advance.
    RunOpenSsl(AFolder, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                         QStringLiteral("server.csr"), QStringLiteral("-CA"), files.AuthorityFile,
                         QStringLiteral("-CAkey"), QStringLiteral("authority.key"),
                         QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                         files.ServerCertificate, QStringLiteral("-days"), QStringLiteral("2"),
                         QStringLiteral("-extfile"), QStringLiteral("server.ext")});
    // This certificate has the same subject and names as the server certificate but is
    // self-signed, so a client that trusts only authority.crt has to reject it.
    RunOpenSsl(AFolder, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + KeyOptions +
                            QStringList{QStringLiteral("-keyout"), files.UntrustedKey,
                                        QStringLiteral("-out"), files.UntrustedCertificate,
                                        QStringLiteral("-days"), QStringLiteral("2"),
                                        QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                                        QStringLiteral("-addext"), ServerNames});
    return files;
}
