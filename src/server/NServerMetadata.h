#pragma once

// The field definitions of a server-side data provider (TNServer::GetMetadata) and the decoding
// of the two forms in which a back-end hands them over.
//
// Text form: an XML document whose root has the child elements "fields", "header" and "params"
// (names compared ignoring case); each element child of them is one definition with the
// attributes "type" (the TNDataType ordinal), "name", "len" and "scale". "type" and "name" must
// be present; a missing "len" or "scale" reads as 0.
//
// Array form: a list of three lists (Fields, Header, Params), each a list of four parallel lists
// (types, names, lengths, scales); the names list gives the number of definitions, and each of
// the other three must have at least that many elements.
//
// Array text form: the array form as it travels over a text transport, a text that is not blank and
// does not start with "<": twelve rows, each ended by a line feed, holding in turn the types,
// names, lengths and scales of Fields, then of Header, then of Params; the cells of a row are
// separated by ";" with
// "\\" escaping (the array text of CompressionUtils.h); a list without definitions has four empty
// rows. The number of definitions is the number of cells in the types row.
//
// Malformed values raise: the XML helpers' messages for the text form, EConvertError for a
// number that is not one, and Exception with a message naming the fault for everything else (a
// type outside 0..5, lists of the wrong shape, more than InputLimits().MaxAnswerElements
// definitions in one list).

#include <QList>
#include <QString>
#include <QVariant>

enum class TNDataType { dtString, dtDateTime, dtLong, dtCurrency, dtBCD, dtBinary };

struct TNServerFieldDef
{
    QString Name;
    TNDataType DataType = TNDataType::dtString;
    int Length = 0;
    int Scale = 0;

    friend bool operator==(const TNServerFieldDef&, const TNServerFieldDef&) = default;
};

using TNServerFieldDefs = QList<TNServerFieldDef>;

struct TNServerMetadata
{
    TNServerFieldDefs Fields;
    TNServerFieldDefs Header;
    TNServerFieldDefs Params;

    friend bool operator==(const TNServerMetadata&, const TNServerMetadata&) = default;
};

// The name of a data type as written in the source ("dtLong"), for people reading a listing.
QString DataTypeName(TNDataType AType);

// Decodes a back-end's metadata value (any of the three forms above) into AData, which is
// cleared first.
void DecodeMetadata(const QVariant& AValue, TNServerMetadata& AData);
