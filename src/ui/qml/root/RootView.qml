import QtQuick
import QtQuick.Controls
import Tavik
import Tavik.Core

// The main window's content: the current screen, the drop target, the four sheets and
// the start-fresh confirmation. RootPresenter holds the rules; this file only lays out.
Item {
    id: root
    objectName: "rootView"
    readonly property alias presenter: presenter

    RootPresenter {
        id: presenter
        app: App
    }

    Component.onCompleted: presenter.contentShown()

    // The one listener of the command bus.
    Connections {
        target: CommandBus
        function onPosted(name) { presenter.handleCommand(name) }
    }

    Rectangle {
        anchors.fill: parent
        color: Tokens.colors.background
    }

    // Below the screen, so a drop target of the screen itself (the onboarding zone) takes
    // the drops made onto it; everywhere else the drop reaches this one.
    DropArea {
        id: drop
        objectName: "dropArea"
        anchors.fill: parent
        keys: ["text/uri-list"]
        property string label: presenter.dropLabel()
        property bool refusing: false
        onEntered: (drag) => {
            drag.accepted = presenter.acceptsDrag(drag.urls)
            label = presenter.dropLabelFor(drag.urls)
            refusing = presenter.refusesDrag(drag.urls)
        }
        onDropped: (event) => {
            presenter.handleDroppedUrls(event.urls)
            event.accept()
        }
    }

    // The notice at the foot of the window takes its own room while it shows: the screen
    // ends above it, so nothing of the screen lies under it.
    Loader {
        id: screen
        objectName: "screenLoader"
        anchors.fill: parent
        anchors.bottomMargin: notice.visible ? root.height - notice.y + 12 : 0
        sourceComponent: presenter.screen === RootPresenter.Onboarding ? onboarding
            : presenter.screen === RootPresenter.Pipeline ? pipeline : hub
    }
    Component { id: onboarding; OnboardingView {} }
    Component { id: hub; HubView {} }
    Component { id: pipeline; PipelineScreen { presenter: root.presenter } }

    DropHighlight {
        anchors.fill: parent
        shown: drop.containsDrag
        label: drop.label
        refusing: drop.refusing
    }

    SheetHost {
        objectName: "applySheetHost"
        open: App.applySheetOpen
        onClosed: App.applySheetOpen = false
        sheet: Component { ApplyPreviewSheet {} }
    }
    SheetHost {
        objectName: "paletteHost"
        open: App.paletteOpen
        onClosed: App.paletteOpen = false
        sheet: Component { CommandPalette {} }
    }
    SheetHost {
        objectName: "focusReviewHost"
        open: App.focusOpen
        onClosed: App.focusOpen = false
        sheet: Component { FocusReviewView {} }
    }
    SheetHost {
        objectName: "peopleHost"
        open: App.peopleSheetOpen
        onClosed: App.peopleSheetOpen = false
        sheet: Component { PeopleView {} }
    }

    StartFreshAlert {
        presenter: presenter
    }

    WindowNoticeBar { id: notice }
}
