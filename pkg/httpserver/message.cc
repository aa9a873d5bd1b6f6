/*
 * Looks up and edits the header fields of requests and responses, and freezes a response's head at
 * its first write. Lookups scan the fields in the order they were added and return views into the
 * stored strings, so a view must not be kept across a change to the fields. Once WriteHeader has
 * run, directly or through the first Write, header edits and further statuses are ignored without
 * an error, while body bytes are still appended.
 */
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/httpserver/httpserver.h"
#include "pkg/textio/ascii.h"

namespace pixvale::httpserver {
namespace {

// Header names compare without regard to ASCII case.
using textio::EqualsIgnoreCase;

std::optional<std::string_view> FirstValue(const std::vector<Field>& fields,
                                           std::string_view name) {
  for (const Field& f : fields) {
    if (EqualsIgnoreCase(f.name, name)) return std::string_view(f.value);
  }
  return std::nullopt;
}

std::vector<std::string_view> AllValues(const std::vector<Field>& fields, std::string_view name) {
  std::vector<std::string_view> values;
  for (const Field& f : fields) {
    if (EqualsIgnoreCase(f.name, name)) values.emplace_back(f.value);
  }
  return values;
}

}  // namespace

std::optional<std::string_view> Request::Header(std::string_view name) const {
  return FirstValue(fields_, name);
}

std::vector<std::string_view> Request::Headers(std::string_view name) const {
  return AllValues(fields_, name);
}

void Response::SetHeader(std::string name, std::string value) {
  if (header_written_) return;
  // Comes before the moves because it still reads `name`. Setting "x-a" after "X-A" leaves one
  // field, now last in the list.
  DeleteHeader(name);
  fields_.push_back({std::move(name), std::move(value)});
}

void Response::AddHeader(std::string name, std::string value) {
  if (header_written_) return;
  fields_.push_back({std::move(name), std::move(value)});
}

void Response::DeleteHeader(std::string_view name) {
  if (header_written_) return;
  std::erase_if(fields_, [name](const Field& f) { return EqualsIgnoreCase(f.name, name); });
}

std::optional<std::string_view> Response::Header(std::string_view name) const {
  return FirstValue(fields_, name);
}

std::vector<std::string_view> Response::Headers(std::string_view name) const {
  return AllValues(fields_, name);
}

void Response::WriteHeader(int status) {
  if (header_written_) return;
  status_ = status;
  header_written_ = true;
}

void Response::Write(std::string_view bytes) {
  // An empty write freezes the head as well.
  if (!header_written_) WriteHeader(200);
  body_.append(bytes);
}

}  // namespace pixvale::httpserver
