/*
 * Turns the settings window's controls into writes on the application state's Preferences and
 * reads them back as properties, falling back to built-in defaults while no application state is
 * set. setApp wires the preference and classifier signals to prefsChanged and modelStateChanged,
 * so the window rereads its properties after any change, and also forwards threshold and
 * scanner-switch changes into the application state. The destination error has two sources:
 * m_destinationError, which recheckDestination recomputes from the stored path, and
 * m_refusedChoice, a chooser folder that was refused. destinationError prefers the second until
 * the next edit clears it.
 */
#include "ui/settings/settings_presenter.h"

#include "ui/format/number_text.h"
#include "ui/services/folder_chooser.h"
#include "ui/settings/model_choices.h"

#include <QDir>

namespace tavik {

SettingsPresenter::SettingsPresenter(QObject* parent)
    : QObject(parent)
{
}

Preferences* SettingsPresenter::prefs() const
{
    return m_app ? m_app->preferences() : nullptr;
}

void SettingsPresenter::setApp(AppState* app)
{
    // Setting the same object again would connect every signal a second time, so each change would
    // then fire twice.
    if (app == m_app)
        return;
    if (m_app) {
        // Only this presenter's connections are cut, on both the old state and its Preferences, so
        // other receivers keep theirs.
        disconnect(m_app, nullptr, this, nullptr);
        disconnect(m_app->preferences(), nullptr, this, nullptr);
    }
    m_app = app;
    if (app) {
        Preferences* p = app->preferences();
        // Any stored setting the window shows fires prefsChanged, which makes every settings
        // property read again at once.
        for (auto signal : { &Preferences::modelIDChanged, &Preferences::autoApplyChanged, &Preferences::reviewChanged,
                 &Preferences::skipChanged, &Preferences::autoRotateChanged, &Preferences::autoOnlyChanged,
                 &Preferences::organizedPathChanged, &Preferences::epsonFotoLogicChanged })
            connect(p, signal, this, &SettingsPresenter::prefsChanged);
        // Stored thresholds and the scanner switch follow into the application state on
        // every change, from this window or elsewhere.
        for (auto signal : { &Preferences::autoApplyChanged, &Preferences::reviewChanged, &Preferences::skipChanged })
            connect(p, signal, this, &SettingsPresenter::pushThresholds);
        // The lambda reads m_app when it runs rather than capturing the state, and does nothing if
        // the state is gone by then, since m_app is a QPointer.
        connect(p, &Preferences::epsonFotoLogicChanged, this, [this] {
            if (m_app)
                m_app->setEpsonFotoLogic(m_app->preferences()->epsonFotoLogic());
        });
        for (auto signal : { &AppState::classifierChanged, &AppState::classifierLoadingChanged,
                 &AppState::classifierLoadProgressChanged, &AppState::classifierErrorChanged,
                 &AppState::classifierReplacedChanged, &AppState::classifierLoadTargetChanged })
            connect(app, signal, this, &SettingsPresenter::modelStateChanged);
        // canLoad compares the stored id with the running load's target, so a menu change must
        // refresh the load properties too.
        connect(p, &Preferences::modelIDChanged, this, &SettingsPresenter::modelStateChanged);
        // A destination stored elsewhere (a folder chosen for an apply) shows in the field;
        // the field's own edits keep what is typed.
        connect(p, &Preferences::organizedPathChanged, this, [this] {
            // m_editingDestination is true only around editDestination's own store, so the field's
            // typed text is not overwritten by its stored, cleaned form, while a folder stored
            // from elsewhere replaces it.
            if (!m_editingDestination)
                Q_EMIT destinationReplaced();
            recheckDestination();
        });
        // The check depends on the folders the library scanned.
        for (auto signal : { &AppState::scannedRootsChanged, &AppState::sourceFolderChanged })
            connect(app, signal, this, &SettingsPresenter::recheckDestination);
    }
    // Emitted even when app is null, so the window falls back to the defaults each getter returns
    // without a state.
    Q_EMIT appChanged();
    Q_EMIT prefsChanged();
    Q_EMIT modelStateChanged();
    // Runs after m_app is set, because the check asks the new state's outputRefusal.
    recheckDestination();
}

QStringList SettingsPresenter::modelLabels() const
{
    QStringList labels;
    for (const QString& id : ModelChoices::ids())
        labels.append(ModelChoices::label(id));
    return labels;
}

int SettingsPresenter::modelIndex() const
{
    // -1 both when there are no preferences and when the stored id is not one of the list.
    return prefs() ? ModelChoices::indexOf(prefs()->modelID()) : -1;
}

QString SettingsPresenter::activeName() const
{
    // With no application state the stub wording shows, the same as when the classifier is the
    // stub.
    if (!m_app || m_app->classifierIsStub())
        return QStringLiteral("Stub (random JSON)");
    return m_app->classifierModelID();
}

QString SettingsPresenter::loadTitle() const
{
    return !m_app || m_app->classifierIsStub() ? QStringLiteral("Load model") : QStringLiteral("Reload model");
}

bool SettingsPresenter::loading() const
{
    return m_app && m_app->classifierLoading();
}

bool SettingsPresenter::canLoad() const
{
    // When nothing loads, the button always shows. During a load it shows only if the stored id
    // differs from the load's target: loading A with A chosen hides it; choosing B shows it, and
    // pressing it replaces the load of A.
    if (!loading())
        return true;
    return prefs() && prefs()->modelID() != m_app->classifierLoadTarget();
}

double SettingsPresenter::loadProgress() const
{
    return m_app ? m_app->classifierLoadProgress() : 0;
}

QString SettingsPresenter::loadingText() const
{
    // A progress of 0.42 reads "Downloading + loading model… 42%".
    return QStringLiteral("Downloading + loading model… ") + percent(loadProgress());
}

QString SettingsPresenter::errorText() const
{
    // An absent error reads as the empty string, which the property treats as no error.
    return m_app ? m_app->classifierError().value_or(QString()) : QString();
}

QString SettingsPresenter::replacedText() const
{
    if (!m_app || !m_app->classifierReplaced())
        return QString();
    return QStringLiteral("Replaced: the load of %1 stopped for the model chosen after it.")
        .arg(*m_app->classifierReplaced());
}

double SettingsPresenter::autoApply() const
{
    // Without preferences, a default-made Thresholds supplies each value, so the properties still
    // read the defaults.
    return prefs() ? prefs()->autoApply() : Thresholds().autoApply;
}
double SettingsPresenter::review() const
{
    return prefs() ? prefs()->review() : Thresholds().review;
}
double SettingsPresenter::skip() const
{
    return prefs() ? prefs()->skip() : Thresholds().skip;
}
bool SettingsPresenter::autoRotate() const
{
    // Without preferences autoRotate and epsonFotoLogic read as on, and autoOnly as off.
    return prefs() ? prefs()->autoRotate() : true;
}
bool SettingsPresenter::autoOnly() const
{
    return prefs() && prefs()->autoOnly();
}
bool SettingsPresenter::epsonFotoLogic() const
{
    return prefs() ? prefs()->epsonFotoLogic() : true;
}

void SettingsPresenter::setAutoRotate(bool on)
{
    if (prefs())
        prefs()->setAutoRotate(on);
}
void SettingsPresenter::setAutoOnly(bool on)
{
    if (prefs())
        prefs()->setAutoOnly(on);
}
void SettingsPresenter::setEpsonFotoLogic(bool on)
{
    if (prefs())
        prefs()->setEpsonFotoLogic(on);
}

QString SettingsPresenter::destination() const
{
    return prefs() ? prefs()->organizedPath() : QString();
}

QString SettingsPresenter::databasePath() const
{
    // The path is derived, not stored: the support folder joined with "state.db", so "/x/support"
    // gives "/x/support/state.db".
    return m_app ? QDir(m_app->supportFolder()).filePath(QStringLiteral("state.db")) : QString();
}

QString SettingsPresenter::thumbnailsPath() const
{
    return m_app ? m_app->thumbCache() : QString();
}

QString SettingsPresenter::percent(double fraction)
{
    // 0.854 gives 85.4, which is written with no decimals as "85%".
    return NumberText::fixed(fraction * 100, 0) + QLatin1Char('%');
}

void SettingsPresenter::chooseModel(int index)
{
    // Indices out of range, including -1, are ignored.
    if (prefs() && index >= 0 && index < ModelChoices::ids().size())
        prefs()->setModelID(ModelChoices::ids().at(index));
}

void SettingsPresenter::load()
{
    // Loads the stored id, not the menu position, so an id from outside the list loads too.
    if (m_app)
        m_app->startLoadClassifier(prefs()->modelID());
}

void SettingsPresenter::setAutoApply(double value)
{
    // Only the stored value changes here; pushThresholds reaches the application state through the
    // change signal connected in setApp.
    if (prefs())
        prefs()->setAutoApply(value);
}
void SettingsPresenter::setReview(double value)
{
    if (prefs())
        prefs()->setReview(value);
}
void SettingsPresenter::setSkip(double value)
{
    if (prefs())
        prefs()->setSkip(value);
}

void SettingsPresenter::pushThresholds()
{
    // All three thresholds are pushed together from the stored set, whichever one changed.
    if (m_app)
        m_app->setThresholds(m_app->preferences()->thresholds());
}

void SettingsPresenter::setDestinationError(const QString& error)
{
    // Unchanged text emits nothing, so rechecks on every scan or source change do not refresh the
    // window needlessly.
    if (error == m_destinationError)
        return;
    m_destinationError = error;
    Q_EMIT destinationErrorChanged();
}

void SettingsPresenter::recheckDestination()
{
    const QString stored = prefs() ? prefs()->organizedPath() : QString();
    // An empty stored path is never refused, so the error is cleared.
    if (!m_app || stored.isEmpty()) {
        setDestinationError(QString());
        return;
    }
    // outputRefusal gives a reason or nothing, and nothing becomes the empty string that means
    // usable.
    setDestinationError(m_app->outputRefusal(stored).value_or(QString()));
}

void SettingsPresenter::editDestination(const QString& text)
{
    if (!m_app)
        return;
    const DestinationEntry entry = DestinationPath::parse(text, QDir::homePath());
    // What is stored is what the field says; a refused text is stored and in force too,
    // and refused again, with the same reason, wherever a folder is checked.
    const QString stored = entry.kind == DestinationEntry::Kind::Invalid ? text.trimmed() : entry.path;
    // A chosen folder's refusal gives way to the field's own reason.
    const bool hadRefusedChoice = !m_refusedChoice.isEmpty();
    // Clearing the refused choice first lets destinationError fall back to the field's own reason.
    m_refusedChoice.clear();
    // The flag brackets only the store, so the organizedPathChanged handler sees the change came
    // from the field and skips destinationReplaced, while it still rechecks.
    m_editingDestination = true;
    prefs()->setOrganizedPath(stored);
    m_editingDestination = false;
    // Cleared, the folder already in force stays.
    if (entry.kind != DestinationEntry::Kind::Empty)
        m_app->setOrganizedFolder(stored);
    recheckDestination();
    // m_refusedChoice was cleared without a signal. Its text had been showing, so the error the
    // window shows may have changed even when m_destinationError did not.
    if (hadRefusedChoice)
        Q_EMIT destinationErrorChanged();
}

void SettingsPresenter::chooseFolder()
{
    // Weak pointers, because the chooser calls back later, when the presenter or the state may be
    // gone; the check and the callback then do nothing.
    QPointer<SettingsPresenter> self(this);
    QPointer<AppState> state(m_app);
    // The chooser gets the same outputRefusal check; once the state is gone, it refuses nothing.
    const auto check
        = [state](const QString& folder) { return state ? state->outputRefusal(folder) : std::optional<QString>(); };
    FolderChooser::shared().choose({ QString(), true, FolderChooser::Destination, check }, [self](const QUrl& folder) {
        if (self)
            self->chooseDestination(folder);
    });
}

void SettingsPresenter::chooseDestination(const QUrl& folder)
{
    // Non-local URLs and calls without a state are ignored.
    if (!folder.isLocalFile() || !m_app)
        return;
    // A chosen folder the check refuses is neither stored nor taken: the field keeps its
    // text, and the reason shows until the next edit.
    if (const auto refused = m_app->outputRefusal(folder.toLocalFile())) {
        // Kept apart from m_destinationError, so the stored path's own status stays untouched and
        // shows again once an edit clears this.
        m_refusedChoice = *refused;
        Q_EMIT destinationErrorChanged();
        return;
    }
    // The folder takes the same path as a typed edit. destinationReplaced then makes the field
    // show it, because editDestination suppresses that signal for its own store.
    editDestination(folder.toLocalFile());
    Q_EMIT destinationReplaced();
}

void SettingsPresenter::shown()
{
    if (!m_app)
        return;
    // Pushed from the stored values each time the window shows, whether or not anything changed,
    // thresholds first and then the scanner switch.
    pushThresholds();
    m_app->setEpsonFotoLogic(m_app->preferences()->epsonFotoLogic());
}

} // namespace tavik
