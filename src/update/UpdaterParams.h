#pragma once

// TUpdaterParams: the updater's settings. "UpdateKind" (`_UpdateKind`, a name reserved in C++),
// "ServerUpdateKind", "CheckUpdate" (never read), "Path" and "ExPathes" persist in the user's
// registry under RegRoot + "Updater", each written at once when it changes; ResData,
// ConnectionIni and isTakedServer live for the run only. The global UpdaterParams is made by
// Init once RegRoot is final and lives to the program's end. Main thread only.

#include "common/XmlNode.h"
#include "platform/MemIniFile.h"
#include "update/RegParams.h"
#include "update/UpdateKind.h"

#include <QString>
#include <QStringList>
#include <memory>

class TUpdaterParams : public TParams
{
public:
    // The values hold nothing until Load (or Reset) defines them.
    TUpdaterParams();

    // Makes the global UpdaterParams and loads it; the global stays unset when Load raises.
    static void Init();

    // The built-in resource description ("INI", "UPDATER", "CLIENT"), as one line of XML.
    static QString DefaultResData();

    // The NAMEs of the resources in AData's "RESOURCE" child, in document order; with
    // ARequiredOnly only those with "REQUIRED" exactly "1". Raises GetAttr's error for a resource
    // without NAME.
    static QStringList GetResNames(const TXMLNode& AData, bool ARequiredOnly);

    // ResData's root element. Raises the parser's errors, or "XML format error: root not
    // found!..." for text without one.
    void GetResData(TXMLNode& Data) const;

    // The file IniFileName in memory with ConnectionIni's keys written over it; nothing is
    // written to disk. Local proxy credentials never go to a proxy the server names. The caller
    // owns the result.
    std::unique_ptr<TMemIniFile> CreateConnectionIniFile() const;

    TUpdateKind Get_UpdateKind() const;
    void Set_UpdateKind(TUpdateKind AValue);
    TUpdateKind ServerUpdateKind() const;
    void SetServerUpdateKind(TUpdateKind AValue);
    int CheckUpdate() const;
    void SetCheckUpdate(int AValue);
    QString Path() const;
    void SetPath(const QString& AValue);
    QString ExPathes() const;
    void SetExPathes(const QString& AValue);

    // The effective update kind: ServerUpdateKind when isTakedServer and _UpdateKind is
    // AsServerSays, otherwise _UpdateKind.
    TUpdateKind UpdateKind() const;

    const QString& ResData() const noexcept { return FResData; }
    void SetResData(const QString& AValue) { FResData = AValue; }
    const QString& ConnectionIni() const noexcept { return FConnectionIni; }
    void SetConnectionIni(const QString& AValue) { FConnectionIni = AValue; }
    bool isTakedServer() const noexcept { return FTakedServer; }
    void SetTakedServer(bool AValue) noexcept { FTakedServer = AValue; }

protected:
    void SetDefaults() override;

private:
    QString FResData;
    QString FConnectionIni;
    bool FTakedServer = false;
};

// The updater's settings for the run; null before TUpdaterParams::Init.
extern std::unique_ptr<TUpdaterParams> UpdaterParams;

// The global UpdaterParams; raises Exception "The updater parameters are not loaded" before
// TUpdaterParams::Init has made it.
TUpdaterParams& LoadedUpdaterParams();
