#pragma once

// The window application: the QML engine, the two windows and the main loop.

class QGuiApplication;

namespace tavik {

class AppState;

// Runs until the last window closes or the user quits; returns the exit status.
int runWindowApplication(QGuiApplication& app, AppState& state);

// The application's icon: the rendered set from the icon theme when installed, else the
// files the build rendered beside the binary.
void setApplicationIcon(QGuiApplication& app);

} // namespace tavik
