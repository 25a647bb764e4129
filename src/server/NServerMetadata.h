#pragma once

// The field definitions of a server-side data provider (TNServer::GetMetadata) and their
// decoding from the forms a back-end hands them over in: an XML text, an array of lists, or
// that array as array text.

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

// Decodes a back-end's metadata value into AData, which is cleared first. Raises the XML
// helpers' messages for the text form, EConvertError for a number that is not one, and Exception
// naming the fault otherwise (a type outside 0..5, lists of the wrong shape, more than
// InputLimits().MaxAnswerElements definitions in one list).
void DecodeMetadata(const QVariant& AValue, TNServerMetadata& AData);
