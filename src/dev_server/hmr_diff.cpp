// The line diff of hot updates, the importer walk and the JSON form of the
// messages.
#include <algorithm>

#include "dev_server/hmr.hpp"
#include "json/json.hpp"
#include "platform/utf8_check.hpp"

namespace vornel::dev_server {

// The result views point into `text`, so the caller keeps that buffer alive and unchanged while it
// uses them. "a\r\n\nb" gives "a", "" and "b"; an empty text gives no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto lf = text.find('\n', start);
    // An unterminated last line is taken whole, so a carriage return at its very end stays part of
    // it.
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = lf;
    // The `end > start` test keeps the look-back inside the current line: for an empty line,
    // `text[end - 1]` would belong to the line before, or lie ahead of the buffer.
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

namespace {

using Lines = std::vector<std::string_view>;

// Copies the half-open range [from, to) into owned strings, because an operation outlives the line
// views it was built from.
std::vector<std::string> copy_lines(const Lines& lines, std::size_t from, std::size_t to) {
  return {lines.begin() + static_cast<std::ptrdiff_t>(from), lines.begin() + static_cast<std::ptrdiff_t>(to)};
}

DiffOp insert_op(std::uint32_t line, std::vector<std::string> content) {
  return {DiffOp::Kind::Insert, line, 0, std::move(content)};
}
DiffOp delete_op(std::uint32_t line, std::uint32_t count) { return {DiffOp::Kind::Delete, line, count, {}}; }
DiffOp replace_op(std::uint32_t line, std::uint32_t count, std::vector<std::string> content) {
  return {DiffOp::Kind::Replace, line, count, std::move(content)};
}

}  // namespace

// Trims the common head and tail, then runs a longest-common-subsequence table over what is left.
// Operations come out in ascending order, and each `line` is a zero-based index into the old text,
// not shifted by the operations before it.
HmrDiff compute_hmr_diff(std::string_view old_text, std::string_view new_text) {
  const Lines o = split_lines(old_text);
  const Lines n = split_lines(new_text);
  HmrDiff diff;
  diff.old_lines = static_cast<std::uint32_t>(o.size());
  diff.new_lines = static_cast<std::uint32_t>(n.size());
  if (old_text == new_text) return diff;
  if (o.empty()) {
    diff.ops.push_back(insert_op(0, copy_lines(n, 0, n.size())));
    return diff;
  }
  if (n.empty()) {
    diff.ops.push_back(delete_op(0, diff.old_lines));
    return diff;
  }
  const std::size_t common = std::min(o.size(), n.size());
  std::size_t p = 0;
  while (p < common && o[p] == n[p]) ++p;
  // The bound `common - p` stops the tail from claiming lines the head already matched. Old "a a"
  // against new "a" (one letter per line) has p = 1 and s = 0, giving a delete of one line at 1;
  // without the bound s would be 1 and the unsigned `nm` would wrap below zero.
  std::size_t s = 0;
  while (s < common - p && o[o.size() - 1 - s] == n[n.size() - 1 - s]) ++s;
  const std::size_t om = o.size() - s - p;  // old middle: o[p .. p + om)
  const std::size_t nm = n.size() - s - p;
  const auto pos = static_cast<std::uint32_t>(p);
  // Texts that differ only in line terminators also arrive here, with both middles empty, and
  // yield an insert with no content.
  if (om == 0) {
    diff.ops.push_back(insert_op(pos, copy_lines(n, p, p + nm)));
    return diff;
  }
  if (nm == 0) {
    diff.ops.push_back(delete_op(pos, static_cast<std::uint32_t>(om)));
    return diff;
  }
  // The table grows with om * nm, so this cap holds it to 201 * 201 cells. Past it, the whole
  // middle is replaced without looking for matches inside.
  if (om > kDiffMaxLcsLines || nm > kDiffMaxLcsLines) {
    diff.ops.push_back(replace_op(pos, static_cast<std::uint32_t>(om), copy_lines(n, p, p + nm)));
    return diff;
  }

  // Longest common subsequence of the middles; row i, column j at i * cols + j.
  const std::size_t cols = nm + 1;
  // Row 0 and column 0 stay zero: they stand for an empty side and let the recurrence read i - 1
  // and j - 1 without a special case.
  std::vector<std::uint32_t> table((om + 1) * cols, 0);
  auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return table[i * cols + j]; };
  for (std::size_t i = 1; i <= om; ++i)
    for (std::size_t j = 1; j <= nm; ++j)
      at(i, j) = o[p + i - 1] == n[p + j - 1] ? at(i - 1, j - 1) + 1 : std::max(at(i - 1, j), at(i, j - 1));

  // Backwards from the end. A run of removed and added lines between two
  // matches becomes one operation at the position of its first old line,
  // which is where the walk stands when the run is flushed.
  std::size_t i = om, j = nm;
  std::vector<std::string> pending;  // added lines, last first
  std::uint32_t removed = 0;
  // Old a, b, c and new a, x, c leave b against x in the middle (p = 1). The walk collects x,
  // counts b as removed and ends at i = 0, so the flush emits a replace of one line at 1 with "x".
  auto flush = [&] {
    auto line = static_cast<std::uint32_t>(p + i);
    std::reverse(pending.begin(), pending.end());
    if (removed > 0) {
      if (pending.empty()) diff.ops.push_back(delete_op(line, removed));
      else diff.ops.push_back(replace_op(line, removed, std::move(pending)));
    } else if (!pending.empty()) {
      diff.ops.push_back(insert_op(line, std::move(pending)));
    }
    // `pending` may just have been moved from, which leaves its content unspecified; clearing
    // makes it empty for the next run.
    pending.clear();
    removed = 0;
  };
  while (i > 0 || j > 0) {
    if (i > 0 && j > 0 && o[p + i - 1] == n[p + j - 1]) {
      flush();
      --i;
      --j;
    } else if (j > 0 && (i == 0 || at(i, j - 1) >= at(i - 1, j))) {
      pending.emplace_back(n[p + j - 1]);
      --j;
    } else {
      ++removed;
      --i;
    }
  }
  // A run that reaches the start of the middle has no match before it to trigger the flush.
  flush();
  // The walk emitted the last operation first; `apply_hmr_diff` needs them in ascending order
  // because it never moves back in the old text.
  std::reverse(diff.ops.begin(), diff.ops.end());
  return diff;
}

std::vector<std::string> apply_hmr_diff(std::string_view old_text, const HmrDiff& diff) {
  const Lines o = split_lines(old_text);
  std::vector<std::string> out;
  std::size_t next = 0;  // first old line not yet copied
  for (const auto& op : diff.ops) {
    // Positions past the end are clamped, as are counts below, so a diff that doesn't fit this
    // text can't read outside it.
    std::size_t line = std::min<std::size_t>(op.line, o.size());
    for (; next < line; ++next) out.emplace_back(o[next]);
    // An insert consumes no old lines; a delete or replace skips the `count` lines it covers.
    if (op.kind != DiffOp::Kind::Insert) next = std::min<std::size_t>(next + op.count, o.size());
    out.insert(out.end(), op.content.begin(), op.content.end());
  }
  for (; next < o.size(); ++next) out.emplace_back(o[next]);
  return out;
}

std::uint32_t diff_changed_lines(const HmrDiff& diff) {
  std::uint32_t total = 0;
  for (const auto& op : diff.ops) {
    auto content = static_cast<std::uint32_t>(op.content.size());
    switch (op.kind) {
      case DiffOp::Kind::Insert: total += content; break;
      case DiffOp::Kind::Delete: total += op.count; break;
      // Replacing 3 lines with 5 counts as 5, not 8.
      case DiffOp::Kind::Replace: total += std::max(op.count, content); break;
    }
  }
  return total;
}

bool diff_worth_sending(const HmrDiff& diff) {
  if (diff.ops.size() > kDiffMaxOps) return false;
  std::uint32_t larger = std::max({diff.old_lines, diff.new_lines, std::uint32_t{1}});
  // Integer division rounds down and the comparison is strict: with 10 lines the threshold is 3,
  // so 2 changed lines pass and 3 don't. Up to 3 lines the threshold is 0 and no diff passes.
  std::uint32_t threshold = larger * kDiffMaxChangedPercent / 100;
  return diff_changed_lines(diff) < threshold;
}

void collect_importers(const std::string& path, const std::map<std::string, std::vector<std::string>>& importers,
                       std::vector<std::string>& deps, std::unordered_set<std::string>& visited) {
  static constexpr std::string_view kSuffixes[] = {"", ".js", ".ts", ".tsx"};
  // Marking the start as visited ends cycles: a module that leads back to it can list it in
  // `deps`, but doesn't walk it again.
  if (!visited.insert(path).second) return;
  // Kept apart from `visited`, since `deps` may already hold entries from the caller that haven't
  // been walked.
  std::unordered_set<std::string> listed(deps.begin(), deps.end());
  // One frame per module being walked: which key and which importer of it
  // comes next.
  struct Frame {
    std::string path;
    std::size_t key = 0;
    // Points into `importers`, which must stay unchanged during the walk.
    const std::vector<std::string>* list = nullptr;
    std::size_t item = 0;
  };
  std::vector<Frame> stack;
  stack.push_back({path});
  while (!stack.empty()) {
    Frame& top = stack.back();
    // A null list means no key has been looked up yet or the last one had no entry. Either way, as
    // with an exhausted list, the next suffix is tried, and the frame is popped after the fourth.
    if (top.list == nullptr || top.item >= top.list->size()) {
      if (top.key >= std::size(kSuffixes)) {
        stack.pop_back();
        continue;
      }
      auto it = importers.find(top.path + std::string(kSuffixes[top.key++]));
      top.list = it == importers.end() ? nullptr : &it->second;
      top.item = 0;
      continue;
    }
    const std::string& importer = (*top.list)[top.item++];
    if (listed.insert(importer).second) deps.push_back(importer);
    if (visited.insert(importer).second) stack.push_back({importer});  // `top` may dangle from here
  }
}

namespace {

void write_text(std::string& out, std::string_view text) {
  if (utf8::validate(text)) json::write_string(out, utf8::decode_lossy(text));
  else json::write_string(out, text);
}

// Starts with a comma, so it can only follow a member already written in the same object.
void write_field(std::string& out, std::string_view key, std::string_view text) {
  out += ',';
  json::write_string(out, key);
  out += ':';
  write_text(out, text);
}

void write_lines(std::string& out, const std::vector<std::string>& lines) {
  out += '[';
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += ',';
    write_text(out, lines[i]);
  }
  out += ']';
}

void write_diff(std::string& out, const HmrDiff& diff) {
  out += R"({"ops":[)";
  for (std::size_t i = 0; i < diff.ops.size(); ++i) {
    const DiffOp& op = diff.ops[i];
    if (i) out += ',';
    switch (op.kind) {
      case DiffOp::Kind::Insert:
        out += R"({"insert":{"line":)" + std::to_string(op.line) + R"(,"content":)";
        write_lines(out, op.content);
        out += "}}";
        break;
      case DiffOp::Kind::Delete:
        out += R"({"delete":{"line":)" + std::to_string(op.line) + R"(,"count":)" + std::to_string(op.count) + "}}";
        break;
      case DiffOp::Kind::Replace:
        out += R"({"replace":{"line":)" + std::to_string(op.line) + R"(,"count":)" + std::to_string(op.count) +
               R"(,"content":)";
        write_lines(out, op.content);
        out += "}}";
        break;
    }
  }
  out += R"(],"old_lines":)" + std::to_string(diff.old_lines) + R"(,"new_lines":)" + std::to_string(diff.new_lines) +
         "}";
}

}  // namespace

std::string hmr_message_json(const HmrMessage& m) {
  std::string out;
  // Only a size hint: escaping can make the text longer, and the string then grows as usual.
  out.reserve(64 + m.path.size() + (m.full_code ? m.full_code->size() : 0) + (m.css ? m.css->size() : 0));
  // "type" is written by hand because it opens the object; each later member brings its own
  // leading comma.
  out += R"({"type":)";
  write_text(out, m.type);
  write_field(out, "path", m.path);
  if (m.message) write_field(out, "message", *m.message);
  if (m.file) write_field(out, "file", *m.file);
  if (m.css) write_field(out, "css", *m.css);
  if (m.stack) write_field(out, "stack", *m.stack);
  if (m.line) out += R"(,"line":)" + std::to_string(*m.line);
  if (m.column) out += R"(,"column":)" + std::to_string(*m.column);
  if (!m.deps.empty()) {
    out += R"(,"deps":)";
    write_lines(out, m.deps);
  }
  // Three states: an unset value leaves the key out, while an explicit false is still written.
  if (m.full_reload) out += *m.full_reload ? R"(,"full_reload":true)" : R"(,"full_reload":false)";
  if (!m.updates.empty()) {
    out += R"(,"updates":[)";
    for (std::size_t i = 0; i < m.updates.size(); ++i) {
      const HmrUpdate& u = m.updates[i];
      if (i) out += ',';
      out += R"({"path":)";
      write_text(out, u.path);
      write_field(out, "accepted", u.accepted);
      out += R"(,"timestamp":)" + std::to_string(u.timestamp) + "}";
    }
    out += ']';
  }
  if (m.diff) {
    out += R"(,"diff":)";
    write_diff(out, *m.diff);
  }
  if (m.full_code) write_field(out, "full_code", *m.full_code);
  out += '}';
  return out;
}

}  // namespace vornel::dev_server
