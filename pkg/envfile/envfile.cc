/*
 * Parses environment files with a state machine that sees one character at a time and never looks
 * ahead or back. Read loads the file and hands its text to Parse, which runs a fresh Parser over
 * it. Step picks the next state and fills key_ and value_; Assign ends an assignment, stores it if
 * the key is a valid name, and resets the parser for the next line. What a backslash, quote or
 * blank means depends wholly on the state it is met in.
 */
#include "pkg/envfile/envfile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace pixvale::envfile {
namespace {

enum class State {
  kPreKey,
  kKey,
  kPreValue,
  kValue,
  kValueEscape,
  kSingleQuote,
  kDoubleQuote,
  kDoubleQuoteEscape,
  kComment,
  kCommentEscape,
};

// The CR matters in kPreKey, where it must not start a key. The value states test IsLineEnd first,
// so there a CR ends the line instead.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// systemd 252 ends a line at a CR as at a LF: the LF of a CR LF then starts an empty line.
bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

bool IsName(std::string_view key) {
  if (key.empty() || (key[0] >= '0' && key[0] <= '9')) return false;
  for (char c : key) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter && !(c >= '0' && c <= '9') && c != '_') return false;
  }
  return true;
}

class Parser {
 public:
  std::vector<Assignment> Run(std::string_view text) {
    for (char c : text) Step(c);
    // The states listed here have no '=' behind them, so nothing is pending. In the others a key
    // and '=' were read, and the value so far is stored even if a quote is still open.
    switch (state_) {
      case State::kPreKey:
      case State::kKey:
      case State::kComment:
      case State::kCommentEscape:
        break;
      default:
        Assign();
    }
    return std::move(out_);
  }

 private:
  void Step(char c) {
    switch (state_) {
      case State::kPreKey:
        if (c == '#' || c == ';') {
          state_ = State::kComment;
        } else if (!IsBlank(c) && c != '\n') {
          // Replaces the old content, since a line dropped for want of '=' leaves its text in
          // key_.
          key_.assign(1, c);
          state_ = State::kKey;
        }
        return;
      case State::kKey:
        if (c == '=') {
          while (!key_.empty() && IsBlank(key_.back())) key_.pop_back();
          value_.clear();
          kept_ = 0;
          state_ = State::kPreValue;
        } else if (IsLineEnd(c)) {
          state_ = State::kPreKey;  // no '=': not an assignment
        } else {
          key_ += c;
        }
        return;
      // Also entered again after a closing quote, so blanks there are skipped and further text
      // joins on: A="x" y gives "xy". Quotes open only in this state; in kValue they are plain
      // characters, so A=x"y" keeps both.
      case State::kPreValue:
        if (IsLineEnd(c)) {
          Assign();
        } else if (c == '\'') {
          state_ = State::kSingleQuote;
        } else if (c == '"') {
          state_ = State::kDoubleQuote;
        } else if (c == '\\') {
          state_ = State::kValueEscape;
        } else if (!IsBlank(c)) {
          Keep(c);
          state_ = State::kValue;
        }
        return;
      case State::kValue:
        if (IsLineEnd(c)) {
          Assign();
        } else if (c == '\\') {
          state_ = State::kValueEscape;
        } else if (IsBlank(c)) {
          value_ += c;  // kept only if more follows
        } else {
          Keep(c);
        }
        return;
      case State::kValueEscape:
        if (!IsLineEnd(c)) Keep(c);  // a backslash before a line end joins the lines
        state_ = State::kValue;
        return;
      case State::kSingleQuote:
        if (c == '\'') {
          state_ = State::kPreValue;
        } else {
          Keep(c);
        }
        return;
      case State::kDoubleQuote:
        if (c == '"') {
          state_ = State::kPreValue;
        } else if (c == '\\') {
          state_ = State::kDoubleQuoteEscape;
        } else {
          Keep(c);
        }
        return;
      case State::kDoubleQuoteEscape:
        if (c == '"' || c == '\\' || c == '`' || c == '$') {
          Keep(c);
        } else if (c != '\n') {
          // The backslash stays before a character that needs no escape. A LF matches neither
          // branch, so it vanishes together with its backslash.
          Keep('\\');
          Keep(c);
        }
        state_ = State::kDoubleQuote;
        return;
      case State::kComment:
        if (c == '\\') {
          state_ = State::kCommentEscape;
        } else if (IsLineEnd(c)) {
          state_ = State::kPreKey;
        }
        return;
      case State::kCommentEscape:
        state_ = State::kComment;
        return;
    }
  }

  // Appends a character that survives trimming: unquoted blanks at the end are dropped.
  void Keep(char c) {
    value_ += c;
    kept_ = value_.size();
  }

  void Assign() {
    // Cuts the blanks added since the last Keep: "a  b" plus two trailing blanks has size 6 but
    // kept_ 4, leaving "a  b". kept_ never exceeds the size, so this only shrinks.
    value_.resize(kept_);
    if (IsName(key_)) out_.emplace_back(key_, value_);
    key_.clear();
    value_.clear();
    kept_ = 0;
    state_ = State::kPreKey;
  }

  State state_ = State::kPreKey;
  std::string key_;
  std::string value_;
  std::size_t kept_ = 0;
  std::vector<Assignment> out_;
};

}  // namespace

std::vector<Assignment> Parse(std::string_view text) { return Parser().Run(text); }

result::Result<std::vector<Assignment>> Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Saved at once, because building the message below may change errno.
    const int saved = errno;
    return result::Error{saved == ENOENT ? result::Errc::kNotFound : result::Errc::kInternal,
                         path + ": " + std::strerror(saved)};
  }
  std::ostringstream text;
  // An empty file inserts nothing, which sets failbit on `text` and not on `in`; the result is
  // then an empty list.
  text << in.rdbuf();
  if (in.bad()) return result::Error{result::Errc::kInternal, path + ": read failed"};
  return Parse(text.str());
}

}  // namespace pixvale::envfile
