#pragma once

// The registry accessor over a TRegistryStore: one root, one access mask, at most one open key.
// Paths starting with "\" count from the root, others from the open key; value operations work
// on the open key (or the root). KEY_READ refuses value writes and deletions, KEY_WRITE makes
// values read as missing; key operations ignore the mask. Raises ERegistryException as
// TRegistryStore does. One thread at a time.

#include "common/DateTime.h"
#include "platform/RegistryStore.h"

#include <memory>

enum class TRegAccess { KEY_READ, KEY_WRITE, KEY_ALL_ACCESS };

class TRegistry final
{
public:
    explicit TRegistry(TRegistryRoot ARootKey = TRegistryRoot::HKEY_CURRENT_USER,
                       TRegAccess AAccess = TRegAccess::KEY_ALL_ACCESS);
    ~TRegistry();

    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    TRegistryRoot RootKey() const noexcept { return FRootKey; }
    // Closes the open key and switches to the other registry.
    void SetRootKey(TRegistryRoot ARootKey);
    TRegAccess Access() const noexcept { return FAccess; }
    void SetAccess(TRegAccess AAccess) noexcept { FAccess = AAccess; }

    // Opens AKey, creating it when missing and ACanCreate. False (the previous key stays open)
    // when it is missing and not created.
    bool OpenKey(const QString& AKey, bool ACanCreate);
    // Sets the access mask to KEY_READ, then opens AKey without creating it.
    bool OpenKeyReadOnly(const QString& AKey);
    void CloseKey() noexcept;
    bool HasCurrentKey() const noexcept { return FHasCurrentKey; }
    // The open key's path from the root, without leading "\"; empty when none is open.
    const QString& CurrentPath() const noexcept { return FCurrentPath; }

    bool KeyExists(const QString& AKey);
    void CreateKey(const QString& AKey);
    bool DeleteKey(const QString& AKey);
    // As TRegistryStore::MoveKey.
    bool MoveKey(const QString& AOldName, const QString& ANewName, bool ADelete);
    QStringList GetKeyNames();
    bool HasSubKeys();

    bool ValueExists(const QString& AName);
    TRegDataType GetDataType(const QString& AName);
    QStringList GetValueNames();
    bool DeleteValue(const QString& AName);

    qint32 ReadInteger(const QString& AName);
    bool ReadBool(const QString& AName);
    QString ReadString(const QString& AName);
    QByteArray ReadBinaryData(const QString& AName);
    double ReadFloat(const QString& AName);
    // Dates and times are 8-byte floats (`TDateTime`).
    TDateTime ReadDateTime(const QString& AName);
    TDateTime ReadDate(const QString& AName);
    TDateTime ReadTime(const QString& AName);
    // A currency amount is 8 bytes: the amount times 10000 as a 64-bit integer.
    double ReadCurrency(const QString& AName);

    void WriteInteger(const QString& AName, qint32 AValue);
    void WriteBool(const QString& AName, bool AValue);
    void WriteString(const QString& AName, const QString& AValue);
    void WriteExpandString(const QString& AName, const QString& AValue);
    void WriteBinaryData(const QString& AName, const QByteArray& AValue);
    void WriteFloat(const QString& AName, double AValue);
    void WriteDateTime(const QString& AName, TDateTime AValue);
    void WriteDate(const QString& AName, TDateTime AValue);
    void WriteTime(const QString& AName, TDateTime AValue);
    void WriteCurrency(const QString& AName, double AValue);

    TRegistryStore& Store() noexcept { return *FStore; }

private:
    QString Resolve(const QString& AKey) const;
    void CheckRead(const QString& AName) const;
    void CheckWrite(const QString& AName) const;

    TRegistryRoot FRootKey;
    TRegAccess FAccess;
    std::unique_ptr<TRegistryStore> FStore;
    bool FHasCurrentKey = false;
    QString FCurrentPath;
};
