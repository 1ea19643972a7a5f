// Two images of the user file compared record by record.
#include "record_diff.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "record.h"

namespace {

// ---- The longest common subsequence of two sequences of record ids ----
// Myers' O(ND) search in linear space (the middle snake, then each half), on
// ids that stand for whole records.
struct lcs_search {
    const std::vector<uint32_t>& a;
    const std::vector<uint32_t>& b;
    std::vector<std::pair<size_t, size_t>>& matches;  // (index in a, index in b), in order
    uint64_t budget;
    bool cut_short = false;

    void match(size_t a0, size_t a1, size_t b0, size_t b1) {
        while (a0 < a1 && b0 < b1 && a[a0] == b[b0]) matches.emplace_back(a0++, b0++);
        size_t tail = 0;
        while (a0 < a1 - tail && b0 < b1 - tail && a[a1 - 1 - tail] == b[b1 - 1 - tail]) ++tail;
        if (a0 < a1 - tail && b0 < b1 - tail) bisect(a0, a1 - tail, b0, b1 - tail);
        for (size_t t = tail; t > 0; --t) matches.emplace_back(a1 - t, b1 - t);
    }

    // Finds where a shortest edit path crosses its middle and matches each side
    // of that point; a and b differ at both ends here.
    void bisect(size_t a0, size_t a1, size_t b0, size_t b1) {
        const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(a1 - a0), m = static_cast<std::ptrdiff_t>(b1 - b0);
        // Two more than the diagonals the search reaches: offset + 1 is read on
        // the first step even where max_d is 1.
        const std::ptrdiff_t max_d = (n + m + 1) / 2, offset = max_d, length = 2 * max_d + 2;
        std::vector<std::ptrdiff_t> v1(static_cast<size_t>(length), -1), v2(static_cast<size_t>(length), -1);
        v1[static_cast<size_t>(offset + 1)] = 0;
        v2[static_cast<size_t>(offset + 1)] = 0;
        const std::ptrdiff_t delta = n - m;
        const bool front = delta % 2 != 0;  // the forward path meets the backward one
        std::ptrdiff_t k1start = 0, k1end = 0, k2start = 0, k2end = 0;
        auto at = [](std::vector<std::ptrdiff_t>& v, std::ptrdiff_t i) -> std::ptrdiff_t& {
            return v[static_cast<size_t>(i)];
        };
        auto A = [&](std::ptrdiff_t i) { return a[a0 + static_cast<size_t>(i)]; };
        auto B = [&](std::ptrdiff_t i) { return b[b0 + static_cast<size_t>(i)]; };
        for (std::ptrdiff_t d = 0; d < max_d; ++d) {
            if (budget < static_cast<uint64_t>(4 * d + 2)) {
                cut_short = true;
                return;  // nothing matched here: all of a removed, all of b added
            }
            budget -= static_cast<uint64_t>(4 * d + 2);
            for (std::ptrdiff_t k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
                std::ptrdiff_t k1_offset = offset + k1;
                std::ptrdiff_t x1 = (k1 == -d || (k1 != d && at(v1, k1_offset - 1) < at(v1, k1_offset + 1)))
                                        ? at(v1, k1_offset + 1)
                                        : at(v1, k1_offset - 1) + 1;
                std::ptrdiff_t y1 = x1 - k1;
                while (x1 < n && y1 < m && A(x1) == B(y1)) ++x1, ++y1;
                at(v1, k1_offset) = x1;
                if (x1 > n) {
                    k1end += 2;
                } else if (y1 > m) {
                    k1start += 2;
                } else if (front) {
                    std::ptrdiff_t k2_offset = offset + delta - k1;
                    if (k2_offset >= 0 && k2_offset < length && at(v2, k2_offset) != -1 &&
                        x1 >= n - at(v2, k2_offset))
                        return split(a0, a1, b0, b1, x1, y1);
                }
            }
            for (std::ptrdiff_t k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
                std::ptrdiff_t k2_offset = offset + k2;
                std::ptrdiff_t x2 = (k2 == -d || (k2 != d && at(v2, k2_offset - 1) < at(v2, k2_offset + 1)))
                                        ? at(v2, k2_offset + 1)
                                        : at(v2, k2_offset - 1) + 1;
                std::ptrdiff_t y2 = x2 - k2;
                while (x2 < n && y2 < m && A(n - x2 - 1) == B(m - y2 - 1)) ++x2, ++y2;
                at(v2, k2_offset) = x2;
                if (x2 > n) {
                    k2end += 2;
                } else if (y2 > m) {
                    k2start += 2;
                } else if (!front) {
                    std::ptrdiff_t k1_offset = offset + delta - k2;
                    if (k1_offset >= 0 && k1_offset < length && at(v1, k1_offset) != -1) {
                        std::ptrdiff_t x1 = at(v1, k1_offset);
                        std::ptrdiff_t y1 = offset + x1 - k1_offset;
                        if (x1 >= n - x2) return split(a0, a1, b0, b1, x1, y1);
                    }
                }
            }
        }
        // No common element at all: nothing to match.
    }

    void split(size_t a0, size_t a1, size_t b0, size_t b1, std::ptrdiff_t x, std::ptrdiff_t y) {
        size_t am = a0 + static_cast<size_t>(x), bm = b0 + static_cast<size_t>(y);
        match(a0, am, b0, bm);
        match(am, a1, bm, b1);
    }
};

std::string_view record_at(const unsigned char* bytes, size_t i) {
    return {reinterpret_cast<const char*>(bytes) + i * record_size, record_size};
}

bool same_name(const unsigned char* a, const unsigned char* b) {
    const record_field& name = record_fields[0];
    size_t n = field_text_length(a, name);
    return n == field_text_length(b, name) && std::memcmp(a + name.offset, b + name.offset, n) == 0;
}

}  // namespace

records_diff diff_records(const unsigned char* old_bytes, size_t old_records, const unsigned char* new_bytes,
                          size_t new_records, uint64_t budget) {
    // Each distinct record gets an id; a record found in one file only can be
    // in no common subsequence, so it is left out of the search, which keeps a
    // file where every record changed from costing N * M.
    std::unordered_map<std::string_view, uint32_t> ids;
    std::vector<uint32_t> old_id(old_records), new_id(new_records);
    std::vector<uint8_t> seen;  // per id: bit 1 in old, bit 2 in new
    auto id_of = [&](std::string_view r, uint8_t side) {
        auto [it, added] = ids.emplace(r, static_cast<uint32_t>(seen.size()));
        if (added) seen.push_back(0);
        seen[it->second] |= side;
        return it->second;
    };
    for (size_t i = 0; i < old_records; ++i) old_id[i] = id_of(record_at(old_bytes, i), 1);
    for (size_t j = 0; j < new_records; ++j) new_id[j] = id_of(record_at(new_bytes, j), 2);
    std::vector<uint32_t> a, b;
    std::vector<size_t> a_index, b_index;
    for (size_t i = 0; i < old_records; ++i)
        if (seen[old_id[i]] == 3) a.push_back(old_id[i]), a_index.push_back(i);
    for (size_t j = 0; j < new_records; ++j)
        if (seen[new_id[j]] == 3) b.push_back(new_id[j]), b_index.push_back(j);

    std::vector<std::pair<size_t, size_t>> matches;
    lcs_search search{a, b, matches, budget != 0 ? budget : uint64_t{200} * 1000 * 1000};
    search.match(0, a.size(), 0, b.size());

    records_diff result;
    result.cut_short = search.cut_short;
    result.same = matches.size();
    // The records between two matched ones (and before the first, after the
    // last) are a hunk: removed ones, then added ones, paired where natural.
    size_t old_next = 0, new_next = 0;
    auto hunk = [&](size_t old_end, size_t new_end) {
        size_t removed = old_end - old_next, added = new_end - new_next;
        if (removed == added) {
            for (size_t k = 0; k < removed; ++k)
                result.changes.push_back({record_change_kind::changed, old_next + k, new_next + k});
        } else {
            size_t j = new_next;
            for (size_t i = old_next; i < old_end; ++i) {
                size_t q = j;
                while (q < new_end && !same_name(old_bytes + i * record_size, new_bytes + q * record_size)) ++q;
                if (q == new_end) {
                    result.changes.push_back({record_change_kind::removed, i, no_record});
                    continue;
                }
                for (; j < q; ++j) result.changes.push_back({record_change_kind::added, no_record, j});
                result.changes.push_back({record_change_kind::changed, i, q});
                j = q + 1;
            }
            for (; j < new_end; ++j) result.changes.push_back({record_change_kind::added, no_record, j});
        }
        old_next = old_end;
        new_next = new_end;
    };
    for (const auto& [ai, bi] : matches) {
        hunk(a_index[ai], b_index[bi]);
        old_next = a_index[ai] + 1;
        new_next = b_index[bi] + 1;
    }
    hunk(old_records, new_records);
    return result;
}

record_difference compare_records(const unsigned char* old_rec, const unsigned char* new_rec) {
    record_difference d;
    d.deleted = is_deleted(old_rec) != is_deleted(new_rec);
    // The bytes of the mark, told as deleted when it differs.
    auto in_mark = [&](size_t at) { return d.deleted && at >= deletion_cut && at < deletion_mark + 4; };
    std::vector<bool> covered(record_size, false);
    auto runs_in = [&](size_t from, size_t to, auto&& put) {
        for (size_t at = from; at < to;) {
            if (old_rec[at] == new_rec[at] || in_mark(at)) {
                ++at;
                continue;
            }
            size_t start = at;
            while (at < to && old_rec[at] != new_rec[at] && !in_mark(at)) ++at;
            put(byte_run{start, at - start});
        }
    };
    for (size_t k = 0; k < record_field_count; ++k) {
        const record_field& f = record_fields[k];
        std::fill(covered.begin() + static_cast<std::ptrdiff_t>(f.offset),
                  covered.begin() + static_cast<std::ptrdiff_t>(f.offset + f.size), true);
        if (f.kind != field_kind::text) {
            if (field_number(old_rec, f) != field_number(new_rec, f)) d.fields.push_back(&f);
            continue;
        }
        size_t old_length = field_text_length(old_rec, f), new_length = field_text_length(new_rec, f);
        bool text_differs = old_length != new_length ||
                            std::memcmp(old_rec + f.offset, new_rec + f.offset, old_length) != 0;
        if (text_differs) {
            // A city cut by the mark is told by deleted alone when the rest is the same.
            d.fields.push_back(&f);
            continue;
        }
        runs_in(f.offset + old_length, f.offset + f.size, [&](byte_run r) { d.hidden.push_back({&f, r}); });
    }
    for (size_t at = 0; at < record_size;) {
        if (covered[at]) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < record_size && !covered[end]) ++end;
        runs_in(at, end, [&](byte_run r) { d.loose.push_back(r); });
        at = end;
    }
    return d;
}
