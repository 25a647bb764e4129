#pragma once

// TUpdaterParams: the updater's settings. Five values persist in the current user's registry
// under RegRoot + "Updater" (RegRoot as it is when the object is made):
//
//   property         value name          type     default
//   _UpdateKind      "UpdateKind"        integer  3   the update kind the user chose
//   ServerUpdateKind "ServerUpdateKind"  integer  1   the kind the application server hands out
//   CheckUpdate      "CheckUpdate"       integer  1   kept, never read by the updater
//   Path             "Path"              text     ""  the shared folder of kind Share
//   ExPathes         "ExPathes"          text     ""  the folder list of kind ExPathes
//
// The update kinds are TUpdateKind (update/UpdateKind.h), stored as their numbers. A setter
// writes its value at once when it changes (see TParams).
// `_UpdateKind` is reached through Get_UpdateKind/Set_UpdateKind, as a name beginning with "_"
// and a capital is reserved in C++.
//
// Three values live only for the run: the resource description (`ResData`, DefaultResData at
// first), the update server's connection settings as ini text (`ConnectionIni`) and whether the
// server chose the update kind (`isTakedServer`).
//
// The global `UpdaterParams` is made and loaded by `Init` once RegRoot is final, and lives to
// the program's end. Main thread only.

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
    // TParams() with section "Updater"; ResData = DefaultResData(); isTakedServer false. The
    // values hold nothing until Load (or Reset) defines them.
    TUpdaterParams();

    // Makes the global UpdaterParams and loads it; the global stays unset when Load raises.
    static void Init();

    // The built-in resource description: the resources "INI" (optional, "*.INI"), "UPDATER"
    // (required, "UPDATER.EXE") and "CLIENT" (required: ClientExeName in upper case, "*.OCX",
    // "KILLCACHE.BAT", "*.BPL"), as one line of XML.
    static QString DefaultResData();

    // The NAME attributes of the resources listed in AData's child element "RESOURCE" (found
    // ignoring letter case), in document order: with ARequiredOnly, only those whose "REQUIRED"
    // text is exactly "1". Empty when there is no such child. A listed resource without "NAME"
    // raises GetAttr's "XMLPr: XML node \"<element>\" has no attribute \"NAME\"".
    static QStringList GetResNames(const TXMLNode& AData, bool ARequiredOnly);

    // ResData parsed (LoadXMLNode): its root element. Raises the parser's errors, or
    // "XML format error: root not found!\r\r" + the first 100 characters for text without one.
    void GetResData(TXMLNode& Data) const;

    // The connection settings to connect with: the file IniFileName read into memory (nothing
    // when it does not exist), with every key of ConnectionIni written over it, section by
    // section. When that changes the HTTP proxy ("ProxyEnable", "ProxyServer", "ProxyPort"),
    // "ProxyUser", "ProxyPassword" and "ProxyAuthentication" are the server's own (empty, and
    // "NONE" for no authentication, when it gives none): local credentials never go to a proxy
    // the server names. Nothing is written to disk. The caller owns the result.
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
    // "UpdateKind" 3, "ServerUpdateKind" 1, "CheckUpdate" 1, "Path" "", "ExPathes" "".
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
