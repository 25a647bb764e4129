#pragma once

// The dispatch table of task handlers: provider (compared in upper case) and action (exact) ->
// handler. A handler gets the task element and returns the answer's root element, or raises
// ERefServerFault for an error answer. The server itself checks the trust code, the session and
// the configured faults before it calls a handler, and adds warnings and hints afterwards.
//
// New task groups plug in with one Register... function each, called from StandardTaskTable.

#include "RefServerConfig.h"
#include "RefServerSessions.h"

#include "common/XmlNode.h"

#include <QMap>
#include <functional>

struct TRefTaskContext
{
    const TRefServerConfig& Config;
    TRefSessions& Sessions;
    qint64 SessionID = 0; // the request's session number; 0 before login
    TXMLNode Task;        // the task element
    // What the request log shows of the task besides its name (the file and offset of
    // get_file, for one); set by the handler, also before it raises a fault.
    QString LogDetail = {};
};

using TRefTaskHandler = std::function<TXMLNode(TRefTaskContext&)>;

class TRefTaskTable final
{
public:
    enum class TAccess { Public, Session }; // Session: needs an open session

    struct TEntry
    {
        TAccess Access = TAccess::Session;
        TRefTaskHandler Handler;
    };

    // Raises Exception when the pair is already registered.
    void Register(const QString& AProvider, const QString& AAction, TAccess AAccess,
                  TRefTaskHandler AHandler);
    // nullptr when nothing is registered for the pair.
    const TEntry* Find(const QString& AProvider, const QString& AAction) const;

private:
    QMap<QString, TEntry> FEntries;
};

// "SESSIONPROVIDER": check_sessions_count, login, crtlogin, logout; "PUBLIC": verify_cert.
void RegisterSessionTasks(TRefTaskTable& ATable);
// "CLIENTUPDATE": get_resource_description.
void RegisterResourceTasks(TRefTaskTable& ATable);
// "CLIENTUPDATE": compare_files and get_file over the configured distribution.
void RegisterFileTasks(TRefTaskTable& ATable);

// "DATASETFETCH": fetch, one page of a configured data set (RefServerDataSet.h).
void RegisterDataSetTasks(TRefTaskTable& ATable);

// Every task the reference server knows.
TRefTaskTable StandardTaskTable();

// A new answer document whose root element is named like the task's root.
TXMLNode NewAnswer(const TXMLNode& ATask);
