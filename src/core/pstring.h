// Length-prefixed strings of fixed capacity, as the station stores all its text.
// Assignment cuts to the capacity; nothing here allocates, so the timer tick may use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

template <std::size_t N>
struct PString {
  static_assert(N >= 1 && N <= 255);
  static constexpr std::size_t kCapacity = N;

  std::uint8_t len = 0;
  char data[N] = {};

  PString() = default;
  PString(std::string_view s) { Assign(s); }  // NOLINT: implicit, like the original string type

  template <std::size_t M>
  PString(const PString<M>& other) {  // NOLINT
    Assign(other.view());
  }

  PString& operator=(std::string_view s) {
    Assign(s);
    return *this;
  }
  template <std::size_t M>
  PString& operator=(const PString<M>& other) {
    Assign(other.view());
    return *this;
  }

  void Assign(std::string_view s) {
    std::size_t n = s.size() < N ? s.size() : N;
    std::memmove(data, s.data(), n);
    len = static_cast<std::uint8_t>(n);
  }

  std::string_view view() const { return std::string_view(data, len); }
  std::string str() const { return std::string(view()); }
  std::size_t size() const { return len; }
  bool empty() const { return len == 0; }
  void clear() { len = 0; }

  // 1-based access as the station's code counts; out of range reads as NUL.
  char At(std::size_t i) const { return (i >= 1 && i <= len) ? data[i - 1] : '\0'; }

  // Appends what fits; returns false when something was cut.
  bool Append(std::string_view s) {
    std::size_t room = N - len;
    std::size_t n = s.size() < room ? s.size() : room;
    std::memcpy(data + len, s.data(), n);
    len = static_cast<std::uint8_t>(len + n);
    return n == s.size();
  }
  bool Append(char c) { return Append(std::string_view(&c, 1)); }

  // Removes Count characters from 1-based position Pos (clipped to the text).
  void Delete(std::size_t pos, std::size_t count) {
    if (pos < 1 || pos > len || count == 0) return;
    std::size_t start = pos - 1;
    if (count > len - start) count = len - start;
    std::memmove(data + start, data + start + count, len - start - count);
    len = static_cast<std::uint8_t>(len - count);
  }

  // Puts S in front of the text; what no longer fits is lost from the end.
  void Prepend(std::string_view s) {
    std::size_t front = s.size() < N ? s.size() : N;
    std::size_t keep = len;
    if (front + keep > N) keep = N - front;
    std::memmove(data + front, data, keep);
    std::memcpy(data, s.data(), front);
    len = static_cast<std::uint8_t>(front + keep);
  }

  bool operator==(std::string_view s) const { return view() == s; }
};
