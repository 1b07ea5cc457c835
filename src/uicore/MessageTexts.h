#pragma once
// The program's string table: every text shown to the user, by number.
#include <span>
#include <string>

namespace lumi {

// The text of a string id; an id without a text yields an empty text.
const char* MessageText(int id);
// printf-style fill of a text (%s, %d, %lu, %lx as the table uses them).
std::string FormatMessageText(int id, ...);

// Every id that has a text, in ascending order (3000..3075 with its gaps, then
// the three tooltip strings).
std::span<const int> MessageIds();

}  // namespace lumi
