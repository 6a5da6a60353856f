#pragma once

// The merge step every BPE tokenizer.json shares: a table of (left id, right id) pairs
// with their rank and the merged id, and the merge of one word's symbols, lowest rank
// first and leftmost among equals, until no pair of neighbours has a merge.

#include <QHash>
#include <cstdint>
#include <vector>

namespace tavik::vlm {

class BpeMerges {
public:
    // `rank` orders the merges (lower merges first); `merged` is the id of left + right.
    void add(int32_t left, int32_t right, int rank, int32_t merged);
    bool empty() const { return m_table.isEmpty(); }

    // Merges the symbol ids of one word in place. Ids below 0 (symbols outside the
    // vocabulary) take part in no merge.
    void apply(std::vector<int32_t>& symbols) const;

private:
    struct Merge {
        int rank;
        int32_t merged;
    };
    static quint64 key(int32_t left, int32_t right) { return (quint64(uint32_t(left)) << 32) | uint32_t(right); }
    QHash<quint64, Merge> m_table;
};

} // namespace tavik::vlm
