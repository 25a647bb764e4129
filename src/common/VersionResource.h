#pragma once

// The version block of an executable file. It is laid out exactly as the Windows version
// resource (VS_VERSIONINFO): nodes of {wLength, wValueLength, wType, UTF-16 key, value, children},
// little-endian, each value and child aligned to 32 bits from the start of the block. The root
// "VS_VERSION_INFO" holds the fixed file information; its children are "StringFileInfo" with
// string tables named by language and code page ("040904b0") and "VarFileInfo" with the
// "Translation" list. Our ELF executables carry such a block in their ".fileversion" section and
// a PE file in its RT_VERSION resource, so one parser serves both.
//
// The functions here never read outside the block they are given, whatever its content says.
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

// The fixed file information (VS_FIXEDFILEINFO): 13 32-bit words, in this order in the block.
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

// The value of a node: its bytes as far as they lie inside the node, and whether the node says
// it holds text (wType 1).
struct TVersionValue
{
    QByteArray Data;
    bool IsText = false;

    // The value read as UTF-16 up to its first NUL.
    QString Text() const;
};

// The length of the root node when ABlock starts with a well-formed "VS_VERSION_INFO" root that
// fits in ABlock; 0 otherwise.
int VersionBlockLength(const QByteArray& ABlock);

// The value of the node at ASubBlock, a path of keys separated by "\\" and compared without
// regard to letter case ("\\" is the root, whose value is the fixed file information;
// "\\StringFileInfo\\040904b0\\ProductName" a string). False when the path does not lead to a
// node.
bool VersionQueryValue(const QByteArray& ABlock, const QString& ASubBlock, TVersionValue& AValue);

// The fixed file information from the root's value; false when AData is too short or lacks the
// signature VS_FFI_SIGNATURE.
bool DecodeFixedFileInfo(const QByteArray& AData, TVSFixedFileInfo& AInfo);
QByteArray EncodeFixedFileInfo(const TVSFixedFileInfo& AInfo);

struct TVersionString
{
    QString Key;
    QString Value;
};

// Builds a block with the fixed information, one string table for ALanguage/ACodePage holding
// AStrings in order, and a translation list of that one pair. Raises Exception "Version
// information is too large" when the block would exceed MaxVersionBlockSize bytes.
QByteArray BuildVersionBlock(const TVSFixedFileInfo& AFixed, quint16 ALanguage, quint16 ACodePage,
                             const QList<TVersionString>& AStrings);
