#include "RefServerSessions.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace {

const QString DigestPrefix = QStringLiteral("ver3:");

bool IsNobody(const QString& AUserName)
{
    return AUserName.compare(u"nobody", Qt::CaseInsensitive) == 0;
}

} // namespace

TRefSessions::TRefSessions(QMap<QString, QString> AUsers) : FUsers(std::move(AUsers)) {}

QString TRefSessions::PasswordDigest(const QString& APassword)
{
    return DigestPrefix + QString::fromLatin1(QCryptographicHash::hash(APassword.toLocal8Bit(),
                                                                       QCryptographicHash::Md5)
                                                  .toHex()
                                                  .toUpper());
}

bool TRefSessions::CheckPassword(const QString& AUserName, const QString& ADigest) const
{
    const std::lock_guard<std::mutex> guard(FLock);
    const auto it = FUsers.constFind(AUserName.toLower());
    if (it == FUsers.constEnd())
        return false;
    // A configured value that is already a digest is compared as it stands; the hexadecimal
    // digits of a hand-written one may be in either case.
    const QString expected = it.value().startsWith(DigestPrefix)
                                 ? DigestPrefix + it.value().mid(DigestPrefix.size()).toUpper()
                                 : PasswordDigest(it.value());
    return ADigest == expected;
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
    if (ACloseOthers && !IsNobody(AUserName))
        for (auto it = FSessions.begin(); it != FSessions.end();)
            it = it->UserName.compare(AUserName, Qt::CaseInsensitive) == 0 ? FSessions.erase(it)
                                                                           : std::next(it);
    qint64 id = 0;
    while (id == 0 || FSessions.contains(id))
        id = QRandomGenerator::system()->bounded(Q_INT64_C(1), std::numeric_limits<qint64>::max());
    FSessions.insert(id, TRefSession{id, AUserName, ABudgetID, ACurDate});
    return id;
}

bool TRefSessions::Close(qint64 AID)
{
    const std::lock_guard<std::mutex> guard(FLock);
    return FSessions.remove(AID) > 0;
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
