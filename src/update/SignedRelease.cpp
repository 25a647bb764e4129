/*
 * Reads a manifest and its minisign signature into a TSignedRelease and judges it. ReadVerified is
 * the shared core: it checks the signature over the exact manifest bytes with the trust file's
 * keys before it parses the trusted comment or the manifest. LoadInstalledRelease applies it to
 * the program folder's copies and turns a failure into no value. AcceptRelease applies it to a
 * source's copies, turns a failure into a refusal, then checks expiry, channel and sequence.
 */
#include "update/SignedRelease.h"

#include "common/Exceptions.h"
#include "runtime/BootLog.h"
#include "update/FileOperations.h"
#include "update/UpdateStaging.h"

#include <QStringList>

#include <cerrno>
#include <cstring>

const QString ReleaseManifestName = QStringLiteral("ClientRelease.sha256");
const QString ReleaseSignatureName = QStringLiteral("ClientRelease.sha256.minisig");

namespace {

[[noreturn]] void Refuse(const QString& AMessage, const QString& AReason)
{
    RaiseUpdateRefused(QStringLiteral("Обновление отменено: ") + AMessage, AReason);
}

// The signature checked, then its trusted comment and the manifest read: what both sources and
// the installed release share. Raises what the readers raise.
TSignedRelease ReadVerified(const QByteArray& AManifestText, const QByteArray& ASignatureText,
                            const TTrustFile& ATrust)
{
    const TMinisignSignature signature = ParseMinisignSignature(ASignatureText);
    // Verification runs on the raw bytes first, so a manifest that fails its signature is never
    // parsed.
    const TMinisignVerified verified = VerifyMinisign(signature, AManifestText, ATrust.Keys);
    TSignedRelease release;
    release.Info = ParseReleaseInfo(verified.TrustedComment);
    release.Manifest = TReleaseManifest::Parse(AManifestText);
    release.ManifestText = AManifestText;
    release.SignatureText = ASignatureText;
    release.KeyId = MinisignKeyIdText(verified.KeyId);
    return release;
}

} // namespace

bool IsReleaseFileKey(const QString& AKey)
{
    QString key = AKey;
    key.replace(QLatin1Char('/'), QLatin1Char('\\'));
    // Leading separators are dropped but inner ones kept, so "\ClientRelease.sha256" matches in
    // any letter case and "sub\ClientRelease.sha256" does not.
    while (key.startsWith(QLatin1Char('\\')))
        key.remove(0, 1);
    return key.compare(ReleaseManifestName, Qt::CaseInsensitive) == 0 ||
           key.compare(ReleaseSignatureName, Qt::CaseInsensitive) == 0;
}

std::optional<TSignedRelease> LoadInstalledRelease(const QString& AProgramFolder,
                                                   const TTrustFile& ATrust)
{
    // A "/" is added only when missing, so "/opt/app" and "/opt/app/" give the same file paths.
    const QString folder =
        AProgramFolder.endsWith(QLatin1Char('/')) ? AProgramFolder : AProgramFolder + '/';
    QByteArray manifest;
    QByteArray signature;
    // Either file missing or unreadable within its bound gives no value with nothing logged; only
    // a release that is read but fails is logged.
    if (!ReadSmallFile(folder + ReleaseManifestName, MaxManifestSize, manifest) ||
        !ReadSmallFile(folder + ReleaseSignatureName, MaxMinisignTextSize, signature))
        return std::nullopt;
    try {
        return ReadVerified(manifest, signature, ATrust);
    } catch (const Exception& e) {
        WriteBootLog(QStringLiteral("The installed release is not taken into account: ") +
                     e.Message());
        return std::nullopt;
    }
}

TSignedRelease AcceptRelease(const QByteArray& AManifestText, const QByteArray& ASignatureText,
                             const TTrustFile& ATrust,
                             const std::optional<TSignedRelease>& AInstalled, const QDateTime& ANow)
{
    TSignedRelease release;
    try {
        release = ReadVerified(AManifestText, ASignatureText, ATrust);
    } catch (const EMinisignError& e) {
        Refuse(QStringLiteral("подпись выпуска не принята"), e.Message());
    } catch (const Exception& e) {
        Refuse(QStringLiteral("подписанный выпуск не прочитан"), e.Message());
    }
    const TReleaseInfo& info = release.Info;
    // An expiry equal to ANow already refuses; only offered releases are checked for expiry.
    if (info.Expires <= ANow)
        Refuse(QStringLiteral("срок действия выпуска истёк"),
               QStringLiteral("The release %1 of channel %2 expired at %3.")
                   .arg(info.Sequence)
                   .arg(info.Channel, info.Expires.toString(Qt::ISODate)));
    // The trust file's channel wins; without it the installed release's channel is required, and
    // with neither any channel passes. For example, no trust channel and installed "stable": an
    // offered "beta" is refused.
    const QString channel = !ATrust.Channel.isEmpty()
                                ? ATrust.Channel
                                : (AInstalled ? AInstalled->Info.Channel : QString());
    if (!channel.isEmpty() && info.Channel != channel)
        Refuse(QStringLiteral("выпуск другого канала"),
               QStringLiteral("The release belongs to channel %1, this desktop follows %2.")
                   .arg(info.Channel, channel));
    // Sequences are compared only within one channel. Example: installed 12; offered 11 is
    // refused, 12 with the same manifest bytes is accepted again, 12 with other bytes is refused,
    // 13 is accepted.
    if (AInstalled && AInstalled->Info.Channel == info.Channel) {
        const quint64 installed = AInstalled->Info.Sequence;
        if (info.Sequence < installed)
            Refuse(QStringLiteral("выпуск старее установленного"),
                   QStringLiteral("The release's sequence %1 is lower than the installed %2.")
                       .arg(info.Sequence)
                       .arg(installed));
        if (info.Sequence == installed && AManifestText != AInstalled->ManifestText)
            Refuse(QStringLiteral("выпуск старее установленного"),
                   QStringLiteral("The release has the installed sequence %1 but other content.")
                       .arg(installed));
    }
    return release;
}

QString ReleaseFileReadFailure(const QString& AName, int AError, qint64 ABound)
{
    QString reason;
    // Three errors get administrator wording; any other uses strerror. For example EFBIG with
    // ABound 65536 gives "AName: larger than the 65536 bytes a release file may have".
    switch (AError) {
    case ELOOP:
        reason = QStringLiteral("a symbolic link stands there; it is not followed");
        break;
    case EINVAL:
        reason = QStringLiteral("not a regular file (a folder, a pipe or a device)");
        break;
    case EFBIG:
        reason = QStringLiteral("larger than the %1 bytes a release file may have").arg(ABound);
        break;
    default:
        reason = QString::fromLocal8Bit(std::strerror(AError));
        break;
    }
    return AName + QStringLiteral(": ") + reason;
}

void RaiseReleaseUnsigned(const QString& ASource, const QString& AReason)
{
    Refuse(QStringLiteral("выпуск в источнике %1 не подписан").arg(ASource), AReason);
}

void RaiseFileNotInRelease(const QString& AName, const QString& AReason)
{
    Refuse(QStringLiteral("файл %1 не совпадает с подписанным выпуском").arg(AName), AReason);
}
