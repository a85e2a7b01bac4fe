#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

namespace markdown {

// Replaces v[first, end) by the elements of fresh, moving the elements after the range
// only when the count changes: one edit of a 20 MB text must not move them all twice.
template <typename T>
void spliceInto(std::vector<T> &v, std::size_t first, std::size_t end, std::vector<T> &&fresh)
{
    const std::size_t common = std::min(end - first, fresh.size());
    const auto at = v.begin() + std::ptrdiff_t(first);
    std::move(fresh.begin(), fresh.begin() + std::ptrdiff_t(common), at);
    if (fresh.size() > common)
        v.insert(at + std::ptrdiff_t(common), std::make_move_iterator(fresh.begin() + std::ptrdiff_t(common)),
                 std::make_move_iterator(fresh.end()));
    else
        v.erase(at + std::ptrdiff_t(common), v.begin() + std::ptrdiff_t(end));
}

} // namespace markdown
