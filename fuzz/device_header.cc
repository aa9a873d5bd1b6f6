// Device identification: the input is the User-Agent value, then the X-Pixvale-Authorization
// value, each ended by a NUL byte (a missing part sends no header).

#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "internal/api/device_identification.h"
#include "internal/models/models.h"
#include "pkg/httpserver/httpserver.h"
#include "pkg/log/log.h"
#include "pkg/uuid/uuid.h"

namespace {

using namespace pixvale;
using fuzz::Require;

// Pairs a prefix with the type it stands for. The prefix must be written in lower case, because
// ExpectedType compares it with the lower-cased agent.
struct Prefix {
  std::string_view prefix;
  std::string_view type;
};

// The agents' prefixes in the order they are tried.
constexpr std::array<Prefix, 7> kPrefixes = {{{"ios-pixvale", "iOS"},
                                              {"android-pixvale", "Android"},
                                              {"chrome", "Chrome"},
                                              {"firefox", "Firefox"},
                                              {"msie", "Internet Explorer"},
                                              {"edge", "Edge"},
                                              {"safari", "Safari"}}};

// Works byte by byte, so the result is as long as the input. The cast to unsigned char is needed
// because std::tolower is undefined for negative values, which bytes from 0x80 up can be as plain
// char.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Only the start of the agent counts: "Chrome/1 Safari" gives "Chrome", while "Mozilla/5.0 Chrome"
// gives "Unknown". The returned view points at a string literal, not at the local copy, so it
// stays valid after the return.
std::string_view ExpectedType(std::string_view agent) {
  const std::string lower = Lower(agent);
  for (const Prefix& entry : kPrefixes) {
    if (std::string_view(lower).starts_with(entry.prefix)) return entry.type;
  }
  return "Unknown";
}

// Keeps the order of the fields, on which the check with two headers below depends.
httpserver::Request WithHeaders(const std::vector<httpserver::Field>& fields) {
  httpserver::Request request;
  for (const httpserver::Field& field : fields) request.AddHeader(field.name, field.value);
  return request;
}

// The warnings of unparsable UUIDs would only slow the run down.
class Silent final : public log::Formatter {
 public:
  pixvale::result::Result<std::string> Format(const log::Entry&) override { return std::string(); }
};

}  // namespace

// libFuzzer calls this once before the first input, so the quiet formatter is in place for the
// whole run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  log::SetFormatter(std::make_unique<Silent>());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Parts after the second are ignored. "Chrome", NUL, "devicename=a" makes the agent "Chrome" and
  // the authorization "devicename=a".
  const std::vector<std::string_view> parts = fuzz::Split(fuzz::Text(data, size), '\0');
  std::vector<httpserver::Field> fields;
  fields.push_back({"User-Agent", std::string(parts[0])});
  // Keeps a header that is not sent apart from one that is sent empty; both leave `authorization`
  // empty.
  const bool has_authorization = parts.size() > 1;
  const std::string authorization(has_authorization ? parts[1] : std::string_view());
  if (has_authorization) fields.push_back({"x-pixvale-authorization", authorization});

  const httpserver::Request request = WithHeaders(fields);
  Require(api::deriveDeviceType(request) == ExpectedType(parts[0]),
          "the first matching prefix of the agent decides the type", parts[0]);

  const models::Device device = api::deriveRequestedDevice(request);
  for (const char c : device.Name) {
    Require(!(c >= 'A' && c <= 'Z') && c != ',', "a device name is lower case and has no comma",
            authorization);
  }
  if (!device.Name.empty()) {
    // The header is lowered first because the name is already lower case. The name must then occur
    // in it as one unbroken piece.
    Require(Lower(authorization).find(device.Name) != std::string::npos,
            "the device name comes from the header", authorization);
  }

  // Only the first header counts.
  std::vector<httpserver::Field> doubled = fields;
  // The spelling differs in case from the header added above, so a lookup that minds case could
  // pick this one and fail the check.
  doubled.push_back({"X-Pixvale-Authorization", "devicename=second"});
  // Without a header in the input, the one just added would be the first. An empty one goes in
  // front of it, right after the User-Agent, so no header and an empty header must give the same
  // device.
  if (!has_authorization) doubled.insert(doubled.begin() + 1, {"X-Pixvale-Authorization", ""});
  const models::Device first = api::deriveRequestedDevice(WithHeaders(doubled));
  Require(first.UUID == device.UUID && first.Name == device.Name, "a second header changes nothing",
          authorization);

  // A later item overrides an earlier one, whatever comes before it.
  const std::string id = "0e8c2d1a-3b4f-4c5d-8e6f-7a8b9c0d1e2f";
  std::vector<httpserver::Field> extended = fields;
  if (!has_authorization) extended.push_back({"X-Pixvale-Authorization", ""});
  // The authorization header is the last field in both cases, so back() is the one to extend. The
  // added items mix case, braces, quotes and spaces around the comma, yet must read as the plain
  // id and "later".
  extended.back().value = authorization + ", DeviceUUID={" + id + "} ,devicename=\"Later\"";
  const models::Device later = api::deriveRequestedDevice(WithHeaders(extended));
  Require(later.UUID.String() == id && later.Name == "later", "a later item overrides",
          authorization);
  return 0;
}
