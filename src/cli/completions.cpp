/*
 * Generates completion scripts for five shells from the command-line definition and runs the
 * command that prints them. levels_of flattens the definition tree into a list of Level values,
 * parents before children, and one generator per shell turns that list into script text. The
 * generated scripts share one idea: work out from the words already typed which level the cursor
 * is in, then offer that level's options and nested words. run_completions_command picks the shell
 * by argument or prompt, then writes the script to standard output and its messages to standard
 * error.
 */
#include "cli/completions.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "platform/prompt.hpp"
#include "platform/text.hpp"

namespace vornel::cli {

namespace {

struct Opt {
  std::string long_name;  // without dashes
  // Zero means that there is no short form; the generators test for it before they write one.
  char short_name = 0;
  bool takes_value = false;
  // Consulted only when takes_value is set; it then selects file-name completion for the value.
  bool path = false;
  std::string help;
};

struct Word {
  std::string name;
  std::string about;
};

// One command level of the definition as the completion scripts see it.
struct Level {
  std::vector<std::string> path;  // "vornel", then the nested words
  std::vector<Opt> opts;
  // May hold the word "help", which has no Level of its own.
  std::vector<Word> subcommands;
  // Read only by the zsh generator, for a level without nested commands.
  bool has_positionals = false;
};

// Appends the level of def and then, recursively, those below it. path is taken by value, so each
// call adds its own name without disturbing its siblings: "cache" under "vornel" gives {"vornel",
// "cache"}, and "clear" below that gives {"vornel", "cache", "clear"}.
void collect(const CommandSpec& def, const std::vector<ArgSpec>& globals, std::vector<std::string> path,
             bool top, std::vector<Level>& out) {
  Level level;
  path.push_back(def.name);
  level.path = path;
  for (const auto& a : def.args) {
    if (a.positional) {
      level.has_positionals = true;
      continue;
    }
    if (a.global && !top) continue;
    level.opts.push_back({a.long_name(), a.short_name, a.takes_value(), a.kind == ValueKind::Path, a.help});
  }
  // The top level already listed its globals among its own arguments above; adding them here only
  // for nested levels keeps them from appearing twice.
  if (!top)
    for (const auto& g : globals)
      level.opts.push_back({g.long_name(), g.short_name, g.takes_value(), g.kind == ValueKind::Path, g.help});
  // The help and version options are added by hand here, with version on the top level only.
  level.opts.push_back({"help", 'h', false, false, "Print help"});
  if (top) level.opts.push_back({"version", 'V', false, false, "Print version"});
  for (const auto& s : def.subcommands) level.subcommands.push_back({s.name, s.about});
  // Offered only where a subcommand is required. No Level is made for it, so the scripts contain
  // no entries below "help".
  if (def.subcommand_required) level.subcommands.push_back({"help", std::string(kHelpCommandAbout)});
  out.push_back(level);
  for (const auto& s : def.subcommands) collect(s, globals, path, false, out);
}

// Gathers the top level's global options first, because the recursion repeats them on each nested
// level. The first element of the result is the top level itself.
std::vector<Level> levels_of(const CommandSpec& top) {
  std::vector<ArgSpec> globals;
  for (const auto& a : top.args)
    if (a.global) globals.push_back(a);
  std::vector<Level> out;
  collect(top, globals, {}, true, out);
  return out;
}

using text::join;

using text::replace_all;

// Single-quoted text where a quote is doubled (PowerShell, Elvish).
std::string doubled_quote(std::string_view text) { return "'" + replace_all(std::string(text), "'", "''") + "'"; }
// Fish single quotes: backslash and quote are escaped with a backslash.
std::string fish_quote(std::string_view text) {
  // Backslashes are doubled first; the other way round, the backslash added before a quote would
  // be doubled too and the quote would end the string.
  return "'" + replace_all(replace_all(std::string(text), "\\", "\\\\"), "'", "\\'") + "'";
}

// The script works in two steps. A loop over the words before the cursor moves cmd down the tree,
// for example from "" to "vornel", "vornel__cache" and "vornel__cache__clear"; words without a
// matching pattern, such as options, leave it as it is. A second case on cmd then picks the words
// to offer.
std::string bash_script(const std::vector<Level>& levels) {
  std::string out = "_vornel() {\n    local i cur prev opts cmd\n    COMPREPLY=()\n";
  out += "    cur=\"${COMP_WORDS[COMP_CWORD]}\"\n    prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n    cmd=\"\"\n\n";
  out += "    for i in \"${COMP_WORDS[@]:0:COMP_CWORD}\"; do\n        case \"${cmd},${i}\" in\n";
  out += "            \",$1\")\n                cmd=\"vornel\"\n                ;;\n";
  for (const auto& l : levels) {
    std::string name = join(l.path, "__");
    for (const auto& s : l.subcommands) {
      out += fmt::format("            {},{})\n                cmd=\"{}__{}\"\n                ;;\n", name, s.name, name,
                         replace_all(s.name, "-", "_"));
    }
  }
  out += "            *)\n                ;;\n        esac\n    done\n\n    case \"${cmd}\" in\n";
  for (const auto& l : levels) {
    std::vector<std::string> words;
    for (const auto& o : l.opts) {
      if (o.short_name) words.push_back(std::string("-") + o.short_name);
      words.push_back("--" + o.long_name);
    }
    for (const auto& s : l.subcommands) words.push_back(s.name);
    std::string name = join(l.path, "__");
    // Must give the same spelling as the cmd value assigned in the loop above:
    // "generate-env-types" becomes vornel__generate_env_types in both places.
    name = replace_all(name, "-", "_");
    out += fmt::format("        {})\n            opts=\"{}\"\n", name, join(words, " "));
    out += "            case \"${prev}\" in\n";
    // When the previous word is an option that takes a value, the cursor is on that value, so the
    // level's own words must not be offered. Both spellings share one pattern, such as
    // "--port|-p".
    for (const auto& o : l.opts) {
      if (!o.takes_value) continue;
      std::string names = "--" + o.long_name;
      if (o.short_name) names += std::string("|-") + o.short_name;
      // Text that passes through fmt::format needs doubled braces, so ${{cur}} comes out as
      // ${cur}; the plain literals around it are written with single braces.
      if (o.path)
        out += fmt::format("                {})\n                    COMPREPLY=($(compgen -f -- \"${{cur}}\"))\n"
                           "                    return 0\n                    ;;\n",
                           names);
      else
        out += fmt::format("                {})\n                    COMPREPLY=()\n                    return 0\n"
                           "                    ;;\n",
                           names);
    }
    out += "                *)\n                    ;;\n            esac\n";
    out += "            COMPREPLY=($(compgen -W \"${opts}\" -- \"${cur}\"))\n            return 0\n            ;;\n";
  }
  out += "    esac\n}\n\n";
  // The nosort option of complete exists from Bash 4.4 on. Version 4.3 fails both halves of the
  // test and takes the else branch, while 5.0 passes by its major number alone.
  out += "if [[ \"${BASH_VERSINFO[0]}\" -eq 4 && \"${BASH_VERSINFO[1]}\" -ge 4 || \"${BASH_VERSINFO[0]}\" -gt 4 ]]; then\n";
  out += "    complete -F _vornel -o nosort -o bashdefault -o default vornel\nelse\n";
  out += "    complete -F _vornel -o bashdefault -o default vornel\nfi\n";
  return out;
}

// Escapes text for a single-quoted _arguments or _describe entry, where brackets and colons are
// separators. Backslashes go first so that the ones added later are not doubled. The quote goes
// last, since its replacement closes the string, adds an escaped quote and opens it again, with a
// backslash that must stay single.
std::string zsh_escape(std::string_view text) {
  std::string s(text);
  s = replace_all(s, "\\", "\\\\");
  s = replace_all(s, "[", "\\[");
  s = replace_all(s, "]", "\\]");
  s = replace_all(s, ":", "\\:");
  return replace_all(s, "'", "'\\''");
}

// Writes the function of one level. Its name comes from the path with dashes turned into
// underscores, and the parent's function calls it by a name built the same way, so both spellings
// must change together.
std::string zsh_function(const std::vector<Level>& levels, std::size_t index) {
  const Level& l = levels[index];
  const std::string fn = "_" + replace_all(join(l.path, "__"), "-", "_");
  std::string out = fmt::format("{}() {{\n    local curcontext=\"$curcontext\" state line\n    typeset -A opt_args\n",
                                fn);
  out += "    _arguments -s -S -C \\\n";
  for (const auto& o : l.opts) {
    std::string help = zsh_escape(o.help);
    // The part after the description names the value and says how to complete it: a path option
    // "out-dir" gets ":out_dir:_files", another value gets a blank action that offers nothing. A
    // flag gets no such part.
    std::string action = o.takes_value ? fmt::format(":{}:{}", replace_all(o.long_name, "-", "_"),
                                                     o.path ? "_files" : " ")
                                       : "";
    if (o.short_name) {
      out += fmt::format("        '-{}{}[{}]{}' \\\n", o.short_name, o.takes_value ? "+" : "", help, action);
    }
    out += fmt::format("        '--{}{}[{}]{}' \\\n", o.long_name, o.takes_value ? "=" : "", help, action);
  }
  // A level without nested commands ends here. Each line written so far ends in a continuation
  // backslash, so "&& return 0" has to follow to close the _arguments call.
  if (l.subcommands.empty()) {
    if (l.has_positionals) out += "        '*::args: ' \\\n";
    out += "        && return 0\n}\n\n";
    return out;
  }
  // The first word selects the "commands" state, which lists the nested words; what comes after it
  // selects "args", where $line[1] holds that word and leads to the function of the nested level.
  out += "        ':command:->commands' \\\n        '*::arg:->args' \\\n        && return 0\n";
  out += "    case $state in\n        commands)\n            local commands; commands=(\n";
  for (const auto& s : l.subcommands)
    out += fmt::format("                '{}:{}'\n", replace_all(s.name, ":", "\\:"), zsh_escape(s.about));
  out += "            )\n            _describe -t commands 'vornel commands' commands\n            ;;\n";
  out += "        args)\n            case $line[1] in\n";
  for (std::size_t j = 0; j < levels.size(); ++j) {
    const Level& c = levels[j];
    // Keeps direct children only: for {"vornel"}, {"vornel", "cache"} passes and {"vornel",
    // "cache", "clear"} is too long. The length test must come first, as std::equal would
    // otherwise read past the end of a shorter path.
    if (c.path.size() != l.path.size() + 1 || !std::equal(l.path.begin(), l.path.end(), c.path.begin())) continue;
    out += fmt::format("                ({})\n                    _{}\n                    ;;\n", c.path.back(),
                       replace_all(join(c.path, "__"), "-", "_"));
  }
  out += "            esac\n            ;;\n    esac\n}\n\n";
  return out;
}

std::string zsh_script(const std::vector<Level>& levels) {
  // zsh looks for the #compdef tag on the first line of a completion file, so nothing may be
  // written before it.
  std::string out = "#compdef vornel\n\nautoload -U is-at-least\n\n";
  for (std::size_t i = 0; i < levels.size(); ++i) out += zsh_function(levels, i);
  // Loaded from the completion path, the file runs as the body of _vornel and must complete at
  // once; sourced from an rc file, it only registers the function.
  out += "if [ \"$funcstack[1]\" = \"_vornel\" ]; then\n    _vornel \"$@\"\nelse\n    compdef _vornel vornel\nfi\n";
  return out;
}

// Writes independent complete lines, each guarded by a condition that says when it applies. For
// "cache" this is "seen cache, and none of its nested words yet", so its entries stop once "clear"
// has been typed.
std::string fish_script(const std::vector<Level>& levels) {
  std::string out;
  for (const auto& l : levels) {
    std::string cond;
    if (l.path.size() == 1) {
      cond = "__fish_use_subcommand";
    } else {
      // Seen this level's word; not yet one of its own nested words.
      cond = "__fish_seen_subcommand_from " + l.path.back();
      if (!l.subcommands.empty()) {
        std::vector<std::string> names;
        for (const auto& s : l.subcommands) names.push_back(s.name);
        cond += "; and not __fish_seen_subcommand_from " + join(names, " ");
      }
    }
    for (const auto& o : l.opts) {
      out += fmt::format("complete -c vornel -n \"{}\"", cond);
      if (o.short_name) out += fmt::format(" -s {}", o.short_name);
      out += fmt::format(" -l {} -d {}", o.long_name, fish_quote(o.help));
      // -r says that the option needs a value, and -F asks for file names as that value.
      if (o.takes_value) out += o.path ? " -r -F" : " -r";
      out += "\n";
    }
    for (const auto& s : l.subcommands)
      out += fmt::format("complete -c vornel -n \"{}\" -f -a \"{}\" -d {}\n", cond, s.name, fish_quote(s.about));
  }
  return out;
}

// The script joins the typed words with ";" and looks the result up, as in "vornel;cache". It
// stops at the first option and at the word being completed, which serves as a filter and is not
// part of the path.
std::string powershell_script(const std::vector<Level>& levels) {
  std::string out =
      "using namespace System.Management.Automation\nusing namespace System.Management.Automation.Language\n\n"
      "Register-ArgumentCompleter -Native -CommandName 'vornel' -ScriptBlock {\n"
      "    param($wordToComplete, $commandAst, $cursorPosition)\n\n"
      "    $commandElements = $commandAst.CommandElements\n"
      "    $command = @(\n        'vornel'\n"
      "        for ($i = 1; $i -lt $commandElements.Count; $i++) {\n"
      "            $element = $commandElements[$i]\n"
      "            if ($element -isnot [StringConstantExpressionAst] -or\n"
      "                $element.StringConstantType -ne [StringConstantType]::BareWord -or\n"
      "                $element.Value.StartsWith('-') -or\n"
      "                $element.Value -eq $wordToComplete) {\n"
      "                break\n            }\n            $element.Value\n"
      "        }) -join ';'\n\n"
      "    $completions = @(switch ($command) {\n";
  for (const auto& l : levels) {
    // The key must use the same ";" separator as the -join in the script's head.
    out += fmt::format("        {} {{\n", doubled_quote(join(l.path, ";")));
    for (const auto& o : l.opts) {
      if (o.short_name)
        out += fmt::format("            [CompletionResult]::new({}, {}, [CompletionResultType]::ParameterName, {})\n",
                           doubled_quote(std::string("-") + o.short_name), doubled_quote(std::string(1, o.short_name)),
                           doubled_quote(o.help));
      out += fmt::format("            [CompletionResult]::new({}, {}, [CompletionResultType]::ParameterName, {})\n",
                         doubled_quote("--" + o.long_name), doubled_quote(o.long_name), doubled_quote(o.help));
    }
    for (const auto& s : l.subcommands)
      out += fmt::format("            [CompletionResult]::new({}, {}, [CompletionResultType]::ParameterValue, {})\n",
                         doubled_quote(s.name), doubled_quote(s.name), doubled_quote(s.about));
    out += "            break\n        }\n";
  }
  // The candidates are narrowed to the typed prefix only here, after the switch, so the entries
  // above list everything for their level.
  out += "    })\n\n    $completions.Where{ $_.CompletionText -like \"$wordToComplete*\" } |\n"
         "        Sort-Object -Property ListItemText\n}\n";
  return out;
}

// Builds the same ";" keys as the PowerShell script, from $words[1..-1], which leaves out the
// program name and the unfinished last word. Each map value is a function that emits its level's
// candidates, and has-key guards against word sequences that have no level.
std::string elvish_script(const std::vector<Level>& levels) {
  std::string out =
      "use builtin;\nuse str;\n\n"
      "set edit:completion:arg-completer[vornel] = {|@words|\n"
      "    fn cand {|text desc|\n"
      "        edit:complex-candidate $text &display=$text' '$desc\n    }\n"
      "    var command = 'vornel'\n"
      "    for word $words[1..-1] {\n"
      "        if (str:has-prefix $word '-') {\n            break\n        }\n"
      "        set command = $command';'$word\n    }\n"
      "    var completions = [\n";
  for (const auto& l : levels) {
    out += fmt::format("        &{}= {{\n", doubled_quote(join(l.path, ";")));
    for (const auto& o : l.opts) {
      if (o.short_name) out += fmt::format("            cand -{} {}\n", o.short_name, doubled_quote(o.help));
      out += fmt::format("            cand --{} {}\n", o.long_name, doubled_quote(o.help));
    }
    for (const auto& s : l.subcommands) out += fmt::format("            cand {} {}\n", s.name, doubled_quote(s.about));
    out += "        }\n";
  }
  out += "    ]\n    if (has-key $completions $command) {\n        $completions[$command]\n    }\n}\n";
  return out;
}

// The select prompt that create uses; nullopt when it cannot run on this
// standard input (no terminal) or is left without a choice.
std::optional<std::string> shell_select_prompt(const std::vector<std::string>& options) {
  if (!prompt::is_interactive()) return std::nullopt;
  auto row = prompt::select("Select shell", options, 0, "↑↓ to move, enter to select, type to filter");
  if (!row) return std::nullopt;
  // The row is used as an index into options as they were passed in.
  return options[*row];
}

void write_err(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

// "pwsh" is accepted as a second name, though neither the prompt nor the list of supported shells
// shows it.
std::optional<Shell> shell_from_name(std::string_view name) {
  if (name == "bash") return Shell::Bash;
  if (name == "zsh") return Shell::Zsh;
  if (name == "fish") return Shell::Fish;
  if (name == "powershell" || name == "pwsh") return Shell::PowerShell;
  if (name == "elvish") return Shell::Elvish;
  return std::nullopt;
}

std::string completion_script(Shell shell, const CommandSpec& top) {
  auto levels = levels_of(top);
  switch (shell) {
    case Shell::Bash: return bash_script(levels);
    case Shell::Zsh: return zsh_script(levels);
    case Shell::Fish: return fish_script(levels);
    case Shell::PowerShell: return powershell_script(levels);
    case Shell::Elvish: return elvish_script(levels);
  }
  // Reached only by a Shell value outside the enumerators, as each case returns.
  return {};
}

Status run_completions_command(const std::optional<std::string>& shell) {
  std::string name;
  if (shell) {
    name = *shell;
  } else {
    auto chosen = shell_select_prompt({"bash", "zsh", "fish", "powershell", "elvish"});
    // No terminal and no choice end alike: the notice goes to standard error, standard output
    // stays empty, and the result is the same as after a finished run.
    if (!chosen) {
      write_err("\n  \x1b[33mCancelled.\x1b[0m\n\n");
      return {};
    }
    name = *chosen;
  }
  // Checked before anything reaches standard output, so a caller that redirects the script gets an
  // empty file for an unknown name.
  auto selected = shell_from_name(name);
  if (!selected) {
    write_err(fmt::format("\n  \x1b[31mError\x1b[0m Unknown shell: {}\n\n", name));
    write_err("  Supported shells: bash, zsh, fish, powershell, elvish\n\n");
    return failf("Unknown shell: {}", name);
  }
  write_err(fmt::format("\n  \x1b[36mvornel completions\x1b[0m — generating {} completions\n\n", name));
  // Uses the same definition that parse_cli parses with, so a changed option shows up in the
  // scripts without an edit here.
  std::string script = completion_script(*selected, cli_command());
  std::fwrite(script.data(), 1, script.size(), stdout);
  // Flushed before the hint so that on a terminal, where both streams meet, the hint comes after
  // the script.
  std::fflush(stdout);
  write_err("\n  \x1b[32m✓\x1b[0m Add the output to your shell's completion directory or source it in your rc file.\n\n");
  return {};
}

Status run_completions(CommandContext&, const cmd::Completions& command) {
  return run_completions_command(command.shell);
}

}  // namespace vornel::cli
