/*
 * Reads minisign public keys and signatures from text and checks signatures with OpenSSL's
 * Ed25519, hashing with BLAKE2b-512 for the prehashed form. The parsers cut the text into lines
 * with TextLines, decode each base64 line strictly, and split the bytes into algorithm tag, key id
 * and key or signature. VerifyMinisign and VerifyMinisignPrehashed first pick the trusted key by
 * key id through TrustedKeyFor. They then pass the message, either the file or its digest, to
 * VerifyMessage, which checks the file signature and then the global signature. TMinisignPrehash
 * keeps one OpenSSL digest context that Final resets, so one object can hash several files in
 * turn.
 */
#include "common/Minisign.h"

#include "common/InputLimits.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>

namespace {

// Compared byte for byte at line starts; TrustedPrefix is also cut off to leave the trusted
// comment.
const QByteArray UntrustedPrefix = QByteArrayLiteral("untrusted comment: ");
const QByteArray TrustedPrefix = QByteArrayLiteral("trusted comment: ");
// Two-byte tags at the start of the decoded data: keys must carry LegacyAlgorithm, while
// signatures may carry either, and PrehashedAlgorithm marks a signed BLAKE2b-512 digest.
const QByteArray LegacyAlgorithm = QByteArrayLiteral("Ed");
const QByteArray PrehashedAlgorithm = QByteArrayLiteral("ED");
constexpr qsizetype AlgorithmSize = 2;
constexpr qsizetype KeyIdSize = 8;
constexpr qsizetype KeySize = 32;
constexpr qsizetype SignatureSize = 64;

// Being noreturn lets the parsers end an else branch with it and never fall through with a field
// left unset.
[[noreturn]] void RaiseMalformed(const QString& AMessage)
{
    throw EMinisignError(TMinisignFault::mfMalformed, AMessage);
}

// A plain Exception with no TMinisignFault, so an allocation failure cannot be read as a refused
// signature.
[[noreturn]] void RaiseOpenSslFailure()
{
    // The queue would otherwise be reported by the next, unrelated OpenSSL call.
    ERR_clear_error();
    throw Exception(QStringLiteral("minisign: OpenSSL failed (out of memory?)."));
}

// One final newline does not start another line, and a carriage return before a newline
// belongs to the line end, so files edited on Windows read the same.
QList<QByteArray> TextLines(const QByteArray& AText)
{
    // For "a\r\nb\n", split gives "a\r", "b" and ""; the empty last piece is removed and the
    // carriage return chopped, leaving "a" and "b". Only one trailing newline goes: "a\n\n" still
    // gives two lines, "a" and an empty one.
    QList<QByteArray> lines = AText.split('\n');
    if (lines.size() > 1 && lines.constLast().isEmpty())
        lines.removeLast();
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

// Only the canonical encoding minisign writes: Qt's decoder alone would accept missing padding
// and stray bits, which would let one signature have several spellings.
bool DecodeBase64(const QByteArray& AText, QByteArray& AData)
{
    // Decodes strictly, then re-encodes and compares. "AA" decodes to one byte, but that byte
    // encodes as "AA==", so unpadded text is refused. AData is already overwritten when false is
    // returned.
    const QByteArray::FromBase64Result result =
        QByteArray::fromBase64Encoding(AText, QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return false;
    AData = *result;
    return AData.toBase64() == AText;
}

QString AlgorithmText(const QByteArray& AAlgorithm)
{
    // Each byte becomes two upper-case hex digits, so an unknown tag with unprintable bytes still
    // shows readably in the message.
    return QString::fromLatin1(AAlgorithm.toHex().toUpper());
}

bool Ed25519Verify(const QByteArray& AKey, const QByteArray& ASignature, const QByteArray& AMessage)
{
    // The key is null when OpenSSL rejects the bytes. Both objects are freed on every path, the
    // throw from RaiseOpenSslFailure included.
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(AKey.constData()),
                                    static_cast<size_t>(AKey.size())),
        &EVP_PKEY_free);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                          &EVP_MD_CTX_free);
    if (!context)
        RaiseOpenSslFailure();
    // A key OpenSSL refuses verifies nothing; that is a failed check, not an error.
    const bool valid =
        key && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
        EVP_DigestVerify(context.get(),
                         reinterpret_cast<const unsigned char*>(ASignature.constData()),
                         static_cast<size_t>(ASignature.size()),
                         reinterpret_cast<const unsigned char*>(AMessage.constData()),
                         static_cast<size_t>(AMessage.size())) == 1;
    // Empties the queue a refused key or signature leaves behind, so a refusal reports no OpenSSL
    // error later.
    ERR_clear_error();
    return valid;
}

// The trusted key with the signature's key id; the key id check comes first, as in minisign.
const TMinisignPublicKey& TrustedKeyFor(const TMinisignSignature& ASignature,
                                        const QList<TMinisignPublicKey>& ATrustedKeys)
{
    // The structs can be filled by hand, so lengths are checked here too. Every trusted key is
    // checked before any match is tried, so one malformed entry raises mfMalformed even when
    // another key made the signature.
    if (ASignature.KeyId.size() != KeyIdSize || ASignature.Signature.size() != SignatureSize ||
        ASignature.GlobalSignature.size() != SignatureSize)
        RaiseMalformed(QStringLiteral("The minisign signature's key id or signatures have the "
                                      "wrong length."));
    for (const TMinisignPublicKey& key : ATrustedKeys) {
        if (key.KeyId.size() != KeyIdSize || key.Key.size() != KeySize)
            RaiseMalformed(QStringLiteral("A trusted minisign key's id or key has the wrong "
                                          "length."));
    }
    // With duplicate key ids the first in list order wins; an empty list falls through to
    // mfUnknownKey. The returned reference points into ATrustedKeys and is valid only while that
    // list lives.
    for (const TMinisignPublicKey& key : ATrustedKeys) {
        if (key.KeyId == ASignature.KeyId)
            return key;
    }
    throw EMinisignError(TMinisignFault::mfUnknownKey,
                         QStringLiteral("The file is signed by a key that is not trusted (key id "
                                        "%1).")
                             .arg(MinisignKeyIdText(ASignature.KeyId)));
}

TMinisignVerified VerifyMessage(const TMinisignSignature& ASignature,
                                const TMinisignPublicKey& AKey, const QByteArray& AMessage)
{
    // Formatted once for both failure messages below.
    const QString keyId = MinisignKeyIdText(AKey.KeyId);
    // The file signature is checked first, so a file and comment both changed report
    // mfBadSignature.
    if (!Ed25519Verify(AKey.Key, ASignature.Signature, AMessage))
        throw EMinisignError(
            TMinisignFault::mfBadSignature,
            QStringLiteral("The signature does not match the file (key id %1).").arg(keyId));
    // The message is the 64 signature bytes followed directly by the comment bytes, so neither
    // part can be replaced without this check failing.
    if (!Ed25519Verify(AKey.Key, ASignature.GlobalSignature,
                       ASignature.Signature + ASignature.TrustedComment))
        throw EMinisignError(TMinisignFault::mfBadTrustedComment,
                             QStringLiteral("The signature of the trusted comment does not hold: "
                                            "the comment was changed (key id %1).")
                                 .arg(keyId));
    // The comment passed the UTF-8 check in ParseMinisignSignature, so the conversion loses
    // nothing for a parsed signature.
    return {QString::fromUtf8(ASignature.TrustedComment), AKey.KeyId};
}

} // namespace

EMinisignError::EMinisignError(TMinisignFault AFault, const QString& AMessage)
    : Exception(AMessage), FFault(AFault)
{}

QString EMinisignError::ClassName() const
{
    return QStringLiteral("EMinisignError");
}

TMinisignPublicKey ParseMinisignPublicKey(const QByteArray& AText)
{
    // The size limit comes first, so oversized input is never split or decoded.
    if (AText.size() > MaxMinisignTextSize)
        RaiseMalformed(LimitExceededMessage(QStringLiteral("The minisign public key"),
                                            MaxMinisignTextSize, QStringLiteral("bytes")));
    const QList<QByteArray> lines = TextLines(AText);
    // One line is the bare base64 key; with two, only the first line's prefix is checked and the
    // rest of it is never read.
    if (lines.size() > 2)
        RaiseMalformed(QStringLiteral("The minisign public key must have 1 or 2 lines, not %1.")
                           .arg(lines.size()));
    if (lines.size() == 2 && !lines[0].startsWith(UntrustedPrefix))
        RaiseMalformed(QStringLiteral("Line 1 of the minisign public key does not start with "
                                      "\"untrusted comment: \"."));
    QByteArray data;
    // The key is always the last line, whether one or two are given.
    if (!DecodeBase64(lines.constLast(), data))
        RaiseMalformed(QStringLiteral("The minisign public key is not valid base64."));
    if (data.size() != AlgorithmSize + KeyIdSize + KeySize)
        RaiseMalformed(QStringLiteral("The minisign public key holds %1 bytes instead of %2.")
                           .arg(data.size())
                           .arg(AlgorithmSize + KeyIdSize + KeySize));
    const QByteArray algorithm = data.first(AlgorithmSize);
    // Keys accept only "Ed"; the prehashed tag is valid on signatures alone.
    if (algorithm != LegacyAlgorithm)
        RaiseMalformed(QStringLiteral("The minisign public key has the unknown algorithm %1 "
                                      "(\"Ed\" expected).")
                           .arg(AlgorithmText(algorithm)));
    // Bytes 2-9 are the key id; the last 32, bytes 10-41, are the Ed25519 key.
    return {data.mid(AlgorithmSize, KeyIdSize), data.last(KeySize)};
}

TMinisignSignature ParseMinisignSignature(const QByteArray& AText)
{
    if (AText.size() > MaxMinisignTextSize)
        RaiseMalformed(LimitExceededMessage(QStringLiteral("The minisign signature"),
                                            MaxMinisignTextSize, QStringLiteral("bytes")));
    const QList<QByteArray> lines = TextLines(AText);
    // Exactly four lines after TextLines; the untrusted comment's text is never used.
    if (lines.size() != 4)
        RaiseMalformed(
            QStringLiteral("The minisign signature must have 4 lines, not %1.").arg(lines.size()));
    if (!lines[0].startsWith(UntrustedPrefix))
        RaiseMalformed(QStringLiteral("Line 1 of the minisign signature does not start with "
                                      "\"untrusted comment: \"."));
    QByteArray data;
    if (!DecodeBase64(lines[1], data))
        RaiseMalformed(QStringLiteral("Line 2 of the minisign signature is not valid base64."));
    if (data.size() != AlgorithmSize + KeyIdSize + SignatureSize)
        RaiseMalformed(QStringLiteral("Line 2 of the minisign signature holds %1 bytes instead "
                                      "of %2.")
                           .arg(data.size())
                           .arg(AlgorithmSize + KeyIdSize + SignatureSize));
    TMinisignSignature signature;
    const QByteArray algorithm = data.first(AlgorithmSize);
    // Only this tag decides whether VerifyMinisign hashes the content before checking.
    if (algorithm == PrehashedAlgorithm)
        signature.Prehashed = true;
    else if (algorithm == LegacyAlgorithm)
        signature.Prehashed = false;
    else
        RaiseMalformed(QStringLiteral("The minisign signature has the unknown algorithm %1 "
                                      "(\"ED\" or \"Ed\" expected).")
                           .arg(AlgorithmText(algorithm)));
    // Key id from bytes 2-9, signature from the last 64, bytes 10-73.
    signature.KeyId = data.mid(AlgorithmSize, KeyIdSize);
    signature.Signature = data.last(SignatureSize);
    if (!lines[2].startsWith(TrustedPrefix))
        RaiseMalformed(QStringLiteral("Line 3 of the minisign signature does not start with "
                                      "\"trusted comment: \"."));
    // Everything after the prefix, spaces included, is kept as is, because the global signature
    // covers these exact bytes.
    signature.TrustedComment = lines[2].sliced(TrustedPrefix.size());
    if (!QByteArrayView(signature.TrustedComment).isValidUtf8())
        RaiseMalformed(QStringLiteral("The trusted comment of the minisign signature is not "
                                      "valid UTF-8."));
    if (!DecodeBase64(lines[3], signature.GlobalSignature))
        RaiseMalformed(QStringLiteral("Line 4 of the minisign signature is not valid base64."));
    if (signature.GlobalSignature.size() != SignatureSize)
        RaiseMalformed(QStringLiteral("Line 4 of the minisign signature holds %1 bytes instead "
                                      "of %2.")
                           .arg(signature.GlobalSignature.size())
                           .arg(SignatureSize));
    return signature;
}

QString MinisignKeyIdText(const QByteArray& AKeyId)
{
    QByteArray reversed(AKeyId.size(), Qt::Uninitialized);
    // Reversing puts the stored little-endian bytes most significant first: stored 01 00 00 00 00
    // 00 00 00 becomes "0000000000000001", which the loop below trims to "1".
    std::copy(AKeyId.crbegin(), AKeyId.crend(), reversed.begin());
    // minisign formats the number with "%" PRIX64, which writes no leading zeros.
    const QByteArray digits = reversed.toHex().toUpper();
    qsizetype first = 0;
    // Stops one digit short of the end, so a non-empty id always keeps at least one digit.
    while (first + 1 < digits.size() && digits[first] == '0')
        ++first;
    return QString::fromLatin1(digits.sliced(first));
}

TMinisignVerified VerifyMinisign(const TMinisignSignature& ASignature, const QByteArray& AContent,
                                 const QList<TMinisignPublicKey>& ATrustedKeys)
{
    // Key lookup and length checks come before any hashing, so a signature from an untrusted key
    // costs no pass over AContent.
    const TMinisignPublicKey& key = TrustedKeyFor(ASignature, ATrustedKeys);
    if (!ASignature.Prehashed)
        return VerifyMessage(ASignature, key, AContent);
    // The prehashed form signs the BLAKE2b-512 digest of the content, computed here with a single
    // Add.
    TMinisignPrehash prehash;
    prehash.Add(AContent.constData(), static_cast<std::size_t>(AContent.size()));
    return VerifyMessage(ASignature, key, prehash.Final());
}

TMinisignVerified VerifyMinisignPrehashed(const TMinisignSignature& ASignature,
                                          const QByteArray& ABlake2b512,
                                          const QList<TMinisignPublicKey>& ATrustedKeys)
{
    // An unknown key is reported before the legacy form is refused.
    const TMinisignPublicKey& key = TrustedKeyFor(ASignature, ATrustedKeys);
    if (!ASignature.Prehashed)
        throw EMinisignError(TMinisignFault::mfLegacyForm,
                             QStringLiteral("The signature is in minisign's legacy form, which "
                                            "signs the whole file rather than its digest."));
    // A wrong digest length is a fault of the caller, not of the signature, so it raises a plain
    // Exception with no fault code.
    if (ABlake2b512.size() != TMinisignPrehash::DigestSize)
        throw Exception(
            QStringLiteral("A BLAKE2b-512 digest has 64 bytes, not %1.").arg(ABlake2b512.size()));
    return VerifyMessage(ASignature, key, ABlake2b512);
}

// Defined here so that the header needs only a forward declaration of OpenSSL's context type.
void TMinisignPrehash::TFree::operator()(evp_md_ctx_st* AContext) const noexcept
{
    EVP_MD_CTX_free(AContext);
}

// The context is ready for Add once the constructor returns; a failed allocation or init raises
// instead.
TMinisignPrehash::TMinisignPrehash() : FContext(EVP_MD_CTX_new())
{
    if (!FContext || EVP_DigestInit_ex(FContext.get(), EVP_blake2b512(), nullptr) != 1)
        RaiseOpenSslFailure();
}

// Defaulted; a moved-from object is left holding no context.
TMinisignPrehash::~TMinisignPrehash() = default;
TMinisignPrehash::TMinisignPrehash(TMinisignPrehash&& AOther) noexcept = default;
TMinisignPrehash& TMinisignPrehash::operator=(TMinisignPrehash&& AOther) noexcept = default;

void TMinisignPrehash::Add(const void* AData, std::size_t ASize)
{
    // Zero-length pieces never reach OpenSSL, so Add(nullptr, 0) is accepted.
    if (ASize > 0 && EVP_DigestUpdate(FContext.get(), AData, ASize) != 1)
        RaiseOpenSslFailure();
}

QByteArray TMinisignPrehash::Final()
{
    // DigestSize bytes, exactly what BLAKE2b-512 writes. Re-initialising after finalising is what
    // lets the same object start over on another file.
    QByteArray digest(DigestSize, Qt::Uninitialized);
    if (EVP_DigestFinal_ex(FContext.get(), reinterpret_cast<unsigned char*>(digest.data()),
                           nullptr) != 1 ||
        EVP_DigestInit_ex(FContext.get(), EVP_blake2b512(), nullptr) != 1)
        RaiseOpenSslFailure();
    return digest;
}
