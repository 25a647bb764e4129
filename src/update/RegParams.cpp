/*
 * Keeps named, typed parameters in a name-sorted list, backed by one registry section. The first
 * value given for a name fixes that parameter's type, and later values are converted to that type.
 * SetValue either defines a parameter or changes it. It writes to the registry only in normal mode
 * and then notifies the listeners of an existing parameter. Reset runs the subclass's SetDefaults
 * in default mode, so that nothing is written. Load runs Reset and then reads each parameter from
 * the registry, using its default as the fallback.
 */
#include "update/RegParams.h"

#include "common/IntegerConversion.h"
#include "runtime/AppGlobals.h"

#include <limits>

namespace {

const QString DefaultSection = QStringLiteral("Params");

// Maps a value's meta-type to a parameter type. Integers of 32 bits or fewer become tpInteger. A
// long counts as one of these only where it is at most 32 bits wide; otherwise it falls through to
// the 64-bit refusal.
TParamType TypeOfValue(const QVariant& AValue)
{
    switch (AValue.typeId()) {
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
        return tpInteger;
    case QMetaType::Long:
    case QMetaType::ULong:
        if (sizeof(long) <= sizeof(qint32))
            return tpInteger;
        [[fallthrough]];
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        throw Exception(QStringLiteral("Параметр int64 пока не обрабатывается"));
    case QMetaType::QString:
        return tpString;
    case QMetaType::Bool:
        return tpBool;
    default:
        throw Exception(QStringLiteral("Неверный тип параметра"));
    }
}

// The value as the parameter's type holds it, so that comparing and writing see one form.
QVariant ConvertedValue(TParamType AType, const QVariant& AValue)
{
    switch (AType) {
    case tpInteger: {
        bool ok = false;
        const qint64 number = AValue.toLongLong(&ok);
        // Unsigned 32-bit numbers are kept as the registry keeps them, in the same 32 bits.
        if (!ok || number < std::numeric_limits<qint32>::min() ||
            number > std::numeric_limits<quint32>::max())
            RaiseNotAnInteger(AValue.toString());
        // The quint32 cast keeps the low 32 bits. For example, 4294967295 becomes -1, and -5
        // passes through the two casts unchanged as -5.
        return QVariant(static_cast<qint32>(static_cast<quint32>(number)));
    }
    case tpBool:
        return QVariant(AValue.toBool());
    case tpString:
        return QVariant(AValue.toString());
    case tpInt64:
        break;
    }
    throw Exception(QStringLiteral("Параметр int64 пока не обрабатывается"));
}

} // namespace

TParams::TParams() : FReg(std::make_unique<TKsRegistry>())
{
    // Sorted and case-insensitive, so Find and IndexOf treat "Port" and "port" as the same
    // parameter.
    FValueList.SetSorted(true);
    FValueList.SetCaseSensitive(false);
    FValueList.SetDuplicates(TDuplicates::dupError);
    FReg->SetRootSection(RegRoot);
    FReg->SetSection(DefaultSection);
}

TParams::~TParams() = default;

void TParams::Reset()
{
    const TParamMode previous = FMode;
    // In mdSetDefault, SetValue keeps changes in memory only, so defaults reach listeners but
    // never the registry.
    FMode = mdSetDefault;
    try {
        SetDefaults();
    } catch (...) {
        FMode = previous;
        throw;
    }
    FMode = previous;
}

void TParams::Load()
{
    // Reset first, so every parameter exists with its default, which the reads below use as the
    // fallback when the registry holds no value.
    Reset();
    for (int i = 0; i < FValueList.Count(); ++i) {
        const QString& name = FValueList.Strings(i);
        TParamData& data = *FValueList.GetData(i);
        switch (data.vType) {
        case tpInteger:
            data.value = QVariant(FReg->ReadInteger(name, data.value.toInt()));
            break;
        case tpBool:
            data.value = QVariant(FReg->ReadBool(name, data.value.toBool()));
            break;
        case tpString:
            data.value = QVariant(FReg->ReadString(name, data.value.toString()));
            break;
        case tpInt64:
            break;
        }
    }
}

int TParams::IndexOfParam(const QString& Name) const
{
    const int index = FValueList.IndexOf(Name);
    if (index < 0)
        throw Exception(QStringLiteral("Параметр %1 не найден").arg(Name));
    return index;
}

QVariant TParams::GetValue(const QString& Name) const
{
    return FValueList.GetData(IndexOfParam(Name))->value;
}

void TParams::WriteParam(const QString& AName, TParamType AType, const QVariant& AValue)
{
    switch (AType) {
    case tpInteger:
        FReg->WriteInteger(AName, AValue.toInt());
        break;
    case tpBool:
        FReg->WriteBool(AName, AValue.toBool());
        break;
    case tpString:
        FReg->WriteString(AName, AValue.toString());
        break;
    case tpInt64:
        break;
    }
}

void TParams::SetValue(const QString& Name, const QVariant& Value)
{
    int index = -1;
    // An unknown name defines the parameter with a type taken from this first value. No listener
    // can exist for it yet, so none is called.
    if (!FValueList.Find(Name, index)) {
        const TParamType type = TypeOfValue(Value);
        const QVariant value = ConvertedValue(type, Value);
        if (FMode == mdNormal)
            WriteParam(Name, type, value);
        auto data = std::make_unique<TParamData>();
        data->value = value;
        data->vType = type;
        FValueList.AddData(Name, std::move(data));
        return;
    }

    TParamData& data = *FValueList.GetData(index);
    const QVariant value = ConvertedValue(data.vType, Value);
    // The comparison is made after conversion. For example, "5" set on an integer parameter
    // holding 5 changes nothing and writes nothing.
    if (value == data.value)
        return;
    // Written before it is taken: a failed write leaves the parameter as the registry has it,
    // and listeners only ever hear of values that were kept.
    if (FMode == mdNormal)
        WriteParam(FValueList.Strings(index), data.vType, value);
    data.value = value;
    if (data.listeners) {
        // A listener may add or remove listeners; this change goes to those present now.
        const QList<TClientParamsListener> listeners = *data.listeners;
        for (const TClientParamsListener& listener : listeners)
            (*listener)();
    }
}

void TParams::addListener(const QString& paramName, const TClientParamsListener& Listener)
{
    TParamData& data = *FValueList.GetData(IndexOfParam(paramName));
    // The lookup comes first, so an unknown name raises even when the listener is null.
    if (!Listener)
        return;
    if (!data.listeners)
        data.listeners = std::make_unique<QList<TClientParamsListener>>();
    // Listeners compare as shared pointers. The same pointer is kept only once, while a distinct
    // pointer to an equal function counts as another listener.
    if (!data.listeners->contains(Listener))
        data.listeners->append(Listener);
}

void TParams::removeListener(const QString& paramName, const TClientParamsListener& Listener)
{
    TParamData& data = *FValueList.GetData(IndexOfParam(paramName));
    // Removes one matching entry; a listener that was never added is ignored.
    if (data.listeners)
        data.listeners->removeOne(Listener);
}
