// International Morse code, written down independently of the station's own
// tables, for the tests of both the receiver and the keyer. A character is a
// token such as "A"; procedural signs are written "<AR>". Null when unknown.
#pragma once

#include <string_view>

inline const char* InternationalMorse(std::string_view token) {
  struct Entry {
    std::string_view token;
    const char* morse;
  };
  static constexpr Entry kTable[] = {
      {"A", ".-"},     {"B", "-..."},   {"C", "-.-."},   {"D", "-.."},    {"E", "."},      {"F", "..-."},
      {"G", "--."},    {"H", "...."},   {"I", ".."},     {"J", ".---"},   {"K", "-.-"},    {"L", ".-.."},
      {"M", "--"},     {"N", "-."},     {"O", "---"},    {"P", ".--."},   {"Q", "--.-"},   {"R", ".-."},
      {"S", "..."},    {"T", "-"},      {"U", "..-"},    {"V", "...-"},   {"W", ".--"},    {"X", "-..-"},
      {"Y", "-.--"},   {"Z", "--.."},   {"0", "-----"},  {"1", ".----"},  {"2", "..---"},  {"3", "...--"},
      {"4", "....-"},  {"5", "....."},  {"6", "-...."},  {"7", "--..."},  {"8", "---.."},  {"9", "----."},
      {"/", "-..-."},  {"?", "..--.."}, {",", "--..--"}, {".", ".-.-.-"}, {"=", "-...-"},  {"<AR>", ".-.-."},
      {"<KN>", "-.--."}, {"<SK>", "...-.-"}, {"<BK>", "-...-.-"},
  };
  for (const Entry& e : kTable)
    if (e.token == token) return e.morse;
  return nullptr;
}
