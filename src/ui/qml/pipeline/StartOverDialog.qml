import QtQuick
import Tavik

// The confirmation before start over wipes the library and the pipeline.
ConfirmAlert {
    id: dialog
    objectName: "startOverDialog"
    title: "Start over?"
    message: "This clears the database and pipeline state. Your originals and the organized folder are not touched. Use this when you want to ingest a different source folder from scratch."
    confirmText: "Wipe and start fresh"
    cancelName: "startOverCancel"
    confirmName: "startOverConfirm"
}
