/*
 * Wraps a TRegistry accessor around one key whose path is RootSection followed by Section. Reads
 * open the key without making it and leave it open. Writes open it, making it if needed, run the
 * write and close it again, even when the write throws. Because of that, DeleteValue opens the
 * section itself when a preceding write has left no key open. Root and access changes go straight
 * to the accessor.
 */
#include "update/KsRegistry.h"

#include <algorithm>
#include <cstring>

namespace {

// Used by the constructor; it already has the trailing separator that SetRootSection enforces.
const QString DefaultRootSection = QStringLiteral("\\Software\\");
const QLatin1Char Separator('\\');

} // namespace

// The accessor starts on the current user's root with full access, which agrees with the defaults
// of FTypeSection and FTypeAccess. The setters' sameness check therefore starts from the
// accessor's real state.
TKsRegistry::TKsRegistry()
    : FReg(std::make_unique<TRegistry>(TRegistryRoot::HKEY_CURRENT_USER,
                                       TRegAccess::KEY_ALL_ACCESS)),
      FRootSection(DefaultRootSection)
{}

// Delegating sets up the accessor and root section first; Section is then taken as given, with
// none of SetSectionWithRules's rules.
TKsRegistry::TKsRegistry(const QString& aSection) : TKsRegistry()
{
    FSection = aSection;
}

TKsRegistry::~TKsRegistry() = default;

void TKsRegistry::SetTypeSection(TTypeSection AValue)
{
    // The root key is passed on even when it is unchanged.
    FReg->SetRootKey(AValue == tHKEY_LOCAL_MACHINE ? TRegistryRoot::HKEY_LOCAL_MACHINE
                                                   : TRegistryRoot::HKEY_CURRENT_USER);
    FTypeSection = AValue;
}

void TKsRegistry::SetTypeAccess(TTypeAccess AValue)
{
    // A repeated value leaves the accessor untouched.
    if (AValue == FTypeAccess)
        return;
    FTypeAccess = AValue;
    switch (AValue) {
    case tKEY_READ:
        FReg->SetAccess(TRegAccess::KEY_READ);
        break;
    case tKEY_WRITE:
        FReg->SetAccess(TRegAccess::KEY_WRITE);
        break;
    case tKEY_ALL_ACCESS:
        FReg->SetAccess(TRegAccess::KEY_ALL_ACCESS);
        break;
    }
}

void TKsRegistry::SetRootSection(const QString& AValue)
{
    // "Software" becomes "Software\", while "Software\" is kept as is.
    FRootSection = AValue.endsWith(Separator) ? AValue : AValue + Separator;
}

void TKsRegistry::SetSectionWithRules(const QString& aSection)
{
    if (aSection.isEmpty())
        return;
    // An empty argument changes nothing; the word "Empty", in any case, is how a caller asks for
    // no section.
    if (aSection.compare(QLatin1String("Empty"), Qt::CaseInsensitive) == 0)
        FSection.clear();
    else
        FSection = aSection;
}

QString TKsRegistry::KeyPath() const
{
    // Counted from the registry's root even when RootSection lacks the leading "\".
    return Separator + FRootSection + FSection;
}

QString TKsRegistry::PathText() const
{
    // E.g. the user root's name followed by "\Software\App" for Section "App"; used only in
    // messages.
    return RegistryRootName(FTypeSection == tHKEY_LOCAL_MACHINE
                                ? TRegistryRoot::HKEY_LOCAL_MACHINE
                                : TRegistryRoot::HKEY_CURRENT_USER) +
           FRootSection + FSection;
}

void TKsRegistry::RaiseOpenError() const
{
    throw Exception(QStringLiteral("Impossible to open section in the registry, the path:  %1")
                        .arg(PathText()));
}

void TKsRegistry::Open()
{
    // Starts from no open key, so a key left open by an earlier read is not reused.
    Close();
    bool opened = false;
    try {
        // The true argument makes a missing key. A thrown ERegistryException is reported the same
        // way as a false result.
        opened = FReg->OpenKey(KeyPath(), true);
    } catch (const ERegistryException&) {
        opened = false;
    }
    if (!opened)
        RaiseOpenError();
}

bool TKsRegistry::OpenForReading()
{
    Close();
    // A key that does not exist is not made here: merely reading settings must leave the user's
    // registry as it was, so a fresh user still has no registry file afterwards.
    try {
        // False only means the key is missing, and the callers handle that as having no current
        // key.
        return FReg->OpenKey(KeyPath(), false);
    } catch (const ERegistryException&) {
        RaiseOpenError();
    }
}

void TKsRegistry::Close()
{
    FReg->CloseKey();
}

void TKsRegistry::CheckValueExists(const QString& Name)
{
    // Also reached with no key open, after OpenForReading found the key missing. A missing key is
    // therefore reported as a missing parameter, not as an open error.
    if (!FReg->HasCurrentKey() || !FReg->ValueExists(Name))
        throw Exception(QStringLiteral("Parameter %1 not found in the registry, the path: %2")
                            .arg(Name, PathText()));
}

bool TKsRegistry::ValueExists(const QString& Name)
{
    // Leaves the key open, which the reads with a default rely on when they read right after.
    return OpenForReading() && FReg->ValueExists(Name);
}

bool TKsRegistry::ReadBool(const QString& Name)
{
    OpenForReading();
    // OpenForReading's result can be ignored because this check also covers a missing key.
    CheckValueExists(Name);
    return FReg->ReadBool(Name);
}

double TKsRegistry::ReadCurrency(const QString& Name)
{
    OpenForReading();
    CheckValueExists(Name);
    return FReg->ReadCurrency(Name);
}

TDateTime TKsRegistry::ReadDate(const QString& Name)
{
    OpenForReading();
    CheckValueExists(Name);
    return FReg->ReadDate(Name);
}

TDateTime TKsRegistry::ReadDateTime(const QString& Name)
{
    OpenForReading();
    CheckValueExists(Name);
    return FReg->ReadDateTime(Name);
}

double TKsRegistry::ReadFloat(const QString& Name)
{
    OpenForReading();
    CheckValueExists(Name);
    return FReg->ReadFloat(Name);
}

qint32 TKsRegistry::ReadInteger(const QString& Name)
{
    OpenForReading();
    CheckValueExists(Name);
    return FReg->ReadInteger(Name);
}

QString TKsRegistry::ReadString(const QString& Name)
{
    OpenForReading();
    CheckValueExists(Name);
    return FReg->ReadString(Name);
}

TDateTime TKsRegistry::ReadTime(const QString& Name)
{
    OpenForReading();
    CheckValueExists(Name);
    return FReg->ReadTime(Name);
}

bool TKsRegistry::ReadBool(const QString& Name, bool Default)
{
    // Reads from the key that ValueExists just opened; a value of another type still raises.
    return ValueExists(Name) ? FReg->ReadBool(Name) : Default;
}

double TKsRegistry::ReadCurrency(const QString& Name, double Default)
{
    return ValueExists(Name) ? FReg->ReadCurrency(Name) : Default;
}

TDateTime TKsRegistry::ReadDate(const QString& Name, TDateTime Default)
{
    return ValueExists(Name) ? FReg->ReadDate(Name) : Default;
}

TDateTime TKsRegistry::ReadDateTime(const QString& Name, TDateTime Default)
{
    return ValueExists(Name) ? FReg->ReadDateTime(Name) : Default;
}

double TKsRegistry::ReadFloat(const QString& Name, double Default)
{
    return ValueExists(Name) ? FReg->ReadFloat(Name) : Default;
}

qint32 TKsRegistry::ReadInteger(const QString& Name, qint32 Default)
{
    return ValueExists(Name) ? FReg->ReadInteger(Name) : Default;
}

QString TKsRegistry::ReadString(const QString& Name, const QString& Default)
{
    return ValueExists(Name) ? FReg->ReadString(Name) : Default;
}

TDateTime TKsRegistry::ReadTime(const QString& Name, TDateTime Default)
{
    return ValueExists(Name) ? FReg->ReadTime(Name) : Default;
}

int TKsRegistry::ReadBinaryData(const QString& Name, void* Buffer, int BufSize)
{
    OpenForReading();
    CheckValueExists(Name);
    const QByteArray data = FReg->ReadBinaryData(Name);
    // E.g. 10 bytes with BufSize 4 copy 4 and return 4. A negative BufSize counts as 0, so Buffer
    // is then not touched.
    const int count = std::clamp(static_cast<int>(data.size()), 0, std::max(BufSize, 0));
    if (count > 0)
        std::memcpy(Buffer, data.constData(), static_cast<size_t>(count));
    return count;
}

template <typename TWrite>
void TKsRegistry::Write(TWrite AWrite)
{
    // Open raises when the key cannot be opened or made, before the write runs.
    Open();
    try {
        AWrite(*FReg);
    } catch (...) {
        // The key is closed on both paths, so no key stays open after any write.
        Close();
        throw;
    }
    Close();
}

void TKsRegistry::WriteBool(const QString& Name, bool Value)
{
    Write([&](TRegistry& AReg) { AReg.WriteBool(Name, Value); });
}

void TKsRegistry::WriteCurrency(const QString& Name, double Value)
{
    Write([&](TRegistry& AReg) { AReg.WriteCurrency(Name, Value); });
}

void TKsRegistry::WriteDate(const QString& Name, TDateTime Value)
{
    Write([&](TRegistry& AReg) { AReg.WriteDate(Name, Value); });
}

void TKsRegistry::WriteDateTime(const QString& Name, TDateTime Value)
{
    Write([&](TRegistry& AReg) { AReg.WriteDateTime(Name, Value); });
}

void TKsRegistry::WriteFloat(const QString& Name, double Value)
{
    Write([&](TRegistry& AReg) { AReg.WriteFloat(Name, Value); });
}

void TKsRegistry::WriteInteger(const QString& Name, qint32 Value)
{
    Write([&](TRegistry& AReg) { AReg.WriteInteger(Name, Value); });
}

void TKsRegistry::WriteString(const QString& Name, const QString& Value)
{
    Write([&](TRegistry& AReg) { AReg.WriteString(Name, Value); });
}

void TKsRegistry::WriteExpandString(const QString& Name, const QString& Value)
{
    Write([&](TRegistry& AReg) { AReg.WriteExpandString(Name, Value); });
}

void TKsRegistry::WriteTime(const QString& Name, TDateTime Value)
{
    Write([&](TRegistry& AReg) { AReg.WriteTime(Name, Value); });
}

void TKsRegistry::WriteBinaryData(const QString& Name, const void* Buffer, int BufSize)
{
    // A negative BufSize writes an empty value.
    const QByteArray data(static_cast<const char*>(Buffer), std::max(BufSize, 0));
    Write([&](TRegistry& AReg) { AReg.WriteBinaryData(Name, data); });
}

bool TKsRegistry::DeleteKey()
{
    // Works on the path, not on the open key, so no Open is needed first.
    return FReg->DeleteKey(KeyPath());
}

bool TKsRegistry::DeleteValue(const QString& Name)
{
    // Writes close the key, so a value deleted right after one would otherwise be looked for in
    // the registry's root: with no key open, the section's own key is opened first.
    if (!FReg->HasCurrentKey() && !OpenForReading())
        return false;
    return FReg->DeleteValue(Name);
}
