import QtQuick
import QtQuick.Controls
import Tavik

// The scrolling area a step screen lives in: a column 32 points in from every side, at
// most 760 wide and centred, 16 points between its parts.
Flickable {
    id: page
    default property alias content: column.data
    readonly property real columnWidth: column.width

    contentWidth: width
    contentHeight: column.implicitHeight + 64
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar { objectName: "stepScrollBar"; policy: ScrollBar.AsNeeded }

    Column {
        id: column
        x: Math.max(32, (page.width - width) / 2)
        y: 32
        width: Math.max(0, Math.min(760, page.width - 64))
        spacing: 16
    }
}
