// The quicksort the list and the folder cache use. It is not stable, and the
// order it leaves records with equal keys in is part of what the user sees,
// so its partition steps are fixed:
//   I = L, J = R, pivot = copy of the key at (L + R) div 2;
//   repeat: while key[I] comes before the pivot, I++; while the pivot comes
//   before key[J], J--; if I <= J, swap entries I and J, I++, J--; until I > J;
//   then sort L..J when L < J, and I..R when I < R.
// The two ranges left after a partition are disjoint, so the order in which
// they are sorted does not change the result; the smaller one is sorted first
// and the larger one waits on an explicit stack, which keeps the stack depth
// at log2(n) whatever the keys are.
//
// A middle pivot degrades to quadratic time on some orders that occur in
// practice: two ascending runs one after the other (the record numbers of two
// scanned NTFS drives) take minutes for a million records. A range that is
// still being split more than 4 log2(n) + 8 levels down, which a quicksort of
// keys in any ordinary order never reaches, is therefore finished by a stable
// merge sort instead, so the worst case stays n log n. Equal keys inside such
// a range keep the order the partitions above left them in.
#pragma once
#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

namespace fw {

// An entry to sort: its key and the position of its record before the sort.
template <typename Key>
struct SortItem {
    Key key;
    int32_t index;
};

// Sorts `items` in place by `before(a, b)` (a strict "a comes before b").
template <typename Key, typename Before>
void partition_sort(std::vector<SortItem<Key>>& items, Before before)
{
    if (items.size() < 2)
        return;
    const int depth_limit = 4 * static_cast<int>(std::bit_width(items.size())) + 8;
    struct Range {
        int64_t l, r;
        int depth;
    };
    std::vector<Range> pending;
    Range cur{0, static_cast<int64_t>(items.size()) - 1, 0};
    for (;;) {
        const int64_t l = cur.l;
        const int64_t r = cur.r;
        if (cur.depth > depth_limit) {
            std::stable_sort(items.begin() + l, items.begin() + r + 1,
                             [&before](const SortItem<Key>& a, const SortItem<Key>& b) { return before(a.key, b.key); });
        } else {
            int64_t i = l;
            int64_t j = r;
            const Key pivot = items[static_cast<std::size_t>((l + r) / 2)].key;
            do {
                while (before(items[static_cast<std::size_t>(i)].key, pivot))
                    ++i;
                while (before(pivot, items[static_cast<std::size_t>(j)].key))
                    --j;
                if (i <= j) {
                    std::swap(items[static_cast<std::size_t>(i)], items[static_cast<std::size_t>(j)]);
                    ++i;
                    --j;
                }
            } while (i <= j);

            const int d = cur.depth + 1;
            const bool left = l < j;
            const bool right = i < r;
            if (left && right) {
                if (j - l < r - i) {
                    pending.push_back({i, r, d});
                    cur = {l, j, d};
                } else {
                    pending.push_back({l, j, d});
                    cur = {i, r, d};
                }
                continue;
            }
            if (left) {
                cur = {l, j, d};
                continue;
            }
            if (right) {
                cur = {i, r, d};
                continue;
            }
        }
        if (pending.empty())
            return;
        cur = pending.back();
        pending.pop_back();
    }
}

// Moves the records of `v` so that position k holds the record that was at
// items[k].index: the order partition_sort left the items in. Each record
// moves once along its permutation cycle.
template <typename List, typename Key>
void apply_sorted_order(List& v, const std::vector<SortItem<Key>>& items)
{
    const std::size_t n = items.size();
    std::vector<bool> placed(n, false);
    for (std::size_t start = 0; start < n; ++start) {
        if (placed[start])
            continue;
        placed[start] = true;
        if (static_cast<std::size_t>(items[start].index) == start)
            continue;
        auto held = std::move(v[start]);
        std::size_t k = start;
        for (;;) {
            const auto from = static_cast<std::size_t>(items[k].index);
            if (from == start) {
                v[k] = std::move(held);
                break;
            }
            v[k] = std::move(v[from]);
            placed[from] = true;
            k = from;
        }
    }
}

} // namespace fw
