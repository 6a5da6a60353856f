/*
 * Converts plan entries and whole plans to and from JSON objects, and builds the sidecar text
 * written beside each copy. Reading is strict: every field goes through the required helpers,
 * which throw DataError naming the key when it is absent, null or of the wrong type, so a
 * malformed plan is rejected whole instead of being filled with defaults. isBack is the one field
 * that may be missing on read, and it then stays false. The sidecar comes from serialising an
 * entry, parsing that text back and adding applied_rotation.
 */
#include "engine/plan/plan.h"

#include "model/json_kinds.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaType>
#include <QUuid>
#include <QVariant>

namespace tavik {
namespace {

[[noreturn]] void fail(const QString& what) { throw DataError(what.toStdString()); }

QJsonValue required(const QJsonObject& object, const QString& key)
{
    const auto it = object.constFind(key);
    // A null value counts as missing, so a key written as null fails the same way as an absent
    // one.
    if (it == object.constEnd() || it->isNull() || it->isUndefined())
        fail(QStringLiteral("missing key \"%1\"").arg(key));
    return *it;
}

QString requiredString(const QJsonObject& object, const QString& key)
{
    const QJsonValue v = required(object, key);
    if (!v.isString())
        fail(QStringLiteral("\"%1\" is not a string").arg(key));
    return v.toString();
}

// Qt keeps integral JSON numbers as 64-bit integers, so ids above 2^53 stay exact.
qint64 requiredInteger(const QJsonObject& object, const QString& key)
{
    const QJsonValue v = required(object, key);
    // A number with a fractional part, such as 3.5, is not held as a 64-bit integer and is refused
    // instead of truncated.
    if (v.toVariant().typeId() != QMetaType::LongLong)
        fail(QStringLiteral("\"%1\" is not an integer").arg(key));
    return v.toInteger();
}

double requiredNumber(const QJsonObject& object, const QString& key)
{
    const QJsonValue v = required(object, key);
    // isDouble holds for every JSON number, integral ones included, so a confidence written as 1
    // is accepted.
    if (!v.isDouble())
        fail(QStringLiteral("\"%1\" is not a number").arg(key));
    return v.toDouble();
}

} // namespace

QJsonObject PlanEntry::toJson() const
{
    QJsonObject o;
    // Wrapped in QJsonValue so the 64-bit id is stored as an integer, which requiredInteger reads
    // back exactly.
    o.insert(QStringLiteral("fileID"), QJsonValue(fileID));
    o.insert(QStringLiteral("src"), src);
    o.insert(QStringLiteral("sha256"), sha256);
    o.insert(QStringLiteral("category"), category);
    o.insert(QStringLiteral("sublabel"), sublabel);
    o.insert(QStringLiteral("renderedName"), renderedName);
    o.insert(QStringLiteral("ext"), ext);
    o.insert(QStringLiteral("dst"), dst);
    o.insert(QStringLiteral("confidence"), confidence);
    // The qualified call reaches the free toJson for the enum instead of this member;
    // decisionKindFromJson reads its form back.
    o.insert(QStringLiteral("decision"), tavik::toJson(decision));
    o.insert(QStringLiteral("orientation"), orientation);
    o.insert(QStringLiteral("isBack"), isBack);
    return o;
}

PlanEntry PlanEntry::fromJson(const QJsonObject& o)
{
    PlanEntry e;
    e.fileID = requiredInteger(o, QStringLiteral("fileID"));
    e.src = requiredString(o, QStringLiteral("src"));
    e.sha256 = requiredString(o, QStringLiteral("sha256"));
    e.category = requiredString(o, QStringLiteral("category"));
    e.sublabel = requiredString(o, QStringLiteral("sublabel"));
    e.renderedName = requiredString(o, QStringLiteral("renderedName"));
    e.ext = requiredString(o, QStringLiteral("ext"));
    e.dst = requiredString(o, QStringLiteral("dst"));
    e.confidence = requiredNumber(o, QStringLiteral("confidence"));
    e.decision = decisionKindFromJson(required(o, QStringLiteral("decision")));
    const qint64 orientation = requiredInteger(o, QStringLiteral("orientation"));
    // Read as 64 bits first, so a value beyond int such as 2^32 fails here instead of wrapping.
    if (orientation < INT_MIN || orientation > INT_MAX)
        fail(QStringLiteral("\"orientation\" is out of range"));
    e.orientation = int(orientation);
    // An absent or null isBack leaves the default false; any other non-boolean value fails.
    const QJsonValue back = o.value(QStringLiteral("isBack"));
    if (!back.isNull() && !back.isUndefined()) {
        if (!back.isBool())
            fail(QStringLiteral("\"isBack\" is not a boolean"));
        e.isBack = back.toBool();
    }
    return e;
}

QJsonObject Plan::toJson() const
{
    QJsonArray list;
    for (const PlanEntry& e : entries)
        list.append(e.toJson());
    QJsonObject counts;
    // Each count is written as an integer so that fromJson's integer check accepts it on reload.
    for (auto it = stats.cbegin(); it != stats.cend(); ++it)
        counts.insert(it.key(), QJsonValue(it.value()));
    QJsonObject o;
    o.insert(QStringLiteral("planID"), planID);
    o.insert(QStringLiteral("generatedAt"), generatedAt);
    o.insert(QStringLiteral("root"), root);
    o.insert(QStringLiteral("entries"), list);
    o.insert(QStringLiteral("stats"), counts);
    return o;
}

Plan Plan::fromJson(const QJsonObject& o)
{
    Plan p;
    p.planID = requiredString(o, QStringLiteral("planID"));
    p.generatedAt = requiredString(o, QStringLiteral("generatedAt"));
    p.root = requiredString(o, QStringLiteral("root"));
    const QJsonValue list = required(o, QStringLiteral("entries"));
    if (!list.isArray())
        fail(QStringLiteral("\"entries\" is not an array"));
    // One element that is not an object, or one bad entry, fails the whole plan; nothing partial
    // is returned.
    for (const QJsonValue& v : list.toArray()) {
        if (!v.isObject())
            fail(QStringLiteral("an entry is not an object"));
        p.entries.append(PlanEntry::fromJson(v.toObject()));
    }
    const QJsonValue counts = required(o, QStringLiteral("stats"));
    if (!counts.isObject())
        fail(QStringLiteral("\"stats\" is not an object"));
    const QJsonObject co = counts.toObject();
    // Each count is looked up again by its own key so it gets the same integer check; a count of
    // 2.5 fails.
    for (auto it = co.constBegin(); it != co.constEnd(); ++it)
        p.stats.insert(it.key(), requiredInteger(co, it.key()));
    return p;
}

QString Plan::newPlanID()
{
    // Upper case without braces, the form the planID field describes.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QByteArray Sidecar::encode(const PlanEntry& entry, int appliedRotation)
{
    // Through text and back, so the sidecar holds exactly what a reader of the entry's
    // JSON form would get. QJsonObject keeps its keys sorted.
    const QByteArray text = QJsonDocument(entry.toJson()).toJson(QJsonDocument::Compact);
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(text, &error);
    // An entry whose own JSON text does not parse back is reported here instead of being written
    // as a broken sidecar.
    if (error.error != QJsonParseError::NoError || !parsed.isObject())
        fail(QStringLiteral("sidecar encoding failed: %1").arg(error.errorString()));
    QJsonObject map = parsed.object();
    // Inserted into the parsed object, so it takes its sorted place among the entry's keys instead
    // of trailing them.
    map.insert(QStringLiteral("applied_rotation"), appliedRotation);
    return QJsonDocument(map).toJson(QJsonDocument::Indented);
}

} // namespace tavik
