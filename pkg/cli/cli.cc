#include "pkg/cli/cli.h"

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <ostream>
#include <span>

#include "pkg/cli/internal/help.h"

namespace pixvale::cli {

namespace {

std::optional<bool> ParseBool(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

// The first two fields are indexed like the flag list given to ParseFlags, so TwoFormsError and
// HelpRequested must get that same list. When `error` is set, parsing stopped there: earlier flags
// are recorded, but the words after it are not in `rest`.
struct ParsedFlags {
  std::vector<bool> values;              // per flag
  std::vector<std::vector<bool>> typed;  // per flag, per name: given under that name
  std::map<std::string, std::string, std::less<>> strings;  // per text flag given
  std::vector<std::string> rest;
  std::optional<result::Error> error;
};

result::Error UsageError(std::string message) {
  return result::Error{result::Errc::kInvalidArgument, std::move(message)};
}

template <typename Flag>
std::optional<std::pair<std::size_t, std::size_t>> FindFlag(const std::vector<Flag>& flags,
                                                            std::string_view name) {
  for (std::size_t f = 0; f < flags.size(); ++f) {
    const std::vector<std::string> names = Names(flags[f].name, flags[f].aliases);
    for (std::size_t n = 0; n < names.size(); ++n) {
      if (names[n] == name) return std::make_pair(f, n);
    }
  }
  return std::nullopt;
}

// Parses leading flags; stops at the first argument that is not a flag, or after "--". With
// `anywhere`, arguments that are not flags are set aside and parsing goes on up to "--".
ParsedFlags ParseFlags(const std::vector<BoolFlag>& flags,
                       const std::vector<StringFlag>& string_flags,
                       std::span<const std::string> args, bool anywhere) {
  ParsedFlags parsed;
  parsed.values.assign(flags.size(), false);
  for (const BoolFlag& flag : flags) parsed.typed.emplace_back(flag.aliases.size() + 1, false);

  std::size_t next = 0;
  for (; next < args.size(); ++next) {
    const std::string& arg = args[next];
    // A lone "-" and an empty argument count as ordinary words, not flags.
    if (arg.size() < 2 || arg[0] != '-') {
      if (!anywhere) break;
      parsed.rest.push_back(arg);
      continue;
    }
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {
        // Steps over the "--" itself, so that the words copied to `rest` at the end start after
        // it.
        ++next;
        break;
      }
    }
    // "-name" and "--name" mean the same. One-letter flags cannot be bundled: "-ab" is looked up
    // as a single flag called "ab".
    std::string_view name = std::string_view(arg).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      parsed.error = UsageError("bad flag syntax: " + arg);
      return parsed;
    }
    std::optional<std::string_view> value;
    // The first "=" splits, so "--name=a=b" has the value "a=b". "--name=" has an empty value,
    // which differs from having none: a text flag then does not take the next argument.
    if (std::size_t equals = name.find('='); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }

    if (auto text_flag = FindFlag(string_flags, name)) {
      if (!value) {
        if (next + 1 == args.size()) {
          parsed.error = UsageError("flag needs an argument: -" + std::string(name));
          return parsed;
        }
        // The next argument is taken whatever it looks like, even "--" or something that starts
        // with a dash.
        value = args[++next];
      }
      // Stored under the main name whichever alias was typed. A repeated text flag keeps its last
      // value, and mixing its names is not an error as it is for on/off flags.
      parsed.strings.insert_or_assign(string_flags[text_flag->first].name, std::string(*value));
      continue;
    }
    std::optional<std::pair<std::size_t, std::size_t>> found = FindFlag(flags, name);
    if (!found) {
      parsed.error = UsageError("flag provided but not defined: -" + std::string(name));
      return parsed;
    }
    // An on/off flag does not use the next argument as its value: "-v false" turns v on and leaves
    // "false" as a word, while "-v=false" turns it off.
    bool flag_value = true;
    if (value) {
      std::optional<bool> truth = ParseBool(*value);
      if (!truth) {
        parsed.error = UsageError("invalid boolean value \"" + std::string(*value) + "\" for -" +
                                  std::string(name) + ": parse error");
        return parsed;
      }
      flag_value = *truth;
    }
    parsed.values[found->first] = flag_value;
    parsed.typed[found->first][found->second] = true;
  }
  // Words set aside earlier come first, then everything from the stopping point on: with
  // `anywhere`, "a -v -- -b" leaves "a" and "-b".
  parsed.rest.insert(parsed.rest.end(), args.begin() + static_cast<std::ptrdiff_t>(next),
                     args.end());
  return parsed;
}

// A flag given under more than one of its names is refused, whatever the values.
std::optional<result::Error> TwoFormsError(const std::vector<BoolFlag>& flags,
                                           const ParsedFlags& parsed) {
  for (std::size_t f = 0; f < flags.size(); ++f) {
    const std::vector<std::string> names = Names(flags[f].name, flags[f].aliases);
    std::optional<std::size_t> first;
    for (std::size_t n = 0; n < names.size(); ++n) {
      if (!parsed.typed[f][n]) continue;
      if (!first) {
        first = n;
        continue;
      }
      // The name listed later is printed first: giving both forms of the help flag ends the
      // message with "h help", in whichever order they were typed.
      return UsageError("Cannot use two forms of the same flag: " + names[n] + " " + names[*first]);
    }
  }
  return std::nullopt;
}

// Looks at the value and not at whether the flag was typed, so "--help=false" does not ask for
// help.
bool HelpRequested(const std::vector<BoolFlag>& flags, const ParsedFlags& parsed) {
  for (std::size_t f = 0; f < flags.size(); ++f) {
    if (flags[f].name == HelpFlag().name && parsed.values[f]) return true;
  }
  return false;
}

// The first command that matches by name or alias wins. The pointer refers into `commands`, which
// must outlive it and stay unchanged.
const Command* FindCommand(const std::vector<Command>& commands, std::string_view word) {
  for (const Command& command : commands) {
    if (command.name == word) return &command;
    if (std::find(command.aliases.begin(), command.aliases.end(), word) != command.aliases.end()) {
      return &command;
    }
  }
  return nullptr;
}

// The last path element of the program's own path: "/usr/bin/tool" and "tool/" both give "tool",
// and "/" stays as it is. The application's name stands in when there is no path.
std::string Invocation(const App& app, const std::vector<std::string>& args) {
  if (args.empty() || args[0].empty()) return app.name;
  std::string_view path = args[0];
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (std::size_t slash = path.rfind('/'); slash != std::string_view::npos && path.size() > 1) {
    path.remove_prefix(slash + 1);
  }
  return std::string(path);
}

class Runner {
 public:
  Runner(const App& app, const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
      : app_(app), args_(args), out_(out), err_(err), invocation_(Invocation(app, args)) {
    commands_ = app.commands;
    commands_.push_back(HelpCommand());
    flags_ = app.flags;
    flags_.push_back(HelpFlag());
  }

  result::Result<int> Run() {
    std::span<const std::string> words(args_);
    if (!words.empty()) words = words.subspan(1);
    const ParsedFlags parsed = ParseFlags(flags_, app_.string_flags, words, false);
    const std::string help = AppHelp(app_, commands_, flags_, invocation_);
    if (std::optional<result::Error> error = TwoFormsError(flags_, parsed)) {
      const std::string text = error->message + "\n" + help;
      return Misuse(*std::move(error), text);
    }
    if (parsed.error) {
      // A full stop here and a colon in a command's usage error: both texts are fixed output.
      return Misuse(*parsed.error, "Incorrect Usage. " + parsed.error->message + "\n\n" + help);
    }
    if (HelpRequested(flags_, parsed)) {
      out_ << help;
      return 0;
    }
    if (!parsed.rest.empty()) {
      const std::span<const std::string> words_after(
          std::span<const std::string>(parsed.rest).subspan(1));
      // The application's commands come first: one of them may take a name of the help's.
      if (const Command* command = FindCommand(app_.commands, parsed.rest.front())) {
        Context context;
        context.strings = parsed.strings;
        return RunCommand(*command, words_after, invocation_, std::move(context),
                          CommandKind::kApplication);
      }
      if (FindCommand(help_command_, parsed.rest.front()) != nullptr) {
        return RunCommand(HelpCommand(), words_after, invocation_, Context{}, CommandKind::kHelp);
      }
    }
    if (app_.command_required) return MissingCommand(parsed.rest, help);
    return ShowHelpTopic(parsed.rest);
  }

 private:
  enum class CommandKind { kApplication, kHelp };

  // A usage error: its text goes to standard output and the error comes back, or, with a usage
  // error status, the text goes to standard error and the status comes back.
  result::Result<int> Misuse(result::Error error, const std::string& text) {
    if (!app_.usage_error_status) {
      out_ << text;
      return error;
    }
    err_ << text;
    return *app_.usage_error_status;
  }

  result::Result<int> MissingCommand(const std::vector<std::string>& words,
                                     const std::string& help) {
    const std::string problem =
        words.empty() ? "no command given" : "unknown command \"" + words.front() + "\"";
    return Misuse(UsageError(problem), "Incorrect Usage: " + problem + "\n\n" + help);
  }

  result::Result<int> RunCommand(const Command& command, std::span<const std::string> words,
                                 const std::string& invocation, Context context, CommandKind kind) {
    std::vector<BoolFlag> flags = command.flags;
    flags.push_back(HelpFlag());
    const bool anywhere = app_.flags_after_arguments && command.subcommands.empty();
    const ParsedFlags parsed = ParseFlags(flags, command.string_flags, words, anywhere);
    const std::string help = CommandHelp(command, flags, invocation);
    std::optional<result::Error> error = TwoFormsError(flags, parsed);
    if (!error) error = parsed.error;
    // A colon here, a full stop in the application's usage error: both are fixed output.
    if (error) return Misuse(*error, "Incorrect Usage: " + error->message + "\n\n" + help);
    if (HelpRequested(flags, parsed)) {
      out_ << help;
      return 0;
    }
    if (kind == CommandKind::kHelp) return ShowHelpTopic(parsed.rest);

    for (std::size_t f = 0; f < flags.size(); ++f) {
      if (parsed.values[f]) context.true_flags.push_back(flags[f].name);
    }
    for (const auto& [name, value] : parsed.strings) context.strings.insert_or_assign(name, value);
    if (!command.subcommands.empty()) {
      const Command* sub =
          parsed.rest.empty() ? nullptr : FindCommand(command.subcommands, parsed.rest.front());
      if (sub != nullptr) {
        return RunCommand(*sub, std::span<const std::string>(parsed.rest).subspan(1),
                          invocation + " " + command.name, std::move(context),
                          CommandKind::kApplication);
      }
      if (app_.command_required) return MissingCommand(parsed.rest, help);
      if (parsed.rest.empty()) {
        out_ << help;
        return 0;
      }
      err_ << "No help topic for '" << parsed.rest.front() << "'\n";
      return kExitNoHelpTopic;
    }
    if (!command.action) return 0;

    context.args = parsed.rest;
    // The last backstop for a bug that threw: the caller reports it like any other failure.
    try {
      if (command.check) {
        if (std::string problem = command.check(context); !problem.empty()) {
          return Misuse(UsageError(problem), "Incorrect Usage: " + problem + "\n\n" + help);
        }
      }
      result::Status status = command.action(context);
      if (!status) return std::move(status).error();
      return 0;
    } catch (const std::exception& exception) {
      return result::Error{result::Errc::kInternal,
                           std::string("unexpected exception: ") + exception.what()};
    } catch (...) {
      return result::Error{result::Errc::kInternal, "unexpected exception"};
    }
  }

  // The default action, and the help command's: the application help, or one command's.
  result::Result<int> ShowHelpTopic(const std::vector<std::string>& words) {
    if (words.empty()) {
      out_ << AppHelp(app_, commands_, flags_, invocation_);
      return 0;
    }
    // Only the first word is looked up, so help for a parent and its subcommand shows the
    // parent's. The application's commands precede the help command in the list and win a shared
    // name.
    if (const Command* command = FindCommand(commands_, words.front())) {
      out_ << CommandHelp(*command, command->flags, invocation_);
      return 0;
    }
    err_ << "No help topic for '" << words.front() << "'\n";
    return kExitNoHelpTopic;
  }

  const App& app_;
  const std::vector<std::string>& args_;
  std::ostream& out_;
  std::ostream& err_;
  std::string invocation_;
  std::vector<Command> commands_;  // the application's, then the help command: as listed
  // A list of one, so that FindCommand can match the help command's name and alias apart from the
  // application's commands.
  const std::vector<Command> help_command_{HelpCommand()};
  std::vector<BoolFlag> flags_;
};

}  // namespace

// Takes the main name, not an alias. False covers both a flag that was not given and one given as
// "=false".
bool Context::Bool(std::string_view flag_name) const {
  return std::find(true_flags.begin(), true_flags.end(), flag_name) != true_flags.end();
}

// No value means the flag was not given; "--name=" gives an empty text instead.
std::optional<std::string> Context::String(std::string_view flag_name) const {
  auto it = strings.find(flag_name);
  if (it == strings.end()) return std::nullopt;
  return it->second;
}

result::Result<int> Run(const App& app, const std::vector<std::string>& args, std::ostream& out,
                        std::ostream& err) {
  Runner runner(app, args, out, err);
  return runner.Run();
}

}  // namespace pixvale::cli
