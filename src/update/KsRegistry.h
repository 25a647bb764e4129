#pragma once

// TKsRegistry: one registry key, RootSection + Section below the root of the current user's (or
// the machine's) registry, with typed reads and writes. Reading never makes anything (a missing
// key reads as a key without values); writing makes the key when it is missing.
//
// Raises Exception "Impossible to open section in the registry, the path:  <path>" when the key
// cannot be opened or made for a write, and "Parameter <name> not found in the registry, the
// path: <path>" for a read without a default of a missing value; ERegistryException for a value
// of another type and for a failed write. Owns its registry accessor; one thread at a time.

#include "common/DateTime.h"
#include "platform/Registry.h"

#include <QString>
#include <memory>

enum TTypeSection { tHKEY_LOCAL_MACHINE, tHKEY_CURRENT_USER };
enum TTypeAccess { tKEY_ALL_ACCESS, tKEY_READ, tKEY_WRITE };

class TKsRegistry
{
public:
    // The current user's registry with full access; RootSection "\Software\", no section.
    TKsRegistry();
    // The same, with Section := aSection.
    explicit TKsRegistry(const QString& aSection);
    virtual ~TKsRegistry();

    TKsRegistry(const TKsRegistry&) = delete;
    TKsRegistry& operator=(const TKsRegistry&) = delete;

    const QString& Section() const noexcept { return FSection; }
    void SetSection(const QString& AValue) { FSection = AValue; }
    TTypeSection TypeSection() const noexcept { return FTypeSection; }
    // Switches to the machine's or the user's registry; closes the open key.
    void SetTypeSection(TTypeSection AValue);
    TTypeAccess TypeAccess() const noexcept { return FTypeAccess; }
    // Sets the access mask: KEY_READ refuses writes, KEY_WRITE makes every value read as missing.
    void SetTypeAccess(TTypeAccess AValue);
    // Always ends with "\": a value without one gets one appended.
    const QString& RootSection() const noexcept { return FRootSection; }
    void SetRootSection(const QString& AValue);

    // Nothing for an empty aSection; "Empty" (any case) clears Section; else Section := aSection.
    void SetSectionWithRules(const QString& aSection);

    // Closes any open key, then opens RootSection + Section, making it when it is missing.
    void Open();
    void Close();

    // Whether the value exists in the key (false when the key does not exist).
    bool ValueExists(const QString& Name);

    bool ReadBool(const QString& Name);
    double ReadCurrency(const QString& Name);
    TDateTime ReadDate(const QString& Name);
    TDateTime ReadDateTime(const QString& Name);
    double ReadFloat(const QString& Name);
    qint32 ReadInteger(const QString& Name);
    QString ReadString(const QString& Name);
    TDateTime ReadTime(const QString& Name);

    // The value when it exists, else Default.
    bool ReadBool(const QString& Name, bool Default);
    double ReadCurrency(const QString& Name, double Default);
    TDateTime ReadDate(const QString& Name, TDateTime Default);
    TDateTime ReadDateTime(const QString& Name, TDateTime Default);
    double ReadFloat(const QString& Name, double Default);
    qint32 ReadInteger(const QString& Name, qint32 Default);
    QString ReadString(const QString& Name, const QString& Default);
    TDateTime ReadTime(const QString& Name, TDateTime Default);

    // Copies at most BufSize bytes of the binary value into Buffer; returns the count copied.
    int ReadBinaryData(const QString& Name, void* Buffer, int BufSize);

    void WriteBool(const QString& Name, bool Value);
    void WriteCurrency(const QString& Name, double Value);
    void WriteDate(const QString& Name, TDateTime Value);
    void WriteDateTime(const QString& Name, TDateTime Value);
    void WriteFloat(const QString& Name, double Value);
    void WriteInteger(const QString& Name, qint32 Value);
    void WriteString(const QString& Name, const QString& Value);
    void WriteExpandString(const QString& Name, const QString& Value);
    void WriteTime(const QString& Name, TDateTime Value);
    void WriteBinaryData(const QString& Name, const void* Buffer, int BufSize);

    // Deletes the key with everything below it; false when it did not exist.
    bool DeleteKey();
    // Deletes the value from the key; false when there was no such value.
    bool DeleteValue(const QString& Name);

private:
    // RootSection + Section as a path from the registry's root.
    QString KeyPath() const;
    // The path text of the messages: root name + RootSection + Section.
    QString PathText() const;
    [[noreturn]] void RaiseOpenError() const;
    // Opens the key for a read without making it; false when it does not exist.
    bool OpenForReading();
    void CheckValueExists(const QString& Name);
    template <typename TWrite>
    void Write(TWrite AWrite);

    std::unique_ptr<TRegistry> FReg;
    QString FSection;
    TTypeSection FTypeSection = tHKEY_CURRENT_USER;
    TTypeAccess FTypeAccess = tKEY_ALL_ACCESS;
    QString FRootSection;
};
