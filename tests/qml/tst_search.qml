import QtQuick 2.15
import QtQuick.Controls 2.15
import QtTest 1.15
import Tillmark 1.0
import "qrc:/"

Item {
    id: root
    width: 800
    height: 600

    // The main window's shared boxes and save dialog, which the page reaches by name.
    Popup {
        id: popMessage
        property string message: ""
    }

    Popup {
        id: popLoading
    }

    // Stands in for the native dialog, which cannot be driven here: it keeps what the page gives it
    // and answers as the window's dialog does.
    QtObject {
        id: saveFileDialog
        property var okCallback: null
        property var cancelCallback: null
        property url currentFile
        property int openCount: 0

        function open() {
            ++openCount
        }
        // The answer as given, which may be percent-encoded, as native dialogs give it.
        function accept(fileUrl) {
            currentFile = fileUrl
            if (okCallback)
                okCallback(fileUrl)
        }
        function reject() {
            if (cancelCallback)
                cancelCallback()
        }
    }

    Component {
        id: searchComponent
        PageSearch {
            anchors.fill: parent
        }
    }

    SignalSpy {
        id: messageSpy
        target: popMessage
        signalName: "opened"
    }

    SignalSpy {
        id: loadingSpy
        target: popLoading
        signalName: "visibleChanged"
    }

    TestCase {
        id: test
        name: "Search"
        when: windowShown

        // Receipts in the machine's own time (no zone in "received_at"), so that they read the same in
        // any zone. The server lists them out of order.
        readonly property string receipts: JSON.stringify([
            {
                text: "MILK 1.00\nBREAD 2.00\nTOTAL 3.00", received_at: "2021-06-01T10:00:00",
                device: { streams: [{ nx_id: "cam-1", name: "Entrance" }] }
            },
            {
                text: "COFFEE 4.50\nTOTAL 4.50", received_at: "2021-06-01T12:00:00",
                device: { streams: [{ nx_id: "cam-1", name: "Entrance" }, { nx_id: "cam-2", name: "Till 1 Overhead" }] }
            },
            { text: "REFUND", received_at: "2021-06-01T11:00:00", device: { streams: [] } }
        ])
        property var page: null

        function init() {
            testServer.reset()
            AppState.posBase = "http://" + testServer.hostPort
            AppState.base = "http://" + testServer.hostPort
            AppState.user = "admin"
            AppState.password = "Pelmo4826"
            popMessage.close()
            popMessage.message = ""
            popLoading.visible = false
            saveFileDialog.okCallback = null
            saveFileDialog.cancelCallback = null
            saveFileDialog.currentFile = ""
            saveFileDialog.openCount = 0
            messageSpy.clear()
            loadingSpy.clear()
            page = createTemporaryObject(searchComponent, root)
            verify(page)
            waitForRendering(page) // laid out, so that clicks land on the buttons
        }

        function cleanup() {
            AppState.password = "Pelmo4826"
        }

        function searchFor(text) {
            findChild(page, "txtText").text = text
            mouseClick(findChild(page, "btnSearch"))
        }

        /// Searches with the server answering the test receipts; the rows in view.
        function showReceipts() {
            testServer.route("/poses/", 200, receipts, 0)
            searchFor("TOTAL")
            tryCompare(findChild(page, "lstResult"), "count", 3, 5000)
            tryCompare(popLoading, "visible", false)
        }

        function row(index) {
            var item = findChild(page, "lstResult").itemAtIndex(index)
            verify(item, "row " + index)
            return item
        }

        function openRow(index) {
            var detail = findChild(page, "popDetail")
            mouseClick(row(index))
            tryCompare(detail, "opened", true)
            return detail
        }

        function cameraNames(item) {
            var names = []
            var strip = findChild(item, "streamRow")
            for (var i = 0; i < strip.children.length; ++i) {
                if (strip.children[i].text !== undefined)
                    names.push(strip.children[i].text)
            }
            return names
        }

        function test_shortTextIsRefused_data() {
            return [
                { tag: "two letters between blanks", text: "  ab  " },
                { tag: "two letters", text: "ab" },
                { tag: "blanks only", text: "      " },
                { tag: "nothing", text: "" },
            ]
        }

        function test_shortTextIsRefused(data) {
            testServer.route("/poses/", 200, receipts, 0)
            searchFor(data.text)
            messageSpy.wait(2000)
            compare(popMessage.message, "The search text must at least 3 characters")
            wait(200)
            compare(testServer.requestCount(), 0)
            compare(findChild(page, "lstResult").count, 0)
            compare(loadingSpy.count, 0)
        }

        function test_textIsSentAsTyped_data() {
            return [
                { tag: "three letters after a blank", text: " abc", target: "/poses/?text__icontains=%20abc" },
                { tag: "three letters", text: "abc", target: "/poses/?text__icontains=abc" },
                { tag: "blanks around three letters", text: " abc ", target: "/poses/?text__icontains=%20abc%20" },
            ]
        }

        function test_textIsSentAsTyped(data) {
            testServer.route("/poses/", 200, "[]", 0)
            searchFor(data.text)
            tryVerify(function () { return testServer.requestCount() === 1 }, 5000)
            compare(testServer.lastTarget(), data.target)
            compare(messageSpy.count, 0)
        }

        function test_returnInTheFieldSearches() {
            testServer.route("/poses/", 200, "[]", 0)
            var field = findChild(page, "txtText")
            field.text = "milk"
            field.forceActiveFocus()
            keyClick(Qt.Key_Return)
            tryVerify(function () { return testServer.requestCount() === 1 }, 5000)
            compare(testServer.lastTarget(), "/poses/?text__icontains=milk")
        }

        function test_busyBoxCoversTheSearch() {
            testServer.route("/poses/", 200, receipts, 600)
            searchFor("TOTAL")
            tryCompare(popLoading, "visible", true, 2000)
            tryCompare(popLoading, "visible", false, 5000)
            compare(findChild(page, "lstResult").count, 3)
            compare(loadingSpy.count, 2)
        }

        function test_rowsNewestFirst() {
            showReceipts()
            // The searched text is marked where it first occurs.
            var expected = [
                { time: "2021-06-01T12:00:00", cameras: ["Entrance", "Till 1 Overhead"],
                  text: "COFFEE 4.50\\n<b><u>TOTAL</u></b> 4.50" },
                { time: "2021-06-01T11:00:00", cameras: [], text: "REFUND" },
                { time: "2021-06-01T10:00:00", cameras: ["Entrance"],
                  text: "MILK 1.00\\nBREAD 2.00\\n<b><u>TOTAL</u></b> 3.00" },
            ]
            for (var i = 0; i < expected.length; ++i) {
                var item = row(i)
                compare(findChild(item, "lblCreatedAt").text, expected[i].time, "row " + i)
                compare(String(findChild(item, "lblCreatedAt").color), "#ff0000")
                compare(cameraNames(item), expected[i].cameras, "row " + i)
                var content = findChild(item, "lblContent")
                compare(content.text, expected[i].text, "row " + i)
                compare(content.lineCount, 1)
            }
        }

        function test_countLineSaysWhatWasFound_data() {
            return [
                { tag: "none", body: "[]", text: "xyz", line: "No receipt contains \u201cxyz\u201d" },
                { tag: "one", body: JSON.stringify([JSON.parse(receipts)[0]]), text: "milk", line: "1 receipt" },
                { tag: "three", body: receipts, text: "TOTAL", line: "3 receipts" },
            ]
        }

        function test_countLineSaysWhatWasFound(data) {
            var line = findChild(page, "lblCount")
            verify(!line.visible, "nothing to say before a search")
            testServer.route("/poses/", 200, data.body, 0)
            searchFor(data.text)
            tryCompare(line, "text", data.line, 5000)
            verify(line.visible)
        }

        function test_searchErrorGoesToTheMessageBox() {
            showReceipts()
            testServer.route("/poses/", 500, "broken", 0)
            searchFor("TOTAL")
            messageSpy.wait(5000)
            verify(popMessage.message.length > 0)
            verify(popMessage.message.indexOf("The search text") < 0)
            // The earlier rows stay.
            compare(findChild(page, "lstResult").count, 3)
            tryCompare(popLoading, "visible", false)
        }

        function test_rowOpensTheDetail() {
            showReceipts()
            var detail = openRow(0)
            compare(findChild(page, "txtContent").text, "COFFEE 4.50\nTOTAL 4.50")
            verify(findChild(page, "txtContent").readOnly)
            compare(findChild(page, "lblDetailCreatedAt").text, "2021-06-01T12:00:00")
            compare(findChild(page, "lblWindow").text, "3 minutes around: 2021-06-01T11:58:30 - 2021-06-01T12:01:30")
            var cameras = findChild(page, "cbStream")
            compare(cameras.count, 2)
            compare(cameras.currentText, "Entrance")
            compare(cameras.currentValue, "cam-1")
            cameras.currentIndex = 1
            compare(cameras.currentValue, "cam-2")

            // Another record replaces what the box shows, its cameras included.
            mouseClick(findChild(page, "btnClose"))
            tryCompare(detail, "visible", false)
            openRow(2)
            compare(findChild(page, "txtContent").text, "MILK 1.00\nBREAD 2.00\nTOTAL 3.00")
            compare(findChild(page, "lblWindow").text, "3 minutes around: 2021-06-01T09:58:30 - 2021-06-01T10:01:30")
            compare(cameras.count, 1)
            compare(cameras.currentValue, "cam-1")

            // Escape closes it as well.
            keyClick(Qt.Key_Escape)
            tryCompare(detail, "visible", false)
        }

        function test_suggestedFileName_data() {
            return [
                { tag: "first camera", camera: 0, name: "Entrance" },
                { tag: "name with blanks", camera: 1, name: "Till 1 Overhead" },
                { tag: "name with marks of its own", camera: 2, name: "Desk %2 & %1" },
            ]
        }

        function test_suggestedFileName(data) {
            testServer.route("/poses/", 200, JSON.stringify([{
                text: "TOTAL 1.00", received_at: "2021-06-01T12:00:00",
                device: { streams: [{ nx_id: "cam-1", name: "Entrance" }, { nx_id: "cam-2", name: "Till 1 Overhead" },
                                    { nx_id: "cam-3", name: "Desk %2 & %1" }] }
            }]), 0)
            searchFor("TOTAL")
            tryCompare(findChild(page, "lstResult"), "count", 1, 5000)
            openRow(0)
            findChild(page, "cbStream").currentIndex = data.camera
            mouseClick(findChild(page, "btnExport"))
            compare(saveFileDialog.openCount, 1)
            compare(decodeURIComponent(String(saveFileDialog.currentFile)),
                    "file:///" + data.name + "-20210601_115830-20210601_120130")
            // Nothing is asked of the servers before a file is chosen.
            wait(100)
            compare(testServer.requestCount(), 1)
        }

        function test_cancelDoesNothing() {
            showReceipts()
            var detail = openRow(0)
            var before = testServer.requestCount()
            mouseClick(findChild(page, "btnExport"))
            compare(saveFileDialog.openCount, 1)
            saveFileDialog.reject()
            wait(300)
            verify(detail.visible)
            compare(testServer.requestCount(), before)
            compare(findChild(page, "merger").filePath, "")
            verify(!findChild(page, "downloading").visible)
            compare(messageSpy.count, 0)
        }

        // The whole chain with the real FFmpeg, which is held up by the video server and then refused.
        function test_exportChain() {
            showReceipts()
            AppState.password = "S3cret:pw@x"
            testServer.route("/hls/cam-2.mkv", 404, "no such clip", 1500)
            // The POS server takes its time with the window, and meanwhile the camera box changes.
            testServer.route("/poses/", 200, receipts, 500)
            var detail = openRow(0)
            var cameras = findChild(page, "cbStream")
            cameras.currentIndex = 1
            mouseClick(findChild(page, "btnExport"))
            compare(decodeURIComponent(String(saveFileDialog.currentFile)),
                    "file:///Till 1 Overhead-20210601_115830-20210601_120130")
            var before = testServer.requestCount()
            saveFileDialog.accept("file:///tmp/My%20export%20clip.mp4")
            compare(findChild(page, "merger").filePath, "/tmp/My export clip.mp4")
            cameras.currentIndex = 0

            // FFmpeg starts: the detail box gives way to the progress box, which counts no frame yet.
            var box = findChild(page, "downloading")
            var frames = findChild(page, "txtFrames")
            tryCompare(box, "opened", true, 5000)
            compare(frames.text, "Processed: 0 frame(s)")
            verify(frames.readOnly)
            verify(!detail.visible)
            compare(messageSpy.count, 0)
            findChild(page, "merger").frameProcessed("42")
            compare(frames.text, "Processed: 42 frame(s)")

            // FFmpeg asks for the camera chosen with the file, for the same three minutes.
            var pos = new Date(2021, 5, 1, 11, 58, 30).getTime()
            var clipTarget = "/hls/cam-2.mkv?pos=" + pos + "&duration=180&hi=0"
            tryVerify(function () { return testServer.lastTarget() === clipTarget }, 5000, testServer.lastTarget())

            // Refused: the box closes and the reason shows, without the password of the clip URL.
            messageSpy.wait(20000)
            tryCompare(box, "visible", false)
            verify(popMessage.message.indexOf("Error: ") === 0, popMessage.message)
            verify(popMessage.message.indexOf("404") > 0, popMessage.message)
            verify(popMessage.message.indexOf("S3cret") < 0, popMessage.message)
            // The window request, then FFmpeg's.
            verify(testServer.requestCount() >= before + 2)

            // A second export counts its own frames from nothing.
            popMessage.close()
            openRow(0)
            cameras.currentIndex = 1
            mouseClick(findChild(page, "btnExport"))
            saveFileDialog.accept("file:///tmp/again.mp4")
            tryCompare(box, "opened", true, 5000)
            compare(frames.text, "Processed: 0 frame(s)")
            tryCompare(box, "visible", false, 20000)
        }

        function test_windowRequest() {
            showReceipts()
            testServer.route("/hls/cam-1.mkv", 404, "", 0)
            // Slow enough to see the window request as the last one before FFmpeg's.
            testServer.route("/poses/", 200, receipts, 500)
            openRow(0)
            mouseClick(findChild(page, "btnExport"))
            saveFileDialog.accept("file:///tmp/clip.mp4")
            var expected = "/poses/?received_at__range_after=" + new Date(2021, 5, 1, 11, 58, 30).toISOString()
                    + "&received_at__range_before=" + new Date(2021, 5, 1, 12, 1, 30).toISOString()
            tryVerify(function () { return testServer.lastTarget() === expected }, 5000, testServer.lastTarget())
            messageSpy.wait(20000)
            compare(findChild(page, "merger").filePath, "/tmp/clip.mp4")
        }

        function test_recordWithoutCamerasExportsWithAnEmptyId() {
            showReceipts()
            testServer.route("/hls/.mkv", 404, "", 0)
            openRow(1)
            var cameras = findChild(page, "cbStream")
            compare(cameras.count, 0)
            compare(cameras.currentText, "")
            mouseClick(findChild(page, "btnExport"))
            compare(String(saveFileDialog.currentFile), "file:///-20210601_105830-20210601_110130")
            saveFileDialog.accept("file:///tmp/refund.mp4")
            var pos = new Date(2021, 5, 1, 10, 58, 30).getTime()
            var clipTarget = "/hls/.mkv?pos=" + pos + "&duration=180&hi=0"
            tryVerify(function () { return testServer.lastTarget() === clipTarget }, 10000, testServer.lastTarget())
            messageSpy.wait(20000)
            verify(popMessage.message.indexOf("Error: ") === 0, popMessage.message)
        }

        function test_downloaderErrorKeepsTheDetailOpen() {
            showReceipts()
            testServer.route("/poses/", 500, "broken", 0)
            var detail = openRow(0)
            mouseClick(findChild(page, "btnExport"))
            saveFileDialog.accept("file:///tmp/clip.mp4")
            messageSpy.wait(5000)
            verify(popMessage.message.length > 0)
            verify(popMessage.message.indexOf("Error: ") < 0, popMessage.message)
            verify(detail.visible)
            verify(!findChild(page, "downloading").visible)
            // Only the window request went out: FFmpeg was never started.
            wait(300)
            verify(testServer.lastTarget().indexOf("/poses/?received_at__range_after=") === 0, testServer.lastTarget())
        }

        function test_credentialsAreMasked_data() {
            return [
                { tag: "clip URL", text: "http://admin:Pelmo4826@127.0.0.1:7001/hls/x.mkv?pos=1&duration=180&hi=0",
                  expected: "http://admin:***@127.0.0.1:7001/hls/x.mkv?pos=1&duration=180&hi=0" },
                { tag: "encoded password", text: "http://op:a%40b%3Ac%2F@host/hls/x.mkv",
                  expected: "http://op:***@host/hls/x.mkv" },
                { tag: "empty password", text: "http://op:@host/x", expected: "http://op:***@host/x" },
                { tag: "inside a message", text: "Error opening http://u:p@h:1/a: Server returned 404",
                  expected: "Error opening http://u:***@h:1/a: Server returned 404" },
                { tag: "no credentials", text: "http://host:7001/hls/x.mkv", expected: "http://host:7001/hls/x.mkv" },
                { tag: "at sign in the query only", text: "http://host/x?a=b:c@d", expected: "http://host/x?a=b:c@d" },
            ]
        }

        function test_credentialsAreMasked(data) {
            compare(page.maskCredentials(data.text), data.expected)
        }

        function test_chosenPath_data() {
            return [
                { tag: "plain", url: "file:///tmp/clip.mp4", path: "/tmp/clip.mp4" },
                { tag: "encoded blank", url: "file:///tmp/my%20clip.mp4", path: "/tmp/my clip.mp4" },
                { tag: "blank as is", url: "file:///tmp/my clip.mp4", path: "/tmp/my clip.mp4" },
                { tag: "encoded letters", url: "file:///tmp/%C3%84pfel.mp4", path: "/tmp/\u00c4pfel.mp4" },
                { tag: "lone percent", url: "file:///tmp/100% done.mp4", path: "/tmp/100% done.mp4" },
            ]
        }

        function test_chosenPath(data) {
            compare(page.chosenPath(data.url), data.path)
        }
    }
}
