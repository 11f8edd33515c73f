// Engine-internal (never installed): what the texture family's units share.
#pragma once

#include <string_view>

namespace nuv {

// `s` without the blanks (spaces, tabs, line breaks) at either end.
inline std::string_view Trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace nuv
