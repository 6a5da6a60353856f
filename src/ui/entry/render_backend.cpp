/*
 * Decides whether Qt Quick draws with its software renderer. It asks OpenGL for its renderer name
 * through a throwaway context and offscreen surface, and switches the graphics API only when that
 * name matches a software rasteriser.
 */
#include "ui/entry/render_backend.h"

#include "util/logger.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace tavik::RenderBackend {

bool isSoftwareRasteriser(const QString& glRenderer)
{
    // The match is a case-insensitive substring test, so "llvmpipe (LLVM 15.0.7, 256 bits)"
    // counts.
    for (const char* name : { "llvmpipe", "softpipe", "swrast", "software rasterizer" }) {
        if (glRenderer.contains(QLatin1String(name), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QString choose()
{
    // An explicit backend choice or the offscreen platform returns empty before any OpenGL context
    // is made.
    if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") || !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND"))
        return {};
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return {};
    QOpenGLContext context;
    if (!context.create())
        return {};
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    // The surface uses the context's own format so it can be made current. If that fails, no name
    // is read and nothing is switched.
    if (!context.makeCurrent(&surface))
        return {};
    const auto* name = context.functions()->glGetString(GL_RENDERER);
    const QString renderer = name ? QString::fromLatin1(reinterpret_cast<const char*>(name)) : QString();
    context.doneCurrent();
    if (isSoftwareRasteriser(renderer)) {
        // Qt requires the graphics API to be set before any `QQuickWindow` exists, which is why
        // this runs ahead of the first window.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        Logger::shared().info(QStringLiteral("OpenGL is the software rasteriser %1: drawing with Qt Quick's software "
                                             "renderer")
                                  .arg(renderer));
    }
    // The name is returned for hardware renderers too; only the API switch depends on the match.
    return renderer;
}

} // namespace tavik::RenderBackend
