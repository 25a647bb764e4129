// The signed-release inputs: the manifest, the release info of the trusted comment, and the
// minisign signature and public key. What any of them accepts must hold the promised shape.

#include "common/Minisign.h"
#include "common/ReleaseManifest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

namespace {

void CheckPath(const QString& APath)
{
    if (APath.isEmpty() || APath.startsWith(u'/') || APath.contains(u'\\'))
        std::abort();
    for (const QChar c : APath) {
        if (c.category() == QChar::Other_Control)
            std::abort();
    }
    for (const QStringView level : QStringView(APath).split(u'/')) {
        if (level.isEmpty() || level == u"." || level == u"..")
            std::abort();
    }
}

void CheckManifest(const QByteArray& AText)
{
    try {
        const TReleaseManifest manifest = TReleaseManifest::Parse(AText);
        for (const TManifestEntry& entry : manifest.Entries()) {
            CheckPath(entry.Path);
            if (entry.Sha256.size() != 32 || entry.Size < -1 || manifest.Find(entry.Path) != &entry)
                std::abort();
        }
    } catch (const EReleaseManifestError&) {
    }
}

void CheckReleaseInfo(const QString& AText)
{
    TReleaseInfo info;
    try {
        info = ParseReleaseInfo(AText);
    } catch (const EReleaseManifestError&) {
        return;
    }
    // Anything accepted can be written, and reads back as the same values.
    const TReleaseInfo again = ParseReleaseInfo(FormatReleaseInfo(info));
    if (again.Sequence != info.Sequence || again.Expires != info.Expires ||
        again.Expires.timeSpec() != Qt::UTC || again.Channel != info.Channel)
        std::abort();
}

void CheckMinisign(const QByteArray& AText)
{
    try {
        const TMinisignPublicKey key = ParseMinisignPublicKey(AText);
        if (key.KeyId.size() != 8 || key.Key.size() != 32)
            std::abort();
    } catch (const EMinisignError&) {
    }
    try {
        const TMinisignSignature signature = ParseMinisignSignature(AText);
        if (signature.KeyId.size() != 8 || signature.Signature.size() != 64 ||
            signature.GlobalSignature.size() != 64 ||
            !QByteArrayView(signature.TrustedComment).isValidUtf8())
            std::abort();
        // A real key, trusted under the signature's key id so that both Ed25519 checks run on
        // the fuzzed bytes. Its secret key was thrown away: nothing may pass.
        TMinisignPublicKey key = ParseMinisignPublicKey(
            QByteArrayLiteral("RWT/6W+rOpBqWnyImB2Mn4KgAE4P9Bx9vy73CaU4rcbM8bDPL1akWIxD"));
        key.KeyId = signature.KeyId;
        VerifyMinisign(signature, AText, {key});
        std::abort();
    } catch (const EMinisignError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const QByteArray data(reinterpret_cast<const char*>(AData), static_cast<qsizetype>(ASize));
    CheckManifest(data);
    CheckReleaseInfo(QString::fromUtf8(data));
    CheckMinisign(data);
    return 0;
}
