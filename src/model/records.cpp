/*
 * Gives the equality-comparable records qHash overloads so they can serve as QHash or QSet keys.
 * Each folds its fields into the seed one by one in declaration order with QHashCombine. An
 * optional field adds a presence flag before its value, and enum values are hashed as their
 * underlying integer.
 */
#include "model/records.h"

#include <QHashFunctions>

#include <type_traits>

namespace tavik {
namespace {

template <typename T>
auto hashable(const T& v)
{
    // An enum becomes its underlying integer, and any other type is passed through as it is.
    if constexpr (std::is_enum_v<T>)
        return static_cast<std::underlying_type_t<T>>(v);
    else
        return v;
}

template <typename T>
void mix(QtPrivate::QHashCombine& combine, size_t& seed, const std::optional<T>& v)
{
    // The presence flag goes in first, so an empty optional and a present one always feed
    // different values into the seed.
    seed = combine(seed, v.has_value());
    if (v)
        seed = combine(seed, hashable(*v));
}

} // namespace

size_t qHash(const LibraryItem& item, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, item.id);
    seed = combine(seed, item.sourcePath);
    seed = combine(seed, item.ext);
    seed = combine(seed, item.sha256);
    mix(combine, seed, item.category);
    mix(combine, seed, item.sublabel);
    mix(combine, seed, item.caption);
    mix(combine, seed, item.dateGuess);
    mix(combine, seed, item.ocrText);
    mix(combine, seed, item.confidence);
    seed = combine(seed, item.orientation);
    mix(combine, seed, item.lastReviewAction);
    seed = combine(seed, hashable(item.decision));
    return seed;
}

size_t qHash(const Thresholds& t, size_t seed)
{
    return qHashMulti(seed, t.autoApply, t.review, t.skip);
}

size_t qHash(const Filter& f, size_t seed)
{
    QtPrivate::QHashCombine combine;
    mix(combine, seed, f.category);
    mix(combine, seed, f.decision);
    seed = combine(seed, f.query);
    mix(combine, seed, f.personID);
    mix(combine, seed, f.personName);
    return seed;
}

} // namespace tavik
