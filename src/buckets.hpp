// Buckets: values grouped by a small key in one stable counting sort, each key's values kept in
// the order they came. Internal to the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <numeric>
#include <span>
#include <vector>

namespace corvex::detail {

template <class Value = std::uint32_t>
class Buckets {
 public:
  Buckets() : first_(1, 0) {}

  // The values that for_each(emit) passes to emit(key, value), each key below `keys`, grouped
  // by key. for_each is called twice, to count and then to place, and must emit the same
  // values both times.
  template <class ForEach>
  Buckets(std::size_t keys, ForEach for_each) : first_(keys + 1, 0) {
    for_each([&](std::size_t key, const Value&) { ++first_[key + 1]; });
    std::partial_sum(first_.begin(), first_.end(), first_.begin());
    values_.resize(first_.back());
    std::vector<std::size_t> next(first_.begin(), first_.end() - 1);
    for_each([&](std::size_t key, const Value& value) { values_[next[key]++] = value; });
  }

  // The values of one key, in the order they were emitted.
  std::span<const Value> of(std::size_t key) const noexcept {
    return std::span(values_).subspan(first_[key], first_[key + 1] - first_[key]);
  }
  // Every value, key by key.
  std::span<const Value> all() const noexcept { return values_; }
  // The values of keys below `key`: where the bucket of `key` starts in all().
  std::size_t before(std::size_t key) const noexcept { return first_[key]; }
  std::size_t keys() const noexcept { return first_.size() - 1; }

 private:
  std::vector<std::size_t> first_;  // per key, and one past the last
  std::vector<Value> values_;
};

// The numbers 0..count-1 grouped by key(i), each below `keys`.
template <class Key>
Buckets<std::uint32_t> bucket_indices(std::size_t count, std::size_t keys, Key key) {
  return Buckets<std::uint32_t>(keys, [&](auto emit) {
    for (std::size_t i = 0; i < count; ++i) emit(key(i), static_cast<std::uint32_t>(i));
  });
}

}  // namespace corvex::detail
