// The pick menu and the message box.
#pragma once

#include <cstdint>
#include <string_view>

// Reads keys and flips cell attributes to drive a vertical chooser that returns a row number, and
// prompts with one boxed line that waits for a key.
std::uint16_t GetKeyCode();
int HotKeyIndex(std::string_view hot_keys, char ch);
void XorCell(int x, int y, std::uint8_t mask);
void XorBar(int x, int y, int count, std::uint8_t mask);
void WriteAt(int x, int y, std::string_view text);
std::uint8_t PickMenu(std::int8_t x1, std::int8_t y1, std::int8_t x2, std::int8_t y2,
                      std::int8_t initial, std::uint8_t mask, std::string_view hot_keys);
char MessageBox(std::string_view text);
