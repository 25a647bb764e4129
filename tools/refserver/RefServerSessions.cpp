/*
 * Keeps the user table and the open sessions in two maps behind one mutex; after construction,
 * each method that reads or writes them takes the lock. Sessions are read from the sessions file
 * once, in the constructor. Open and Close rewrite the whole file through SaveLocked while still
 * holding the lock, whereas SetPasswordDigest changes memory only. Logins are keyed lower-case,
 * and session user names are compared without regard to case.
 */
#include "RefServerSessions.h"

#include "common/CodePage.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>

namespace {

const QString DigestPrefix = QStringLiteral("ver3:");

// Matched without case, so "NOBODY" is also left out of session counting and closing.
bool IsNobody(const QString& AUserName)
{
    return AUserName.compare(u"nobody", Qt::CaseInsensitive) == 0;
}

} // namespace

TRefSessions::TRefSessions(QMap<QString, QString> AUsers, QString ACodePage, QString ASessionsFile)
    : FCodePage(std::move(ACodePage)), FSessionsFile(std::move(ASessionsFile)),
      FUsers(std::move(AUsers))
{
    if (FSessionsFile.isEmpty())
        return;
    QFile file(FSessionsFile);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // One session a line: number, user, budget and date, separated by tabs.
    for (const QByteArray& line : file.readAll().split('\n')) {
        // A trailing newline leaves an empty last piece, which fails the number test and is
        // dropped, as is any line with other than four fields or a number below 1.
        const QStringList fields = QString::fromUtf8(line).split(u'\t');
        bool ok = false;
        const qint64 id = fields.value(0).toLongLong(&ok);
        if (ok && id > 0 && fields.size() == 4)
            FSessions.insert(id, TRefSession{id, fields.at(1), fields.at(2), fields.at(3)});
    }
}

QString TRefSessions::PasswordDigest(const QString& APassword, const QString& ACodePage)
{
    QByteArray bytes;
    // An encoding failure gives an empty digest, which CheckPassword treats as never matching.
    if (!EncodeInCodePage(APassword, ACodePage, bytes))
        return QString();
    // Example: "abc" is the same three bytes in WINDOWS-1251 and gives
    // "ver3:900150983CD24FB0D6963F7D28E17F72".
    return DigestPrefix +
           QString::fromLatin1(
               QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toUpper());
}

void TRefSessions::SaveLocked() const
{
    if (FSessionsFile.isEmpty())
        return;
    QByteArray text;
    for (const TRefSession& session : FSessions)
        text += QStringLiteral("%1\t%2\t%3\t%4\n")
                    .arg(session.ID)
                    .arg(session.UserName, session.BudgetID, session.CurDate)
                    .toUtf8();
    // QSaveFile replaces the target only on commit, so a failed or short write leaves the previous
    // file; the caller is not told of the failure.
    QSaveFile file(FSessionsFile);
    if (file.open(QIODevice::WriteOnly) && file.write(text) == text.size())
        file.commit();
}

bool TRefSessions::CheckPassword(const QString& AUserName, const QString& ADigest) const
{
    const std::lock_guard<std::mutex> guard(FLock);
    // Keys are stored lower-case, so the login is lowered first. ADigest is compared
    // case-sensitively below, so the client must send upper-case hex.
    const auto it = FUsers.constFind(AUserName.toLower());
    if (it == FUsers.constEnd())
        return false;
    // A configured value that is already a digest is compared as it stands; the hexadecimal
    // digits of a hand-written one may be in either case.
    const QString expected = it.value().startsWith(DigestPrefix)
                                 ? DigestPrefix + it.value().mid(DigestPrefix.size()).toUpper()
                                 : PasswordDigest(it.value(), FCodePage);
    return !expected.isEmpty() && ADigest == expected;
}

void TRefSessions::SetPasswordDigest(const QString& AUserName, const QString& ADigest)
{
    const std::lock_guard<std::mutex> guard(FLock);
    FUsers.insert(AUserName.toLower(), ADigest);
}

bool TRefSessions::HasSessionOf(const QString& AUserName) const
{
    if (IsNobody(AUserName))
        return false;
    const std::lock_guard<std::mutex> guard(FLock);
    for (const TRefSession& session : FSessions)
        if (session.UserName.compare(AUserName, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

qint64 TRefSessions::Open(const QString& AUserName, const QString& ABudgetID,
                          const QString& ACurDate, bool ACloseOthers)
{
    const std::lock_guard<std::mutex> guard(FLock);
    // After a closing Open, at most one session per login remains; "nobody" logins may hold many.
    if (ACloseOthers && !IsNobody(AUserName))
        for (auto it = FSessions.begin(); it != FSessions.end();)
            it = it->UserName.compare(AUserName, Qt::CaseInsensitive) == 0 ? FSessions.erase(it)
                                                                           : std::next(it);
    qint64 id = 0;
    // bounded excludes its upper end, so draws lie from 1 to the maximum minus 1; the zero test
    // only forces the first draw, and the loop repeats while the number is taken.
    while (id == 0 || FSessions.contains(id))
        id = QRandomGenerator::system()->bounded(Q_INT64_C(1), std::numeric_limits<qint64>::max());
    FSessions.insert(id, TRefSession{id, AUserName, ABudgetID, ACurDate});
    // Saved under the same lock, so concurrent Opens write the file one after another.
    SaveLocked();
    return id;
}

bool TRefSessions::Close(qint64 AID)
{
    const std::lock_guard<std::mutex> guard(FLock);
    // Closing an unknown number changes nothing and skips the file write.
    const bool removed = FSessions.remove(AID) > 0;
    if (removed)
        SaveLocked();
    return removed;
}

bool TRefSessions::Find(qint64 AID, TRefSession& ASession) const
{
    const std::lock_guard<std::mutex> guard(FLock);
    const auto it = FSessions.constFind(AID);
    if (it == FSessions.constEnd())
        return false;
    ASession = it.value();
    return true;
}

qint64 TRefSessions::ResolveLow32(quint32 ALow) const
{
    const std::lock_guard<std::mutex> guard(FLock);
    for (auto it = FSessions.constBegin(); it != FSessions.constEnd(); ++it)
        if (quint32(quint64(it.key()) & 0xFFFFFFFFu) == ALow)
            return it.key();
    // The unmatched value comes back as is; Find then succeeds only if a session has exactly that
    // number.
    return qint64(ALow);
}
