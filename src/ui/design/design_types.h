#pragma once

namespace tavik {

// Registers the design system's C++ types under "Tavik.Core" (the `Design` singleton,
// `SmoothRect`, the logo tile and the mascot) and loads the window's fonts, making the
// text font the application's default. Runs its work once per process; call it after
// the application object exists and before a view is loaded.
void registerDesignTypes();

} // namespace tavik
