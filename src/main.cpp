// The application entry. The window and the command-line modes join here as they are
// built; for now it starts the logger and reports that the window is not there yet.
#include "util/logger.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    tavik::Logger::shared().info(QStringLiteral("Tavik starting"));
    std::fputs("Tavik: the main window is not built yet.\n", stderr);
    return 0;
}
