/*
 * Measures the modules of a built engine and renders the result as two HTML pages. analyze_bundle
 * fills the module list and hands it to summarize_report, which derives the totals, groups and
 * rankings from that list; both renderers then read the finished report without changing it. The
 * report path is the identity that ties the parts together: links, cycle nodes and graph node ids
 * are all compared as path text. A report built by hand needs summarize_report before it is
 * rendered, because the pages print its totals. The graph page runs the cycle search itself, as
 * cycles are not stored in the report.
 */
#include "reports/analyzer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "json/json.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"
#include "reports/html_page.hpp"
#include "reports/budgets.hpp"

namespace vornel::reports {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "divuduvevi_rovu::analyzer";

// Text of a path for the report: relative to the root when inside it, with
// "/" separators; bytes that are not UTF-8 replaced.
std::string report_path(const stdfs::path& path, const stdfs::path& root) {
  stdfs::path shown = path;
  if (!root.empty() && path.is_absolute()) {
    // With root /app, the path /app/src/a.ts becomes src/a.ts, while /lib/b.ts would become
    // ../lib/b.ts and so keeps its absolute form. Both sides are normalized first because
    // lexically_relative compares them part by part without touching the disk. An empty result
    // means no relative form exists, and the path stays as given.
    stdfs::path rel = path.lexically_normal().lexically_relative(root.lexically_normal());
    if (!rel.empty() && *rel.begin() != "..") shown = rel;
  }
  std::string text = shown.generic_string();
  // On systems where "\" is an ordinary file name character generic_string leaves it alone, so it
  // is replaced here to give the same separators everywhere.
  std::replace(text.begin(), text.end(), '\\', '/');
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    // The lead byte tells the sequence length: 0xC3 >> 5 is 6, so two bytes. A continuation byte
    // or another impossible lead gives 0 and is treated as invalid.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // The length is checked against the end of the text first, so a sequence cut off at the end is
    // rejected and not passed on shortened.
    bool ok = len > 0 && i + len <= text.size() && engine::valid_utf8(std::string_view(text).substr(i, len));
    if (!ok) {
      // Writes U+FFFD and moves on by a single byte, so decoding can pick up again at the next
      // valid lead. A three-byte sequence missing its last byte yields two replacement characters,
      // one for each byte left.
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(text, i, len);
    i += len;
  }
  return out;
}

std::string_view file_name_of(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A path without "/" gives an empty directory, so modules directly in the root share one group
// with an empty name.
std::string_view dir_of(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

std::string kb(std::uint64_t bytes) { return fmt::format("{:.1f}", static_cast<double>(bytes) / 1024.0); }

// Shortest decimal text that reads back exactly (5, 12.5, 50).
std::string shortest(double v) {
  // to_chars without a precision gives the shortest round-trip form and ignores the locale, so the
  // decimal point stays a "." as JSON needs. The buffer is far longer than such a double can
  // require, which is why `ec` is not examined.
  std::array<char, 64> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  (void)ec;
  return std::string(buf.data(), end);
}

}  // namespace

std::string_view module_type_name(ModuleKind kind) {
  // Indexed by the numeric value of the kind, so the order here must follow the enum. A value of
  // 12 or more falls through to "unknown".
  static constexpr std::array<std::string_view, 12> kNames = {"js",  "ts",   "jsx",  "tsx",    "css",   "json",
                                                              "asset", "wasm", "vue", "svelte", "astro", "worker"};
  auto index = static_cast<std::size_t>(kind);
  return index < kNames.size() ? kNames[index] : "unknown";
}

AnalysisReport analyze_bundle(const engine::BuildEngine& engine) {
  AnalysisReport report;
  // Without a config the root is empty, so paths are shown as stored, and the import step below is
  // skipped, leaving modules without links.
  const stdfs::path root = engine.config ? engine.config->root : stdfs::path();
  std::vector<engine::ModuleId> ids;
  ids.reserve(engine.modules.size());
  for (const auto& [id, record] : engine.modules) ids.push_back(id);
  // Sorting the ids makes the report independent of the order in which the engine's container
  // yields its modules. Later stable sorts rely on this order to settle ties.
  std::sort(ids.begin(), ids.end());
  std::unordered_set<engine::ModuleId> entries(engine.graph.entries.begin(), engine.graph.entries.end());
  // Registered path key -> report path, for linking resolved imports.
  std::unordered_map<std::string, std::string> by_key;
  // The key table is completed before any import is resolved, since a module may import one with a
  // higher id. If two records share a key, emplace keeps the first, which is the one with the
  // lower id.
  for (engine::ModuleId id : ids) {
    const engine::ModuleRecord& record = engine.modules.at(id);
    by_key.emplace(engine::module_path_key(record.path), report_path(record.path, root));
  }
  for (engine::ModuleId id : ids) {
    const engine::ModuleRecord& record = engine.modules.at(id);
    ModuleInfo info;
    info.path = report_path(record.path, root);
    info.module_type = std::string(module_type_name(record.kind));
    info.original_size = record.source_size();
    info.is_entry = entries.contains(id);
    // A module without output keeps a size of 0 and an empty import list, so it appears in the
    // report but has no outgoing links.
    if (const engine::ProcessedModule* out = engine.output_of(record)) {
      info.imports = out->imports;
      info.size = out->code.size();
      info.is_css = out->is_css;
      info.is_worker = out->is_worker;
    }
    if (engine.config) {
      for (const auto& specifier : info.imports) {
        // Specifiers that resolve to no file, or to a file that is not a module of this report,
        // add no link. `links` can therefore be shorter than `imports`, and positions in the two
        // lists do not correspond. Two specifiers for the same module give two links.
        auto file = engine::locate_module(*engine.config, specifier, record.path);
        if (!file) continue;
        auto it = by_key.find(engine::module_path_key(*file));
        if (it != by_key.end()) info.links.push_back(it->second);
      }
    }
    report.modules.push_back(std::move(info));
  }
  // With no entries known, the module with the lowest id is flagged, so that the report has an
  // entry to show.
  if (entries.empty() && !report.modules.empty()) report.modules.front().is_entry = true;
  summarize_report(report);
  log::info(kTarget, "Bundle analysis: {} modules, {} total ({} → {})", report.total_modules,
            format_byte_size(report.total_size), format_byte_size(report.total_original_size),
            format_byte_size(report.total_size));
  return report;
}

void summarize_report(AnalysisReport& report) {
  // Totals, groups and rankings are reset and computed anew from `modules`, so the function can be
  // called again after the list changes.
  report.total_modules = report.modules.size();
  report.total_original_size = 0;
  report.total_size = 0;
  for (const auto& m : report.modules) {
    report.total_original_size += m.original_size;
    report.total_size += m.size;
  }
  report.largest_modules = report.modules;
  // The sort is stable, so modules of equal size keep their order from `modules`. The cut to 20
  // must come after it, or large modules late in the list would be lost.
  std::stable_sort(report.largest_modules.begin(), report.largest_modules.end(),
                   [](const ModuleInfo& a, const ModuleInfo& b) { return a.size > b.size; });
  if (report.largest_modules.size() > 20) report.largest_modules.resize(20);

  // The hash maps have no dependable iteration order, so the two vectors remember when each name
  // and directory was first seen. For src/a/index.ts and src/b/index.ts this gives one name,
  // index.ts, with two paths, and two directories with one module each.
  std::vector<std::string> name_order;
  std::unordered_map<std::string, DuplicateInfo> names;
  std::vector<std::string> dir_order;
  std::unordered_map<std::string, ChunkInfo> dirs;
  for (const auto& m : report.modules) {
    std::string name(file_name_of(m.path));
    auto [nit, new_name] = names.try_emplace(name);
    if (new_name) name_order.push_back(name);
    nit->second.name = name;
    nit->second.paths.push_back(m.path);
    nit->second.total_size += m.size;
    std::string dir(dir_of(m.path));
    auto [dit, new_dir] = dirs.try_emplace(dir);
    if (new_dir) dir_order.push_back(dir);
    dit->second.name = dir;
    dit->second.modules.push_back(m.path);
    dit->second.size += m.size;
    dit->second.module_count += 1;
  }
  report.duplicates.clear();
  // Entries are moved out of the map, which is not read again for that name. A file name counts as
  // a duplicate from two paths on; the contents are not compared.
  for (const auto& n : name_order)
    if (names[n].paths.size() >= 2) report.duplicates.push_back(std::move(names[n]));
  std::stable_sort(report.duplicates.begin(), report.duplicates.end(),
                   [](const DuplicateInfo& a, const DuplicateInfo& b) { return a.total_size > b.total_size; });
  report.chunks.clear();
  for (const auto& d : dir_order) report.chunks.push_back(std::move(dirs[d]));
  std::stable_sort(report.chunks.begin(), report.chunks.end(),
                   [](const ChunkInfo& a, const ChunkInfo& b) { return a.size > b.size; });
}

std::vector<std::vector<std::string>> find_circular_dependencies(const std::vector<ModuleInfo>& modules) {
  // Nodes are numbered; a later module with the same path replaces the earlier one's links.
  std::unordered_map<std::string_view, std::size_t> index;
  std::vector<std::string_view> names;
  auto node_of = [&](std::string_view path) {
    auto [it, added] = index.try_emplace(path, names.size());
    if (added) names.push_back(path);
    return it->second;
  };
  std::vector<const ModuleInfo*> owner;
  for (const auto& m : modules) {
    std::size_t n = node_of(m.path);
    if (owner.size() <= n) owner.resize(n + 1, nullptr);
    owner[n] = &m;
  }
  std::vector<std::vector<std::size_t>> links(names.size());
  for (std::size_t n = 0; n < owner.size(); ++n) {
    if (!owner[n]) continue;
    for (const auto& l : owner[n]->links) {
      std::size_t target = node_of(l);
      links[n].push_back(target);
    }
  }
  // Resolving links can number targets that are not in `modules`. They get empty link lists here,
  // because the search indexes `links` by any node number.
  links.resize(names.size());

  std::vector<std::vector<std::string>> cycles;
  // A module that links to the same target twice meets the same cycle twice; this set of node
  // sequences lets it through once.
  std::set<std::vector<std::size_t>> seen_cycles;
  std::vector<char> visited(names.size(), 0), on_path(names.size(), 0);
  std::vector<std::size_t> path;
  struct Frame {
    std::size_t node;
    std::size_t next;
  };
  std::vector<Frame> frames;

  // Enters a node: records a cycle when it is on the path, else pushes it.
  auto enter = [&](std::size_t node) {
    // This test must come before the one for visited nodes: a node on the path is also marked
    // visited, so the other order would hide every cycle. With the path a, b, c and a link from c
    // to b, the slice from b onwards gives the cycle b, c.
    if (on_path[node]) {
      auto at = std::find(path.begin(), path.end(), node);
      std::vector<std::size_t> cycle(at, path.end());
      if (seen_cycles.insert(cycle).second) {
        std::vector<std::string> texts;
        texts.reserve(cycle.size());
        for (std::size_t c : cycle) texts.emplace_back(names[c]);
        cycles.push_back(std::move(texts));
      }
      return;
    }
    // A finished node is not entered again, which keeps the walk proportional to nodes and links.
    // The result is thus the cycles this walk meets, not a list of every possible one.
    if (visited[node]) return;
    visited[node] = 1;
    on_path[node] = 1;
    path.push_back(node);
    frames.push_back({node, 0});
  };

  // Each module is tried as a start, because parts of the graph may not be reachable from the
  // first one.
  for (const auto& m : modules) {
    std::size_t start = index.at(m.path);
    if (visited[start]) continue;
    enter(start);
    while (!frames.empty()) {
      Frame& top = frames.back();
      if (top.next < links[top.node].size()) {
        // The position is advanced and the child copied before `enter` runs, since pushing a frame
        // may reallocate `frames` and leave `top` dangling. The `continue` then fetches the
        // reference afresh.
        std::size_t child = links[top.node][top.next++];
        enter(child);
        continue;
      }
      // The node leaves the path but stays visited. `path` and `frames` grow together in `enter`
      // and must shrink together here.
      on_path[top.node] = 0;
      path.pop_back();
      frames.pop_back();
    }
  }
  return cycles;
}


std::string script_safe_json(std::string json) {
  // In JSON "<" can occur only inside a string, where the escape reads back as the same character.
  // A path containing "</script>" therefore cannot end the script element early, and the data is
  // unchanged.
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    if (c == '<') out += "\\u003c";
    else out += c;
  }
  return out;
}

std::string render_analysis_html(const AnalysisReport& report) {
  std::string rows;
  for (std::size_t i = 0; i < report.largest_modules.size(); ++i) {
    const ModuleInfo& m = report.largest_modules[i];
    // The share is of the whole bundle, not of the rows listed: 512 bytes out of 2048 give 25.0%.
    // With more than twenty modules the column can add up to less than 100. An empty total gives 0
    // instead of a division by zero.
    double pct = report.total_size == 0 ? 0.0
                                        : static_cast<double>(m.size) / static_cast<double>(report.total_size) * 100.0;
    if (i) rows += "\n";
    rows += fmt::format(
        "<tr><td style=\"padding:4px 12px;color:#e0e0e0\">{}</td><td style=\"padding:4px 12px;color:#888\">{}</td>"
        "<td style=\"padding:4px 12px;text-align:right;color:#e0e0e0\">{}KB</td>"
        "<td style=\"padding:4px 12px;text-align:right;color:#666\">{:.1f}%</td></tr>",
        text::html_escape(m.path), text::html_escape(m.module_type), kb(m.size), pct);
  }
  // Label and value are inserted without escaping, which suits the fixed labels and formatted
  // numbers passed below. Text taken from paths would need html_escape, as in the rows above.
  auto stat = [](std::string_view label, std::string_view value) {
    return fmt::format("<div class=\"stat\"><div class=\"label\">{}</div><div class=\"value\">{}</div></div>", label,
                       value);
  };
  std::string stats = stat("Total Size", kb(report.total_size) + "KB") +
                      stat("Original Size", kb(report.total_original_size) + "KB") +
                      stat("Modules", std::to_string(report.total_modules)) +
                      stat("Chunks", std::to_string(report.chunks.size())) +
                      stat("Duplicates", std::to_string(report.duplicates.size()));
  // The template starts with style rules and later closes both style and head, so page_head has to
  // leave them open. Braces are doubled because fmt reads single ones as fields; a new CSS rule
  // must do the same.
  return page_head("Vornel Bundle Analysis") + fmt::format(R"HTML(body {{ background: #0a0a0a; color: #e0e0e0; font-family: monospace; padding: 2rem; }}
h1 {{ color: #6366f1; margin-bottom: 1rem; }}
h2 {{ color: #888; font-size: 1rem; margin-bottom: 0.5rem; }}
.stats {{ display: flex; flex-wrap: wrap; gap: 1rem; margin-bottom: 2rem; }}
.stat {{ background: #1a1a1a; border: 1px solid #333; border-radius: 8px; padding: 1rem 1.5rem; min-width: 140px; }}
.stat .label {{ color: #888; font-size: 0.8rem; }}
.stat .value {{ font-size: 1.5rem; font-weight: 600; }}
table {{ width: 100%; border-collapse: collapse; }}
th {{ text-align: left; color: #888; padding: 4px 12px; border-bottom: 1px solid #333; }}
th.num {{ text-align: right; }}
td {{ border-bottom: 1px solid #222; }}
</style>
</head>
<body>
<h1>Vornel Bundle Analysis</h1>
<div class="stats">{}</div>
<h2>Largest Modules</h2>
<table>
<thead><tr><th>Path</th><th>Type</th><th class="num">Size</th><th class="num">%</th></tr></thead>
<tbody>
{}
</tbody>
</table>
</body>
</html>
)HTML",
                     stats, rows);
}

std::string render_dependency_graph_html(const AnalysisReport& report) {
  auto cycles = find_circular_dependencies(report.modules);
  std::unordered_set<std::string> circular;
  for (const auto& c : cycles)
    for (const auto& p : c) circular.insert(p);
  std::unordered_set<std::string_view> known;
  for (const auto& m : report.modules) known.insert(m.path);

  std::string nodes;
  for (const auto& m : report.modules) {
    // The size becomes the circle's radius: 2 KB is raised to 5, 12.5 KB stays 12.5 and 100 KB is
    // cut to 50. The page script writes labels for values above 15, so small modules are drawn
    // without a name.
    double size = std::clamp(static_cast<double>(m.size) / 1024.0, 5.0, 50.0);
    bool is_circular = circular.contains(m.path);
    // The first match decides the colour, so an entry or a stylesheet that is part of a cycle
    // shows as circular.
    std::string_view color = is_circular ? "#ef4444" : m.is_entry ? "#6366f1" : m.is_css ? "#22c55e" : "#888";
    if (!nodes.empty()) nodes += ",";
    nodes += fmt::format("{{\"id\":{},\"label\":{},\"size\":{},\"color\":{},\"circular\":{}}}", json::quote(m.path),
                         json::quote(file_name_of(m.path)), shortest(size), json::quote(color), is_circular);
  }
  std::string edges;
  std::size_t edge_count = 0;
  for (const auto& m : report.modules) {
    for (const auto& target : m.links) {
      // Links to paths outside the report are dropped before counting, so the number in the
      // heading agrees with the edges handed to the script.
      if (!known.contains(target)) continue;
      if (!edges.empty()) edges += ",";
      edges += fmt::format("{{\"source\":{},\"target\":{}}}", json::quote(m.path), json::quote(target));
      ++edge_count;
    }
  }
  std::string cycles_block;
  if (!cycles.empty()) {
    std::string lines;
    for (std::size_t i = 0; i < cycles.size(); ++i) {
      if (i) lines += "\n";
      std::string joined;
      // The modules are joined in cycle order without repeating the first at the end, so a, b
      // stands for a importing b and b importing a.
      for (std::size_t j = 0; j < cycles[i].size(); ++j) {
        if (j) joined += " → ";
        joined += cycles[i][j];
      }
      lines += "  - " + text::html_escape(joined);
    }
    cycles_block = "<div class=\"cycles\"><h2>Circular Dependencies</h2><pre>" + lines + "</pre></div>";
  }
  // The arguments fill the fields by position: three counts, the cycle block, nodes, edges. In the
  // script, each pair of nodes repels with 500 / d², and each link acts as a spring with rest
  // length 150: at distance 200 the force is 0.5 inwards, at 100 it is 0.5 outwards. Speeds shrink
  // to 90% per frame and positions are held inside the canvas. The pair loop grows with the square
  // of the node count, 4950 pairs for 100 nodes.
  return page_head("Vornel Dependency Graph") + fmt::format(R"HTML(body {{ background: #0a0a0a; color: #e0e0e0; font-family: monospace; overflow: hidden; }}
h1 {{ position: fixed; top: 1rem; left: 1rem; color: #6366f1; font-size: 1rem; }}
canvas {{ display: block; width: 100vw; height: 100vh; }}
.legend {{ position: fixed; top: 1rem; right: 1rem; background: #1a1a1a; border: 1px solid #333; border-radius: 8px; padding: 0.75rem 1rem; font-size: 0.8rem; }}
.legend div {{ margin: 0.25rem 0; }}
.dot {{ display: inline-block; width: 10px; height: 10px; border-radius: 50%; margin-right: 0.5rem; }}
.cycles {{ position: fixed; bottom: 1rem; left: 1rem; max-width: 400px; max-height: 200px; overflow: auto; background: #1a1a1a; border: 1px solid #333; border-radius: 8px; padding: 0.75rem 1rem; font-size: 0.8rem; }}
.cycles h2 {{ color: #ef4444; font-size: 0.9rem; margin-bottom: 0.5rem; }}
</style>
</head>
<body>
<h1>Vornel Dependency Graph — {} modules, {} edges, {} circular dep(s)</h1>
<canvas id="graph"></canvas>
<div class="legend">
<div><span class="dot" style="background:#6366f1"></span>Entry</div>
<div><span class="dot" style="background:#22c55e"></span>CSS</div>
<div><span class="dot" style="background:#888"></span>Module</div>
<div><span class="dot" style="background:#ef4444"></span>Circular</div>
</div>
{}
<script>
const nodes = [{}];
const edges = [{}];
const canvas = document.getElementById('graph');
const ctx = canvas.getContext('2d');
function resize() {{ canvas.width = window.innerWidth; canvas.height = window.innerHeight; }}
resize();
window.addEventListener('resize', resize);
const byId = new Map();
for (const n of nodes) {{
  n.x = n.size + Math.random() * Math.max(1, canvas.width - 2 * n.size);
  n.y = n.size + Math.random() * Math.max(1, canvas.height - 2 * n.size);
  n.vx = 0; n.vy = 0;
  byId.set(n.id, n);
}}
const links = edges.filter(e => byId.has(e.source) && byId.has(e.target)).map(e => [byId.get(e.source), byId.get(e.target)]);
function step() {{
  for (let i = 0; i < nodes.length; i++) {{
    for (let j = i + 1; j < nodes.length; j++) {{
      const a = nodes[i], b = nodes[j];
      let dx = b.x - a.x, dy = b.y - a.y;
      let d = Math.sqrt(dx * dx + dy * dy);
      if (d === 0) d = 1;
      const f = 500 / (d * d);
      const fx = dx / d * f, fy = dy / d * f;
      a.vx -= fx; a.vy -= fy; b.vx += fx; b.vy += fy;
    }}
  }}
  for (const [a, b] of links) {{
    let dx = b.x - a.x, dy = b.y - a.y;
    let d = Math.sqrt(dx * dx + dy * dy);
    if (d === 0) d = 1;
    const f = (d - 150) * 0.01;
    const fx = dx / d * f, fy = dy / d * f;
    a.vx += fx; a.vy += fy; b.vx -= fx; b.vy -= fy;
  }}
  for (const n of nodes) {{
    n.x += n.vx * 0.1; n.y += n.vy * 0.1;
    n.vx *= 0.9; n.vy *= 0.9;
    n.x = Math.min(Math.max(n.x, n.size), canvas.width - n.size);
    n.y = Math.min(Math.max(n.y, n.size), canvas.height - n.size);
  }}
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  ctx.strokeStyle = '#333';
  ctx.lineWidth = 1;
  for (const [a, b] of links) {{
    ctx.beginPath(); ctx.moveTo(a.x, a.y); ctx.lineTo(b.x, b.y); ctx.stroke();
  }}
  for (const n of nodes) {{
    ctx.beginPath(); ctx.arc(n.x, n.y, n.size, 0, Math.PI * 2); ctx.fillStyle = n.color; ctx.fill();
    if (n.size > 15) {{ ctx.fillStyle = '#e0e0e0'; ctx.font = '10px monospace'; ctx.fillText(n.label, n.x + n.size + 2, n.y); }}
  }}
  requestAnimationFrame(step);
}}
requestAnimationFrame(step);
</script>
</body>
</html>
)HTML",
                     report.total_modules, edge_count, cycles.size(), cycles_block, script_safe_json(nodes),
                     script_safe_json(edges));
}

}  // namespace vornel::reports
