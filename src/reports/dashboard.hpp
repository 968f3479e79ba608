#pragma once
// The build dashboard: the console summary of the newest builds and the page
// with totals, a duration chart and a table of the newest builds.
#include <cstdint>
#include <string>
#include <vector>

#include "reports/history.hpp"

namespace vornel::reports {

// The console lines after the heading: the count and the newest ten builds,
// or the "No build history found" line for an empty history.
std::string dashboard_summary(const std::vector<BuildRecord>& builds);

// The whole page; the averages, chart and table cover the newest 20 builds.
std::string render_dashboard_html(const std::vector<BuildRecord>& builds);

// "%H:%M:%S" of a Unix timestamp in UTC; "-" outside the calendar's range.
std::string utc_time_of_day(std::uint64_t timestamp);

}  // namespace vornel::reports
