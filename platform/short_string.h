#pragma once
// The length-prefixed string every text of the door uses: a length byte and at
// most 255 characters of code page 437. Appending past the capacity cuts the
// result, as the door's texts expect.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

class ShortString {
 public:
  static constexpr int Capacity = 255;

  ShortString() = default;
  ShortString(const char* text) { Assign(std::string_view(text)); }  // NOLINT: texts read as literals
  ShortString(std::string_view text) { Assign(text); }               // NOLINT
  ShortString(const std::string& text) { Assign(text); }             // NOLINT
  ShortString(const uint8_t* chars, int length) {
    Assign(std::string_view(reinterpret_cast<const char*>(chars), static_cast<size_t>(length)));
  }

  int Length() const { return length_; }
  bool Empty() const { return length_ == 0; }
  // 0-based access; the door's 1-based positions subtract one at the call.
  uint8_t operator[](int i) const { return chars_[i]; }
  uint8_t& operator[](int i) { return chars_[i]; }
  const uint8_t* Chars() const { return chars_; }
  std::string_view View() const { return {reinterpret_cast<const char*>(chars_), length_}; }
  std::string Str() const { return std::string(View()); }

  void SetLength(int length) {
    length_ = static_cast<uint8_t>(length < 0 ? 0 : (length > Capacity ? Capacity : length));
  }
  void Clear() { length_ = 0; }

  ShortString& Append(std::string_view text) {
    size_t room = Capacity - length_;
    size_t n = text.size() < room ? text.size() : room;
    std::memcpy(chars_ + length_, text.data(), n);
    length_ = static_cast<uint8_t>(length_ + n);
    return *this;
  }
  ShortString& Append(const ShortString& text) { return Append(text.View()); }
  ShortString& Append(char c) { return Append(std::string_view(&c, 1)); }
  ShortString& operator+=(std::string_view text) { return Append(text); }
  ShortString& operator+=(const ShortString& text) { return Append(text.View()); }
  ShortString& operator+=(char c) { return Append(c); }
  friend ShortString operator+(ShortString a, const ShortString& b) { return a.Append(b); }

  friend bool operator==(const ShortString& a, const ShortString& b) { return a.View() == b.View(); }
  friend bool operator==(const ShortString& a, std::string_view b) { return a.View() == b; }
  friend bool operator==(const ShortString& a, const char* b) { return a.View() == std::string_view(b); }
  friend bool operator==(const ShortString& a, const std::string& b) { return a.View() == std::string_view(b); }

  // First `count` characters starting at 0-based `from`, clipped to the text.
  ShortString Sub(int from, int count) const {
    if (from < 0) from = 0;
    if (from >= length_ || count <= 0) return {};
    if (count > length_ - from) count = length_ - from;
    return ShortString(chars_ + from, count);
  }

 private:
  void Assign(std::string_view text) {
    length_ = 0;
    Append(text);
  }

  uint8_t length_ = 0;
  uint8_t chars_[Capacity] = {};
};

// Capitals of a to z only: the door never changes other bytes of code page 437.
inline ShortString UpperCase(ShortString text) {
  for (int i = 0; i < text.Length(); ++i)
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<uint8_t>(text[i] - 'a' + 'A');
  return text;
}

// Decimal text without leading zeros, with a minus sign when negative.
inline ShortString DecimalText(long long value) { return ShortString(std::to_string(value)); }
