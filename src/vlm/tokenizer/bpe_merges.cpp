#include "vlm/tokenizer/bpe_merges.h"

#include <queue>
#include <tuple>

namespace tavik::vlm {

void BpeMerges::add(int32_t left, int32_t right, int rank, int32_t merged)
{
    // The first (lowest) rank of a pair wins, as in the merges list.
    const quint64 k = key(left, right);
    if (!m_table.contains(k))
        m_table.insert(k, Merge { rank, merged });
}

void BpeMerges::apply(std::vector<int32_t>& symbols) const
{
    const int n = int(symbols.size());
    if (n < 2 || m_table.isEmpty())
        return;
    // A doubly linked list over the symbols; a merged-away symbol is marked dead. Candidate
    // merges wait in a heap ordered by rank, then position; a candidate whose pair has
    // changed since it was queued is dropped when it comes up. This is the word-at-a-time
    // loop (lowest rank, leftmost first) in n log n, which matters for SentencePiece-style
    // tokenizers whose "word" is a whole paragraph.
    std::vector<int> prev(static_cast<size_t>(n)), next(static_cast<size_t>(n));
    std::vector<bool> dead(static_cast<size_t>(n), false);
    for (int i = 0; i < n; ++i) {
        prev[size_t(i)] = i - 1;
        next[size_t(i)] = i + 1 < n ? i + 1 : -1;
    }
    using Candidate = std::tuple<int, int, int32_t>; // rank, left position, merged id
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> heap;
    auto consider = [&](int left) {
        if (left < 0)
            return;
        const int right = next[size_t(left)];
        if (right < 0 || symbols[size_t(left)] < 0 || symbols[size_t(right)] < 0)
            return;
        auto it = m_table.constFind(key(symbols[size_t(left)], symbols[size_t(right)]));
        if (it != m_table.constEnd())
            heap.emplace(it->rank, left, it->merged);
    };
    for (int i = 0; i + 1 < n; ++i)
        consider(i);
    while (!heap.empty()) {
        const auto [rank, left, merged] = heap.top();
        heap.pop();
        if (dead[size_t(left)])
            continue;
        const int right = next[size_t(left)];
        if (right < 0 || symbols[size_t(left)] < 0 || symbols[size_t(right)] < 0)
            continue;
        auto it = m_table.constFind(key(symbols[size_t(left)], symbols[size_t(right)]));
        if (it == m_table.constEnd() || it->rank != rank || it->merged != merged)
            continue;
        symbols[size_t(left)] = merged;
        dead[size_t(right)] = true;
        next[size_t(left)] = next[size_t(right)];
        if (next[size_t(left)] >= 0)
            prev[size_t(next[size_t(left)])] = left;
        consider(prev[size_t(left)]);
        consider(left);
    }
    std::vector<int32_t> out;
    out.reserve(size_t(n));
    for (int i = 0; i >= 0; i = next[size_t(i)])
        out.push_back(symbols[size_t(i)]);
    symbols = std::move(out);
}

} // namespace tavik::vlm
