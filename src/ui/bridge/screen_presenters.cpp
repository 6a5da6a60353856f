/*
 * Registers five presenter types as creatable under Tavik.Core 1.0, so QML can instantiate them
 * directly.
 */
#include "ui/bridge/screen_presenters.h"

#include "ui/hub/hub_presenter.h"
#include "ui/hub/job_card_presenter.h"
#include "ui/onboarding/onboarding_presenter.h"
#include "ui/palette/command_palette_presenter.h"
#include "ui/settings/settings_presenter.h"

#include <QtQml>

namespace tavik {

void registerScreenPresenters()
{
    // The same URI and version as registerTypesOnce uses, so these types appear in the one
    // Tavik.Core import alongside the others.
    qmlRegisterType<HubPresenter>("Tavik.Core", 1, 0, "HubPresenter");
    qmlRegisterType<JobCardPresenter>("Tavik.Core", 1, 0, "JobCardPresenter");
    qmlRegisterType<CommandPalettePresenter>("Tavik.Core", 1, 0, "CommandPalettePresenter");
    qmlRegisterType<OnboardingPresenter>("Tavik.Core", 1, 0, "OnboardingPresenter");
    qmlRegisterType<SettingsPresenter>("Tavik.Core", 1, 0, "SettingsPresenter");
}

} // namespace tavik
