#pragma once

// Error answers of the reference server. A task handler raises ERefServerFault; the server turns
// it into the answer text of its form:
//   "error:" + <ERROR code="N"><MESSAGE><![CDATA[..]]></MESSAGE><ALTERMSG>..</ALTERMSG>
//       <PARAMS>..</PARAMS><IGNORE_PARAMS><IGNORE_PARAMS CODE=".." PARAM=".."/>..</IGNORE_PARAMS>
//       </ERROR>   (ALTERMSG, PARAMS only when not empty; IGNORE_PARAMS only when ignorable)
//   "exception:" + the same document without IGNORE_PARAMS
//   "VYR-" + the code in four digits + " " + the message
// A failed sub-task of a batch carries the document alone (see RefServerCore.h).

#include "RefServerConfig.h"

#include "common/Exceptions.h"
#include "common/XmlNode.h"

#include <QByteArray>

// The server's own error codes. 8 is left out on purpose: the client closes itself on code 8.
enum TRefServerCode : int {
    rscBadTask = 2,          // the task text is not a task element
    rscUnknownTask = 3,      // no handler for provider and action
    rscBadTrustCode = 4,     // TRUST_CODE missing or wrong
    rscNoSession = 5,        // the task needs an open session
    rscLoginFailed = 6,      // unknown user or wrong password
    rscSessionExists = 7,    // the user has a session and it may not be overwritten
    rscUnknownJob = 9,       // no such job in this session
    rscJobRunning = 10,      // fetch before the job is complete
    rscJobCancelled = 11,    // the job was cancelled
    rscNotSupported = 12,    // certificate login
    rscUnknownProvider = 13, // get_metadata for an unknown provider
    rscNoDistribution = 14,  // compare_files or get_file without a configured distribution
    rscFileNotFound = 15,    // get_file for a name that is no file of the distribution
    rscBadFileRequest = 16,  // get_file with a malformed offset or max_size
    rscBadFetchRequest = 17, // a data fetch whose arguments do not fit the data set
};

class ERefServerFault : public Exception
{
public:
    explicit ERefServerFault(TRefFault AFault);
    ERefServerFault(int ACode, const QString& AMessage, const QString& AAlterMsg = QString());

    const TRefFault& Fault() const noexcept { return FFault; }
    QString ClassName() const override;

private:
    TRefFault FFault;
};

// One part of a file as get_file hands it out, before it becomes the answer.
struct TRefFilePart
{
    QByteArray Data;
    qint64 PartSize = 0; // the "part_size" answered
    bool Finished = false;
    bool HasFileElement = true;
};

// Whether the configured part fault hits the part of AFileKey (the distribution key, "\"
// between levels) at AOffset: corrupt_file, when set, names the same key ignoring case and a
// leading "\", and corrupt_offset, when set, equals AOffset.
bool PartFaultApplies(const TRefDistribution& ADistribution, const QString& AFileKey,
                      qint64 AOffset);
// Spoils APart as the fault says (see TRefPartFault).
void ApplyPartFault(TRefPartFault AFault, TRefFilePart& APart);

// The answer text of AFault in its form.
QString FaultAnswer(const TRefFault& AFault);
// The error document of AFault (the part after "error:" or "exception:"), whatever its form: a
// failed sub-task of a batch carries it in its "errStr" element.
QString FaultDocument(const TRefFault& AFault);

// The "ignore_exception" marks of ATask for the request log: "id:param" or "id" each, joined by
// ","; empty without marks.
QString IgnoreMarksText(const TXMLNode& ATask);

// True when the "ignore_exception" marks of ATask cover every ignorable case of AFault: each case
// needs a mark whose "id" is the case's code and that has no "param" or the case's parameter; a
// fault without cases needs a mark whose "id" is the fault's code. Never true for a fault that
// is not ignorable.
bool FaultIgnoredByMarks(const TRefFault& AFault, const TXMLNode& ATask);
