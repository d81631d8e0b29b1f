#include "export/merger.h"
#include "testutil.h"

#include <QtTest>

#include <cerrno>
#include <csignal>
#include <sys/types.h>

namespace {

const char kProgress250[]
    = "frame=  250 fps= 25 q=28.0 size=     256kB time=00:00:10.00 bitrate= 209.7kbits/s speed=1.0x";
const char kProgress500[]
    = "frame=  500 fps= 25 q=28.0 size=     512kB time=00:00:20.00 bitrate= 209.7kbits/s speed=1.0x";

/// Starts a stand-in FFmpeg: it writes its arguments, one a line, to "args.txt" in its working
/// directory, then runs the given shell lines. A run whose output file ends in "slow.mp4" writes
/// its process id to "pid.txt" and sleeps instead.
const char kScriptHead[] = "#!/bin/sh\n"
                           "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > args.txt\n"
                           "case \"$6\" in *slow.mp4) echo $$ > pid.txt; exec sleep 30;; esac\n";

bool processGone(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == -1 && errno == ESRCH;
}

} // namespace

/// Running FFmpeg: the command line, progress, and how the end and failures of the run are reported.
class TestMerger : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void frameFromChunk_data();
    void frameFromChunk();
    void filePathNotifiesOnChange();

    void argumentsAndWorkingDirectory();
    void progressReported();
    void onlyFirstFrameOfAChunk();
    void successfulRun();
    void nonZeroExitNamesCodeAndLastError_data();
    void nonZeroExitNamesCodeAndLastError();
    void credentialsNeverRepeated_data();
    void credentialsNeverRepeated();
    void crashReportedOnce();
    void missingProgram();
    void secondMergeKillsFirst();
    void destructionKillsRun();

private:
    /// Puts a stand-in "ffmpeg" running these shell lines first on PATH.
    void installStandIn(const QByteArray &body);
    void watch(Merger &merger);
    bool waitForEnd(int timeoutMs = 10000);

    QByteArray m_originalPath;
    std::unique_ptr<QTemporaryDir> m_bin;
    std::unique_ptr<WorkDir> m_work;
    QStringList m_events;
};

void TestMerger::initTestCase()
{
    m_originalPath = qgetenv("PATH");
    QCOMPARE(Merger::programName(), QString("ffmpeg"));
}

void TestMerger::init()
{
    m_bin = std::make_unique<QTemporaryDir>();
    m_work = std::make_unique<WorkDir>();
    m_events.clear();
}

void TestMerger::cleanup()
{
    qputenv("PATH", m_originalPath);
    m_work.reset();
    m_bin.reset();
}

void TestMerger::installStandIn(const QByteArray &body)
{
    QVERIFY(::installStandIn(m_bin->path(), "ffmpeg", kScriptHead + body, m_originalPath));
}

void TestMerger::watch(Merger &merger)
{
    connect(&merger, &Merger::started, this, [this] { m_events << "started"; });
    connect(&merger, &Merger::finished, this, [this] { m_events << "finished"; });
    connect(&merger, &Merger::frameProcessed, this, [this](const QString &frame) { m_events << "frame:" + frame; });
    connect(&merger, &Merger::errorOccured, this, [this](const QString &m) { m_events << "error:" + m; });
}

bool TestMerger::waitForEnd(int timeoutMs)
{
    return QTest::qWaitFor([this] { return m_events.contains("finished") || m_events.contains("error:0"); }, timeoutMs);
}

void TestMerger::frameFromChunk_data()
{
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("frame");

    const QByteArray line250 = QByteArray(kProgress250) + '\r';
    const QByteArray line500 = QByteArray(kProgress500) + '\r';
    QTest::newRow("padded count") << line250 << true << "250";
    QTest::newRow("two lines, first counts") << line250 + line500 << true << "250";
    QTest::newRow("after other messages")
        << "Stream mapping:\n  Stream #0:0 -> #0:0 (h264 -> h264)\n" + line500 << true << "500";
    QTest::newRow("no carriage return after fps") << QByteArray(kProgress250) << false << "";
    QTest::newRow("line feed instead") << QByteArray(kProgress250) + '\n' << false << "";
    QTest::newRow("line break before fps") << QByteArray("frame=  250\nfps= 25 q=28.0\r") << false << "";
    QTest::newRow("no count") << QByteArray("frame=fps= 25\r") << false << "";
    QTest::newRow("not progress") << QByteArray("Press [q] to stop, [?] for help\r") << false << "";
    QTest::newRow("empty") << QByteArray() << false << "";
    QTest::newRow("NUL before the line") << QByteArray("x\0", 2) + line250 << false << "";
    QTest::newRow("NUL after the line") << line250 + QByteArray("\0", 1) + "tail" << true << "250";
    QTest::newRow("count with tabs") << QByteArray("frame=\t42\tfps=1.0 q=-1.0\r") << true << "42";
}

void TestMerger::frameFromChunk()
{
    QFETCH(QByteArray, chunk);
    QFETCH(bool, found);
    QFETCH(QString, frame);
    const std::optional<QString> result = Merger::frameFromChunk(chunk);
    QCOMPARE(result.has_value(), found);
    if (found)
        QCOMPARE(*result, frame);
}

void TestMerger::filePathNotifiesOnChange()
{
    Merger merger;
    QSignalSpy changed(&merger, &Merger::filePathChanged);
    QCOMPARE(merger.filePath(), QString());
    merger.setFilePath("/tmp/out.mp4");
    QCOMPARE(changed.count(), 1);
    QCOMPARE(merger.filePath(), QString("/tmp/out.mp4"));
    merger.setFilePath("/tmp/out.mp4");
    QCOMPARE(changed.count(), 1);
    QVERIFY(merger.setProperty("filePath", "other.mp4"));
    QCOMPARE(changed.count(), 2);
    QCOMPARE(merger.property("filePath").toString(), QString("other.mp4"));
}

void TestMerger::argumentsAndWorkingDirectory()
{
    installStandIn("exit 0\n");
    Merger merger;
    watch(merger);
    const QString url = "http://admin:p%40ss@127.0.0.1:7001/hls/{3a1b-c}.mkv?pos=1622534310000&duration=180&hi=0";
    const QString output = m_work->filePath("Till camera 2021-06-01 10_00_00.mp4");
    merger.setFilePath(output);
    merger.merge(url, "sub.ass");
    QVERIFY(waitForEnd());
    QCOMPARE(m_events, QStringList({ "started", "finished" }));
    // Written relative to the test's working directory, which the stand-in inherits.
    const QStringList args = QString::fromUtf8(readFile("args.txt")).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(args, QStringList({ "-y", "-i", url, "-vf", "ass=sub.ass", output }));
}

void TestMerger::progressReported()
{
    installStandIn(QByteArray("printf 'Input #0, matroska\\n' >&2\n"
                              "sleep 0.3\n"
                              "printf '")
        + kProgress250
        + "\\r' >&2\n"
          "sleep 0.3\n"
          "printf '"
        + kProgress500 + "\\r' >&2\nsleep 0.3\nexit 0\n");
    Merger merger;
    watch(merger);
    merger.setFilePath("out.mp4");
    merger.merge("http://127.0.0.1:1/x.mkv", "sub.ass");
    QVERIFY(waitForEnd());
    QCOMPARE(m_events, QStringList({ "started", "frame:250", "frame:500", "finished" }));
}

void TestMerger::onlyFirstFrameOfAChunk()
{
    // One write: both lines reach the program in one read.
    installStandIn(QByteArray("printf '") + kProgress250 + "\\r" + kProgress500 + "\\r' >&2\nexit 0\n");
    Merger merger;
    watch(merger);
    merger.merge("in.mkv", "sub.ass");
    QVERIFY(waitForEnd());
    QCOMPARE(m_events, QStringList({ "started", "frame:250", "finished" }));
}

void TestMerger::successfulRun()
{
    installStandIn("printf 'some warning\\n' >&2\nexit 0\n");
    Merger merger;
    watch(merger);
    QSignalSpy started(&merger, &Merger::started);
    QSignalSpy finished(&merger, &Merger::finished);
    QSignalSpy errors(&merger, &Merger::errorOccured);
    merger.merge("in.mkv", "sub.ass");
    QVERIFY(finished.wait(10000));
    QCOMPARE(started.count(), 1);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(errors.count(), 0);
}

void TestMerger::nonZeroExitNamesCodeAndLastError_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");

    QTest::newRow("error line, then a last progress line") << QByteArray(
        "printf 'ffmpeg version 5.1\\n  configuration: --enable-libass\\n' >&2\n"
        "printf 'frame=   10 fps=0.0 q=0.0 size=       0kB time=00:00:00.40 bitrate=N/A\\r' >&2\n"
        "printf '[Parsed_ass_0 @ 0x55d0] Unable to open sub.ass\\n' >&2\n"
        "printf \"Error initializing filter 'ass' with args 'sub.ass'\\n\" >&2\n"
        "printf 'frame=   10 fps=0.0 q=0.0 Lsize=N/A time=00:00:00.40 bitrate=N/A    \\r\\n' >&2\n"
        "exit 8\n") << "FFmpeg ended with exit code 8: Error initializing filter 'ass' with args 'sub.ass'";
    QTest::newRow("unreachable input, line without end")
        << QByteArray("printf 'http://127.0.0.1:1/x.mkv: Connection refused' >&2\nexit 1\n")
        << "FFmpeg ended with exit code 1: http://127.0.0.1:1/x.mkv: Connection refused";
    QTest::newRow("placeholder in the line") << QByteArray("printf '%%1 is not a file\\r\\n\\n' >&2\nexit 2\n")
                                             << "FFmpeg ended with exit code 2: %1 is not a file";
    QTest::newRow("account in the URL") << QByteArray(
        "printf 'http://admin:Kx7%%40w%%3Aq%%259@127.0.0.1:7001/hls/x.mkv: Server returned 404 Not Found\\n' >&2\n"
        "exit 1\n")
                                        << "FFmpeg ended with exit code 1: http://admin:***@127.0.0.1:7001/hls/x.mkv: "
                                           "Server returned 404 Not Found";
    QTest::newRow("nothing said") << QByteArray("exit 3\n") << "FFmpeg ended with exit code 3.";
    QTest::newRow("only progress said") << QByteArray("printf 'frame=  1 fps=1 q=1\\r' >&2\nexit 255\n")
                                        << "FFmpeg ended with exit code 255.";
}

void TestMerger::nonZeroExitNamesCodeAndLastError()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    installStandIn(body);
    Merger merger;
    watch(merger);
    merger.merge("http://127.0.0.1:1/x.mkv", "sub.ass");
    QVERIFY(waitForEnd());
    m_events.removeAll("frame:10");
    m_events.removeAll("frame:1");
    QCOMPARE(m_events, QStringList({ "started", "error:" + message, "finished" }));
}

void TestMerger::credentialsNeverRepeated_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("encoded in a URL") << "Kx7@w:q%9"
                                      << "x http://op:Kx7%40w%3Aq%259@h:1/a b"
                                      << "x http://op:***@h:1/a b";
    QTest::newRow("any scheme, no user") << "pw1"
                                         << "rtsp://:abc@h/x"
                                         << "rtsp://:***@h/x";
    QTest::newRow("plain, outside a URL") << "Pelmo4826"
                                          << "auth Pelmo4826 failed"
                                          << "auth *** failed";
    QTest::newRow("no account") << "Pelmo4826"
                                << "http://h:7001/x: 404"
                                << "http://h:7001/x: 404";
}

void TestMerger::credentialsNeverRepeated()
{
    QFETCH(QString, password);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(Merger::withoutCredentials(text, { password }), expected);
}

void TestMerger::crashReportedOnce()
{
    installStandIn("printf 'about to fail\\n' >&2\nkill -SEGV $$\nsleep 5\n");
    Merger merger;
    watch(merger);
    merger.merge("in.mkv", "sub.ass");
    QVERIFY(waitForEnd());
    QVERIFY(waitForAnotherProcessToEnd());
    QCOMPARE(m_events, QStringList({ "started", "error:1", "finished" }));
}

void TestMerger::missingProgram()
{
    qputenv("PATH", QFile::encodeName(m_bin->path()));
    Merger merger;
    watch(merger);
    merger.merge("in.mkv", "sub.ass");
    QVERIFY(waitForEnd());
    QVERIFY(waitForAnotherProcessToEnd());
    QCOMPARE(m_events, QStringList({ "error:0" }));
}

void TestMerger::secondMergeKillsFirst()
{
    installStandIn("printf 'frame=  7 fps=1 q=1\\r' >&2\nexit 0\n");
    Merger merger;
    watch(merger);
    merger.setFilePath("slow.mp4");
    merger.merge("first.mkv", "sub.ass");
    QTRY_VERIFY(!readFile("pid.txt").trimmed().isEmpty());
    const qint64 firstPid = readFile("pid.txt").trimmed().toLongLong();
    QVERIFY(firstPid > 0);
    QVERIFY(!processGone(firstPid));
    // The pid file is written by the child, which may be noticed before its start is delivered.
    QTRY_COMPARE(m_events, QStringList({ "started" }));

    // The killed run says so before the next one starts: an export never dies without a word.
    merger.setFilePath("done.mp4");
    merger.merge("second.mkv", "sub.ass");
    QVERIFY(processGone(firstPid));
    QCOMPARE(m_events, QStringList({ "started", "error:1", "finished" }));
    QTRY_COMPARE(m_events.count("finished"), 2);
    QCOMPARE(m_events, QStringList({ "started", "error:1", "finished", "started", "frame:7", "finished" }));
    QCOMPARE(QString::fromUtf8(readFile("args.txt")).split('\n').value(2), QString("second.mkv"));
}

void TestMerger::destructionKillsRun()
{
    installStandIn("exit 0\n");
    auto merger = std::make_unique<Merger>();
    watch(*merger);
    merger->setFilePath("slow.mp4");
    merger->merge("in.mkv", "sub.ass");
    QTRY_VERIFY(!readFile("pid.txt").trimmed().isEmpty());
    const qint64 pid = readFile("pid.txt").trimmed().toLongLong();
    QVERIFY(!processGone(pid));
    // The pid file is written by the child, which may be noticed before its start is delivered.
    QTRY_COMPARE(m_events, QStringList({ "started" }));
    merger.reset();
    QVERIFY(processGone(pid));
    QCOMPARE(m_events, QStringList({ "started" }));
}

QTEST_GUILESS_MAIN(TestMerger)
#include "tst_merger.moc"
