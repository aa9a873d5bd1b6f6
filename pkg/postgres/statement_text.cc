#include "pkg/postgres/internal/statement_text.h"

#include <cstdio>
#include <functional>
#include <variant>

#include "pkg/textio/escape.h"

namespace pixvale::postgres {
namespace {

// Copies `sql` to the result, calling `parameter` for each parameter "?" in its place; with
// `requote`, each identifier between grave accents comes out between double quotes.
std::string ForEachParameter(std::string_view sql,
                             const std::function<void(std::string&)>& parameter,
                             bool requote = false) {
  std::string out;
  out.reserve(sql.size() + 16);
  std::size_t i = 0;
  auto copy_until = [&](std::string_view end) {
    const std::size_t found = sql.find(end, i);
    const std::size_t stop = found == std::string_view::npos ? sql.size() : found + end.size();
    out.append(sql.substr(i, stop - i));
    i = stop;
  };
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '\'' || c == '"' || (c == '`' && !requote)) {
      out += c;
      ++i;
      copy_until(std::string_view(&c, 1));  // a doubled quote is two literals back to back
    } else if (c == '`' && requote) {
      // `a``b` names a`b; a double quote inside is doubled to stay part of the name.
      out += '"';
      for (++i; i < sql.size(); ++i) {
        if (sql[i] == '`') {
          if (sql.substr(i, 2) != "``") break;
          ++i;
        }
        if (sql[i] == '"') out += '"';
        out += sql[i];
      }
      out += '"';
      ++i;
    } else if (sql.substr(i, 2) == "--") {
      copy_until("\n");
    } else if (sql.substr(i, 2) == "/*") {
      copy_until("*/");
    } else if (c == '?') {
      parameter(out);
      ++i;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

void AppendLiteral(std::string& out, const sql::Param& param) {
  if (param.secret) {
    out += "'[redacted]'";
  } else if (const auto* text = std::get_if<std::string>(&param.value)) {
    // A client's bytes must not drive the terminal that shows the trace.
    out += '\'';
    for (char c : textio::EscapeControls(*text)) {
      if (c == '\'') out += '\'';
      out += c;
    }
    out += '\'';
  } else if (const auto* number = std::get_if<std::int64_t>(&param.value)) {
    out += std::to_string(*number);
  } else if (const auto* real = std::get_if<double>(&param.value)) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.15g", *real);
    out += buf;
  } else {
    out += "NULL";
  }
}

}  // namespace

NumberedText NumberPlaceholders(std::string_view sql) {
  NumberedText numbered;
  numbered.text = ForEachParameter(
      sql, [&](std::string& out) { out += "$" + std::to_string(++numbered.parameters); },
      /*requote=*/true);
  return numbered;
}

std::string ExpandPlaceholders(std::string_view sql, std::span<const sql::Param> params) {
  std::size_t next = 0;
  return ForEachParameter(sql, [&](std::string& out) {
    if (next < params.size()) {
      AppendLiteral(out, params[next++]);
    } else {
      out += '?';
    }
  });
}

}  // namespace pixvale::postgres
