#pragma once

// Incremental SHA-256 over OpenSSL, which uses the processor's SHA instructions where it has
// them. Add() the data in any number of pieces, then Final() gives the 32-byte digest and starts
// over; Of() hashes one buffer. Movable, not copyable; a moved-from object may only be assigned
// to or destroyed. One thread per object. Raises Exception only when OpenSSL fails (out of
// memory).

#include <QByteArray>

#include <cstddef>
#include <memory>

struct evp_md_ctx_st;

class TSha256
{
public:
    static constexpr int DigestSize = 32;

    TSha256();
    ~TSha256();
    TSha256(TSha256&& AOther) noexcept;
    TSha256& operator=(TSha256&& AOther) noexcept;

    void Add(const void* AData, std::size_t ASize);
    void Add(const QByteArray& AData)
    {
        Add(AData.constData(), static_cast<std::size_t>(AData.size()));
    }
    // Adds what is left to read of the open file AFd, in large blocks; false with errno when a
    // read fails (what was read is added). ABytes, when given, grows by the bytes read.
    bool AddFile(int AFd, qint64* ABytes = nullptr);
    // The digest of everything added since construction or the last Final(), in raw bytes.
    QByteArray Final();

    static QByteArray Of(const QByteArray& AData);

private:
    struct TFree
    {
        void operator()(evp_md_ctx_st* AContext) const noexcept;
    };
    std::unique_ptr<evp_md_ctx_st, TFree> FContext;
};
