import QtQuick
import Tavik

// The first screen, shown while the library is empty.
Item {
    objectName: "onboardingView"
    Text {
        anchors.centerIn: parent
        text: "Onboarding"
        color: Tokens.colors.textMuted
    }
}
