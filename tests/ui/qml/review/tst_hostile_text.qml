import QtQuick
import QtTest
import Tavik
import Tavik.Core
import Tavik.Test
import Tavik.ReviewTest

// File names and a caption that look like markup, in the real reviewer: each is drawn as
// the characters it holds, on one line, and nothing is fetched from the address the
// caption names. A rich text drawn afterwards fetches from the same server, so the server
// is known to count what a view asks for.
Item {
    id: top
    width: 1100
    height: 700

    RootView { id: root; anchors.fill: parent }

    Text { id: probe; textFormat: Text.RichText }

    TextMetrics { id: metrics }

    TestCase {
        name: "HostileText"
        when: windowShown

        readonly property var host: findChild(root, "focusReviewHost")

        function init() {
            Harness.reset()
        }

        // The width the text takes when drawn as plain characters in the item's font.
        function plainWidth(item) {
            metrics.font = item.font
            metrics.text = item.text
            return metrics.advanceWidth
        }

        function verifyDrawnAsIs(item, expected) {
            compare(item.text, expected)
            compare(item.textFormat, Text.PlainText, item.objectName)
            compare(item.lineCount, 1, item.objectName)
            verify(!item.truncated, item.objectName)
            fuzzyCompare(item.contentWidth, plainWidth(item), 2, item.objectName + " width")
        }

        function test_names_and_caption_are_drawn_as_text_and_fetch_nothing() {
            const port = ReviewTest.startRequestCounter()
            const caption = '<img src="http://127.0.0.1:' + port + '/x.png">\nand a second line'
            const names = ["<b>b.jpg", "<font color=red size=7>BIG.jpg", "<img width=300 height=300>.jpg",
                           "two\nlines.jpg"]
            compare(ReviewTest.seedNamed(App, Harness.makeFolder("hostile"), names, caption), names.length)

            App.focusOpen = true
            tryVerify(() => host.popup !== null && host.popup.opened)
            const view = host.content
            tryVerify(() => view.activeFocus)
            const bar = findChild(view, "reviewBottomBar")
            const barHeight = bar.height
            const shown = names.map(n => n.replace("\n", "\u2424"))
            const seen = []
            for (let i = 0; i < names.length; ++i) {
                const name = findChild(view, "reviewFileName")
                verify(shown.includes(name.text), name.text)
                seen.push(name.text)
                verifyDrawnAsIs(name, name.text)
                verifyDrawnAsIs(findChild(view, "reviewCaption"), caption.replace("\n", "\u2424"))
                compare(bar.height, barHeight)
                keyClick(Qt.Key_Right)
            }
            compare(seen.sort(), shown.sort())

            probe.text = '<img src="http://127.0.0.1:' + port + '/probe.png">'
            tryVerify(() => ReviewTest.requestCount() > 0)
            compare(ReviewTest.requestsFor("/probe.png"), 1)
            compare(ReviewTest.requestsFor("/x.png"), 0)
        }
    }
}
