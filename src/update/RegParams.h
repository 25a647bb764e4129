#pragma once

// TParams: named, typed parameters with defaults, kept in one registry key. A subclass defines
// them in SetDefaults. In normal mode a change is written to the registry at once, then reported
// to the parameter's listeners; setting the same value does nothing. Reading never writes.
// Names compare without regard to case; a parameter's type (integer, text, Boolean) is fixed by
// its first value, and later values are converted to it.
//
// Raises Exception "Параметр %s не найден" for an unknown name, "Неверный тип параметра" for a
// first value of another kind, "Параметр int64 пока не обрабатывается" for a 64-bit integer;
// EConvertError for a value that does not convert to an integer; and TKsRegistry's errors.
// Main thread only.

#include "common/StringList.h"
#include "update/KsRegistry.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

enum TParamMode { mdNormal, mdSetDefault };
enum TParamType { tpInteger, tpBool, tpString, tpInt64 };

// Called after its parameter's value changed; the shared pointer is its identity (added once).
using TClientParamsListener = std::shared_ptr<const std::function<void()>>;

struct TParamData
{
    QVariant value;
    TParamType vType = tpInteger;
    // Created on the first addListener; null until then.
    std::unique_ptr<QList<TClientParamsListener>> listeners;
};

class TParams
{
public:
    // Normal mode, key RegRoot (as it is now) + "Params", no parameters.
    TParams();
    virtual ~TParams();

    TParams(const TParams&) = delete;
    TParams& operator=(const TParams&) = delete;

    // Puts every default back, then reads each parameter from the registry where a value exists.
    // Calls no listener and writes nothing.
    virtual void Load();
    // SetDefaults without writing (listeners of changed values are called); the mode is restored
    // also when it raises.
    void Reset();

    // The parameter's current value.
    QVariant GetValue(const QString& Name) const;
    // Defines the parameter, or changes its value.
    void SetValue(const QString& Name, const QVariant& Value);
    // The parameter's index in the name-ordered list.
    int IndexOfParam(const QString& Name) const;

    void addListener(const QString& paramName, const TClientParamsListener& Listener);
    void removeListener(const QString& paramName, const TClientParamsListener& Listener);

    TParamMode Mode() const noexcept { return FMode; }
    // mdSetDefault keeps later changes in memory only; mdNormal writes from the next change on.
    void SetMode(TParamMode AValue) noexcept { FMode = AValue; }
    const QString& CurrentSection() const { return FReg->Section(); }
    void SetCurrentSection(const QString& AValue) { FReg->SetSection(AValue); }

protected:
    // Defines every parameter with its default through SetValue.
    virtual void SetDefaults() = 0;

private:
    void WriteParam(const QString& AName, TParamType AType, const QVariant& AValue);

    TParamMode FMode = mdNormal;
    TStringList<TParamData> FValueList;
    std::unique_ptr<TKsRegistry> FReg;
};
