#pragma once

// The open sessions of the reference server and the password check. Session numbers are random
// positive 63-bit numbers, so that one client cannot guess another's. Thread-safe.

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
    // AUsers: lower-case login -> password or "ver3:" digest (see TRefServerConfig).
    explicit TRefSessions(QMap<QString, QString> AUsers);

    // "ver3:" followed by the MD5 digest of APassword's bytes (the local 8-bit encoding, UTF-8
    // here) in upper-case hexadecimal.
    static QString PasswordDigest(const QString& APassword);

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

private:
    mutable std::mutex FLock;
    QMap<QString, QString> FUsers;
    QMap<qint64, TRefSession> FSessions;
};
