#pragma once

// The answer of the data fetch task ("DATASETFETCH", action "fetch"; TNServer::Fetch): counts and
// version from the root's attributes, and the sections HEADER, DELETED and RESULT, each array
// text (CompressionUtils.h) in a CDATA section. A missing section decodes to an array whose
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

// Reads AText. Raises the input limit's message for a count above
// InputLimits().MaxAnswerElements (before any array is made), "XMLPr.ExtractVal:\rXML format
// error!" for a missing attribute, EConvertError for a count or version that is no number, and
// TextToVariantArray's errors for negative counts, too many cells, or a section larger than its
// counts.
TNServerFetchAnswer ParseFetchAnswer(const QString& AText);
