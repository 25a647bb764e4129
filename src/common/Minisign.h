#pragma once

// minisign public keys and signatures, read and checked in process (OpenSSL's Ed25519 and
// BLAKE2b-512). The check is minisign's own and has no weaker variant: the signature's key id
// must be one of the trusted keys' ids, then the file signature must hold under that key, then
// the global signature over the file signature and the trusted comment. Every refusal raises
// EMinisignError with its reason. Stateless functions; any thread.

#include "common/Exceptions.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <memory>

enum class TMinisignFault {
    mfMalformed,         // a key or signature not in minisign's form
    mfUnknownKey,        // signed by a key that is not among the trusted ones
    mfBadSignature,      // the file signature does not hold: file or signature changed
    mfBadTrustedComment, // the global signature does not hold: trusted comment changed
    mfLegacyForm         // a legacy signature given to the check of a digest
};

class EMinisignError : public Exception
{
public:
    EMinisignError(TMinisignFault AFault, const QString& AMessage);

    TMinisignFault Fault() const noexcept { return FFault; }
    QString ClassName() const override;

private:
    TMinisignFault FFault;
};

// Key and signature files are a few hundred bytes; larger input is refused unread.
constexpr qsizetype MaxMinisignTextSize = 64 * 1024;

struct TMinisignPublicKey
{
    QByteArray KeyId; // 8 bytes, as stored
    QByteArray Key;   // 32 bytes, Ed25519
};

struct TMinisignSignature
{
    // "ED": the signed message is the BLAKE2b-512 digest of the file; "Ed" (legacy): the file.
    bool Prehashed = true;
    QByteArray KeyId;           // 8 bytes
    QByteArray Signature;       // 64 bytes
    QByteArray TrustedComment;  // the text after "trusted comment: ", valid UTF-8
    QByteArray GlobalSignature; // 64 bytes, over Signature followed by TrustedComment
};

struct TMinisignVerified
{
    QString TrustedComment;
    QByteArray KeyId; // the trusted key's that signed
};

// A ".pub" file (an "untrusted comment: " line, then the base64 line) or the base64 line alone.
// A final newline and CRLF line ends are accepted. Raises EMinisignError (mfMalformed).
TMinisignPublicKey ParseMinisignPublicKey(const QByteArray& AText);
// A ".minisig" file: untrusted comment, signature, trusted comment, global signature, one line
// each. A final newline and CRLF line ends are accepted. Raises EMinisignError (mfMalformed).
TMinisignSignature ParseMinisignSignature(const QByteArray& AText);

// A key id as minisign prints it (in the .pub file's comment and its messages): the 8 bytes read
// as a little-endian number, in upper-case hex digits without leading zeros ("0" for zero).
QString MinisignKeyIdText(const QByteArray& AKeyId);

// Checks ASignature of the file AContent against ATrustedKeys (several during a key rollover)
// and returns its trusted comment. Raises EMinisignError naming the first check that fails.
TMinisignVerified VerifyMinisign(const TMinisignSignature& ASignature, const QByteArray& AContent,
                                 const QList<TMinisignPublicKey>& ATrustedKeys);
// The same for a prehashed signature of a file whose BLAKE2b-512 digest (64 bytes, from
// TMinisignPrehash) the caller computed while reading it. A legacy signature needs the whole
// file: refused as mfLegacyForm. A digest of another length raises Exception.
TMinisignVerified VerifyMinisignPrehashed(const TMinisignSignature& ASignature,
                                          const QByteArray& ABlake2b512,
                                          const QList<TMinisignPublicKey>& ATrustedKeys);

struct evp_md_ctx_st;

// Incremental BLAKE2b-512, the digest a prehashed signature signs. Add() the file in any number
// of pieces, then Final() gives the 64-byte digest and starts over. Movable, not copyable; one
// thread per object. Raises Exception only when OpenSSL fails (out of memory).
class TMinisignPrehash
{
public:
    static constexpr int DigestSize = 64;

    TMinisignPrehash();
    ~TMinisignPrehash();
    TMinisignPrehash(TMinisignPrehash&& AOther) noexcept;
    TMinisignPrehash& operator=(TMinisignPrehash&& AOther) noexcept;

    void Add(const void* AData, std::size_t ASize);
    QByteArray Final();

private:
    struct TFree
    {
        void operator()(evp_md_ctx_st* AContext) const noexcept;
    };
    std::unique_ptr<evp_md_ctx_st, TFree> FContext;
};
