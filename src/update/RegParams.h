#pragma once

// TParams: a set of named, typed parameters with defaults, kept in one registry key.
//
// A subclass defines its parameters in SetDefaults through SetValue. `Load` puts every default
// back and then takes the value of each parameter from the registry value of the same name
// where one exists. In normal mode every change of a value is written to the registry at once
// and then reported to the parameter's listeners; a value set to what it already is changes
// nothing and calls nobody. Reading never writes: a fresh user's `Load` yields the defaults and
// leaves the registry untouched.
//
// Names compare without regard to letter case. A parameter's type is fixed when it is first
// defined, by the kind of its value: 8-, 16- and 32-bit integers give tpInteger (stored as a
// 32-bit number), text gives tpString, a Boolean tpBool (stored as 0 or 1). A later value is
// converted to that type before it is compared or stored.
//
// Raises `Exception`: "Параметр %s не найден" for an unknown name, "Неверный тип параметра" for
// a first value of any other kind, "Параметр int64 пока не обрабатывается" for a 64-bit integer;
// `EConvertError` ("'%s' is not a valid integer value") for a later value that does not convert
// to an integer parameter; and the errors of `TKsRegistry`.
//
// Owns its registry component and the parameters' data. Main thread only; no locks.

#include "common/StringList.h"
#include "update/KsRegistry.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

enum TParamMode { mdNormal, mdSetDefault };
enum TParamType { tpInteger, tpBool, tpString, tpInt64 };

// A listener is a procedure without arguments, called after its parameter's value changed. It is
// held by a shared pointer, which is its identity: adding the same pointer twice adds it once,
// and removing takes that pointer away.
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
    // Normal mode; a registry component with RootSection = RegRoot as it is now and section
    // "Params"; no parameters.
    TParams();
    virtual ~TParams();

    TParams(const TParams&) = delete;
    TParams& operator=(const TParams&) = delete;

    // Puts every default back (see Reset), then reads each parameter, in name order, from the
    // registry value of its name: ReadInteger, ReadBool or ReadString by its type, with the
    // current value as the default. Calls no listener and writes nothing.
    virtual void Load();
    // Runs SetDefaults in mode mdSetDefault (nothing is written; listeners of parameters whose
    // value changes are called), then puts the previous mode back, also when SetDefaults raises.
    void Reset();

    // The parameter's current value.
    QVariant GetValue(const QString& Name) const;
    // Defines the parameter, or changes its value (see the class comment).
    void SetValue(const QString& Name, const QVariant& Value);
    // The parameter's index in the name-ordered list.
    int IndexOfParam(const QString& Name) const;

    void addListener(const QString& paramName, const TClientParamsListener& Listener);
    void removeListener(const QString& paramName, const TClientParamsListener& Listener);

    TParamMode Mode() const noexcept { return FMode; }
    // mdSetDefault keeps every later change in memory only (a run that must not write the
    // registry); mdNormal writes again from the next change on.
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
