#pragma once

// What the apply preview sheet shows and does: how the filtered files are decided, the
// destination and the three options, and one apply run at a time with its progress and
// result. The view only lays out what this object offers.
//
// While any apply runs (started here, from a sheet opened earlier or from the pipeline's
// apply step) the sheet shows that run's progress and offers no start. A destination that
// the apply would refuse is refused here first, with the reason.

#include "app/state/app_state.h"
#include "model/records.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <optional>

namespace tavik {

class ApplyPreviewPresenter : public QObject {
    Q_OBJECT
    Q_PROPERTY(tavik::AppState* app READ app WRITE setApp NOTIFY appChanged)
    // Four maps {label, value, tone}: the labels upper-cased, tone one of "primary",
    // "accent", "amber", "coral".
    Q_PROPERTY(QVariantList cards READ cards NOTIFY countsChanged)
    Q_PROPERTY(int totalCount READ totalCount NOTIFY countsChanged)
    Q_PROPERTY(int autoCount READ autoCount NOTIFY countsChanged)
    Q_PROPERTY(int reviewCount READ reviewCount NOTIFY countsChanged)
    Q_PROPERTY(int skipCount READ skipCount NOTIFY countsChanged)
    Q_PROPERTY(bool dryRun READ dryRun WRITE setDryRun NOTIFY optionsChanged)
    Q_PROPERTY(bool autoOnly READ autoOnly WRITE setAutoOnly NOTIFY optionsChanged)
    Q_PROPERTY(bool autoRotate READ autoRotate WRITE setAutoRotate NOTIFY optionsChanged)
    Q_PROPERTY(QString runTitle READ runTitle NOTIFY optionsChanged)
    Q_PROPERTY(bool hasDestination READ hasDestination NOTIFY destinationChanged)
    Q_PROPERTY(QString destinationText READ destinationText NOTIFY destinationChanged)
    // Why the destination cannot be used (the current one, or the last one chosen and
    // refused); empty when there is nothing to say.
    Q_PROPERTY(QString destinationError READ destinationError NOTIFY destinationChanged)
    Q_PROPERTY(bool running READ running NOTIFY runStateChanged)
    Q_PROPERTY(bool canRun READ canRun NOTIFY runStateChanged)
    Q_PROPERTY(bool hasProgress READ hasProgress NOTIFY progressChanged)
    Q_PROPERTY(double progressFraction READ progressFraction NOTIFY progressChanged)
    Q_PROPERTY(QString progressCountText READ progressCountText NOTIFY progressChanged)
    Q_PROPERTY(QString progressFile READ progressFile NOTIFY progressChanged)
    Q_PROPERTY(bool hasReport READ hasReport NOTIFY reportChanged)
    Q_PROPERTY(QString resultText READ resultText NOTIFY reportChanged)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString closeTitle READ closeTitle CONSTANT)
    Q_PROPERTY(QString cancelTitle READ cancelTitle CONSTANT)
    Q_PROPERTY(QString dryRunLabel READ dryRunLabel CONSTANT)
    Q_PROPERTY(QString autoOnlyLabel READ autoOnlyLabel CONSTANT)
    Q_PROPERTY(QString autoRotateLabel READ autoRotateLabel CONSTANT)
    Q_PROPERTY(QString destinationLabel READ destinationLabel CONSTANT)
    Q_PROPERTY(QString chooseTitle READ chooseTitle CONSTANT)
    Q_PROPERTY(QString chooserAcceptLabel READ chooserAcceptLabel CONSTANT)
    Q_PROPERTY(QString workingText READ workingText CONSTANT)
    Q_PROPERTY(QString resultTitle READ resultTitle CONSTANT)

public:
    struct Counts {
        int total = 0;
        int autoCount = 0;
        int review = 0;
        int skip = 0;
        bool operator==(const Counts&) const = default;
    };

    // The cards over every file of the filtered list, in the whole store (the list the
    // window holds is capped), narrowed to `decision` when the list is.
    static Counts countsOf(const AppDatabase::ListingCounts& store, std::optional<DecisionKind> decision);
    static QString resultLine(const ApplyReport& report);

    explicit ApplyPreviewPresenter(QObject* parent = nullptr);
    explicit ApplyPreviewPresenter(AppState* app, QObject* parent = nullptr);

    AppState* app() const { return m_app; }
    void setApp(AppState* app);

    QVariantList cards() const;
    int totalCount() const { return m_counts.total; }
    int autoCount() const { return m_counts.autoCount; }
    int reviewCount() const { return m_counts.review; }
    int skipCount() const { return m_counts.skip; }
    bool dryRun() const { return m_dryRun; }
    void setDryRun(bool on);
    bool autoOnly() const { return m_autoOnly; }
    void setAutoOnly(bool on);
    bool autoRotate() const { return m_autoRotate; }
    void setAutoRotate(bool on);
    QString runTitle() const;
    bool hasDestination() const;
    QString destinationText() const;
    QString destinationError() const;
    bool running() const;
    bool canRun() const;
    bool hasProgress() const;
    double progressFraction() const;
    QString progressCountText() const;
    QString progressFile() const;
    bool hasReport() const { return m_report.has_value(); }
    const std::optional<ApplyReport>& report() const { return m_report; }
    QString resultText() const;

    static QString title() { return QStringLiteral("Apply plan"); }
    static QString closeTitle() { return QStringLiteral("Close"); }
    static QString cancelTitle() { return QStringLiteral("Cancel"); }
    static QString dryRunLabel() { return QStringLiteral("Dry run"); }
    static QString autoOnlyLabel() { return QStringLiteral("Auto-approved only"); }
    static QString autoRotateLabel() { return QStringLiteral("Auto-rotate scans"); }
    static QString destinationLabel() { return QStringLiteral("Destination"); }
    static QString chooseTitle() { return QStringLiteral("Choose…"); }
    static QString chooserAcceptLabel() { return QStringLiteral("Use as destination"); }
    static QString workingText() { return QStringLiteral("Working…"); }
    static QString resultTitle() { return QStringLiteral("Result"); }

    // Opens the folder chooser (folders only, new folders allowed, "Use as destination");
    // a confirmed choice goes to chooseDestination(), a cancelled one changes nothing.
    Q_INVOKABLE void openChooser();
    // A confirmed folder choice: becomes the destination unless it is refused, in which
    // case the destination stays and the reason is shown.
    Q_INVOKABLE void chooseDestination(const QUrl& folder);
    // Starts a run with the three options when one may start; returns at once.
    Q_INVOKABLE void execute();

Q_SIGNALS:
    void appChanged();
    void countsChanged();
    void optionsChanged();
    void destinationChanged();
    void runStateChanged();
    void progressChanged();
    void reportChanged();

private:
    void recount();
    void setWorking(bool on);
    void setReport(std::optional<ApplyReport> report);
    void applyRunningChanged();
    void lastReportChanged();

    QPointer<AppState> m_app;
    Counts m_counts;
    bool m_dryRun = true;
    bool m_autoOnly = false;
    bool m_autoRotate = true;
    bool m_working = false;
    std::optional<ApplyReport> m_report;
    std::optional<QString> m_refusedChoice;
    // A run this sheet did not start was going on when it opened or began later; its
    // report is shown when it ends.
    bool m_watchingOtherRun = false;
};

} // namespace tavik
