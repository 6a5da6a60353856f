#pragma once

// The settings window's presenter over the one Preferences object of the application
// state: the model menu and the load cycle, the three thresholds and three switches, the
// destination field and the storage rows. Every control writes its setting at once; the
// thresholds and the scanner switch also reach the application state at once, and so does
// each edit of the destination field, refused or not: the apply then shows the same reason.

#include "app/state/app_state.h"
#include "ui/settings/destination_path.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

namespace tavik {

class SettingsPresenter : public QObject {
    Q_OBJECT
    Q_PROPERTY(tavik::AppState* app READ app WRITE setApp NOTIFY appChanged)

    Q_PROPERTY(QStringList modelLabels READ modelLabels CONSTANT)
    // The stored id's place in the menu, -1 when it is not one of the list.
    Q_PROPERTY(int modelIndex READ modelIndex NOTIFY prefsChanged)
    Q_PROPERTY(QString activeName READ activeName NOTIFY modelStateChanged)
    Q_PROPERTY(QString loadTitle READ loadTitle NOTIFY modelStateChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY modelStateChanged)
    // Whether the load button is shown: when no load runs, and during one whose model is
    // not the one chosen in the menu (pressing it then replaces that load).
    Q_PROPERTY(bool canLoad READ canLoad NOTIFY modelStateChanged)
    Q_PROPERTY(double loadProgress READ loadProgress NOTIFY modelStateChanged)
    Q_PROPERTY(QString loadingText READ loadingText NOTIFY modelStateChanged)
    // The last load's error, empty when there is none.
    Q_PROPERTY(QString errorText READ errorText NOTIFY modelStateChanged)
    // A load that a newer choice stopped: said so, in the muted colour, never as an error.
    Q_PROPERTY(QString replacedText READ replacedText NOTIFY modelStateChanged)

    Q_PROPERTY(double autoApply READ autoApply NOTIFY prefsChanged)
    Q_PROPERTY(double review READ review NOTIFY prefsChanged)
    Q_PROPERTY(double skip READ skip NOTIFY prefsChanged)
    Q_PROPERTY(QString autoApplyPercent READ autoApplyPercent NOTIFY prefsChanged)
    Q_PROPERTY(QString reviewPercent READ reviewPercent NOTIFY prefsChanged)
    Q_PROPERTY(QString skipPercent READ skipPercent NOTIFY prefsChanged)
    Q_PROPERTY(bool autoRotate READ autoRotate WRITE setAutoRotate NOTIFY prefsChanged)
    Q_PROPERTY(bool autoOnly READ autoOnly WRITE setAutoOnly NOTIFY prefsChanged)
    Q_PROPERTY(bool epsonFotoLogic READ epsonFotoLogic WRITE setEpsonFotoLogic NOTIFY prefsChanged)

    // The stored destination: the field's text when the window is made, and again after
    // a folder chosen with "Choose…" or for an apply (signal destinationReplaced).
    Q_PROPERTY(QString destination READ destination NOTIFY prefsChanged)
    // Why the stored destination is refused (the one check every part asks), or why the
    // folder last chosen with "Choose…" was not taken; empty while it is usable.
    Q_PROPERTY(QString destinationError READ destinationError NOTIFY destinationErrorChanged)
    Q_PROPERTY(QString databasePath READ databasePath NOTIFY appChanged)
    Q_PROPERTY(QString thumbnailsPath READ thumbnailsPath NOTIFY appChanged)

public:
    explicit SettingsPresenter(QObject* parent = nullptr);

    AppState* app() const { return m_app; }
    void setApp(AppState* app);

    QStringList modelLabels() const;
    int modelIndex() const;
    QString activeName() const;
    QString loadTitle() const;
    bool loading() const;
    bool canLoad() const;
    double loadProgress() const;
    QString loadingText() const;
    QString errorText() const;
    QString replacedText() const;

    double autoApply() const;
    double review() const;
    double skip() const;
    QString autoApplyPercent() const { return percent(autoApply()); }
    QString reviewPercent() const { return percent(review()); }
    QString skipPercent() const { return percent(skip()); }
    bool autoRotate() const;
    bool autoOnly() const;
    bool epsonFotoLogic() const;
    void setAutoRotate(bool on);
    void setAutoOnly(bool on);
    void setEpsonFotoLogic(bool on);

    QString destination() const;
    QString destinationError() const { return m_refusedChoice.isEmpty() ? m_destinationError : m_refusedChoice; }
    QString databasePath() const;
    QString thumbnailsPath() const;

    // "85%": the fraction times 100, rounded to a whole number.
    static QString percent(double fraction);

    // The menu's choice: stored, nothing loaded.
    Q_INVOKABLE void chooseModel(int index);
    // "Load model" / "Reload model": loads the stored id, in the list or not.
    Q_INVOKABLE void load();
    Q_INVOKABLE void setAutoApply(double value);
    Q_INVOKABLE void setReview(double value);
    Q_INVOKABLE void setSkip(double value);
    // Each edit of the field, as it is made: its text is stored and in force at once
    // ("~" expanded, a folder path cleaned), also while the check refuses it, so what is
    // stored is always what the field says; the reason shows under it, and the apply step
    // refuses the folder with the same one. An empty text is stored and leaves the folder
    // in force as it is.
    Q_INVOKABLE void editDestination(const QString& text);
    // "Choose…": the folder chooser, which may create a folder; a confirmed folder is
    // stored and in force at once, unless the check refuses it: then nothing is stored and
    // the reason shows.
    Q_INVOKABLE void chooseFolder();
    void chooseDestination(const QUrl& folder);
    // Each time the window's content is shown: the stored thresholds, then the scanner
    // switch, move into the application state.
    Q_INVOKABLE void shown();

Q_SIGNALS:
    void appChanged();
    void prefsChanged();
    void modelStateChanged();
    void destinationErrorChanged();
    // The stored destination was set from elsewhere than the field: it shows it now.
    void destinationReplaced();

private:
    Preferences* prefs() const;
    void pushThresholds();
    void setDestinationError(const QString& error);
    // The check of the stored destination, once more.
    void recheckDestination();

    QPointer<AppState> m_app;
    QString m_destinationError;
    QString m_refusedChoice;
    bool m_editingDestination = false;
};

} // namespace tavik
