#pragma once

// The summary after a real apply: a headline and icon that tell how the run went, the
// counts of the report, the folder that run copied into and the ways onward. A run that
// stopped before its first copy (its output folder refused, not makeable or not writable,
// or held by another apply) lands here too, with the reason, no counts and "Choose another
// folder". The run's folder is offered to open only while it is there; otherwise another
// one can be chosen.

#include "ui/pipeline/app_presenter.h"

#include <QUrl>
#include <QVariantList>

namespace tavik {

class CompletionLanding : public AppPresenter {
    Q_OBJECT
    Q_PROPERTY(tavik::CompletionLanding::Outcome outcome READ outcome NOTIFY changed)
    Q_PROPERTY(QString headline READ headline NOTIFY changed)
    Q_PROPERTY(QString iconName READ iconName NOTIFY changed)
    // The colour token of the icon and its disc: "mint", "coral" or "amber".
    Q_PROPERTY(QString tone READ tone NOTIFY changed)
    Q_PROPERTY(QString sentence READ sentence NOTIFY changed)
    // What did not go well, one sentence each (errors, a stopped run, pending entries).
    Q_PROPERTY(QStringList notes READ notes NOTIFY changed)
    // One map per counter tile: label, value, tone (a colour token).
    Q_PROPERTY(QVariantList tiles READ tiles NOTIFY changed)
    Q_PROPERTY(bool logOffered READ logOffered NOTIFY changed)
    // The folder this landing's run copied into is there: its row and "Open organized
    // folder" show. Never for a run that copied nothing.
    Q_PROPERTY(bool hasFolder READ hasFolder NOTIFY changed)
    // In place of "Open organized folder" when there is no folder to open.
    Q_PROPERTY(bool chooseOffered READ chooseOffered NOTIFY changed)
    Q_PROPERTY(QString folderText READ folderText NOTIFY changed)

public:
    enum class Outcome { Success, Errors, Stopped, Failed };
    Q_ENUM(Outcome)
    struct Tile {
        QString label;
        qint64 value = 0;
        QString tone;
        bool operator==(const Tile&) const = default;
    };

    using AppPresenter::AppPresenter;

    static Outcome outcomeOf(const ApplyReport& report);
    static QString headlineOf(const ApplyReport& report);
    static QString iconOf(Outcome outcome);
    static QString toneOf(Outcome outcome);
    static QString sentenceOf(const ApplyReport& report);
    static QStringList notesOf(const ApplyReport& report);
    static QList<Tile> tilesOf(const ApplyReport& report);

    ApplyReport report() const;
    // The run that stopped before its first copy, when that is what this landing shows.
    std::optional<QString> failure() const;
    Outcome outcome() const;
    QString headline() const;
    QString iconName() const { return iconOf(outcome()); }
    QString tone() const { return toneOf(outcome()); }
    QString sentence() const;
    QStringList notes() const;
    QVariantList tiles() const;
    bool logOffered() const { return outcome() != Outcome::Success; }
    bool hasFolder() const;
    bool chooseOffered() const { return !hasFolder(); }
    QString folderText() const;

    // Opens the run's folder in the file manager; nothing without one.
    Q_INVOKABLE void openFolder();
    // "Choose another folder": asks for a folder, which the chooser checks as the apply would.
    Q_INVOKABLE void chooseFolder();
    // A folder chosen in place of the missing one: it becomes the output folder (stored
    // for the next start too) and the run pane comes back to apply into it. One the apply
    // would refuse is not taken; the reason shows among the notes.
    Q_INVOKABLE void chooseDestination(const QUrl& folder);
    // Opens the log, where every failed file is listed with its error.
    Q_INVOKABLE void openLog();
    // Back to the run pane; the apply step stays complete.
    Q_INVOKABLE void rerun();
    Q_INVOKABLE void startOver();

protected:
    void watch(AppState& app) override;

private:
    std::optional<QString> m_refusedChoice;
};

} // namespace tavik
