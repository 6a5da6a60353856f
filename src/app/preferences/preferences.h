#pragma once

// The user's stored settings in one QSettings file (organisation and application "Tavik").
// The application state owns the one instance; the settings window works on the same one.
// An INI file hands every value back as text, so numbers and booleans are parsed here and
// anything that does not parse reads as the key's default.

#include "model/records.h"

#include <QObject>
#include <QSettings>
#include <QString>

namespace tavik {

class Preferences : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString modelID READ modelID WRITE setModelID NOTIFY modelIDChanged)
    Q_PROPERTY(double autoApply READ autoApply WRITE setAutoApply NOTIFY autoApplyChanged)
    Q_PROPERTY(double review READ review WRITE setReview NOTIFY reviewChanged)
    Q_PROPERTY(double skip READ skip WRITE setSkip NOTIFY skipChanged)
    Q_PROPERTY(bool autoRotate READ autoRotate WRITE setAutoRotate NOTIFY autoRotateChanged)
    Q_PROPERTY(bool autoOnly READ autoOnly WRITE setAutoOnly NOTIFY autoOnlyChanged)
    Q_PROPERTY(QString organizedPath READ organizedPath WRITE setOrganizedPath NOTIFY organizedPathChanged)
    Q_PROPERTY(bool epsonFotoLogic READ epsonFotoLogic WRITE setEpsonFotoLogic NOTIFY epsonFotoLogicChanged)

public:
    static constexpr const char* kModelID = "modelID";
    static constexpr const char* kAutoApply = "autoApply";
    static constexpr const char* kReview = "review";
    static constexpr const char* kSkip = "skip";
    static constexpr const char* kAutoRotate = "autoRotate";
    static constexpr const char* kAutoOnly = "autoOnly";
    static constexpr const char* kOrganizedPath = "organizedPath";
    static constexpr const char* kEpsonFotoLogic = "epsonFotoLogic";
    static constexpr const char* kFaceThreshold = "faceThreshold";
    // Where each folder chooser opens: the folder last chosen for that purpose.
    static constexpr const char* kLastSourceFolder = "lastSourceFolder";
    static constexpr const char* kLastDestinationFolder = "lastDestinationFolder";

    static QString defaultModelID();
    // The former default; a stored copy of it is rewritten to the default at start.
    static QString legacyModelID();

    explicit Preferences(QObject* parent = nullptr);

    QString modelID() const;
    // The stored text, or nothing when the key was never written.
    std::optional<QString> storedModelID() const;
    double autoApply() const;
    double review() const;
    double skip() const;
    bool autoRotate() const;
    bool autoOnly() const;
    QString organizedPath() const;
    bool epsonFotoLogic() const;
    // No control writes this one; it is only read.
    double faceThreshold() const;
    Thresholds thresholds() const;
    // The folder last chosen for scanning and for the copies (empty when none was).
    QString lastSourceFolder() const;
    QString lastDestinationFolder() const;

    void setModelID(const QString& value);
    void setAutoApply(double value);
    void setReview(double value);
    void setSkip(double value);
    void setAutoRotate(bool value);
    void setAutoOnly(bool value);
    void setOrganizedPath(const QString& value);
    void setEpsonFotoLogic(bool value);
    void setLastSourceFolder(const QString& folder);
    void setLastDestinationFolder(const QString& folder);

    // Stored values as the settings store hands them back, parsed. Exposed for tests.
    static std::optional<bool> parseBool(const QVariant& stored);
    static std::optional<double> parseNumber(const QVariant& stored);

Q_SIGNALS:
    void modelIDChanged();
    void autoApplyChanged();
    void reviewChanged();
    void skipChanged();
    void autoRotateChanged();
    void autoOnlyChanged();
    void organizedPathChanged();
    void epsonFotoLogicChanged();

private:
    bool readBool(const char* key, bool fallback) const;
    double readNumber(const char* key, double fallback) const;
    QString readText(const char* key, const QString& fallback) const;
    // Writes the key at once; true when the stored value changed.
    bool write(const char* key, const QVariant& value, const QVariant& current);

    mutable QSettings m_settings;
};

} // namespace tavik
