#pragma once

// A signed release: the manifest of every file of the release with its SHA-256
// ("ClientRelease.sha256", as sha256sum writes it) and its minisign signature
// ("ClientRelease.sha256.minisig"), whose trusted comment carries the release's sequence, expiry
// and channel. Both lie under these names in a share's root, in a server's distribution and, once
// installed, in the program folder, which so always holds the signed manifest of what it holds.
//
// A release offered by a source is accepted in a fixed order, each check only after the one
// before: the signature by a trusted key, the trusted comment, the manifest, then against the
// installed release its expiry (no freeze), its channel and its sequence (no rollback). Every
// refusal raises ENError "Обновление отменено: ..." with the reason, before anything is staged.
// Main thread only.

#include "common/ReleaseManifest.h"
#include "update/TrustFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

extern const QString ReleaseManifestName;
extern const QString ReleaseSignatureName;

// Whether AKey ("\" or "/" between levels, leading separators allowed) names the manifest or its
// signature in the folder's root, in any letter case.
bool IsReleaseFileKey(const QString& AKey);

struct TSignedRelease
{
    TReleaseManifest Manifest;
    TReleaseInfo Info;
    QByteArray ManifestText;
    QByteArray SignatureText;
    // The id of the trusted key that signed it, as minisign prints it.
    QString KeyId;
};

// The release in AProgramFolder, checked against the trust file's keys but not for its expiry (an
// installed release stays installed past it). No value when the folder holds none, or one that
// no longer passes (a key taken out of the trust file): that is logged, and the offered release
// is then judged without it.
std::optional<TSignedRelease> LoadInstalledRelease(const QString& AProgramFolder,
                                                   const TTrustFile& ATrust);

// The release a source offers (AManifestText, ASignatureText), accepted or refused. ASource names
// the source in messages (the share's folder, "the server").
TSignedRelease AcceptRelease(const QByteArray& AManifestText, const QByteArray& ASignatureText,
                             const TTrustFile& ATrust,
                             const std::optional<TSignedRelease>& AInstalled,
                             const QDateTime& ANow = QDateTime::currentDateTimeUtc());

// Why the release file AName could not be read (ReadSmallFile's AError, within ABound bytes), in
// words an administrator acts on: a link or anything but a regular file is refused, never
// followed or waited on.
QString ReleaseFileReadFailure(const QString& AName, int AError, qint64 ABound);

// The refusal of a release whose manifest or signature the source lacks.
[[noreturn]] void RaiseReleaseUnsigned(const QString& ASource, const QString& AReason);
// The refusal of a file that the release does not list or that differs from its manifest.
[[noreturn]] void RaiseFileNotInRelease(const QString& AName, const QString& AReason);
