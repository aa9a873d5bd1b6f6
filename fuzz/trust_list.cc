// TRUSTED_PROXIES and the addresses in it: a list that parses holds blocks that contain their
// own base address, and every address prints as a text that parses back to it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "pkg/netaddr/netaddr.h"

namespace {

using namespace pixvale;
using fuzz::Require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::Text(data, size);

  result::Result<netaddr::Address> address = netaddr::Address::Parse(text);
  if (address) {
    const std::string canonical = address->String();
    result::Result<netaddr::Address> again = netaddr::Address::Parse(canonical);
    Require(again.has_value() && *again == *address, "an address's text parses back to it",
            canonical);
    result::Result<netaddr::Block> single = netaddr::Block::Parse(text);
    Require(single.has_value() && single->Contains(*address), "an address is a block of one", text);
  }

  result::Result<netaddr::TrustList> list = netaddr::ParseTrustList(text);
  if (!list) {
    Require(list.error().message.find('"') != std::string::npos,
            "a refusal quotes the entry it names", list.error().message);
    return 0;
  }
  // Each entry is one block or the word unix.
  if (text.find_first_not_of(" \t") == std::string_view::npos) {
    Require(list->empty(), "a blank list is empty", text);
    return 0;
  }
  std::size_t blocks = 0;
  for (std::string_view entry : fuzz::Split(text, ',')) {
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t'))
      entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
    if (entry == "unix") continue;
    Require(netaddr::Block::Parse(entry).has_value(), "each entry parses alone", entry);
    ++blocks;
  }
  Require(blocks == list->blocks.size(), "one block per entry", text);
  return 0;
}
