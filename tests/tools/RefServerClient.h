#pragma once

// What the reference server tests share: a plain HTTP client for the server's form posts and task
// elements built the way the client's job layer sends them.

#include "RefServerCore.h"

#include "common/XmlHelpers.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <httplib.h>

struct THttpAnswer
{
    int Status = 0;
    QByteArray Body;
    QString Text() const { return QString::fromUtf8(Body); }
};

// One form post to 127.0.0.1:APort; Status 0 when the server could not be reached.
inline THttpAnswer Post(int APort, const QList<QPair<QString, QString>>& AParams)
{
    httplib::Params params;
    for (const auto& [name, value] : AParams)
        params.emplace(name.toStdString(), value.toStdString());
    httplib::Client client("127.0.0.1", APort);
    const auto result = client.Post("/", params);
    if (!result)
        return {};
    return {result->status, QByteArray::fromStdString(result->body)};
}

// A task element as the job layer sends it: with its trust code and zip_result.
inline TXMLNode NewTask(const QString& AProvider, const QString& AAction,
                        const QList<QPair<QString, QString>>& AAttributes = {}, bool AZip = false)
{
    const TXMLNode task = NewXMLNode(AProvider);
    task.SetAttribute(QStringLiteral("action"), AAction);
    for (const auto& [name, value] : AAttributes)
        task.SetAttribute(name, value);
    task.SetAttribute(QStringLiteral("TRUST_CODE"), RefServerTrustCode(task));
    task.SetAttribute(QStringLiteral("zip_result"), AZip ? "1" : "0");
    return task;
}

// The answer text of an "error:" form with code and message only.
inline QString ErrorText(int ACode, const QString& AMessage)
{
    return QStringLiteral("error:<ERROR code=\"%1\"><MESSAGE><![CDATA[%2]]></MESSAGE></ERROR>")
        .arg(ACode)
        .arg(AMessage);
}
