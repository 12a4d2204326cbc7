#pragma once
// A command's subcommands, for messages about a first word that names none of them: the list, and
// the one a typing slip away from the word.
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rm46::cli {

struct Subcommand {
  std::string_view name, summary;
};

// true when b differs from a by one edit: a character inserted, removed or replaced, or two
// neighbours swapped.
inline bool oneEditApart(std::string_view a, std::string_view b) {
  if (a == b) return false;
  if (a.size() > b.size()) std::swap(a, b);
  if (b.size() - a.size() > 1) return false;
  size_t i = 0;
  while (i < a.size() && a[i] == b[i]) ++i;
  if (a.size() < b.size()) return a.substr(i) == b.substr(i + 1);  // inserted
  if (a.substr(i + 1) == b.substr(i + 1)) return true;             // replaced
  return i + 1 < a.size() && a[i] == b[i + 1] && a[i + 1] == b[i] && a.substr(i + 2) == b.substr(i + 2);
}

// The subcommand one edit away from word, if there is exactly one.
inline std::optional<std::string_view> nearSubcommand(std::string_view word, std::span<const Subcommand> subs) {
  std::optional<std::string_view> found;
  for (const Subcommand& s : subs) {
    if (!oneEditApart(word, s.name)) continue;
    if (found) return std::nullopt;
    found = s.name;
  }
  return found;
}

// "  read      what it does\n" for each, names aligned.
inline std::string subcommandList(std::span<const Subcommand> subs) {
  size_t width = 0;
  for (const Subcommand& s : subs) width = std::max(width, s.name.size());
  std::string out;
  for (const Subcommand& s : subs)
    out += "  " + std::string(s.name) + std::string(width - s.name.size() + 2, ' ') + std::string(s.summary) + "\n";
  return out;
}

}  // namespace rm46::cli
