#include "app/startup.h"
#include "core/appstate.h"
#include "core/utils.h"
#include "net/vmsclient.h"
#include "testutil.h"

#include <QDir>
#include <QStandardItemModel>
#include <QTimeZone>
#include <QUrl>
#include <QtTest>

#include <ctime>
#include <limits>

namespace {

QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

/// Local date-times fix their offset when made; data rows are made before the test sets its zone.
QDateTime remadeInCurrentZone(const QDateTime &dt)
{
    return dt.timeSpec() == Qt::LocalTime ? QDateTime(dt.date(), dt.time(), Qt::LocalTime) : dt;
}

QDateTime withOffset(int y, int mo, int d, int h, int mi, int s, int offsetSeconds)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::OffsetFromUTC, offsetSeconds);
}

} // namespace

/// The time and URL helpers of the pages: day bounds and arithmetic in several zones, formats,
/// the clip URL handed to FFmpeg, the path behind a dialog's answer and the cameras a receipt offers.
class TestUtils : public QObject
{
    Q_OBJECT
public:
    TestUtils()
    {
        // As the start-up does: the clip URL is the video server client's, of the settings.
        connectVideoUrls(m_utils, VmsClient::shared());
    }

private slots:
    void instance();

    void dayBounds_data();
    void dayBounds();
    void epochConversions_data();
    void epochConversions();
    void nowIsLocalAndCurrent();
    void datetimeFromDateAndMinutes_data();
    void datetimeFromDateAndMinutes();
    void addDateTime_data();
    void addDateTime();
    void secondsBetween_data();
    void secondsBetween();

    void formatDateTime_data();
    void formatDateTime();
    void fileNameStamp_data();
    void fileNameStamp();
    void fileUriToFilePath_data();
    void fileUriToFilePath();
    void dialogAnswerToPath_data();
    void dialogAnswerToPath();
    void knownCameras();

    void videoUrl_data();
    void videoUrl();
    void videoUrlCredentialsDecodeToWhatWasTyped_data();
    void videoUrlCredentialsDecodeToWhatWasTyped();

    void durationInfo_data();
    void durationInfo();
    void serverDatetimeIsLocal();

private:
    AppState m_state;
    Utils m_utils;
};

void TestUtils::instance()
{
    QCOMPARE(Utils::get(), &m_utils);
    QVERIFY(!m_utils.isDebug());
    {
        Utils later;
        QCOMPARE(Utils::get(), &later);
    }
    // Never left pointing at a destroyed object.
    QCOMPARE(Utils::get(), nullptr);
}

void TestUtils::dayBounds_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<qulonglong>("start");
    QTest::addColumn<qulonglong>("end");

    QTest::newRow("UTC, ordinary day") << QByteArray("UTC") << QDate(2021, 5, 3) << 1620000000ull << 1620086399ull;
    QTest::newRow("Kolkata, +05:30") << QByteArray("Asia/Kolkata") << QDate(2021, 5, 3) << 1619980200ull
                                     << 1620066599ull;
    QTest::newRow("three hours ahead") << QByteArray("Etc/GMT-3") << QDate(2021, 5, 3) << 1619989200ull
                                       << 1620075599ull;
    // 23 hours long: the clocks go from 02:00 to 03:00.
    QTest::newRow("Berlin, spring forward")
        << QByteArray("Europe/Berlin") << QDate(2021, 3, 28) << 1616886000ull << 1616968799ull;
    // 25 hours long: 03:00 comes back to 02:00.
    QTest::newRow("Berlin, fall back") << QByteArray("Europe/Berlin") << QDate(2021, 10, 31) << 1635631200ull
                                       << 1635721199ull;
    // Midnight does not exist that day: the day begins at 01:00.
    QTest::newRow("Sao Paulo, midnight skipped")
        << QByteArray("America/Sao_Paulo") << QDate(2018, 11, 4) << 1541300400ull << 1541383199ull;
}

void TestUtils::dayBounds()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDate, date);
    QFETCH(qulonglong, start);
    QFETCH(qulonglong, end);
    ScopedTimeZone tz(zone);
    QCOMPARE(m_utils.startDayTimestamp(date), start);
    QCOMPARE(m_utils.endDayTimestamp(date), end);
    // The timeline page adds minutes to the midnight stamp; the next day starts one second after the end.
    QCOMPARE(m_utils.startDayTimestamp(date.addDays(1)), end + 1);
}

void TestUtils::epochConversions_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("dt");
    QTest::addColumn<qulonglong>("ms");

    QTest::newRow("UTC") << QByteArray("Europe/Berlin") << utc(2021, 5, 3, 14, 5, 6, 789) << 1620050706789ull;
    QTest::newRow("offset +02:00") << QByteArray("UTC") << withOffset(2021, 5, 3, 16, 5, 6, 7200) << 1620050706000ull;
    QTest::newRow("local Berlin summer") << QByteArray("Europe/Berlin")
                                         << QDateTime(QDate(2021, 5, 3), QTime(16, 5, 6, 999), Qt::LocalTime)
                                         << 1620050706999ull;
    QTest::newRow("local Kolkata") << QByteArray("Asia/Kolkata")
                                   << QDateTime(QDate(2021, 5, 3), QTime(19, 35, 6), Qt::LocalTime) << 1620050706000ull;
    QTest::newRow("named zone") << QByteArray("UTC")
                                << QDateTime(QDate(2021, 5, 3), QTime(19, 35, 6), QTimeZone("Asia/Kolkata"))
                                << 1620050706000ull;
    QTest::newRow("epoch") << QByteArray("UTC") << utc(1970, 1, 1, 0, 0, 0) << 0ull;
}

void TestUtils::epochConversions()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, dt);
    QFETCH(qulonglong, ms);
    ScopedTimeZone tz(zone);
    dt = remadeInCurrentZone(dt);
    QCOMPARE(m_utils.datetimeToMSSinceEpoch(dt), ms);
    // Seconds round down: 999 ms of a second do not make the next one.
    QCOMPARE(m_utils.datetimeToSecsSinceEpoch(dt), ms / 1000);
}

void TestUtils::nowIsLocalAndCurrent()
{
    ScopedTimeZone tz("Asia/Kolkata");
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const QDateTime now = m_utils.now();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(now.timeSpec(), Qt::LocalTime);
    QCOMPARE(now.offsetFromUtc(), 19800);
    QVERIFY(now.toMSecsSinceEpoch() >= before);
    QVERIFY(now.toMSecsSinceEpoch() <= after);
}

void TestUtils::datetimeFromDateAndMinutes_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<qint64>("ms"); ///< -1: no such time on that day

    const QDate day(2021, 5, 3);
    QTest::newRow("midnight") << QByteArray("UTC") << day << 0 << QTime(0, 0) << Q_INT64_C(1620000000000);
    QTest::newRow("ninety minutes") << QByteArray("UTC") << day << 90 << QTime(1, 30) << Q_INT64_C(1620005400000);
    QTest::newRow("last minute") << QByteArray("UTC") << day << 1439 << QTime(23, 59) << Q_INT64_C(1620086340000);
    QTest::newRow("three hours ahead") << QByteArray("Etc/GMT-3") << day << 60 << QTime(1, 0)
                                       << Q_INT64_C(1619992800000);
    QTest::newRow("past the day") << QByteArray("UTC") << day << 1440 << QTime() << Q_INT64_C(-1);
    QTest::newRow("before the day") << QByteArray("UTC") << day << -1 << QTime() << Q_INT64_C(-1);
    // A time of day on the clock: after the spring change 03:00 is only two hours after midnight.
    QTest::newRow("Berlin, spring forward")
        << QByteArray("Europe/Berlin") << QDate(2021, 3, 28) << 180 << QTime(3, 0) << Q_INT64_C(1616893200000);
    QTest::newRow("Berlin, fall back") << QByteArray("Europe/Berlin") << QDate(2021, 10, 31) << 240 << QTime(4, 0)
                                       << Q_INT64_C(1635649200000);
}

void TestUtils::datetimeFromDateAndMinutes()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDate, date);
    QFETCH(int, minutes);
    QFETCH(QTime, time);
    QFETCH(qint64, ms);
    ScopedTimeZone tz(zone);
    const QDateTime result = m_utils.datetimeFromDateAndMinutes(date, minutes);
    if (ms < 0) {
        QVERIFY(!result.isValid());
        return;
    }
    QCOMPARE(result.timeSpec(), Qt::LocalTime);
    QCOMPARE(result.date(), date);
    QCOMPARE(result.time(), time);
    QCOMPARE(result.toMSecsSinceEpoch(), ms);
}

void TestUtils::addDateTime_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("base");
    QTest::addColumn<qlonglong>("seconds");
    QTest::addColumn<QString>("expected");

    QTest::newRow("offset, back 90 s") << QByteArray("UTC") << withOffset(2021, 5, 3, 14, 0, 30, 3 * 3600) << -90ll
                                       << QString("2021-05-03T13:59:00+03:00");
    QTest::newRow("offset, forward 90 s over midnight")
        << QByteArray("UTC") << withOffset(2021, 5, 3, 23, 59, 0, -(5 * 3600 + 1800)) << 90ll
        << QString("2021-05-04T00:00:30-05:30");
    QTest::newRow("UTC") << QByteArray("Asia/Kolkata") << utc(2021, 5, 3, 0, 0, 30) << -90ll
                         << QString("2021-05-02T23:59:00Z");
    QTest::newRow("named zone") << QByteArray("UTC")
                                << QDateTime(QDate(2021, 5, 3), QTime(10, 0), QTimeZone("Asia/Kolkata")) << 90ll
                                << QString("2021-05-03T10:01:30+05:30");
    // Elapsed time, not clock time: one minute after 01:59:30 is 03:00:30 on the spring change.
    QTest::newRow("local over spring forward")
        << QByteArray("Europe/Berlin") << QDateTime(QDate(2021, 3, 28), QTime(1, 59, 30), Qt::LocalTime) << 60ll
        << QString("2021-03-28T03:00:30");
    QTest::newRow("local over fall back")
        << QByteArray("Europe/Berlin") << QDateTime(QDate(2021, 10, 31), QTime(1, 30), Qt::LocalTime) << 3 * 3600ll
        << QString("2021-10-31T03:30:00");
}

void TestUtils::addDateTime()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, base);
    QFETCH(qlonglong, seconds);
    QFETCH(QString, expected);
    ScopedTimeZone tz(zone);
    base = remadeInCurrentZone(base);
    const QDateTime result = m_utils.addDateTime(base, seconds);
    QCOMPARE(result.timeSpec(), base.timeSpec());
    QCOMPARE(m_utils.formatDateTime(result), expected);
    QCOMPARE(result.toMSecsSinceEpoch() - base.toMSecsSinceEpoch(), seconds * 1000);
}

void TestUtils::secondsBetween_data()
{
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QDateTime>("end");
    QTest::addColumn<int>("seconds");

    QTest::newRow("three minutes") << utc(2021, 5, 3, 14, 0, 0) << utc(2021, 5, 3, 14, 3, 0) << 180;
    QTest::newRow("end earlier") << utc(2021, 5, 3, 14, 3, 0) << utc(2021, 5, 3, 14, 0, 0) << -180;
    QTest::newRow("same instant, other specs")
        << utc(2021, 5, 3, 14, 0, 0) << withOffset(2021, 5, 3, 17, 0, 0, 10800) << 0;
    // 1.2 s apart: whole seconds, cut toward zero either way.
    QTest::newRow("fraction cut") << utc(2021, 5, 3, 14, 0, 0, 900) << utc(2021, 5, 3, 14, 0, 2, 100) << 1;
    QTest::newRow("fraction cut, backwards") << utc(2021, 5, 3, 14, 0, 2, 100) << utc(2021, 5, 3, 14, 0, 0, 900) << -1;
    QTest::newRow("invalid start") << QDateTime() << utc(2021, 5, 3, 14, 0, 0) << 0;
    QTest::newRow("invalid end") << utc(2021, 5, 3, 14, 0, 0) << QDateTime() << 0;
}

void TestUtils::secondsBetween()
{
    QFETCH(QDateTime, start);
    QFETCH(QDateTime, end);
    QFETCH(int, seconds);
    QCOMPARE(m_utils.getDiffBetweenTwoDatetimeInSeconds(start, end), seconds);
}

void TestUtils::formatDateTime_data()
{
    QTest::addColumn<QDateTime>("dt");
    QTest::addColumn<QString>("expected");

    QTest::newRow("local") << QDateTime(QDate(2021, 5, 3), QTime(14, 5, 6), Qt::LocalTime)
                           << QString("2021-05-03T14:05:06");
    QTest::newRow("UTC") << utc(2021, 5, 3, 14, 5, 6) << QString("2021-05-03T14:05:06Z");
    QTest::newRow("offset east") << withOffset(2021, 5, 3, 14, 5, 6, 2 * 3600) << QString("2021-05-03T14:05:06+02:00");
    QTest::newRow("offset west, half hour")
        << withOffset(2021, 5, 3, 14, 5, 6, -(3 * 3600 + 1800)) << QString("2021-05-03T14:05:06-03:30");
    QTest::newRow("named zone") << QDateTime(QDate(2021, 5, 3), QTime(14, 5, 6), QTimeZone("Asia/Kolkata"))
                                << QString("2021-05-03T14:05:06+05:30");
    QTest::newRow("milliseconds dropped") << utc(2021, 5, 3, 14, 5, 6, 999) << QString("2021-05-03T14:05:06Z");
    QTest::newRow("invalid") << QDateTime() << QString();
}

void TestUtils::formatDateTime()
{
    QFETCH(QDateTime, dt);
    QFETCH(QString, expected);
    ScopedTimeZone tz("Europe/Berlin");
    QCOMPARE(m_utils.formatDateTime(dt), expected);
}

void TestUtils::fileNameStamp_data()
{
    QTest::addColumn<QDateTime>("dt");
    QTest::addColumn<QString>("expected");

    QTest::newRow("afternoon") << QDateTime(QDate(2021, 5, 3), QTime(14, 5, 6), Qt::LocalTime)
                               << QString("20210503_140506");
    QTest::newRow("new year midnight") << QDateTime(QDate(2022, 1, 1), QTime(0, 0), Qt::LocalTime)
                                       << QString("20220101_000000");
    QTest::newRow("end of year") << QDateTime(QDate(2021, 12, 31), QTime(23, 59, 59, 999), Qt::LocalTime)
                                 << QString("20211231_235959");
    QTest::newRow("year 999") << QDateTime(QDate(999, 2, 3), QTime(4, 5, 6), Qt::LocalTime)
                              << QString("9990203_040506");
    QTest::newRow("year 42") << QDateTime(QDate(42, 11, 9), QTime(10, 0, 1), Qt::LocalTime) << QString("421109_100001");
    // The stamp is the date-time's own clock, not the machine's.
    QTest::newRow("UTC kept") << utc(2021, 5, 3, 23, 30, 0) << QString("20210503_233000");
    QTest::newRow("offset kept") << withOffset(2021, 5, 3, 1, 2, 3, -8 * 3600) << QString("20210503_010203");
}

void TestUtils::fileNameStamp()
{
    QFETCH(QDateTime, dt);
    QFETCH(QString, expected);
    ScopedTimeZone tz("Asia/Kolkata");
    QCOMPARE(m_utils.formatDatetimeForDownload(dt), expected);
}

void TestUtils::fileUriToFilePath_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("expected");

#ifdef Q_OS_WIN
    QTest::newRow("drive letter") << QString("file:///C:/Users/op/clip.mp4") << QString("C:/Users/op/clip.mp4");
#else
    QTest::newRow("absolute path") << QString("file:///home/op/clip.mp4") << QString("/home/op/clip.mp4");
    QTest::newRow("root") << QString("file:///") << QString("/");
#endif
    QTest::newRow("plain path") << QString("/home/op/clip.mp4") << QString("/home/op/clip.mp4");
    QTest::newRow("relative") << QString("clip.mp4") << QString("clip.mp4");
    QTest::newRow("capital prefix kept") << QString("FILE:///home/op/clip.mp4") << QString("FILE:///home/op/clip.mp4");
    QTest::newRow("two slashes kept") << QString("file://host/clip.mp4") << QString("file://host/clip.mp4");
#ifndef Q_OS_WIN
    QTest::newRow("not decoded") << QString("file:///home/op/my%20clip.mp4") << QString("/home/op/my%20clip.mp4");
#endif
}

void TestUtils::fileUriToFilePath()
{
    QFETCH(QString, uri);
    QFETCH(QString, expected);
    QCOMPARE(m_utils.fileUriToFilePath(uri), expected);
}

void TestUtils::dialogAnswerToPath_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("path");
    // The same file whichever way a dialog writes its URL, for FFmpeg must write exactly the file chosen.
    QTest::newRow("plain") << QString("file:///tmp/clip.mp4") << QString("/tmp/clip.mp4");
    QTest::newRow("encoded blank") << QString("file:///tmp/my%20clip.mp4") << QString("/tmp/my clip.mp4");
    QTest::newRow("blank as is") << QString("file:///tmp/my clip.mp4") << QString("/tmp/my clip.mp4");
    QTest::newRow("encoded letters") << QString("file:///tmp/%C3%84pfel.mp4") << QString("/tmp/\u00c4pfel.mp4");
    QTest::newRow("letters as is") << QString("file:///tmp/\u00c4pfel.mp4") << QString("/tmp/\u00c4pfel.mp4");
    QTest::newRow("lone percent") << QString("file:///tmp/100% done.mp4") << QString("/tmp/100% done.mp4");
    QTest::newRow("encoded percent") << QString("file:///tmp/100%25.mp4") << QString("/tmp/100%.mp4");
    QTest::newRow("encoded hash") << QString("file:///tmp/till%20%232.mp4") << QString("/tmp/till #2.mp4");
    QTest::newRow("capital scheme") << QString("FILE:///tmp/clip.mp4") << QString("/tmp/clip.mp4");
    QTest::newRow("folder") << QString("file:///tmp/evidence") << QString("/tmp/evidence");
    // A path typed into a field rather than chosen in a dialog is taken as it is.
    QTest::newRow("already a path") << QString("/tmp/my%20clip.mp4") << QString("/tmp/my%20clip.mp4");
}

void TestUtils::dialogAnswerToPath()
{
    QFETCH(QString, answer);
    QFETCH(QString, path);
    QCOMPARE(Utils::localPath(answer), QDir::toNativeSeparators(path));
    // The pages hand over what the dialog gave, a URL or its text.
    QCOMPARE(m_utils.localFilePath(answer), QDir::toNativeSeparators(path));
}

void TestUtils::knownCameras()
{
    // The receipt's own cameras first, in their order, then the video server's that it lacks.
    QStandardItemModel server;
    server.setItemRoleNames({ { Qt::UserRole + 1, "strmName" }, { Qt::UserRole + 2, "strmId" } });
    for (const auto &camera :
        { qMakePair(QString("cam-3"), QString("Car Park")), qMakePair(QString("cam-1"), QString("Entrance (server)")),
            qMakePair(QString(""), QString("No id")), qMakePair(QString("cam-4"), QString("Till 2")) }) {
        auto *item = new QStandardItem;
        item->setData(camera.first, Qt::UserRole + 2);
        item->setData(camera.second, Qt::UserRole + 1);
        server.appendRow(item);
    }
    const auto map = [](const QString &id, const QString &name) {
        return QVariant(QVariantMap { { "strmId", id }, { "strmName", name } });
    };
    const QVariantList own { map("cam-2", "Till 1"), map("cam-1", "Entrance"), map("cam-2", "Till 1 again") };
    QCOMPARE(m_utils.knownCameras(own, &server),
        QVariantList(
            { map("cam-2", "Till 1"), map("cam-1", "Entrance"), map("cam-3", "Car Park"), map("cam-4", "Till 2") }));
    QCOMPARE(m_utils.knownCameras({}, &server),
        QVariantList({ map("cam-3", "Car Park"), map("cam-1", "Entrance (server)"), map("cam-4", "Till 2") }));
    QCOMPARE(m_utils.knownCameras(own, nullptr), QVariantList({ map("cam-2", "Till 1"), map("cam-1", "Entrance") }));
}

void TestUtils::videoUrl_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QDateTime>("end");
    QTest::addColumn<QString>("expected");
    const auto row = [](const char *name, const QString &base, const QString &user, const QString &password,
                         const QString &id, const QDateTime &start, const QDateTime &end, const QString &expected) {
        QTest::newRow(name) << base << user << password << id << start << end << expected;
    };

    const QDateTime start = utc(2021, 5, 3, 14, 0, 0);
    const QDateTime end = start.addSecs(180);
    row("usual", "http://10.0.0.5:7001", "admin", "Pelmo4826", "{5f3a-77}", start, end,
        "http://admin:Pelmo4826@10.0.0.5:7001/hls/{5f3a-77}.mkv?pos=1620050400000&duration=180&hi=0");
    // An HTTPS server's account never travels in clear.
    row("https base keeps https", "https://vms.shop.lan:7001", "admin", "x", "cam", start, end,
        "https://admin:x@vms.shop.lan:7001/hls/cam.mkv?pos=1620050400000&duration=180&hi=0");
    row("path after host comes along", "http://vms:7001/proxy", "admin", "x", "cam", start, end,
        "http://admin:x@vms:7001/proxy/hls/cam.mkv?pos=1620050400000&duration=180&hi=0");
    row("end before start", "http://vms:7001", "admin", "x", "cam", end, start,
        "http://admin:x@vms:7001/hls/cam.mkv?pos=1620050580000&duration=-180&hi=0");
    row("offset start, same instant", "http://vms:7001", "admin", "x", "cam", start.toOffsetFromUtc(5 * 3600 + 1800),
        end, "http://admin:x@vms:7001/hls/cam.mkv?pos=1620050400000&duration=180&hi=0");
    row("no // in base: empty host", "10.0.0.5:7001", "admin", "x", "cam", start, end,
        "http://admin:x@/hls/cam.mkv?pos=1620050400000&duration=180&hi=0");
    // Inserted text is not searched again: place markers inside a value stay as they are.
    row("place markers in id", "http://vms:7001", "admin", "x", "%3-%5-%6", start, end,
        "http://admin:x@vms:7001/hls/%3-%5-%6.mkv?pos=1620050400000&duration=180&hi=0");
    row("place markers in host", "http://vms%4:7001", "admin", "x", "cam", start, end,
        "http://admin:x@vms%4:7001/hls/cam.mkv?pos=1620050400000&duration=180&hi=0");
    row("place markers in credentials", "http://vms:7001", "%3", "%4%6", "cam", start, end,
        "http://%253:%254%256@vms:7001/hls/cam.mkv?pos=1620050400000&duration=180&hi=0");
    row("special characters encoded", "http://vms:7001", "ops@shop", "p@ss:w/rd#?%", "cam", start, end,
        "http://ops%40shop:p%40ss%3Aw%2Frd%23%3F%25@vms:7001/hls/cam.mkv?pos=1620050400000&duration=180&hi=0");
    row("plain characters readable", "http://vms:7001", "Op-1.a_b~", "Az09-._~", "cam", start, end,
        "http://Op-1.a_b~:Az09-._~@vms:7001/hls/cam.mkv?pos=1620050400000&duration=180&hi=0");
    row("space and non-ASCII", "http://vms:7001", "jo hn", QString::fromUtf8("\xc3\xa9"), "cam", start, end,
        "http://jo%20hn:%C3%A9@vms:7001/hls/cam.mkv?pos=1620050400000&duration=180&hi=0");
}

void TestUtils::videoUrl()
{
    QFETCH(QString, base);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, id);
    QFETCH(QDateTime, start);
    QFETCH(QDateTime, end);
    QFETCH(QString, expected);
    m_state.setBase(base);
    m_state.setUser(user);
    m_state.setPassword(password);
    QCOMPARE(m_utils.getVideoUrl(id, start, end), expected);
}

void TestUtils::videoUrlCredentialsDecodeToWhatWasTyped_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");

    QTest::newRow("plain") << QString("admin") << QString("Pelmo4826");
    QTest::newRow("at sign and colon") << QString("a@b:c") << QString("x@y:z");
    QTest::newRow("slash, hash, question mark") << QString("admin") << QString("/#?");
    QTest::newRow("percent and place marker") << QString("%3") << QString("100%");
    QTest::newRow("space and non-ASCII") << QString::fromUtf8("J\xc3\xb6rg S")
                                         << QString::fromUtf8("\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c 1");
}

void TestUtils::videoUrlCredentialsDecodeToWhatWasTyped()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    m_state.setBase("http://vms.shop.lan:7001");
    m_state.setUser(user);
    m_state.setPassword(password);
    const QDateTime start = utc(2021, 5, 3, 14, 0, 0);
    const QUrl url(m_utils.getVideoUrl("cam-1", start, start.addSecs(180)), QUrl::StrictMode);
    QVERIFY2(url.isValid(), qPrintable(url.errorString()));
    QCOMPARE(url.userName(QUrl::FullyDecoded), user);
    QCOMPARE(url.password(QUrl::FullyDecoded), password);
    QCOMPARE(url.host(), QString("vms.shop.lan"));
    QCOMPARE(url.port(), 7001);
    QCOMPARE(url.path(), QString("/hls/cam-1.mkv"));
    QCOMPARE(url.query(), QString("pos=1620050400000&duration=180&hi=0"));
}

void TestUtils::durationInfo_data()
{
    QTest::addColumn<int>("ms");
    QTest::addColumn<QString>("expected");

    QTest::newRow("1 h 2 min 3 s 4 ms") << 3723004 << QString("1 hours 2 minutes 3 seconds");
    QTest::newRow("minus 61 s") << -61000 << QString("0 hours -1 minutes -1 seconds");
    QTest::newRow("minus 1 h 1 ms") << -3600001 << QString("-1 hours 0 minutes 0 seconds");
    QTest::newRow("zero") << 0 << QString("0 hours 0 minutes 0 seconds");
    QTest::newRow("under a second") << 999 << QString("0 hours 0 minutes 0 seconds");
    QTest::newRow("just under an hour") << 3599999 << QString("0 hours 59 minutes 59 seconds");
    QTest::newRow("int max") << std::numeric_limits<int>::max() << QString("596 hours 31 minutes 23 seconds");
    QTest::newRow("int min") << std::numeric_limits<int>::min() << QString("-596 hours -31 minutes -23 seconds");
}

void TestUtils::durationInfo()
{
    QFETCH(int, ms);
    QFETCH(QString, expected);
    DebugCapture capture;
    m_utils.printDurationInfo(ms);
    QCOMPARE(capture.messages(), QStringList { expected });
}

void TestUtils::serverDatetimeIsLocal()
{
    ScopedTimeZone tz("Europe/Berlin");
    DebugCapture capture;
    m_utils.printServerDatetime(1620050706789ull); // 2021-05-03T14:05:06.789Z
    m_utils.printServerDatetime(1609459200000ull); // 2021-01-01T00:00:00Z
    const QStringList messages = capture.messages();
    QCOMPARE(messages.size(), 2);
    QVERIFY2(messages.at(0).contains("2021-05-03 16:05:06.789"), qPrintable(messages.at(0)));
    QVERIFY2(messages.at(1).contains("2021-01-01 01:00:00.000"), qPrintable(messages.at(1)));
}

QTEST_GUILESS_MAIN(TestUtils)
#include "tst_utils.moc"
