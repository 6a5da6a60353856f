/*
 * Reads and writes each setting through one QSettings store. Every getter fetches the raw
 * QVariant, runs it through parseBool or parseNumber, and returns the key's default when the value
 * is missing or does not parse. Every setter goes through write, which stores and syncs at once.
 * write also reports whether the new value differs from what the getter returned before, so the
 * NOTIFY signal fires only on a real change. The parsers accept both typed values and the text
 * forms a settings file hands back.
 */
#include "app/preferences/preferences.h"

#include <cmath>

namespace tavik {

QString Preferences::defaultModelID()
{
    return QStringLiteral("mlx-community/Qwen3-VL-4B-Instruct-8bit");
}
QString Preferences::legacyModelID()
{
    return QStringLiteral("mlx-community/Qwen2.5-VL-3B-Instruct-4bit");
}

Preferences::Preferences(QObject* parent)
    : QObject(parent)
    , m_settings(QStringLiteral("Tavik"), QStringLiteral("Tavik"))
{
}

// Accepts a real bool, the text true or false in any letter case, 1 or 0 after trimming, or an
// integer 0 or 1. Anything else, such as "yes" or the number 2, gives nothing, so the caller's
// fallback wins.
std::optional<bool> Preferences::parseBool(const QVariant& stored)
{
    if (!stored.isValid())
        return std::nullopt;
    if (stored.typeId() == QMetaType::Bool)
        return stored.toBool();
    if (stored.typeId() == QMetaType::QString) {
        const QString text = stored.toString().trimmed();
        if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || text == QLatin1String("1"))
            return true;
        if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || text == QLatin1String("0"))
            return false;
        return std::nullopt;
    }
    // Integers other than 0 and 1, such as 2 or -1, fall through to nothing rather than reading as
    // true.
    if (stored.typeId() == QMetaType::Int || stored.typeId() == QMetaType::LongLong) {
        const qint64 n = stored.toLongLong();
        if (n == 0 || n == 1)
            return n == 1;
    }
    return std::nullopt;
}

std::optional<double> Preferences::parseNumber(const QVariant& stored)
{
    // A bool is refused before the switch because QVariant converts true to 1.0, which would
    // otherwise pass as a number.
    if (!stored.isValid() || stored.typeId() == QMetaType::Bool)
        return std::nullopt;
    bool ok = false;
    double value = 0;
    switch (stored.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
        value = stored.toDouble(&ok);
        break;
    case QMetaType::QString:
        // The text is trimmed first, so " 0.85 " reads as 0.85.
        value = stored.toString().trimmed().toDouble(&ok);
        break;
    default:
        return std::nullopt;
    }
    // A value that converted but is infinite or NaN also reads as nothing, so the getter returns
    // its fallback.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

bool Preferences::readBool(const char* key, bool fallback) const
{
    return parseBool(m_settings.value(QLatin1String(key))).value_or(fallback);
}

double Preferences::readNumber(const char* key, double fallback) const
{
    return parseNumber(m_settings.value(QLatin1String(key))).value_or(fallback);
}

QString Preferences::readText(const char* key, const QString& fallback) const
{
    // Any stored value is handed back as text without checks; only a key that was never written
    // gives the fallback.
    const QVariant v = m_settings.value(QLatin1String(key));
    return v.isValid() ? v.toString() : fallback;
}

// current is what the getter reads, parsed and defaulted. Writing the default to a key that was
// never written therefore stores it but reports no change. The value is stored and synced even
// when it is unchanged.
bool Preferences::write(const char* key, const QVariant& value, const QVariant& current)
{
    const bool changed = value != current;
    m_settings.setValue(QLatin1String(key), value);
    // sync writes the store out now instead of waiting for QSettings to flush on its own.
    m_settings.sync();
    return changed;
}

QString Preferences::modelID() const
{
    // A stored empty string is returned as it stands; only a missing key falls back to the default
    // id.
    return storedModelID().value_or(defaultModelID());
}

std::optional<QString> Preferences::storedModelID() const
{
    const QVariant v = m_settings.value(QLatin1String(kModelID));
    if (!v.isValid())
        return std::nullopt;
    return v.toString();
}

double Preferences::autoApply() const
{
    // The three threshold defaults come from a default-built Thresholds, so the record type and
    // these getters share one set of defaults.
    return readNumber(kAutoApply, Thresholds {}.autoApply);
}
double Preferences::review() const
{
    return readNumber(kReview, Thresholds {}.review);
}
double Preferences::skip() const
{
    return readNumber(kSkip, Thresholds {}.skip);
}
bool Preferences::autoRotate() const
{
    return readBool(kAutoRotate, true);
}
bool Preferences::autoOnly() const
{
    return readBool(kAutoOnly, false);
}
QString Preferences::organizedPath() const
{
    return readText(kOrganizedPath, QString());
}
bool Preferences::epsonFotoLogic() const
{
    return readBool(kEpsonFotoLogic, true);
}
double Preferences::faceThreshold() const
{
    return readNumber(kFaceThreshold, 0.3);
}

Thresholds Preferences::thresholds() const
{
    return Thresholds { autoApply(), review(), skip() };
}

QString Preferences::lastSourceFolder() const
{
    return readText(kLastSourceFolder, QString());
}
QString Preferences::lastDestinationFolder() const
{
    return readText(kLastDestinationFolder, QString());
}

void Preferences::setModelID(const QString& value)
{
    // The comparison uses modelID(), which is the default id when the key is unset, so storing the
    // default id on a fresh store emits nothing.
    if (write(kModelID, value, modelID()))
        Q_EMIT modelIDChanged();
}

void Preferences::setAutoApply(double value)
{
    if (write(kAutoApply, value, autoApply()))
        Q_EMIT autoApplyChanged();
}

void Preferences::setReview(double value)
{
    if (write(kReview, value, review()))
        Q_EMIT reviewChanged();
}

void Preferences::setSkip(double value)
{
    if (write(kSkip, value, skip()))
        Q_EMIT skipChanged();
}

void Preferences::setAutoRotate(bool value)
{
    if (write(kAutoRotate, value, autoRotate()))
        Q_EMIT autoRotateChanged();
}

void Preferences::setAutoOnly(bool value)
{
    if (write(kAutoOnly, value, autoOnly()))
        Q_EMIT autoOnlyChanged();
}

void Preferences::setOrganizedPath(const QString& value)
{
    if (write(kOrganizedPath, value, organizedPath()))
        Q_EMIT organizedPathChanged();
}

void Preferences::setEpsonFotoLogic(bool value)
{
    if (write(kEpsonFotoLogic, value, epsonFotoLogic()))
        Q_EMIT epsonFotoLogicChanged();
}

// Nobody watches these; they are read when a chooser opens.
void Preferences::setLastSourceFolder(const QString& folder)
{
    // The change flag is dropped: these keys have no signal.
    write(kLastSourceFolder, folder, lastSourceFolder());
}
void Preferences::setLastDestinationFolder(const QString& folder)
{
    write(kLastDestinationFolder, folder, lastDestinationFolder());
}

} // namespace tavik
