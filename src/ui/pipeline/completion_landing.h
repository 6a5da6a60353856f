#pragma once

// The summary after a real apply: a headline and icon that tell how the run went, the
// counts of the report, the output folder and the ways onward.

#include "ui/pipeline/app_presenter.h"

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
    Q_PROPERTY(bool hasFolder READ hasFolder NOTIFY changed)
    Q_PROPERTY(QString folderText READ folderText NOTIFY changed)

public:
    enum class Outcome { Success, Errors, Stopped };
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
    Outcome outcome() const { return outcomeOf(report()); }
    QString headline() const { return headlineOf(report()); }
    QString iconName() const { return iconOf(outcome()); }
    QString tone() const { return toneOf(outcome()); }
    QString sentence() const { return sentenceOf(report()); }
    QStringList notes() const { return notesOf(report()); }
    QVariantList tiles() const;
    bool logOffered() const { return outcome() != Outcome::Success; }
    bool hasFolder() const;
    QString folderText() const;

    // Opens the output folder in the file manager; nothing without one.
    Q_INVOKABLE void openFolder();
    // Opens the log, where every failed file is listed with its error.
    Q_INVOKABLE void openLog();
    // Back to the run pane; the apply step stays complete.
    Q_INVOKABLE void rerun();
    Q_INVOKABLE void startOver();

protected:
    void watch(AppState& app) override;
};

} // namespace tavik
