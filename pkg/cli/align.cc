#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/cli/cli.h"
#include "pkg/textio/escape.h"
#include "pkg/textio/utf8.h"

namespace pixvale::cli {

std::string AlignColumns(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::size_t take = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(0, take));
    text.remove_prefix(take);
  }
  std::string out;
  std::size_t i = 0;
  while (i < lines.size()) {
    if (lines[i].find('\t') == std::string_view::npos) {
      out.append(lines[i++]);
      continue;
    }
    std::size_t run_end = i;
    std::size_t widest = 0;
    while (run_end < lines.size() && lines[run_end].find('\t') != std::string_view::npos) {
      widest = std::max(
          widest, textio::CountCodePoints(lines[run_end].substr(0, lines[run_end].find('\t'))));
      ++run_end;
    }
    for (; i < run_end; ++i) {
      const std::size_t tab = lines[i].find('\t');
      const std::string_view cell = lines[i].substr(0, tab);
      out.append(cell);
      out.append(widest + 2 - textio::CountCodePoints(cell), ' ');
      out.append(lines[i].substr(tab + 1));
    }
  }
  return out;
}

std::string AlignTable(const std::vector<std::vector<std::string>>& cells) {
  // Cells may hold what clients chose: nothing in them may steer the operator's terminal.
  std::vector<std::vector<std::string>> rows;
  rows.reserve(cells.size());
  for (const std::vector<std::string>& row : cells) {
    std::vector<std::string>& escaped = rows.emplace_back();
    escaped.reserve(row.size());
    for (const std::string& cell : row) escaped.push_back(textio::EscapeForTerminal(cell));
  }
  std::vector<std::size_t> widths;
  for (const std::vector<std::string>& row : rows) {
    for (std::size_t c = 0; c + 1 < row.size(); ++c) {
      if (widths.size() <= c) widths.resize(c + 1, 0);
      widths[c] = std::max(widths[c], textio::CountCodePoints(row[c]));
    }
  }
  std::string out;
  for (const std::vector<std::string>& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      out += row[c];
      if (c + 1 < row.size()) out.append(widths[c] + 2 - textio::CountCodePoints(row[c]), ' ');
    }
    out += '\n';
  }
  return out;
}
}  // namespace pixvale::cli
