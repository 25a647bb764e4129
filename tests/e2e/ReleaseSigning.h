#pragma once

// A release manager's signing in the end-to-end tests, with the real tools: a minisign key pair,
// a trust file of public keys, and a folder's release (the manifest as sha256sum prints it with
// each file's size, signed by minisign with the release's sequence, expiry and channel). A
// failing tool fails the calling test with its output.

#include <QList>
#include <QString>
#include <QStringList>

namespace E2e {

inline const QString ReleaseManifestFile = QStringLiteral("ClientRelease.sha256");
inline const QString ReleaseSignatureFile = QStringLiteral("ClientRelease.sha256.minisig");

struct TSigningKey
{
    QString Public;
    QString Secret;
    // As minisign prints it in the public key's comment.
    QString Id;
};

// A new key pair without a password, as AFolder/AName.pub and AFolder/AName.key.
TSigningKey MakeSigningKey(const QString& AFolder, const QString& AName);

// Writes the trust file ATrustFile: the keys' ".pub" files one after the other, then the channel
// line when AChannel is given; readable by all, writable by the owner.
void WriteTrustFile(const QString& ATrustFile, const QList<TSigningKey>& AKeys,
                    const QString& AChannel = QString());

// Signs every file of AFolder (the release files themselves excepted) as release ASequence of
// AChannel, expiring in AExpiresInDays (negative: expired), with AKey; the manifest and its
// signature are written into AFolder.
void SignFolder(const QString& AFolder, const TSigningKey& AKey, quint64 ASequence,
                const QString& AChannel = QStringLiteral("stable"), int AExpiresInDays = 30);

} // namespace E2e
