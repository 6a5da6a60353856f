#pragma once

// The people sheet's presenter: the face-detection header, which sections show, the
// untagged faces read from the store, and naming one of them.
//
// The untagged faces are read when the state is set, whenever the face job's processed count
// changes, whenever the persons list changes (a merge, removal or naming frees or takes
// faces) and after each naming.

#include "app/qml/record_list_model.h"
#include "app/state/app_state.h"
#include "model/faces.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <optional>

namespace tavik {

class PeopleSheet : public QObject {
    Q_OBJECT
    Q_PROPERTY(tavik::AppState* app READ app WRITE setApp NOTIFY appChanged)
    // Roles: faceID, fileID, boxX, boxY, boxW, boxH (the normalised box).
    Q_PROPERTY(tavik::RecordListModelBase* untagged READ untaggedModel CONSTANT)
    Q_PROPERTY(int untaggedCount READ untaggedCount NOTIFY untaggedChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool needsIndex READ needsIndex NOTIFY stateChanged)
    Q_PROPERTY(bool detecting READ detecting NOTIFY stateChanged)
    Q_PROPERTY(double progressValue READ progressValue NOTIFY stateChanged)
    Q_PROPERTY(double progressMaximum READ progressMaximum NOTIFY stateChanged)
    Q_PROPERTY(QString progressCount READ progressCount NOTIFY stateChanged)
    Q_PROPERTY(QString progressMessage READ progressMessage NOTIFY stateChanged)
    Q_PROPERTY(QString detectTitle READ detectTitle NOTIFY stateChanged)
    Q_PROPERTY(QString detectHint READ detectHint NOTIFY stateChanged)
    // After a face detection that stopped or could not read some photos: "Open the log".
    Q_PROPERTY(bool offerLog READ offerLog NOTIFY stateChanged)
    Q_PROPERTY(bool showPersons READ showPersons NOTIFY stateChanged)
    Q_PROPERTY(bool showUntagged READ showUntagged NOTIFY stateChanged)
    // Empty while the line is hidden (detection or a read under way, or faces to show).
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY stateChanged)
    Q_PROPERTY(bool suggestionsPending READ suggestionsPending NOTIFY stateChanged)
    // The person the staged suggestions are for; a change opens a fresh suggestion sheet.
    Q_PROPERTY(QVariant suggestionsPersonID READ suggestionsPersonID NOTIFY stateChanged)
    // How many faces are being named: a binding that reads it follows isNaming().
    Q_PROPERTY(int namingCount READ namingCount NOTIFY namingChanged)

public:
    explicit PeopleSheet(QObject* parent = nullptr);

    AppState* app() const { return m_app; }
    void setApp(AppState* app);
    RecordListModelBase* untaggedModel() const { return m_untagged; }
    const QList<FaceObservation>& untagged() const { return m_untagged->items(); }
    int untaggedCount() const { return int(untagged().size()); }
    bool loading() const { return m_reads > 0; }
    bool needsIndex() const;
    bool detecting() const;
    double progressValue() const;
    double progressMaximum() const;
    QString progressCount() const;
    QString progressMessage() const;
    QString detectTitle() const;
    QString detectHint() const;
    bool offerLog() const;
    bool showPersons() const;
    bool showUntagged() const { return !untagged().isEmpty(); }
    QString emptyText() const;
    bool suggestionsPending() const;
    QVariant suggestionsPersonID() const;

    Q_INVOKABLE void detect();
    Q_INVOKABLE void openLog();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void startReload();
    // Closing the suggestion sheet by any means drops the staged suggestions.
    Q_INVOKABLE void closeSuggestions();
    // Names an untagged face with an already trimmed name; refused (false) while the same face
    // is being named. The untagged faces are read again when it ends.
    Q_INVOKABLE bool nameFace(qint64 faceID, const QString& name);
    Q_INVOKABLE bool isNaming(qint64 faceID) const { return m_naming.contains(faceID); }
    int namingCount() const { return int(m_naming.size()); }

    QCoro::Task<> reloadUntagged();

Q_SIGNALS:
    void appChanged();
    void untaggedChanged();
    void loadingChanged();
    void stateChanged();
    void namingChanged();

private:
    QCoro::Task<> runNaming(FaceObservation face, QString name);
    void onProgress();

    QPointer<AppState> m_app;
    RecordListModel<FaceObservation>* m_untagged = nullptr;
    int m_reads = 0;
    quint64 m_generation = 0;
    std::optional<qint64> m_lastProcessed;
    QSet<qint64> m_naming;
};

} // namespace tavik
