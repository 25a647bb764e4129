#pragma once

// Test data: bytes that compress badly and differ from seed to seed, the same on every run.

#include <QByteArray>

#include <random>

inline QByteArray RandomBytes(qsizetype ASize, unsigned ASeed)
{
    std::mt19937 random(ASeed);
    QByteArray bytes(ASize, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}
