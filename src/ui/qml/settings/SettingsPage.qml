import QtQuick
import QtQuick.Controls
import Tavik

// A settings tab's scrolling page: its sections one below the other, 16 points apart.
// The window has one fixed size, so a tab taller than it scrolls, and then says so: the
// bar stays in sight beside the sections (the style would show it only while scrolling).
ScrollView {
    id: page
    default property alias sections: column.data
    readonly property bool overflows: contentHeight > availableHeight

    contentWidth: availableWidth
    ScrollBar.vertical.policy: overflows ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded

    Column {
        id: column
        // Room for the bar whether it shows or not: the width never depends on the height
        // it gives.
        width: page.availableWidth - page.ScrollBar.vertical.width - 4
        spacing: 16
    }
}
