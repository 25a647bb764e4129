#pragma once

// One gzip member of a content, written by the payload codec, for tests that build payloads.

#include "server/CompressionUtils.h"

#include <QBuffer>
#include <QByteArray>

inline QByteArray GzipMemberOf(const QByteArray& AContent)
{
    QBuffer source;
    source.setData(AContent);
    source.open(QIODevice::ReadOnly);
    QByteArray member;
    QBuffer target(&member);
    target.open(QIODevice::WriteOnly);
    GzipCompress(source, target);
    return member;
}
