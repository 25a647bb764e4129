// TDownloadCache: where it lives, when it refuses to serve, its names, and the size bound that
// drops the entries used longest ago.

#include "update/DownloadCache.h"

#include "support/BootLogCapture.h"
#include "support/EnvironmentGuard.h"
#include "support/TempFolder.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

unsigned ModeOf(const QString& APath)
{
    struct stat st = {};
    return lstat(QFile::encodeName(APath).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0;
}

} // namespace

TEST(DownloadCacheTest, TheFolderFollowsTheUsersCacheHome)
{
    TempFolder home;
    EnvironmentGuard environment;
    const struct
    {
        const char* CacheHome;
        const char* Home;
        QString Expected;
    } cases[] = {
        {"/var/cache/u", "/home/u", QStringLiteral("/var/cache/u/ClientUpdater/Downloads")},
        // A relative XDG_CACHE_HOME is ignored, as the XDG rules say.
        {"relative/cache", "/home/u", QStringLiteral("/home/u/.cache/ClientUpdater/Downloads")},
        {"", "/home/u", QStringLiteral("/home/u/.cache/ClientUpdater/Downloads")},
        {"", "", QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.CacheHome);
        environment.Set("XDG_CACHE_HOME", QString::fromLatin1(c.CacheHome));
        environment.Set("HOME", QString::fromLatin1(c.Home));
        EXPECT_EQ(TDownloadCache::DefaultFolder(), c.Expected);
    }
}

TEST(DownloadCacheTest, APrivateFolderOfOursOrNone)
{
    TempFolder root;
    BootLogCapture log;
    // Made with its parents, mode 0700; an existing folder of ours is made private.
    const QString made = root.PathOf(QStringLiteral("a/b/Downloads"));
    EXPECT_TRUE(TDownloadCache(made, 1000).Usable());
    EXPECT_EQ(ModeOf(made), 0700u);
    chmod(QFile::encodeName(made).constData(), 0755);
    EXPECT_TRUE(TDownloadCache(made, 1000).Usable());
    EXPECT_EQ(ModeOf(made), 0700u);

    // A link in its place is not followed, a file there is no folder, a bound of 0 is no cache.
    const QString link = root.PathOf(QStringLiteral("link"));
    ASSERT_EQ(symlink(QFile::encodeName(made).constData(), QFile::encodeName(link).constData()), 0);
    EXPECT_FALSE(TDownloadCache(link, 1000).Usable());
    const QString file = root.WriteFile(QStringLiteral("file"), "x");
    EXPECT_FALSE(TDownloadCache(file, 1000).Usable());
    const QString none = root.PathOf(QStringLiteral("none"));
    EXPECT_FALSE(TDownloadCache(none, 0).Usable());
    EXPECT_FALSE(QFileInfo::exists(none));
    EXPECT_TRUE(log.Lines().join('\n').contains("Download cache not used: \"" + link + "\""))
        << log.Lines().join('\n').toStdString();
}

TEST(DownloadCacheTest, KeysAreHexAndTellServerNameAndCRCApart)
{
    const QString server = QStringLiteral("HTTP http://127.0.0.1:8080/");
    const QString key = TDownloadCache::EntryKey(server, QStringLiteral("lib\\Core.so"), 0xABCDEF);
    EXPECT_TRUE(key.endsWith(QStringLiteral(".00abcdef")));
    EXPECT_EQ(key.size(), 64 + 9);
    for (const QChar ch : key)
        EXPECT_TRUE(ch == u'.' || (ch >= u'0' && ch <= u'9') || (ch >= u'a' && ch <= u'f'));
    // One name however it is spelled; other servers, names and CRCs are other entries.
    EXPECT_EQ(TDownloadCache::EntryKey(server, QStringLiteral("\\LIB/core.so"), 0xABCDEF), key);
    for (const QString& other :
         {TDownloadCache::EntryKey(QStringLiteral("HTTP http://127.0.0.1:8081/"),
                                   QStringLiteral("lib\\Core.so"), 0xABCDEF),
          TDownloadCache::EntryKey(server, QStringLiteral("lib\\Core2.so"), 0xABCDEF),
          TDownloadCache::EntryKey(server, QStringLiteral("lib\\Core.so"), 0xABCDEE)})
        EXPECT_NE(other, key);
    // The versions of one name share the part before the CRC.
    EXPECT_EQ(TDownloadCache::EntryKey(server, QStringLiteral("lib\\Core.so"), 1).left(64),
              key.left(64));
}

TEST(DownloadCacheTest, OtherVersionsAndDamagedEntriesAreDropped)
{
    TempFolder root;
    const QString folder = root.PathOf(QStringLiteral("cache"));
    const QString server = QStringLiteral("HTTP http://h/");
    // CRC-32 of "123456789".
    const quint32 crc = 0xCBF43926;
    const QString key = TDownloadCache::EntryKey(server, QStringLiteral("a.dll"), crc);
    const QString old = TDownloadCache::EntryKey(server, QStringLiteral("a.dll"), 7);
    const QString otherName = TDownloadCache::EntryKey(server, QStringLiteral("b.dll"), 7);
    {
        const TDownloadCache cache(folder, 1000);
        root.WriteFile(QStringLiteral("cache/") + key + QStringLiteral(".file"), "123456789");
        root.WriteFile(QStringLiteral("cache/") + old + QStringLiteral(".part"), "12");
        root.WriteFile(QStringLiteral("cache/") + otherName + QStringLiteral(".file"), "x");
    }
    TDownloadCache cache(folder, 1000);
    cache.DropOtherVersions(key);
    EXPECT_FALSE(QFile::exists(cache.PartialPath(old)));
    EXPECT_TRUE(QFile::exists(cache.WholePath(otherName)));
    EXPECT_TRUE(cache.HasWhole(key, crc));
    EXPECT_FALSE(cache.HasWhole(otherName, crc));
    EXPECT_FALSE(QFile::exists(cache.WholePath(otherName)));
    EXPECT_EQ(cache.PartialSize(key), 0);
}

// The bound drops the entries used longest ago first, one the run keeps only last, and nothing
// while the entries fit.
TEST(DownloadCacheTest, TheSizeBoundDropsTheEntriesUsedLongestAgo)
{
    TempFolder root;
    const QString folder = root.PathOf(QStringLiteral("cache"));
    QStringList keys;
    {
        const TDownloadCache cache(folder, 1000);
        for (int i = 0; i < 4; ++i) {
            keys << TDownloadCache::EntryKey(QString(), QStringLiteral("f%1").arg(i), 1);
            root.WriteFile(QStringLiteral("cache/") + keys.last() +
                               (i == 3 ? QStringLiteral(".part") : QStringLiteral(".file")),
                           QByteArray(300, 'x'));
            // Change times a clock tick apart.
            QThread::msleep(20);
        }
    }
    TDownloadCache cache(folder, 1000);
    EXPECT_EQ(cache.TotalBytes(), 1200);
    // Entry 0 was used last; entry 1 is this run's.
    chmod(QFile::encodeName(cache.WholePath(keys[0])).constData(), 0600);
    cache.Trim({keys[1]});
    EXPECT_EQ(cache.TotalBytes(), 900);
    EXPECT_TRUE(QFile::exists(cache.WholePath(keys[0])));
    EXPECT_TRUE(QFile::exists(cache.WholePath(keys[1])));
    EXPECT_FALSE(QFile::exists(cache.WholePath(keys[2])));
    EXPECT_TRUE(QFile::exists(cache.PartialPath(keys[3])));
    cache.Trim();
    EXPECT_EQ(cache.TotalBytes(), 900);

    TDownloadCache smaller(folder, 300);
    smaller.Trim();
    EXPECT_EQ(smaller.TotalBytes(), 300);
    EXPECT_TRUE(QFile::exists(cache.WholePath(keys[0])));
    // The bound holds for the run's own entries too, once dropping the others is not enough.
    TDownloadCache tiny(folder, 100);
    EXPECT_FALSE(tiny.Fits(300));
    tiny.Trim({keys[0]});
    EXPECT_EQ(tiny.TotalBytes(), 0);
}
