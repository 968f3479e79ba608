/*
 * Turns the build history into a short console summary and a self-contained HTML page. Both
 * renderers expect the records oldest first, as the history stores them, and walk backwards where
 * the newest should come first. They only format what they are given: no file is read and no state
 * is kept, so the caller loads the history and delivers the text.
 */
#include "reports/dashboard.hpp"

#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "platform/text.hpp"
#include "reports/html_page.hpp"

namespace vornel::reports {

namespace {

std::uint64_t total_modules(const BuildRecord& b) { return b.modules_built + b.modules_cached; }

}  // namespace

std::string utc_time_of_day(std::uint64_t timestamp) {
  // A value above the maximum of `time_t` would change in the cast below, so it is refused first.
  if (timestamp > static_cast<std::uint64_t>(std::numeric_limits<std::time_t>::max())) return "-";
  std::time_t t = static_cast<std::time_t>(timestamp);
  std::tm tm{};
  // `gmtime_r` returns null when the year does not fit into `tm`.
  if (!gmtime_r(&t, &tm)) return "-";
  // "HH:MM:SS" takes 8 characters and a terminator, so 16 bytes are enough. The date is dropped:
  // 3661 gives "01:01:01".
  char buf[16];
  if (std::strftime(buf, sizeof buf, "%H:%M:%S", &tm) == 0) return "-";
  return buf;
}

std::string dashboard_summary(const std::vector<BuildRecord>& builds) {
  if (builds.empty()) return "  \x1b[33mNo build history found\x1b[0m — run `vornel build` first\n\n";
  std::string out = fmt::format("  \x1b[90m{} build(s) recorded\x1b[0m\n\n", builds.size());
  std::size_t shown = 0;
  // Stops at ten builds or at the start of the history, whichever comes first. The rate is stored
  // as a fraction, hence the factor 100 below: 0.756 prints as "76%".
  for (auto it = builds.rbegin(); it != builds.rend() && shown < 10; ++it, ++shown) {
    out += fmt::format("    {} {}ms — {} modules, {:.0f}% cache hit\n",
                       it->success ? "\x1b[32m✓\x1b[0m" : "\x1b[31m✗\x1b[0m", text::u128_decimal(it->duration_ms),
                       total_modules(*it), it->cache_hit_rate * 100.0);
  }
  return out;
}

std::string render_dashboard_html(const std::vector<BuildRecord>& builds) {
  const std::size_t recent_count = std::min<std::size_t>(20, builds.size());
  // With an empty history this equals `end()`, so the loops below do nothing and the divisions are
  // guarded by `recent_count`.
  const auto recent_begin = builds.end() - static_cast<std::ptrdiff_t>(recent_count);
  unsigned __int128 duration_sum = 0;
  double rate_sum = 0.0;
  for (auto it = recent_begin; it != builds.end(); ++it) {
    duration_sum += it->duration_ms;
    rate_sum += it->cache_hit_rate;
  }
  // Integer division rounds down: 100 ms and 101 ms average to 100 ms.
  unsigned __int128 avg_duration = recent_count ? duration_sum / recent_count : 0;
  // This is the plain mean of the builds' rates, not weighted by module count: 0.5 and 1.0 give 75
  // however many modules each build had.
  double avg_cache = recent_count ? rate_sum / static_cast<double>(recent_count) * 100.0 : 0.0;

  std::string points;
  // Points run oldest to newest so that the chart reads from left to right. The page's script
  // spaces them evenly by index and uses only `y`.
  for (auto it = recent_begin; it != builds.end(); ++it) {
    if (!points.empty()) points += ",";
    points += fmt::format("{{\"x\":{},\"y\":{}}}", it->timestamp, text::u128_decimal(it->duration_ms));
  }
  std::string rows;
  // Covers the same builds as `recent_begin` to `end()`, but newest first.
  for (auto it = builds.rbegin(); it != builds.rbegin() + static_cast<std::ptrdiff_t>(recent_count); ++it) {
    if (!rows.empty()) rows += "\n";
    // Only numbers and fixed strings go into a row, so nothing is HTML-escaped here. A text field
    // such as `mode` or `error` would need escaping if it were added.
    rows += fmt::format(
        "<tr><td style=\"color:{};\">{}</td><td>{}</td><td>{}ms</td><td>{}</td><td>{}</td><td>{:.0f}%</td>"
        "<td>{:.1f}KB</td><td>{}</td></tr>",
        it->success ? "#22c55e" : "#ef4444", it->success ? "✓" : "✗", utc_time_of_day(it->timestamp),
        text::u128_decimal(it->duration_ms), it->modules_built, it->modules_cached, it->cache_hit_rate * 100.0,
        static_cast<double>(it->bundle_size) / 1024.0, it->chunk_count);
  }
  // The literal is a format string, so each brace of the CSS and the script is doubled, and the
  // five arguments must keep the order of the placeholders. It starts inside a style element that
  // it closes itself. "Total Builds" counts the whole history, unlike the averages beside it. The
  // chart keeps 10 pixels free above and below: on a canvas 200 high the slowest build is drawn at
  // y = 10 and the fastest at 190. Equal durations use a range of 1 to avoid dividing by zero, and
  // a single build draws no line.
  return page_head("Vornel Telemetry Dashboard") + fmt::format(R"HTML(body {{ background: #0a0a0a; color: #e0e0e0; font-family: monospace; padding: 2rem; }}
h1 {{ color: #6366f1; margin-bottom: 1rem; }}
.stats {{ display: flex; flex-wrap: wrap; gap: 1rem; margin-bottom: 2rem; }}
.stat {{ background: #1a1a1a; padding: 1rem 1.5rem; border-radius: 8px; border: 1px solid #333; min-width: 140px; }}
.stat .label {{ color: #888; font-size: 0.75rem; text-transform: uppercase; margin-bottom: 0.25rem; }}
.stat .value {{ color: #e0e0e0; font-size: 1.5rem; font-weight: 600; }}
.chart {{ background: #1a1a1a; border-radius: 8px; border: 1px solid #333; padding: 1rem; margin-bottom: 2rem; height: 200px; }}
.chart canvas {{ width: 100%; height: 100%; display: block; }}
table {{ width: 100%; border-collapse: collapse; }}
th {{ text-align: left; padding: 8px 12px; color: #888; border-bottom: 1px solid #333; font-size: 0.8rem; }}
td {{ padding: 6px 12px; border-bottom: 1px solid #222; font-size: 0.85rem; }}
.refresh {{ position: fixed; top: 1rem; right: 1rem; background: #6366f1; color: white; border: none; padding: 0.5rem 1rem; border-radius: 6px; cursor: pointer; }}
</style>
</head>
<body>
<button class="refresh" onclick="location.reload()">Refresh</button>
<h1>Vornel Telemetry Dashboard</h1>
<div class="stats">
<div class="stat"><div class="label">Total Builds</div><div class="value">{}</div></div>
<div class="stat"><div class="label">Avg Duration</div><div class="value">{}ms</div></div>
<div class="stat"><div class="label">Avg Cache Hit</div><div class="value">{:.0f}%</div></div>
</div>
<div class="chart"><canvas id="chart"></canvas></div>
<table>
<thead><tr><th></th><th>Time</th><th>Duration</th><th>Built</th><th>Cached</th><th>Cache %</th><th>Size</th><th>Chunks</th></tr></thead>
<tbody>
{}
</tbody>
</table>
<script>
const data = [{}];
const canvas = document.getElementById('chart');
const ctx = canvas.getContext('2d');
canvas.width = canvas.offsetWidth;
canvas.height = canvas.offsetHeight;
if (data.length > 1) {{
  const ys = data.map(d => d.y);
  const max = Math.max(...ys);
  const min = Math.min(...ys);
  const range = (max - min) || 1;
  ctx.strokeStyle = '#6366f1';
  ctx.lineWidth = 2;
  ctx.beginPath();
  data.forEach((d, i) => {{
    const x = i / (data.length - 1) * canvas.width;
    const y = canvas.height - ((d.y - min) / range) * (canvas.height - 20) - 10;
    if (i === 0) ctx.moveTo(x, y); else ctx.lineTo(x, y);
  }});
  ctx.stroke();
}}
</script>
</body>
</html>
)HTML",
                     builds.size(), text::u128_decimal(avg_duration), avg_cache, rows, points);
}

}  // namespace vornel::reports
