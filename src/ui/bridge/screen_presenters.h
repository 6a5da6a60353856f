#pragma once

namespace tavik {

// The presenters of the hub, its job cards, the command palette, onboarding and the
// settings window, as creatable types under "Tavik.Core"; each takes `app: App`.
void registerScreenPresenters();

} // namespace tavik
