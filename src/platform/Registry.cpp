/*
 * Keeps one open key path over a TRegistryStore and passes key and value calls on to it. Key
 * arguments go through Resolve, so they count from the root or from the open key. Value calls pass
 * FCurrentPath, which is empty, meaning the root, while no key is open. The access mask is checked
 * here before the store is reached: reads raise through CheckRead or answer as missing, and writes
 * raise through CheckWrite. Dates and times go through the float calls, and currency amounts are
 * packed here into 8-byte binary values.
 */
#include "platform/Registry.h"

#include <cmath>
#include <cstring>

namespace {

constexpr QChar Separator = QLatin1Char('\\');
// A currency amount is kept as the amount times this, rounded to a 64-bit integer, so 12.5 is
// stored as 125000.
constexpr double CurrencyScale = 10000.0;

} // namespace

TRegistry::TRegistry(TRegistryRoot ARootKey, TRegAccess AAccess)
    : FRootKey(ARootKey), FAccess(AAccess), FStore(std::make_unique<TRegistryStore>(ARootKey))
{}

TRegistry::~TRegistry() = default;

void TRegistry::SetRootKey(TRegistryRoot ARootKey)
{
    // The key is closed even when the root does not change, so this always leaves no key open; a
    // new store is made only for a different root.
    CloseKey();
    if (ARootKey == FRootKey)
        return;
    FStore = std::make_unique<TRegistryStore>(ARootKey);
    FRootKey = ARootKey;
}

QString TRegistry::Resolve(const QString& AKey) const
{
    // A leading separator, or no open key, makes the path count from the root. Example: with the
    // open key "Software\App", AKey "Sub\" gives "Software\App\Sub", "\Other" gives "Other", and
    // an empty AKey gives the open key itself.
    if (AKey.startsWith(Separator) || !FHasCurrentKey || FCurrentPath.isEmpty())
        return TrimmedKeyPath(AKey);
    const QString relative = TrimmedKeyPath(AKey);
    return relative.isEmpty() ? FCurrentPath : FCurrentPath + Separator + relative;
}

bool TRegistry::OpenKey(const QString& AKey, bool ACanCreate)
{
    const QString path = Resolve(AKey);
    if (!FStore->KeyExists(path)) {
        // A missing key is made only with ACanCreate. A store failure while creating it counts as
        // false rather than an exception, and the previous open key stays.
        if (!ACanCreate)
            return false;
        try {
            FStore->CreateKey(path);
        } catch (const ERegistryException&) {
            return false;
        }
    }
    FCurrentPath = path;
    FHasCurrentKey = true;
    return true;
}

bool TRegistry::OpenKeyReadOnly(const QString& AKey)
{
    // The mask stays KEY_READ even when the open fails, so later writes through this object are
    // refused until SetAccess.
    FAccess = TRegAccess::KEY_READ;
    return OpenKey(AKey, false);
}

void TRegistry::CloseKey() noexcept
{
    FHasCurrentKey = false;
    FCurrentPath.clear();
}

bool TRegistry::KeyExists(const QString& AKey)
{
    return FStore->KeyExists(Resolve(AKey));
}

void TRegistry::CreateKey(const QString& AKey)
{
    FStore->CreateKey(Resolve(AKey));
}

bool TRegistry::DeleteKey(const QString& AKey)
{
    const QString path = Resolve(AKey);
    // The store reports true only when it removed the key. The check below compares without case
    // because the store folds key names, so deleting "software" also closes an open
    // "Software\App".
    const bool deleted = FStore->DeleteKey(path);
    // The open key may have gone with it.
    if (deleted && FHasCurrentKey &&
        (FCurrentPath.compare(path, Qt::CaseInsensitive) == 0 ||
         FCurrentPath.startsWith(path + Separator, Qt::CaseInsensitive)))
        CloseKey();
    return deleted;
}

bool TRegistry::MoveKey(const QString& AOldName, const QString& ANewName, bool ADelete)
{
    return FStore->MoveKey(Resolve(AOldName), Resolve(ANewName), ADelete);
}

QStringList TRegistry::GetKeyNames()
{
    // With no key open FCurrentPath is empty, and the names listed are those under the root.
    return FStore->GetKeyNames(FCurrentPath);
}

bool TRegistry::HasSubKeys()
{
    return FStore->HasSubKeys(FCurrentPath);
}

void TRegistry::CheckRead(const QString& AName) const
{
    // KEY_WRITE refuses reading with the same message the store gives for a missing value.
    if (FAccess == TRegAccess::KEY_WRITE)
        throw ERegistryException(QStringLiteral("Failed to get data for '%1'").arg(AName));
}

void TRegistry::CheckWrite(const QString& AName) const
{
    if (FAccess == TRegAccess::KEY_READ)
        throw ERegistryException(
            QStringLiteral("Failed to set data for '%1': the key is open for reading only")
                .arg(AName));
}

bool TRegistry::ValueExists(const QString& AName)
{
    // Under KEY_WRITE values answer as missing rather than raising, as they do in GetDataType and
    // GetValueNames.
    return FAccess != TRegAccess::KEY_WRITE && FStore->ValueExists(FCurrentPath, AName);
}

TRegDataType TRegistry::GetDataType(const QString& AName)
{
    return FAccess == TRegAccess::KEY_WRITE ? TRegDataType::rdUnknown
                                            : FStore->GetDataType(FCurrentPath, AName);
}

QStringList TRegistry::GetValueNames()
{
    return FAccess == TRegAccess::KEY_WRITE ? QStringList() : FStore->GetValueNames(FCurrentPath);
}

bool TRegistry::DeleteValue(const QString& AName)
{
    // Under KEY_READ a deletion answers false instead of raising.
    return FAccess != TRegAccess::KEY_READ && FStore->DeleteValue(FCurrentPath, AName);
}

qint32 TRegistry::ReadInteger(const QString& AName)
{
    CheckRead(AName);
    return FStore->ReadInteger(FCurrentPath, AName);
}

bool TRegistry::ReadBool(const QString& AName)
{
    CheckRead(AName);
    return FStore->ReadBool(FCurrentPath, AName);
}

QString TRegistry::ReadString(const QString& AName)
{
    CheckRead(AName);
    return FStore->ReadString(FCurrentPath, AName);
}

QByteArray TRegistry::ReadBinaryData(const QString& AName)
{
    CheckRead(AName);
    return FStore->ReadBinaryData(FCurrentPath, AName);
}

double TRegistry::ReadFloat(const QString& AName)
{
    CheckRead(AName);
    return FStore->ReadFloat(FCurrentPath, AName);
}

TDateTime TRegistry::ReadDateTime(const QString& AName)
{
    // The date is read through the float value, so a value written by WriteDateTime or WriteFloat
    // reads back alike.
    return ReadFloat(AName);
}

TDateTime TRegistry::ReadDate(const QString& AName)
{
    return ReadFloat(AName);
}

TDateTime TRegistry::ReadTime(const QString& AName)
{
    return ReadFloat(AName);
}

double TRegistry::ReadCurrency(const QString& AName)
{
    // The amount must be an 8-byte binary value, and any other size, such as 4 bytes, raises. A
    // stored 125000 divides back to 12.5.
    const QByteArray data = ReadBinaryData(AName);
    qint64 scaled = 0;
    if (data.size() != sizeof(scaled))
        throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(AName));
    std::memcpy(&scaled, data.constData(), sizeof(scaled));
    return static_cast<double>(scaled) / CurrencyScale;
}

void TRegistry::WriteInteger(const QString& AName, qint32 AValue)
{
    CheckWrite(AName);
    FStore->WriteInteger(FCurrentPath, AName, AValue);
}

void TRegistry::WriteBool(const QString& AName, bool AValue)
{
    CheckWrite(AName);
    FStore->WriteBool(FCurrentPath, AName, AValue);
}

void TRegistry::WriteString(const QString& AName, const QString& AValue)
{
    CheckWrite(AName);
    FStore->WriteString(FCurrentPath, AName, AValue);
}

void TRegistry::WriteExpandString(const QString& AName, const QString& AValue)
{
    CheckWrite(AName);
    FStore->WriteExpandString(FCurrentPath, AName, AValue);
}

void TRegistry::WriteBinaryData(const QString& AName, const QByteArray& AValue)
{
    CheckWrite(AName);
    FStore->WriteBinaryData(FCurrentPath, AName, AValue);
}

void TRegistry::WriteFloat(const QString& AName, double AValue)
{
    CheckWrite(AName);
    FStore->WriteFloat(FCurrentPath, AName, AValue);
}

void TRegistry::WriteDateTime(const QString& AName, TDateTime AValue)
{
    WriteFloat(AName, AValue);
}

void TRegistry::WriteDate(const QString& AName, TDateTime AValue)
{
    WriteFloat(AName, AValue);
}

void TRegistry::WriteTime(const QString& AName, TDateTime AValue)
{
    WriteFloat(AName, AValue);
}

void TRegistry::WriteCurrency(const QString& AName, double AValue)
{
    // Rounded to the nearest integer: 1.23456 times 10000 is 12345.6, which is stored as 12346, so
    // digits past the fourth decimal are lost.
    const qint64 scaled = std::llround(AValue * CurrencyScale);
    QByteArray data(sizeof(scaled), Qt::Uninitialized);
    std::memcpy(data.data(), &scaled, sizeof(scaled));
    WriteBinaryData(AName, data);
}
