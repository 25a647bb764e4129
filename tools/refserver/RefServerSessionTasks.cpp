// The session tasks: the client checks for an existing session, logs in with the password digest
// and logs out. Certificate login needs a signature check this server does not have, so it is
// refused with an error answer rather than accepted unchecked.

#include "RefServerFault.h"
#include "RefServerTaskTable.h"

namespace {

// Each handler takes its inputs from attributes of the task element. It answers either with an
// element named like the task or by throwing ERefServerFault with a status code and a message for
// the user. Every task here is registered as public except logout, which needs the open session
// whose number it names.
const QString Provider = QStringLiteral("SESSIONPROVIDER");

// Callers treat an empty result as not given, as with an empty LOGIN or NEW_PASSWORD.
QString Attr(const TXMLNode& ATask, const char* AName)
{
    return ATask.Attribute(QString::fromLatin1(AName)).toString();
}

TXMLNode CheckSessionsCount(TRefTaskContext& AContext)
{
    const QString login = Attr(AContext.Task, "LOGIN");
    // An empty login reports no session without any lookup.
    const bool exists = !login.isEmpty() && AContext.Sessions.HasSessionOf(login);
    const TXMLNode answer = NewAnswer(AContext.Task);
    answer.SetAttribute(QStringLiteral("session_already_exists"), exists ? "1" : "0");
    answer.SetAttribute(QStringLiteral("can_overwrite_session"),
                        AContext.Config.CanOverwriteSession ? "1" : "0");
    return answer;
}

TXMLNode Login(TRefTaskContext& AContext)
{
    const QString login = Attr(AContext.Task, "LOGIN");
    // PASSWORD holds the client's digest, not the password itself. CheckPassword also returns
    // false for an unknown login, so both cases get the same fault.
    if (!AContext.Sessions.CheckPassword(login, Attr(AContext.Task, "PASSWORD")))
        throw ERefServerFault(rscLoginFailed,
                              QStringLiteral("Неверное имя пользователя или пароль."));
    // When overwriting is allowed, this check is skipped and Open, called with its last argument
    // true, closes the user's earlier sessions instead.
    if (!AContext.Config.CanOverwriteSession && AContext.Sessions.HasSessionOf(login))
        throw ERefServerFault(
            rscSessionExists,
            QStringLiteral("Для пользователя '%1' уже существует открытая сессия.").arg(login));
    // The new digest is stored only after the old password has passed, and before the session
    // opens.
    const QString newPassword = Attr(AContext.Task, "NEW_PASSWORD");
    if (!newPassword.isEmpty())
        AContext.Sessions.SetPasswordDigest(login, newPassword);
    const qint64 id = AContext.Sessions.Open(login, Attr(AContext.Task, "BUDGET_ID"),
                                             Attr(AContext.Task, "CURDATE"), true);
    const TXMLNode answer = NewAnswer(AContext.Task);
    answer.SetAttribute(QStringLiteral("SESSION_ID"), QString::number(id));
    return answer;
}

// Always throws; the return type only lets it serve as a TRefTaskHandler.
[[noreturn]] TXMLNode CertificateRefused(TRefTaskContext&)
{
    throw ERefServerFault(rscNotSupported,
                          QStringLiteral("Вход по сертификату не поддерживается сервером."));
}

TXMLNode Logout(TRefTaskContext& AContext)
{
    const QString id = Attr(AContext.Task, "SESSION_ID");
    // Compares text with the request's resolved session number, so an absent attribute is refused,
    // and so is "042" against session 42.
    if (id != QString::number(AContext.SessionID))
        throw ERefServerFault(rscNoSession,
                              QStringLiteral("Закрыть можно только собственную сессию."));
    AContext.Sessions.Close(AContext.SessionID);
    return NewAnswer(AContext.Task);
}

} // namespace

void RegisterSessionTasks(TRefTaskTable& ATable)
{
    using TAccess = TRefTaskTable::TAccess;
    ATable.Register(Provider, QStringLiteral("check_sessions_count"), TAccess::Public,
                    CheckSessionsCount);
    ATable.Register(Provider, QStringLiteral("login"), TAccess::Public, Login);
    ATable.Register(Provider, QStringLiteral("crtlogin"), TAccess::Public, CertificateRefused);
    ATable.Register(QStringLiteral("PUBLIC"), QStringLiteral("verify_cert"), TAccess::Public,
                    CertificateRefused);
    ATable.Register(Provider, QStringLiteral("logout"), TAccess::Session, Logout);
}
