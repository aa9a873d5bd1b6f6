// The command line: the input is the program's arguments, the path first, each ended by a NUL
// byte. It runs against the pixvale command line and against one with flags and aliases at
// both levels; the help columns are aligned from the input as text too.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/pixvale/app.h"
#include "fuzz/check.h"
#include "pkg/cli/cli.h"

namespace {

using namespace pixvale;
using fuzz::Require;

// One recorded action call. The context is a copy, so Check can read it after cli::Run has
// returned.
struct Ran {
  std::string command;
  cli::Context context;
};

// The action holds `ran` by reference, so the optional must outlive each app built with it. It
// succeeds on every call, which lets Check blame any failed run on the arguments.
cli::Action Recorder(std::string command, std::optional<Ran>& ran) {
  return [command = std::move(command), &ran](const cli::Context& context) {
    ran = Ran{command, context};
    return pixvale::result::Ok();
  };
}

cli::App FlaggedApp(std::optional<Ran>& ran) {
  cli::App app;
  app.name = "tool";
  app.usage = "does things";
  app.flags = {{"verbose", {"v"}, "say more"}, {"x", {}, "one letter"}};
  app.commands = {
      {"serve", {"s"}, "serves", "", {{"force", {"f", "F"}, "force it"}}, Recorder("serve", ran)},
      {"admin",
       {"a", "adm"},
       "administers",
       "<name>",
       {{"dry-run", {"n"}, "only say"}},
       Recorder("admin", ran)},
      {"none", {}, "has no action", "", {}, {}}};
  return app;
}

// A flag the command declares under its primary name, or the help flag.
bool Declared(const cli::App& app, std::string_view command, std::string_view flag) {
  // No command has to list the help flag, so it counts as declared even for a command that is not
  // found.
  if (flag == "help") return true;
  for (const cli::Command& c : app.commands) {
    if (c.name != command) continue;
    for (const cli::BoolFlag& f : c.flags) {
      if (f.name == flag) return true;
    }
  }
  return false;
}

// Both apps record into the same optional; clearing it before the run keeps an action of the
// previous app from passing for one of this run.
void Check(const cli::App& app, const std::vector<std::string>& args, std::optional<Ran>& ran) {
  std::ostringstream out;
  std::ostringstream err;
  ran.reset();
  pixvale::result::Result<int> status = cli::Run(app, args, out, err);
  if (!status) {
    Require(status.error().code == pixvale::result::Errc::kInvalidArgument,
            "only usage errors fail a run whose actions succeed");
    Require(!ran, "no action runs on a usage error");
    Require(out.str().starts_with("Incorrect Usage") ||
                out.str().starts_with("Cannot use two forms of the same flag"),
            "a usage error is shown with the help", out.str());
    Require(err.str().empty(), "a usage error writes nothing to standard error");
    return;
  }
  Require(*status == 0 || *status == cli::kExitNoHelpTopic, "the exit status is 0 or 3");
  // Comparing the two conditions checks both directions: no status 3 without the message, and no
  // message with another status.
  Require((*status == cli::kExitNoHelpTopic) == err.str().starts_with("No help topic for '"),
          "exit status 3 comes with its message");
  if (!ran) return;
  Require(*status == 0, "a successful action exits with 0");
  Require(out.str().empty() && err.str().empty(), "an action's run writes no help");
  const std::vector<std::string>& rest = ran->context.args;
  // The strict size check comes first: it shows that at least the path was consumed and keeps the
  // subtraction inside `args`. With four arguments and a rest of one, the comparison starts at
  // args[3].
  Require(rest.size() < args.size() &&
              std::equal(rest.begin(), rest.end(),
                         args.end() - static_cast<std::ptrdiff_t>(rest.size())),
          "an action gets the last arguments as they were");
  // Declared compares primary names only, so an alias such as "f" must arrive here as "force", and
  // an app-level "verbose" would fail.
  for (const std::string& flag : ran->context.true_flags) {
    Require(Declared(app, ran->command, flag), "an action sees only its command's flags", flag);
  }
}

void CheckAlignment(std::string_view text) {
  const std::string aligned = cli::AlignColumns(text);
  Require(std::count(aligned.begin(), aligned.end(), '\n') ==
              std::count(text.begin(), text.end(), '\n'),
          "aligning keeps the lines", text);
  // Lines without a tab stay as they are.
  const std::vector<std::string_view> before = fuzz::Split(text, '\n');
  const std::vector<std::string_view> after = fuzz::Split(aligned, '\n');
  // Equal newline counts give equal numbers of parts, so the two bounds skip no line.
  for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
    if (before[i].find('\t') == std::string_view::npos) {
      Require(after[i] == before[i], "a line without a tab stays as it is", text);
    } else {
      // Trading one tab for two spaces adds a byte: "a\tb" has 3 bytes and needs at least 4 once
      // aligned.
      Require(after[i].size() >= before[i].size() + 1, "a tab becomes at least two spaces", text);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  std::vector<std::string> args;
  // Split also returns what follows the last NUL, so "tool\0serve\0" gives three arguments, the
  // last one empty, and an empty input still gives one.
  for (const std::string_view part : fuzz::Split(text, '\0')) args.emplace_back(part);

  std::optional<Ran> ran;
  Check(cmd::NewApp(Recorder("serve", ran)), args, ran);
  Check(FlaggedApp(ran), args, ran);
  CheckAlignment(text);
  return 0;
}
