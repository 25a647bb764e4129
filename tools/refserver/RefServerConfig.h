#pragma once

// The configuration of the reference application server, read from an ini file.
//
//   [server]
//   port=0                        ; listening port on 127.0.0.1; 0 = any free port
//   corba_port=-1                 ; port of the CORBA front-end on 127.0.0.1 (objects
//                                 ; SessionProvider, DataSetProvider, TransactEngine); 0 = any
//                                 ; free port, -1 = no CORBA front-end
//   log=refserver.log             ; request log file (relative to the config file)
//   require_trust_code=true       ; refuse tasks whose TRUST_CODE does not match
//   can_overwrite_session=true    ; a second login of a user closes the first session
//   status_form=text              ; job status as "text" (XML) or "array" (array text)
//   password_code_page=WINDOWS-1251 ; the code page of the password digests (an iconv name)
//   sessions_file=sessions.txt    ; keep the open sessions there, so that a restarted server
//                                 ; knows them (default: in memory only)
//   certificate=server.crt        ; serve https with this PEM certificate (chain) and the PEM
//   private_key=server.key        ; key beside it: both or neither (default: plain http)
//   redirect=http://host/path     ; answer every request with a redirect (302) there
//   [users]
//   nobody=                       ; name=password, or name=ver3:<MD5 in upper-case hex>
//   [resources]
//   description=resources.xml     ; the resource description XML file
//   update_type=2                 ; client_update_type_default
//   share_folder=\\srv\client     ; client_share_folder
//   pathes_list=...               ; client_pathes_list
//   update_server_ini=update.ini  ; connection settings of a separate update server (a file)
//   [distribution]
//   folder=dist                   ; the client files compare_files and get_file hand out
//   send_crc=true                 ; "copy" answers carry the file's CRC; false leaves it out
//   inject=copy:..\x.txt|delete:y ; extra FILE elements of every compare_files answer
//   corrupt=part_size             ; a fault of get_file parts: part_size (one more than sent),
//                                 ; bytes (first byte changed), no_file (no FILE element),
//                                 ; no_data (an empty FILE element, not finished)
//   corrupt_file=big.bin          ; only parts of this file (default: every file)
//   corrupt_offset=100000         ; only the part at this offset (default: every part)
//   part_delay_ms=300             ; wait this long before each get_file answer (a slow line)
//   hostile=bomb                  ; a hostile server: deep_nesting (compare_files answer nested
//                                 ; 50000 levels deep), bomb (compare_files answered by a
//                                 ; compressed payload inflating to hostile_size zero bytes),
//                                 ; oversized_part (get_file parts of hostile_size bytes),
//                                 ; endless_file (get_file never finished), silent
//                                 ; (compare_files never answered), tiny_parts (get_file
//                                 ; parts of hostile_size bytes, never finished), many_files
//                                 ; (hostile_size more FILE elements, action "keep")
//   hostile_size=67108864         ; bytes of the bomb, of an oversized or a tiny part; the
//                                 ; number of elements of many_files
//   [metadata]
//   PROVIDER=fields.xml           ; the get_metadata answer of one data provider
//   [dataset GOODS]               ; a data provider with records: get_metadata and the data
//   fields=ID:2|NAME:0:100        ; fetch; the keys are in RefServerDataSet.h
//   [task CLIENTUPDATE.get_resource_description]
//   background_polls=2            ; run in the background, complete at the 2nd status poll
//   status_fault=503              ; every status poll of its jobs gets this HTTP error status
//   warnings=first|second         ; WARNINGS of the answer ("|" between messages)
//   hints=...                     ; HINTS of the answer
//   fault=error                   ; answer with an error instead: error, exception or vyr
//   fault_code=77
//   fault_message=...             ; MESSAGE (for vyr: the text after the code)
//   fault_altermsg=...            ; ALTERMSG
//   fault_params=...              ; PARAMS
//   fault_ignorable=true          ; the user may ignore it (IGNORE_PARAMS)
//   fault_ignore=77:A;77:B        ; its ignorable cases, CODE:PARAM separated by ";"
//
// File names are relative to the folder of the config file. Section and key names ignore case.
// A ";" after a blank or a tab starts a comment that runs to the end of the line, on a section
// line as on a value line (a ";" inside a value, as in fault_ignore, is part of it).

#include "RefServerDataSet.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

// AText with the comments after values (see above) and the blanks before them removed; line
// breaks stay as they were.
QString StripTrailingComments(const QString& AText);

// An error the server answers for a task instead of its result.
struct TRefFault
{
    QString Form = QStringLiteral("error"); // "error", "exception" or "vyr"
    int Code = -1;
    QString Message;
    QString AlterMsg;
    QString Params;
    bool Ignorable = false;
    QList<QPair<QString, QString>> IgnoreCases; // (CODE, PARAM)
};

// A fault of the parts that get_file hands out, for tests of the client's checks.
enum class TRefPartFault {
    None,
    PartSize, // "part_size" one more than the bytes sent
    Bytes,    // the part's first byte changed, "part_size" right
    NoFile,   // no FILE element in the answer
    NoData,   // an empty FILE element, "part_size" 0, "finished" false
};

// A server that misbehaves on purpose, for tests of the client's limits.
enum class TRefHostile {
    None,
    DeepNesting,   // compare_files: the FILES element nested DeepNestingLevels levels deep
    Bomb,          // compare_files: a compressed answer inflating to HostileSize zero bytes
    OversizedPart, // get_file: a part of HostileSize bytes, whatever max_size asked
    EndlessFile,   // get_file: parts of max_size bytes, never finished
    Silent,        // compare_files: the connection is accepted and never answered
    TinyParts,     // get_file: parts of HostileSize bytes (at most max_size), never finished
    ManyFiles,     // compare_files: HostileSize more FILE elements, each with action "keep"
};

inline constexpr int DeepNestingLevels = 50000;

// The client distribution behind compare_files and get_file.
struct TRefDistribution
{
    QString Folder; // absolute; empty = no distribution configured
    bool SendCRC = true;
    QList<QPair<QString, QString>> Inject; // (action, NAME) added to compare_files answers
    TRefPartFault Corrupt = TRefPartFault::None;
    QString CorruptFile;       // empty = every file
    qint64 CorruptOffset = -1; // < 0 = every part
    int PartDelayMs = 0;       // before each get_file answer
    TRefHostile Hostile = TRefHostile::None;
    qint64 HostileSize = qint64(64) << 20;
};

// Per task ("PROVIDER.action") behaviour.
struct TRefTaskConfig
{
    int BackgroundPolls = -1; // < 0: answered at once
    int StatusFault = 0;      // HTTP status (400..599) refusing the status polls; 0 = none
    QStringList Warnings;
    QStringList Hints;
    std::optional<TRefFault> Fault;
};

struct TRefServerConfig
{
    int Port = 0;
    int CorbaPort = -1;
    QString LogFile;
    bool RequireTrustCode = true;
    bool CanOverwriteSession = true;
    bool StatusAsArray = false;
    QString PasswordCodePage = QStringLiteral("WINDOWS-1251");
    QString SessionsFile; // absolute; empty = sessions in memory only
    // PEM files, absolute; both empty = plain http.
    QString CertificateFile;
    QString PrivateKeyFile;
    QString RedirectURL; // not empty: every request answered by a redirect (302) there

    // Lower-case login name -> password text or "ver3:" digest.
    QMap<QString, QString> Users;

    QString ResourceDescription; // XML text; empty = no description handed out
    QString UpdateType;
    QString ShareFolder;
    QString PathesList;
    QString UpdateServerIni; // ini text

    TRefDistribution Distribution;

    // Provider name (as configured) -> XML text of its metadata.
    QMap<QString, QString> Metadata;

    // Provider name (as configured) -> its data set.
    QMap<QString, TRefDataSet> DataSets;

    // Upper-case provider "." action -> behaviour.
    QMap<QString, TRefTaskConfig> Tasks;

    // Reads AFileName. Raises Exception when the file is missing, a referenced file cannot be
    // read, or a value is malformed (the message names the section and key).
    static TRefServerConfig Load(const QString& AFileName);

    // The key under which Tasks holds a task: provider in upper case, ".", action as sent.
    static QString TaskKey(const QString& AProvider, const QString& AAction);
    const TRefTaskConfig* FindTask(const QString& AProvider, const QString& AAction) const;
};
