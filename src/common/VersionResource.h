#pragma once

// The version block of an executable, laid out exactly as the Windows VS_VERSIONINFO resource
// (little-endian nodes, 32-bit aligned), as our ELF files carry it in ".fileversion" and PE files
// in RT_VERSION. Readers never read outside the block they are given, whatever it says.
// Stateless; any thread.

#include <QByteArray>
#include <QList>
#include <QString>

constexpr quint32 VS_FFI_SIGNATURE = 0xFEEF04BD;
constexpr quint32 VS_FFI_STRUCVERSION = 0x00010000;
constexpr quint32 VS_FFI_FILEFLAGSMASK = 0x0000003F;
constexpr quint32 VOS_UNKNOWN = 0;
constexpr quint32 VFT_APP = 1;

// The largest block: the root's length is a 16-bit field.
constexpr int MaxVersionBlockSize = 0xFFFF;

// VS_FIXEDFILEINFO: 13 32-bit words, in this order in the block.
struct TVSFixedFileInfo
{
    quint32 dwSignature = 0;
    quint32 dwStrucVersion = 0;
    quint32 dwFileVersionMS = 0;
    quint32 dwFileVersionLS = 0;
    quint32 dwProductVersionMS = 0;
    quint32 dwProductVersionLS = 0;
    quint32 dwFileFlagsMask = 0;
    quint32 dwFileFlags = 0;
    quint32 dwFileOS = 0;
    quint32 dwFileType = 0;
    quint32 dwFileSubtype = 0;
    quint32 dwFileDateMS = 0;
    quint32 dwFileDateLS = 0;

    static constexpr int EncodedSize = 13 * 4;

    bool operator==(const TVSFixedFileInfo&) const = default;
};

// A node's value bytes (clipped to the node) and whether it is text (wType 1).
struct TVersionValue
{
    QByteArray Data;
    bool IsText = false;

    // The value read as UTF-16 up to its first NUL.
    QString Text() const;
};

// The root node's length when ABlock starts with a well-formed root that fits; else 0.
int VersionBlockLength(const QByteArray& ABlock);

// The value at ASubBlock, a "\\"-separated, case-insensitive key path ("\\" is the root and its
// fixed information; "\\StringFileInfo\\040904b0\\ProductName"). False when there is no node.
bool VersionQueryValue(const QByteArray& ABlock, const QString& ASubBlock, TVersionValue& AValue);

// False when AData is too short or lacks VS_FFI_SIGNATURE.
bool DecodeFixedFileInfo(const QByteArray& AData, TVSFixedFileInfo& AInfo);
QByteArray EncodeFixedFileInfo(const TVSFixedFileInfo& AInfo);

struct TVersionString
{
    QString Key;
    QString Value;
};

// A block with AFixed, one string table for ALanguage/ACodePage and its translation entry.
// Raises Exception when it would exceed MaxVersionBlockSize.
QByteArray BuildVersionBlock(const TVSFixedFileInfo& AFixed, quint16 ALanguage, quint16 ACodePage,
                             const QList<TVersionString>& AStrings);
