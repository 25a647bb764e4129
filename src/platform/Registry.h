#pragma once

// The registry accessor: one root (`TRegistryRoot`), one access mask, at most one open key, and
// typed reads and writes of the open key's values, over a `TRegistryStore`.
//
// Key paths that begin with "\" count from the root; others count from the open key (from the
// root when none is open). Value operations work on the open key, or on the root when none is
// open. The access mask limits value operations: `KEY_READ` refuses writes and deletions of
// values, `KEY_WRITE` refuses reads (a value then reads as missing); keys may be opened,
// created, copied and deleted under any mask.
//
// Raises `ERegistryException` as `TRegistryStore` does: "Invalid data type for '<name>'" for a
// value of another type, "Failed to get data for '<name>'" for a missing one, "Failed to set data
// for '<name>': <reason>" for a failed write. One thread at a time.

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

    // Opens AKey, creating it (and its parents) when missing and ACanCreate is set. False when
    // it does not exist and may not or cannot be created; the previously open key stays open.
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
    // Copies (and with ADelete moves) AOldName to ANewName when the first exists and the second
    // does not, in one transaction; returns whether it did.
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
