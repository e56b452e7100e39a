// The order people expect of file names: IMG_2 before IMG_10, upper and lower case mixed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

namespace tovrel {

// True when a sorts strictly before b. ASCII letters compare without case (nothing else is folded);
// a run of ASCII digits compares by its value (past 128 bits it counts as the largest value), and
// of two equal values the longer run, with more leading zeros, comes first; a proper prefix comes
// before the longer text. Texts are UTF-8; characters compare by their Unicode scalar value.
bool natural_less(std::string_view a, std::string_view b);

// One step of an insertion sort: moves items[index] back into the sorted items before it, after
// every element it does not sort before, so equal names keep their order.
template <typename T, typename Name>
void natural_sort_step(std::vector<T>& items, std::size_t index, Name name_of) {
  for (std::size_t i = index; i > 0 && natural_less(name_of(items[i]), name_of(items[i - 1])); --i) {
    std::swap(items[i], items[i - 1]);
  }
}

// A stable sort by natural_less: insertion for short lists, a merge sort for longer ones.
template <typename T, typename Name>
void natural_sort(std::vector<T>& items, Name name_of) {
  constexpr std::size_t INSERTION_LIMIT = 20;
  if (items.size() <= INSERTION_LIMIT) {
    for (std::size_t i = 1; i < items.size(); ++i) natural_sort_step(items, i, name_of);
    return;
  }
  std::stable_sort(items.begin(), items.end(),
                   [&](const T& a, const T& b) { return natural_less(name_of(a), name_of(b)); });
}

}  // namespace tovrel
