/*
 * Walks the argument list once, left to right, against a tree of command specs, and yields either
 * the matched values or a finished text with an exit code. A word naming a nested command moves
 * the parser one level down: the command path grows and a new Matches hangs below the current one.
 * Every value passes through one storing step that refuses repeats and malformed texts. The first
 * error or help request ends the walk, and its text is rendered for the path reached so far.
 */
#include "cli/parser.hpp"

#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "platform/text.hpp"

namespace vornel::cli {

// Looks at this level only; the values of a nested command are in its own Matches. The pointer
// refers into values, so adding another value may invalidate it.
const std::string* Matches::get(std::string_view id) const {
  for (const auto& [k, v] : values)
    if (k == id) return &v;
  return nullptr;
}

// The plus is stripped by hand because from_chars does not accept one. The whole text must be
// consumed and fit: "+80" gives 80, while "", "80x", "-1" and "65536" give nullopt.
std::optional<std::uint16_t> parse_u16(std::string_view d) {
  if (!d.empty() && d.front() == '+') d.remove_prefix(1);
  unsigned value = 0;
  auto [p, ec] = std::from_chars(d.data(), d.data() + d.size(), value);
  if (d.empty() || ec != std::errc() || p != d.data() + d.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<double> parse_f64(std::string_view d) {
  if (!d.empty() && d.front() == '+') d.remove_prefix(1);
  double value = 0;
  auto [p, ec] = std::from_chars(d.data(), d.data() + d.size(), value);
  if (d.empty() || d.front() == '+' || ec != std::errc() || p != d.data() + d.size()) return std::nullopt;
  return value;
}

std::string display_name(const ArgSpec& arg) {
  if (arg.positional) return fmt::format("[{}]", arg.value_name());
  if (arg.takes_value()) return fmt::format("--{} <{}>", arg.long_name(), arg.value_name());
  return fmt::format("--{}", arg.long_name());
}

namespace {

using Path = std::vector<const CommandSpec*>;

std::string command_path(std::span<const CommandSpec* const> path) {
  std::string out;
  for (const CommandSpec* c : path) {
    if (!out.empty()) out += ' ';
    out += c->name;
  }
  return out;
}

// The last command's own options, then the global ones, which are read from the top command alone.
// At the top level both loops run over the same list, and the test on global keeps an option from
// appearing twice. Help, lookup and tips share this list, so they agree on what exists.
std::vector<const ArgSpec*> visible_options(std::span<const CommandSpec* const> path) {
  std::vector<const ArgSpec*> out;
  const CommandSpec* cur = path.back();
  for (const auto& a : cur->args)
    if (!a.positional && !a.global) out.push_back(&a);
  for (const auto& a : path.front()->args)
    if (a.global) out.push_back(&a);
  return out;
}

// The right column starts two spaces after the widest left text: with "dev" and "preview" the
// width is 7, so "dev" is followed by 6 spaces and "preview" by 2.
void append_rows(std::string& out, std::string_view title,
                 const std::vector<std::pair<std::string, std::string>>& rows) {
  if (rows.empty()) return;
  std::size_t width = 0;
  for (const auto& [left, _] : rows) width = std::max(width, left.size());
  out += "\n";
  out += title;
  out += ":\n";
  for (const auto& [left, right] : rows) {
    out += "  ";
    out += left;
    out.append(width - left.size() + 2, ' ');
    out += right;
    out += '\n';
  }
}

std::optional<std::string> check_value(const ArgSpec& arg, std::string_view v) {
  switch (arg.kind) {
    case ValueKind::Flag:
    case ValueKind::Path:
    case ValueKind::String:
      return std::nullopt;
    case ValueKind::U16:
      if (!parse_u16(v)) return std::string("not a whole number from 0 to 65535");
      return std::nullopt;
    case ValueKind::F64:
      if (!parse_f64(v)) return std::string("not a number");
      return std::nullopt;
  }
  return std::nullopt;
}

// A similar name for a tip, when one is close enough.
std::string similar(std::string_view word, const std::vector<std::string>& candidates) {
  std::string best;
  // Starting at 3 limits a tip to two edits, which must also be fewer than half the candidate's
  // length. "biuld" is 2 edits from "build" and 4 < 5, so it is offered; "dve" is 2 from "dev",
  // but 4 < 3 fails. On a tie the earlier candidate stays.
  std::size_t best_d = 3;
  for (const auto& c : candidates) {
    std::size_t d = text::levenshtein(word, c);
    if (d < best_d && d * 2 < c.size()) {
      best_d = d;
      best = c;
    }
  }
  return best;
}

// State of one parse: i_ is the argument being read, path_ the commands entered so far, top first.
// The option helpers return an outcome to stop with, or nullopt to go on. args_ and path_ only
// point at the caller's data, which must outlive the parser; the returned Matches holds its own
// strings.
class Parser {
 public:
  Parser(const CommandSpec& top, std::span<const std::string> args) : args_(args) { path_.push_back(&top); }

  ParseOutcome run() {
    if (args_.empty()) return ParseExit{2, "", render_help(path_)};
    Matches root;
    Matches* level = &root;
    std::size_t positional = 0;
    bool only_positional = false;
    // Goes back to false on entering a nested command, so at the end it tells whether anything
    // followed the last command word.
    bool tokens_after_command = false;
    for (i_ = 0; i_ < args_.size(); ++i_) {
      const std::string& a = args_[i_];
      tokens_after_command = true;
      if (!only_positional && a == "--") {
        only_positional = true;
        continue;
      }
      // The size tests here and below keep a lone "-" out of the option branches; it is read as a
      // word.
      if (!only_positional && a.size() > 2 && a.starts_with("--")) {
        if (auto exit = long_option(a, root, *level)) return std::move(*exit);
        continue;
      }
      if (!only_positional && a.size() > 1 && a[0] == '-') {
        if (auto exit = short_options(a, root, *level)) return std::move(*exit);
        continue;
      }
      // A word: a nested command, or a positional value.
      const CommandSpec* cur = path_.back();
      if (!cur->subcommands.empty() && level->subcommand.empty() && !only_positional) {
        if (!text::valid_utf8(a)) return invalid_utf8();
        if (a == "help") return help_command();
        const CommandSpec* sub = cur->find_subcommand(a);
        if (sub == nullptr) {
          std::vector<std::string> names;
          for (const auto& s : cur->subcommands) names.push_back(s.name);
          names.push_back("help");
          std::string tip = similar(a, names);
          return error(fmt::format("unrecognized subcommand '{}'", a),
                       tip.empty() ? "" : fmt::format("a similar subcommand exists: '{}'", tip));
        }
        level->subcommand = sub->name;
        level->sub = std::make_shared<Matches>();
        level = level->sub.get();
        path_.push_back(sub);
        positional = 0;
        tokens_after_command = false;
        continue;
      }
      // Finds the slot by counting positional arguments and skipping options between them. With
      // one slot declared, a second word finds none and is an error.
      const ArgSpec* slot = nullptr;
      std::size_t seen = 0;
      for (const auto& arg : cur->args) {
        if (!arg.positional) continue;
        if (seen++ == positional) {
          slot = &arg;
          break;
        }
      }
      if (slot == nullptr) return error(fmt::format("unexpected argument '{}' found", a));
      if (auto exit = store(*slot, a, *level)) return std::move(*exit);
      ++positional;
    }
    const CommandSpec* cur = path_.back();
    if (cur->subcommand_required && level->subcommand.empty()) {
      // A nested command given bare gets its whole help page, as error text with code 2. When
      // something did follow it, or no command was named at all, a short error says what is
      // missing.
      if (path_.size() > 1 && !tokens_after_command) return ParseExit{2, "", render_help(path_)};
      return error(fmt::format("'{}' requires a subcommand but one was not provided", command_path(path_)));
    }
    return root;
  }

 private:
  std::optional<ParseOutcome> long_option(const std::string& a, Matches& root, Matches& level) {
    std::string_view body = std::string_view(a).substr(2);
    std::optional<std::string_view> inline_value;
    if (auto eq = body.find('='); eq != std::string_view::npos) {
      inline_value = body.substr(eq + 1);
      body = body.substr(0, eq);
    }
    if (!text::valid_utf8(body)) return invalid_utf8();
    // Help and version are answered before the lookup, so they need no entry in the specs. Below
    // the top level, "version" is looked up like any other name.
    if (body == "help") return help_exit();
    if (body == "version" && path_.size() == 1) return version_exit();
    const ArgSpec* arg = find_long(body);
    if (arg == nullptr) {
      std::vector<std::string> names;
      for (const ArgSpec* o : visible_options(path_)) names.push_back(o->long_name());
      std::string tip = similar(body, names);
      return error(fmt::format("unexpected argument '--{}' found", body),
                   tip.empty() ? "" : fmt::format("a similar argument exists: '--{}'", tip));
    }
    // Global options are filed at the root, so giving one before and again after the command word
    // counts as a repeat.
    Matches& target = arg->global ? root : level;
    if (!arg->takes_value()) {
      if (inline_value)
        return error(fmt::format("unexpected value '{}' for '{}' found; no more were expected", *inline_value,
                                 display_name(*arg)));
      return store(*arg, "", target);
    }
    // An inline value may be empty or start with a dash, so "--name=-x" is accepted where "--name
    // -x" is not.
    if (inline_value) return store(*arg, *inline_value, target);
    return take_next_value(*arg, target);
  }

  std::optional<ParseOutcome> short_options(const std::string& a, Matches& root, Matches& level) {
    // Reads a cluster letter by letter. Flags let the loop go on; the first option that takes a
    // value ends it and gets the rest of the token. If p takes a value, "-p80" and "-p=80" both
    // give 80.
    for (std::size_t j = 1; j < a.size(); ++j) {
      char c = a[j];
      if (c == 'h') return help_exit();
      if (c == 'V' && path_.size() == 1) return version_exit();
      const ArgSpec* arg = find_short(c);
      if (arg == nullptr) {
        // char may be signed; without the cast such a byte could compare as negative and miss this
        // branch.
        if (static_cast<unsigned char>(c) >= 0x80) {
          // Show the whole character, not one byte of it.
          std::size_t k = j;
          text::next_code_point(a, k);
          if (!text::valid_utf8(std::string_view(a).substr(j, k - j))) return invalid_utf8();
          return error(fmt::format("unexpected argument '-{}' found", std::string_view(a).substr(j, k - j)));
        }
        return error(fmt::format("unexpected argument '-{}' found", c));
      }
      Matches& target = arg->global ? root : level;
      if (!arg->takes_value()) {
        if (auto exit = store(*arg, "", target)) return exit;
        if (j + 1 < a.size() && a[j + 1] == '=')
          return error(fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                   std::string_view(a).substr(j + 2), display_name(*arg)));
        continue;
      }
      std::string_view rest = std::string_view(a).substr(j + 1);
      if (!rest.empty() && rest.front() == '=') rest.remove_prefix(1);
      // The second test is for "-p=": the rest is empty once the "=" is dropped, but an empty
      // value was given, so the next argument is left alone.
      if (!rest.empty() || j + 1 < a.size()) return store(*arg, rest, target);
      return take_next_value(*arg, target);
    }
    return std::nullopt;
  }

  std::optional<ParseOutcome> take_next_value(const ArgSpec& arg, Matches& target) {
    // "--port --open" is therefore a missing value, not a port of "--open". A lone "-" is accepted
    // as a value.
    if (i_ + 1 >= args_.size() || (args_[i_ + 1].size() > 1 && args_[i_ + 1][0] == '-'))
      return error(fmt::format("a value is required for '{}' but none was supplied", display_name(arg)));
    ++i_;
    return store(arg, args_[i_], target);
  }

  std::optional<ParseOutcome> store(const ArgSpec& arg, std::string_view value, Matches& target) {
    if (target.has(arg.id))
      return error(fmt::format("the argument '{}' cannot be used multiple times", display_name(arg)));
    // Paths skip this test because file names may hold bytes that are not UTF-8. For the other
    // kinds it comes before check_value, since the error for a bad value quotes the text.
    if (arg.kind != ValueKind::Path && !text::valid_utf8(value)) return invalid_utf8();
    if (auto problem = check_value(arg, value))
      return error(fmt::format("invalid value '{}' for '{}': {}", value, display_name(arg), *problem));
    target.values.emplace_back(arg.id, std::string(value));
    return std::nullopt;
  }

  const ArgSpec* find_long(std::string_view name) const {
    for (const ArgSpec* o : visible_options(path_))
      if (o->long_name() == name) return o;
    return nullptr;
  }
  const ArgSpec* find_short(char c) const {
    for (const ArgSpec* o : visible_options(path_))
      if (o->short_name == c) return o;
    return nullptr;
  }

  // `help` followed by command words: the help of the command they name.
  ParseOutcome help_command() {
    // Each word descends one level, so "help build" renders the page of build. A further "help"
    // stops the descent and shows the page of the command reached, if that command has nested
    // ones.
    for (++i_; i_ < args_.size(); ++i_) {
      const std::string& w = args_[i_];
      if (!text::valid_utf8(w)) return invalid_utf8();
      const CommandSpec* sub = path_.back()->find_subcommand(w);
      if (sub == nullptr) {
        if (w == "help" && !path_.back()->subcommands.empty()) break;
        return error(fmt::format("unrecognized subcommand '{}'", w));
      }
      path_.push_back(sub);
    }
    return ParseExit{0, render_help(path_), ""};
  }

  ParseOutcome help_exit() const { return ParseExit{0, render_help(path_), ""}; }
  ParseOutcome version_exit() const {
    return ParseExit{0, fmt::format("{} {}\n", path_.front()->name, path_.front()->version), ""};
  }
  ParseOutcome invalid_utf8() const { return error("invalid UTF-8 was detected in one or more arguments"); }
  ParseOutcome error(std::string message, std::string tip = {}) const {
    return ParseExit{2, "", render_usage_error(path_, message, tip)};
  }

  std::span<const std::string> args_;
  std::size_t i_ = 0;
  Path path_;
};

}  // namespace

std::string render_usage(std::span<const CommandSpec* const> path) {
  std::string out = command_path(path);
  out += " [OPTIONS]";
  const CommandSpec* cur = path.back();
  for (const auto& a : cur->args)
    if (a.positional) fmt::format_to(std::back_inserter(out), " [{}]", a.value_name());
  if (!cur->subcommands.empty()) out += cur->subcommand_required ? " <COMMAND>" : " [COMMAND]";
  return out;
}

std::string render_help(std::span<const CommandSpec* const> path) {
  const CommandSpec* cur = path.back();
  std::string out = cur->about;
  out += "\n\nUsage: ";
  out += render_usage(path);
  out += '\n';

  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& s : cur->subcommands) rows.emplace_back(s.name, s.about);
  if (!cur->subcommands.empty()) rows.emplace_back("help", std::string(kHelpCommandAbout));
  append_rows(out, "Commands", rows);

  rows.clear();
  for (const auto& a : cur->args)
    if (a.positional) rows.emplace_back(display_name(a), a.help);
  append_rows(out, "Arguments", rows);

  rows.clear();
  for (const ArgSpec* a : visible_options(path)) {
    std::string left = a->short_name ? fmt::format("-{}, ", a->short_name) : std::string("    ");
    left += display_name(*a);
    rows.emplace_back(std::move(left), a->help);
  }
  rows.emplace_back("-h, --help", "Print help");
  // Follows the parser, which answers -V at the top level only; a command without a version text
  // gets no row.
  if (path.size() == 1 && !cur->version.empty()) rows.emplace_back("-V, --version", "Print version");
  append_rows(out, "Options", rows);
  return out;
}

std::string render_usage_error(std::span<const CommandSpec* const> path, std::string_view message,
                               std::string_view tip) {
  std::string out = "error: ";
  out += message;
  out += "\n\n";
  if (!tip.empty()) {
    out += "  tip: ";
    out += tip;
    out += "\n\n";
  }
  out += "Usage: ";
  out += render_usage(path);
  out += "\n\nFor more information, try '--help'.\n";
  return out;
}

ParseOutcome parse_args(const CommandSpec& top, std::span<const std::string> args) {
  return Parser(top, args).run();
}

}  // namespace vornel::cli
