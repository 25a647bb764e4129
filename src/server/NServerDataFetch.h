#pragma once

// The answer of the data fetch task ("DATASETFETCH", action "fetch"; TNServer::Fetch), read the
// way the server writes it: the counts and the version as attributes of the root, scanned in
// the raw text, and the three sections as elements whose content starts with a CDATA section:
//
//   <DATASETFETCH recordCount="120" fieldCount="3" rowCount="50" headerCount="1"
//                 deletedCount="2" dataVersion="17" finished="0">
//     <HEADER><![CDATA[header cells]]></HEADER>
//     <DELETED><![CDATA[deleted keys]]></DELETED>
//     <RESULT><![CDATA[rows, each ended by a line feed]]></RESULT>
//   </DATASETFETCH>
//
// The sections hold array text (CompressionUtils.h). A missing section decodes to an array whose
// elements are all unassigned.

#include "common/Currency.h"

#include <QString>
#include <QVariant>

struct TNServerFetchAnswer
{
    int RecordCount = 0;
    int FieldCount = 0;
    int RowCount = 0;
    int HeaderCount = 0;
    int DeletedCount = 0;
    TCurrency DataVersion;
    bool Finished = false;
    // [column][row], FieldCount columns of RowCount rows.
    QVariant Result;
    // HeaderCount and DeletedCount elements.
    QVariant Header;
    QVariant Deleted;
};

// Reads AText. A count above InputLimits().MaxAnswerElements raises the limit's message before
// any array is made. A missing marker raises "XMLPr.ExtractVal:\rXML format error!", a count that
// is no integer EConvertError, a version that is no number EConvertError; negative counts, and
// counts whose array would pass the codec's cell limit, raise the codec's
// "Error creating variant or safe array"; a section with more cells than the counts say raises
// its "Variant or safe array index out of bounds".
TNServerFetchAnswer ParseFetchAnswer(const QString& AText);
