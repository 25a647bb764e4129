#pragma once

// The data sets of the reference server: the providers behind "get_metadata" and the data fetch
// task ("DATASETFETCH", action "fetch"). One section of the configuration each:
//
//   [dataset GOODS]
//   fields=ID:2|NAME:0:100|PRICE:3:0:2 ; the fields, name:type[:len[:scale]], type the ordinal
//                                      ; of dtString, dtDateTime, dtLong, dtCurrency, dtBCD,
//                                      ; dtBinary (0..5)
//   rows=goods.txt                     ; the records, one a line, cells as array text (";"
//                                      ; between cells, "\" escapes), as many as fields
//   key=ID                             ; the field that names a record (default: the first)
//   header=TITLE:0:60|DAY:1            ; the header fields, defined like the fields
//   header_values=Прайс|2026-12-01     ; their values, "|" between them
//   params=GROUP:2                     ; the parameters; one named like a field selects the
//                                      ; records whose field equals the value sent
//   version=7                          ; the data version the answers carry
//   deleted=12@5|15@7                  ; deleted records, key@version: a fetch reports those
//                                      ; deleted after the version it sends
//   metadata_form=text                 ; get_metadata as "text" (XML) or "array" (array text)
//   omit=DELETED|finished              ; for tests of the client: leave these sections or
//                                      ; attributes out of every fetch answer
//
// The fetch reads the task's attributes: providerName; paramNames and paramValues; fields (the
// field names in the order wanted; "emptyArray" = all); indexFieldNames and indexFieldValues
// (the page starts after the first record whose fields have these values; "emptyArray" = at the
// first record); maxRows (at most this many records; 0 or less = all); headFields (the header
// fields wanted; "emptyArray" = all); dataVersion. The answer is the form NServerDataFetch.h
// reads, recordCount counting the records the parameters select.

#include "common/Currency.h"

#include <QDir>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class TMemIniFile;
struct TRefServerConfig;

struct TRefFieldDef
{
    QString Name;
    int Type = 0;
    int Length = 0;
    int Scale = 0;
};

struct TRefDataSet
{
    QList<TRefFieldDef> Fields;
    QList<QStringList> Rows; // each as many cells as Fields
    int KeyField = 0;
    QList<TRefFieldDef> Header;
    QStringList HeaderValues; // as many as Header
    QList<TRefFieldDef> Params;
    TCurrency Version;
    QList<QPair<QString, TCurrency>> Deleted; // (key, version deleted at)
    bool MetadataAsArray = false;
    QStringList Omit; // attribute and section names left out of fetch answers
};

inline const QString DataSetSectionPrefix = QStringLiteral("dataset ");

// Reads the section ASection ("dataset NAME"). Raises Exception naming the section and key for
// a malformed value or an unreadable rows file.
TRefDataSet ReadDataSet(const TMemIniFile& AIni, const QString& ASection, const QDir& AFolder);

// The get_metadata answer for AProvider (names compared ignoring case): of a data set in its
// form, else of a [metadata] file. False when neither knows the provider.
bool FindMetadataAnswer(const TRefServerConfig& AConfig, const QString& AProvider,
                        QString& AAnswer);
