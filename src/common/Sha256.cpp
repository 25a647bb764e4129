/*
 * Wraps an OpenSSL digest context held in a unique_ptr whose deleter frees it. The constructor and
 * Final both initialize it for SHA-256, so one object can hash several inputs in turn.
 */
#include "common/Sha256.h"

#include "common/Exceptions.h"

#include <cerrno>
#include <memory>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>

namespace {

[[noreturn]] void RaiseOpenSslFailure()
{
    // The queue would otherwise be reported by the next, unrelated OpenSSL call.
    ERR_clear_error();
    throw Exception(QStringLiteral("SHA-256: OpenSSL failed (out of memory?)."));
}

} // namespace

void TSha256::TFree::operator()(evp_md_ctx_st* AContext) const noexcept
{
    EVP_MD_CTX_free(AContext);
}

TSha256::TSha256() : FContext(EVP_MD_CTX_new())
{
    if (!FContext || EVP_DigestInit_ex(FContext.get(), EVP_sha256(), nullptr) != 1)
        RaiseOpenSslFailure();
}

TSha256::~TSha256() = default;
TSha256::TSha256(TSha256&& AOther) noexcept = default;
TSha256& TSha256::operator=(TSha256&& AOther) noexcept = default;

void TSha256::Add(const void* AData, std::size_t ASize)
{
    if (ASize > 0 && EVP_DigestUpdate(FContext.get(), AData, ASize) != 1)
        RaiseOpenSslFailure();
}

bool TSha256::AddFile(int AFd, qint64* ABytes)
{
    constexpr std::size_t BlockSize = 1024 * 1024;
    const std::unique_ptr<char[]> buffer(new char[BlockSize]);
    for (;;) {
        // A read interrupted by EINTR is retried; end of file (0) returns true, and any other
        // failure returns false with the errno that read left.
        const ssize_t count = read(AFd, buffer.get(), BlockSize);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return count == 0;
        // The 1 MiB buffer is freed by unique_ptr on every exit, including an exception thrown
        // from Add.
        Add(buffer.get(), static_cast<std::size_t>(count));
        if (ABytes)
            *ABytes += count;
    }
}

QByteArray TSha256::Final()
{
    QByteArray digest(DigestSize, Qt::Uninitialized);
    // Re-initializing right after finishing is what lets the object start over.
    if (EVP_DigestFinal_ex(FContext.get(), reinterpret_cast<unsigned char*>(digest.data()),
                           nullptr) != 1 ||
        EVP_DigestInit_ex(FContext.get(), EVP_sha256(), nullptr) != 1)
        RaiseOpenSslFailure();
    return digest;
}

QByteArray TSha256::Of(const QByteArray& AData)
{
    TSha256 hash;
    hash.Add(AData);
    return hash.Final();
}
