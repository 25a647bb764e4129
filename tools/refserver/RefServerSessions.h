#pragma once

// The open sessions of the reference server and the password check. Session numbers are random
// positive 63-bit numbers, so that one client cannot guess another's. With a sessions file the
// open sessions are written there after every change and read back at construction, so that a
// server started again knows them. Thread-safe.

#include <QMap>
#include <QString>
#include <mutex>

struct TRefSession
{
    qint64 ID = 0;
    QString UserName;
    QString BudgetID;
    QString CurDate;
};

class TRefSessions final
{
public:
    // AUsers: lower-case login -> password or "ver3:" digest (see TRefServerConfig); ACodePage:
    // the code page of the digests; ASessionsFile: empty, or the file that keeps the sessions
    // (an unreadable or missing file starts with none).
    explicit TRefSessions(QMap<QString, QString> AUsers,
                          QString ACodePage = QStringLiteral("WINDOWS-1251"),
                          QString ASessionsFile = QString());

    // "ver3:" followed by the MD5 digest of APassword's bytes in ACodePage, in upper-case
    // hexadecimal; empty when the password has a character the code page lacks.
    static QString PasswordDigest(const QString& APassword,
                                  const QString& ACodePage = QStringLiteral("WINDOWS-1251"));

    // True when AUserName is configured and ADigest is the digest of its password.
    bool CheckPassword(const QString& AUserName, const QString& ADigest) const;
    // Replaces the user's password by ADigest (a password change at login; kept in memory only).
    void SetPasswordDigest(const QString& AUserName, const QString& ADigest);

    // Whether another session of that login is open; "nobody" sessions never count.
    bool HasSessionOf(const QString& AUserName) const;
    // Opens a session; with ACloseOthers the user's other sessions are closed first.
    qint64 Open(const QString& AUserName, const QString& ABudgetID, const QString& ACurDate,
                bool ACloseOthers);
    // False when no such session was open.
    bool Close(qint64 AID);
    bool Find(qint64 AID, TRefSession& ASession) const;
    // The open session whose number has ALow as its low 32 bits (the CORBA front-end receives
    // only those); ALow itself when no open session matches.
    qint64 ResolveLow32(quint32 ALow) const;

private:
    // Writes the sessions to FSessionsFile (a temporary file renamed into place); FLock held.
    void SaveLocked() const;

    mutable std::mutex FLock;
    QString FCodePage;
    QString FSessionsFile;
    QMap<QString, QString> FUsers;
    QMap<qint64, TRefSession> FSessions;
};
