/*
 * Parses a Transfer-Encoding list in one pass from left to right and keeps the name of the last
 * coding. The reader holds the text and a position that its Take functions move forward, and the
 * loop at the end takes one list element after another. Any break of the grammar refuses the whole
 * list, even after valid codings. The name returned is a view into the caller's text, which must
 * outlive it.
 */
#include "pkg/httpserver/internal/transfer_coding.h"

#include <cstddef>
#include <optional>
#include <string_view>

#include "pkg/httpserver/ascii.h"

namespace pixvale::httpserver {
namespace {

// Reads the grammar left to right; every Take* consumes what it matched and says whether it did.
class CodingReader {
 public:
  explicit CodingReader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return at_ == text_.size(); }
  bool Take(char c) {
    if (AtEnd() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  void SkipWhiteSpace() {
    while (!AtEnd() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
  }
  std::string_view TakeToken() {
    const std::size_t start = at_;
    while (!AtEnd() && ascii::IsTokenChar(text_[at_])) ++at_;
    return text_.substr(start, at_ - start);
  }
  bool TakeQuotedString() {
    if (!Take('"')) return false;
    while (!AtEnd()) {
      const auto c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') return true;
      if (c == '\\') {
        // The character after a backslash is taken here, so an escaped quote doesn't end the
        // string.
        if (AtEnd() || !IsQuotedText(static_cast<unsigned char>(text_[at_]), true)) return false;
        ++at_;
      } else if (!IsQuotedText(c, false)) {
        return false;
      }
    }
    return false;
  }
  // token *( OWS ";" OWS token BWS "=" BWS ( token / quoted-string ) ); the coding's name.
  std::optional<std::string_view> TakeCoding() {
    const std::string_view name = TakeToken();
    if (name.empty()) return std::nullopt;
    for (;;) {
      const std::size_t before = at_;
      SkipWhiteSpace();
      if (!Take(';')) {
        // Gives back the white space, which belongs to the coding only when a parameter follows.
        at_ = before;
        return name;
      }
      SkipWhiteSpace();
      if (TakeToken().empty()) return std::nullopt;
      SkipWhiteSpace();
      if (!Take('=')) return std::nullopt;
      SkipWhiteSpace();
      // An empty token consumes nothing, so the quoted string is tried from the same position.
      if (TakeToken().empty() && !TakeQuotedString()) return std::nullopt;
    }
  }

 private:
  // qdtext, or with `escaped` what may follow a backslash.
  static bool IsQuotedText(unsigned char c, bool escaped) {
    if (c == '\t' || c == ' ' || c >= 0x80) return true;
    if (c < 0x21 || c == 0x7f) return false;
    return escaped || (c != '"' && c != '\\');
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<std::string_view> FinalTransferCoding(std::string_view list) {
  // #transfer-coding: empty elements between commas are allowed and name nothing.
  CodingReader reader(list);
  std::optional<std::string_view> last;
  for (;;) {
    reader.SkipWhiteSpace();
    // For an empty list, or one of commas alone, this is still nullopt.
    if (reader.AtEnd()) return last;
    if (reader.Take(',')) continue;
    const std::optional<std::string_view> coding = reader.TakeCoding();
    if (!coding) return std::nullopt;
    last = coding;
    reader.SkipWhiteSpace();
    // After a coding only the end or a comma may come: in "chunked gzip" the reader stands at the
    // "g" and the list is refused.
    if (!reader.AtEnd() && !reader.Take(',')) return std::nullopt;
  }
}

}  // namespace pixvale::httpserver
