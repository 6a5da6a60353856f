import QtQuick
import QtQuick.Controls
import Tavik
import Tavik.Core

// The hub: the header on top, under it the running job's card or the page of cards.
// HubPresenter holds every rule; this file only lays out.
Item {
    id: view
    objectName: "hubView"
    readonly property alias presenter: hubPresenter

    HubPresenter {
        id: hubPresenter
        app: App
    }

    // The statistics are read again each time the hub is shown.
    Component.onCompleted: hubPresenter.shown()

    HubHeader {
        id: header
        width: parent.width
        presenter: hubPresenter
    }

    ScrollView {
        id: scroll
        objectName: "hubScroll"
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentWidth: availableWidth
        // Shown whenever something lies below the fold (the last row of cards at the
        // window's minimum size), not only while scrolling.
        ScrollBar.vertical.policy: contentHeight > availableHeight ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded

        Item {
            width: scroll.availableWidth
            implicitHeight: content.implicitHeight + 48

            Loader {
                id: content
                objectName: "hubContent"
                // At most 880 wide with its 32-point side margins, centred.
                width: Math.min(parent.width, 880) - 64
                x: (parent.width - width) / 2
                y: 24
                sourceComponent: hubPresenter.content === "classifyJob" ? classifyCard
                    : hubPresenter.content === "scanJob" ? scanCard : cardPage
            }
        }
    }

    Component { id: classifyCard; JobCard { kind: "classify" } }
    Component { id: scanCard; JobCard { kind: "scan" } }
    Component { id: cardPage; HubCardPage { presenter: hubPresenter } }
}
