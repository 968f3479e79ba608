// Nesting lowered for the default targets must look the same in a browser that
// understands the nested original: headless Chromium computes the styles of a
// fixture page both ways. Skipped when Chromium is not installed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "css/css.hpp"
#include "css/test_targets.hpp"
#include "platform/fs.hpp"

namespace vornel::css {
namespace {

namespace fs = std::filesystem;

// An unreadable file gives an empty string. The vornel:: is needed because plain fs means
// std::filesystem here.
std::string read(const fs::path& p) { return vornel::fs::read_file(p).value_or(std::string()); }

// The first path that exists wins; an empty result means none was found and makes the test skip.
std::string find_chromium() {
  for (const char* c : {"/usr/bin/chromium", "/usr/bin/chromium-browser", "/usr/bin/google-chrome"})
    if (fs::exists(c)) return c;
  return {};
}

// Returns what the command wrote to standard output. The exit status is dropped, so a command that
// fails to start, crashes or times out shows up only as empty or partial text.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

// The computed styles of every element with an id, as the page reports them.
std::string computed_styles(const std::string& chromium, const fs::path& dir, const std::string& name,
                            const std::string& css, const std::string& body) {
  const fs::path page = dir / (name + ".html");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the browser opens the page. The script stands after the body so that the elements exist when
  // it runs, and it adds its own pre element only after the loop, which keeps that element out of
  // the result.
  std::ofstream(page) << "<!doctype html><html><head><style>" << css << "</style></head><body>" << body
                      << "<script>\n"
                         "const props = ['color','background-color','margin-left','padding-top','font-weight',"
                         "'border-top-width','border-top-color'];\n"
                         "const out = [];\n"
                         "for (const el of document.querySelectorAll('[id]')) {\n"
                         "  const cs = getComputedStyle(el);\n"
                         "  out.push(el.id + ':' + props.map(p => cs.getPropertyValue(p)).join('|'));\n"
                         "}\n"
                         "const pre = document.createElement('pre'); pre.id = 'result';\n"
                         "pre.textContent = out.join(';');\n"
                         "document.body.appendChild(pre);\n"
                         "</script></body></html>\n";
  // Each run gets a profile of its own, so the second page does not start with state left by the
  // first.
  const fs::path profile = dir / ("profile-" + name);
  // --dump-dom prints the page after its script has run, which is how the styles get back here.
  // The time limit of 90 seconds keeps a hanging browser from blocking the test.
  const std::string cmd = "timeout 90 '" + chromium + "' --headless --no-sandbox --disable-gpu --no-first-run "
                          "--disable-extensions --user-data-dir='" + profile.string() + "' --dump-dom 'file://" +
                          page.string() + "' 2>/dev/null";
  std::string dom = run(cmd);
  const std::string open = "<pre id=\"result\">";
  // The script's source is part of the dump too, but it never spells out this tag, so the first
  // match is the real element.
  std::size_t b = dom.find(open);
  if (b == std::string::npos) return {};
  b += open.size();
  std::size_t e = dom.find("</pre>", b);
  if (e == std::string::npos) return {};
  return dom.substr(b, e - b);
}

TEST(CssBrowser, LoweredNestingMatchesNativeNesting) {
  const std::string chromium = find_chromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium not installed";
  const fs::path fixtures = fs::path(VORNEL_SOURCE_DIR) / "tests/css/fixtures";
  const std::string nested = read(fixtures / "nesting.css");
  const std::string body = read(fixtures / "nesting-body.html");

  const BrowserTargets defaults = testing::default_targets();
  auto sheet = parse_stylesheet(nested);
  ASSERT_TRUE(sheet) << sheet.error().message();
  // Lowering happens in this step, driven by the targets; the print below only writes out the
  // changed sheet.
  ASSERT_TRUE(minify_stylesheet(*sheet, {.targets = defaults}));
  auto lowered = print_stylesheet(*sheet, {});
  ASSERT_TRUE(lowered);
  // A remaining "&" would mean that nesting was not fully lowered, and the comparison would then
  // prove little.
  ASSERT_EQ(lowered->find('&'), std::string::npos) << *lowered;

  // The process id keeps test runs at the same time out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("vornel-css-browser-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string want = computed_styles(chromium, dir, "nested", nested, body);
  const std::string got = computed_styles(chromium, dir, "lowered", *lowered, body);
  std::error_code ec;
  // Cleaning up before the assertions means a failed one leaves nothing behind, and passing ec
  // keeps a failed removal from throwing.
  fs::remove_all(dir, ec);
  ASSERT_FALSE(want.empty()) << "chromium gave no result";
  // The fixture really exercises the nested rules.
  EXPECT_NE(want.find("e1:rgb(200, 0, 0)"), std::string::npos) << want;
  EXPECT_EQ(got, want) << "lowered:\n" << *lowered;
}

}  // namespace
}  // namespace vornel::css
