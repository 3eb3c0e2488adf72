/*
 * Pairs a vector, which holds the entries and gives the iteration order, with a hash index from
 * each key to its position in that vector. Lookups go through the index and insertions through
 * operator[], so the two must agree after every change. The non-const iterators expose the key as
 * well as the value: callers may change the value, but a changed key would leave the index
 * pointing from the old one.
 */
#pragma once
// A string-keyed map that keeps its entries in insertion order. Field values,
// marker counts and categories are all ordered maps: their order decides the
// order of replacement and of the cards on screen.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quernly {

template <class V>
class OrderedMap {
 public:
  using value_type = std::pair<std::string, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<value_type> items) {
    // A key repeated in the list keeps its first place and takes its last value: {a,1}, {b,2},
    // {a,3} gives a=3, b=2.
    for (const auto& item : items) insert_or_assign(item.first, item.second);
  }

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  bool contains(std::string_view key) const { return find_index(key) != npos; }

  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }

  // The value of `key`; nullptr when absent.
  const V* find(std::string_view key) const {
    // The pointer leads into the vector, so a later insertion or erase can invalidate it.
    const auto i = find_index(key);
    return i == npos ? nullptr : &items_[i].second;
  }
  V* find(std::string_view key) {
    const auto i = find_index(key);
    return i == npos ? nullptr : &items_[i].second;
  }

  // A new key is appended; an existing key keeps its place.
  V& operator[](std::string_view key) {
    const auto i = find_index(key);
    if (i != npos) return items_[i].second;
    // The size before the append is the new entry's position, so the index is written first.
    index_.emplace(std::string(key), items_.size());
    items_.emplace_back(std::string(key), V{});
    return items_.back().second;
  }

  void insert_or_assign(std::string_view key, V value) { (*this)[key] = std::move(value); }

  bool erase(std::string_view key) {
    const auto i = find_index(key);
    if (i == npos) return false;
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
    // Entries behind the erased one move down by one (erasing b from a, b, c takes c from 2 to 1),
    // so the index is rebuilt, in time linear in the size.
    index_.clear();
    for (std::size_t j = 0; j < items_.size(); ++j) index_.emplace(items_[j].first, j);
    return true;
  }

  void clear() {
    items_.clear();
    index_.clear();
  }

  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    out.reserve(items_.size());
    for (const auto& item : items_) out.push_back(item.first);
    return out;
  }

  // Order counts: the same pairs inserted in another order compare unequal.
  friend bool operator==(const OrderedMap& a, const OrderedMap& b) { return a.items_ == b.items_; }

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // Together with std::equal_to<>, is_transparent lets find take a string_view without building a
  // std::string.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  std::size_t find_index(std::string_view key) const {
    const auto it = index_.find(key);
    return it == index_.end() ? npos : it->second;
  }

  std::vector<value_type> items_;
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index_;
};

}  // namespace quernly
