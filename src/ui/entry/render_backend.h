#pragma once

// The scene graph's backend for the window. With a graphics processor, Qt Quick's default
// (OpenGL through its hardware interface) draws fast. Where OpenGL is only a software
// rasteriser (llvmpipe, softpipe, swrast: virtual machines, remote desktops, virtual
// displays), every frame redraws the whole window on the processor, and Qt Quick's own
// software renderer, which redraws only the parts that changed, costs a fraction of that:
// the mascot's few pixels instead of the whole window. A backend chosen through
// QT_QUICK_BACKEND or QSG_RHI_BACKEND is left alone.

#include <QString>

namespace tavik::RenderBackend {

// True for the renderer names (GL_RENDERER) of Mesa's software rasterisers.
bool isSoftwareRasteriser(const QString& glRenderer);

// Picks the backend; called once before the first window is made. Returns the renderer
// name OpenGL gave (empty when none was asked or none could be made).
QString choose();

} // namespace tavik::RenderBackend
