#include "common/BinaryReader.h"

#include <limits>
#include <utility>

bool ReadDeviceRange(QIODevice& ADevice, qint64 AOffset, qint64 ASize, QByteArray& AData)
{
    if (ADevice.isSequential() || !RangeInside(ADevice.size(), AOffset, ASize) ||
        ASize > std::numeric_limits<qsizetype>::max())
        return false;
    if (!ADevice.seek(AOffset))
        return false;
    QByteArray data(static_cast<qsizetype>(ASize), Qt::Uninitialized);
    qint64 done = 0;
    // A file may deliver a range in several pieces; a short read that makes no progress means
    // the file shrank under us.
    while (done < ASize) {
        const qint64 got = ADevice.read(data.data() + done, ASize - done);
        if (got <= 0)
            return false;
        done += got;
    }
    AData = std::move(data);
    return true;
}
