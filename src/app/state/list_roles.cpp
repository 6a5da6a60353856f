/*
 * Lists, for each record type the views show, the role names and the function that reads each role
 * from a record into a QVariant. Optional fields go through optionalVariant. Duplicate members
 * become maps with fileID, sourcePath and sizeBytes, so the members list and the recommended
 * keeper have the same shape.
 */
#include "app/state/list_roles.h"

#include <QVariantMap>

namespace tavik::ListRoles {

std::vector<RecordListModel<LibraryItem>::Role> libraryItem()
{
    using I = LibraryItem;
    // The string in each pair is the name the role is exposed under, so it must match the name the
    // views read.
    return {
        { "fileID", [](const I& i) { return QVariant(i.id); } },
        { "sourcePath", [](const I& i) { return QVariant(i.sourcePath); } },
        { "ext", [](const I& i) { return QVariant(i.ext); } },
        { "sha256", [](const I& i) { return QVariant(i.sha256); } },
        { "category", [](const I& i) { return optionalVariant(i.category); } },
        { "sublabel", [](const I& i) { return optionalVariant(i.sublabel); } },
        { "caption", [](const I& i) { return optionalVariant(i.caption); } },
        { "dateGuess", [](const I& i) { return optionalVariant(i.dateGuess); } },
        { "ocrText", [](const I& i) { return optionalVariant(i.ocrText); } },
        { "confidence", [](const I& i) { return optionalVariant(i.confidence); } },
        { "orientation", [](const I& i) { return QVariant(i.orientation); } },
        { "lastReviewAction", [](const I& i) { return optionalVariant(i.lastReviewAction); } },
        { "decision", [](const I& i) { return QVariant::fromValue(i.decision); } },
    };
}

std::vector<RecordListModel<DuplicateGroup>::Role> duplicateGroup()
{
    using G = DuplicateGroup;
    // The members role and the keeper role share this lambda, so a keeper map has exactly the keys
    // of a member map.
    auto memberMap = [](const DuplicateMember& m) {
        return QVariantMap { { QStringLiteral("fileID"), m.fileID }, { QStringLiteral("sourcePath"), m.sourcePath },
            { QStringLiteral("sizeBytes"), m.sizeBytes } };
    };
    return {
        { "sha256", [](const G& g) { return QVariant(g.sha256); } },
        { "members",
            [memberMap](const G& g) {
                QVariantList list;
                for (const auto& m : g.members)
                    list.append(memberMap(m));
                return QVariant(list);
            } },
        { "recommendedKeeper",
            [memberMap](const G& g) {
                const auto keeper = g.recommendedKeeper();
                // When there is no recommended keeper, the role holds an invalid QVariant.
                return keeper ? QVariant(memberMap(*keeper)) : QVariant();
            } },
    };
}

std::vector<RecordListModel<Person>::Role> person()
{
    using P = Person;
    return {
        { "personID", [](const P& p) { return QVariant(p.id); } },
        { "name", [](const P& p) { return QVariant(p.name); } },
        { "createdAt", [](const P& p) { return QVariant(p.createdAt); } },
        { "faceCount", [](const P& p) { return QVariant(p.faceCount); } },
    };
}

} // namespace tavik::ListRoles
