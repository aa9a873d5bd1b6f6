/*
 * Reads a UUID out of a token claim in three steps, each of which can end in nullopt: find the
 * claim, reduce its value to text, parse that text.
 */
#include "internal/api/token_claims.h"

#include <string>
#include <variant>

#include <boost/json/value.hpp>

namespace pixvale::api {
namespace {

std::optional<std::string> ClaimText(const jws::Claims::Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* json_value = std::get_if<boost::json::value>(&value)) {
    // A JSON number, object or null yields a null pointer here and falls through to nullopt:
    // nothing is converted to text.
    if (const boost::json::string* text = json_value->if_string()) return std::string(*text);
  }
  return std::nullopt;
}

}  // namespace

std::optional<uuid::UUID> ClaimUUID(const jws::Claims& claims, std::string_view name) {
  std::optional<jws::Claims::Value> value = claims.Get(name);
  if (!value) return std::nullopt;
  std::optional<std::string> text = ClaimText(*value);
  if (!text) return std::nullopt;
  result::Result<uuid::UUID> parsed = uuid::Parse(*text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

}  // namespace pixvale::api
