// The health report: which findings each project state gives, and the
// printed report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/doctor.hpp"
#include "common/temp_dir.hpp"

namespace vornel::cli {
namespace {

// "title|status|message" of every finding, in report order.
std::vector<std::string> findings(const DoctorReport& r) {
  std::vector<std::string> out;
  const char* kStatus[] = {"pass", "warn", "fail", "info"};
  for (const auto& c : r.checks) out.push_back(c.title + "|" + kStatus[static_cast<int>(c.status)] + "|" + c.message);
  return out;
}

bool has(const DoctorReport& r, const std::string& finding) {
  auto f = findings(r);
  return std::find(f.begin(), f.end(), finding) != f.end();
}
bool has_title(const DoctorReport& r, const std::string& title) {
  for (const auto& c : r.checks) {
    if (c.title == title) return true;
  }
  return false;
}

VornelConfig healthy_config() {
  VornelConfig c;
  c.entry = {"src/index.tsx"};
  c.env_prefix = {"VORNEL_"};
  c.compress_gzip = true;
  c.framework = Framework::React;
  return c;
}

void write_healthy(const testing::TempDir& dir) {
  dir.write("vornel.config.ts", "export default {}");
  dir.write("src/index.tsx", "");
  dir.write("index.html", "");
  dir.write("package.json", R"({"dependencies": {"react": "^18.2.0"}})");
  dir.write("package-lock.json", "{}");
  dir.write("node_modules/react/package.json", "{}");
  dir.write("node_modules/.vornel-cache/a", "");
  dir.write("node_modules/.vornel-cache/b", "");
  dir.write("tsconfig.json", "{}");
  dir.write(".env", "");
  dir.write(".gitignore", ".vornel/\nnode_modules/\n.env\n.env.local\nvornel-env.d.ts\n");
}

TEST(Doctor, HealthyProjectReport) {
  testing::TempDir dir;
  write_healthy(dir);
  DoctorReport r = run_doctor_checks(healthy_config(), dir.path());
  EXPECT_EQ(findings(r), (std::vector<std::string>{
                             "Config file|pass|vornel.config.ts found",
                             "Entry file|pass|src/index.tsx exists",
                             "HTML entry|pass|index.html found",
                             "node_modules|pass|Dependencies installed",
                             "Lock file|pass|Lock file found",
                             "Cache|pass|Cache enabled (2 entries)",
                             "Compression|pass|Compression enabled: gzip",
                             "src directory|pass|src/ directory found",
                             "Environment files|pass|.env found",
                             "TypeScript config|pass|tsconfig.json found",
                             ".gitignore|pass|All Vornel entries present",
                             "Security scan|pass|No security issues found",
                         }));
  const std::string text = format_doctor_report(r);
  EXPECT_TRUE(text.starts_with("  \x1b[1mConfig\x1b[0m\n    \x1b[32m✓\x1b[0m Config file \x1b[90mvornel.config.ts "
                               "found\x1b[0m\n"))
      << text;
  EXPECT_NE(text.find("\n\n  \x1b[1mDependencies\x1b[0m\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("  \x1b[1mSummary\x1b[0m\n    12 passed, 0 warnings, 0 failed, 0 info\n"
                             "\n  \x1b[32mAll checks passed!\x1b[0m\n\n"))
      << text;
}

TEST(Doctor, EachFailingCheck) {
  testing::TempDir dir;
  dir.write("vornel.json", R"({"token": "TOKEN API_KEY"})");
  dir.write("vornel.config.json", "PASSWORD");
  dir.write("vite.config.js", "");
  dir.write("next.config.ts", "");
  dir.write("src/a.ts", "");
  dir.write("package.json",
            R"({"dependencies": {"typescript": "5", "react": "17.0.2"}, "devDependencies": {"typescript": "5", "react": "17"}})");
  dir.write("yarn.lock", "");
  dir.write("bun.lockb", "");
  dir.write(".env", "");
  dir.write(".env.local", "");
  dir.write(".gitignore", "# .env\nnode_modules/\n");
  VornelConfig config = healthy_config();
  config.entry = {"src/a.ts", "src/missing.ts"};
  config.html_entry = "app.html";
  config.dev_server.port = 1023;
  config.env_prefix.clear();
  config.cache.enabled = false;
  config.mode = Mode::Production;
  config.source_maps = true;
  config.compress_gzip = false;
  DoctorReport r = run_doctor_checks(config, dir.path());
  EXPECT_EQ(findings(r), (std::vector<std::string>{
                             "Config file|info|JSON config found — consider using vornel.config.ts for TypeScript support",
                             "Entry file|pass|src/a.ts exists",
                             "Entry file|fail|src/missing.ts not found",
                             "HTML entry|warn|index.html not found — Vornel will generate a default one",
                             "Conflicting configs|warn|Found: vite.config.js, next.config.ts — may conflict with Vornel",
                             "Dev server port|warn|Port 1023 may require elevated privileges",
                             "Env prefix|warn|No env prefix set — all env vars will be exposed",
                             "node_modules|fail|Dependencies not installed",
                             "Lock file|pass|Lock file found",
                             "React version|info|React 17.0.2 — consider upgrading to 18+ for automatic JSX runtime",
                             "Duplicate deps|warn|Packages in both deps and devDeps: react, typescript",
                             "Cache|warn|Cache disabled — builds will be slower",
                             "Source maps|info|Source maps enabled in production — increases build size",
                             "Compression|info|No compression enabled — consider gzip/brotli for production",
                             "src directory|pass|src/ directory found",
                             "Environment files|pass|.env and .env.local found",
                             "TypeScript config|warn|No tsconfig.json — TypeScript path aliases won't be resolved",
                             ".gitignore|warn|Missing entries: .vornel, .env.local, vornel-env.d.ts",
                             ".env in git|fail|.env file exists but is not in .gitignore",
                             ".env.local in git|fail|.env.local exists but is not gitignored",
                             "Secrets in config|warn|Possible secret 'PASSWORD' found in vornel.config.json",
                             "Secrets in config|warn|Possible secret 'API_KEY' found in vornel.json",
                         }));
  EXPECT_EQ(r.checks[7].fix, "Run `yarn`");
  EXPECT_EQ(r.checks[17].fix, "Add these to .gitignore: .vornel\n.env.local\nvornel-env.d.ts");
  const std::string text = format_doctor_report(r);
  EXPECT_NE(text.find("    \x1b[31m✗\x1b[0m Entry file src/missing.ts not found\n       \x1b[36m→ Create "
                      "src/missing.ts or update `entry` in vornel.config.ts\x1b[0m\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with("    4 passed, 10 warnings, 4 failed, 4 info\n\n  \x1b[31m4 issue(s) need attention\x1b[0m\n\n"))
      << text;
}

TEST(Doctor, EmptyDirectoryAndEdgeValues) {
  testing::TempDir dir;
  VornelConfig config;  // no entries, framework auto, port 3000
  DoctorReport r = run_doctor_checks(config, dir.path());
  EXPECT_TRUE(has(r, "Config file|warn|No config file found — using defaults"));
  EXPECT_TRUE(has(r, "Entry points|fail|No entry points configured"));
  EXPECT_FALSE(has_title(r, "Entry file"));
  EXPECT_TRUE(has(r, "package.json|warn|No package.json found"));
  EXPECT_FALSE(has_title(r, "node_modules"));
  EXPECT_FALSE(has_title(r, "TypeScript config"));  // framework auto
  EXPECT_FALSE(has_title(r, "Dev server port"));
  EXPECT_TRUE(has(r, "Cache|info|Cache enabled but empty — will populate on first build"));
  EXPECT_TRUE(has(r, ".gitignore|warn|No .gitignore found"));
  EXPECT_TRUE(has(r, "Environment files|info|No .env files — environment variables will come from process.env only"));

  // Port 0 warns; 1024 does not. A JSON array package.json gets the two file
  // findings only; invalid JSON is one Fail.
  config.dev_server.port = 0;
  dir.write("package.json", "[1]");
  r = run_doctor_checks(config, dir.path());
  EXPECT_TRUE(has(r, "Dev server port|warn|Port 0 may require elevated privileges"));
  EXPECT_TRUE(has_title(r, "node_modules"));
  EXPECT_TRUE(has_title(r, "Lock file"));
  config.dev_server.port = 1024;
  dir.write("package.json", "{");
  r = run_doctor_checks(config, dir.path());
  EXPECT_FALSE(has_title(r, "Dev server port"));
  EXPECT_TRUE(has(r, "package.json|fail|Invalid JSON: EOF while parsing an object at line 1 column 1"));
  EXPECT_FALSE(has_title(r, "Lock file"));
}

TEST(Doctor, DependencyCountThresholdAndReactRule) {
  testing::TempDir dir;
  for (int i = 0; i < 500; ++i) dir.mkdir("node_modules/p" + std::to_string(i));
  VornelConfig config;
  EXPECT_FALSE(has_title(run_doctor_checks(config, dir.path()), "Dependencies count"));
  dir.mkdir("node_modules/.bin");
  EXPECT_TRUE(has(run_doctor_checks(config, dir.path()),
                  "Dependencies count|warn|501 packages in node_modules — consider pruning"));

  for (std::string version : {"16.14.0", "^17.0.2", "~16.0.0", "18.2.0", "17"}) {
    testing::TempDir d;
    d.write("package.json", R"({"dependencies": {"react": ")" + version + "\"}}");
    EXPECT_EQ(has_title(run_doctor_checks(config, d.path()), "React version"), version == "16.14.0") << version;
  }
}

TEST(Doctor, EnvIgnoredOnlyByAPatternThatCoversIt) {
  struct Case {
    std::string gitignore;
    bool covered;
  };
  const std::vector<Case> cases = {
      {".env\n", true},         {"/.env\n", true},         {"  .env*  \n", true},   {"*.env", true},
      {".env/\n", true},        {".env.local\n", false},   {"# .env\n", false},     {"my.env.bak\n", false},
      {".envrc\n", false},      {".env\n!.env\n", false},  {"!.env\n.env\n", true}, {"", false},
      {"dist\r\n.env\r\n", true},
  };
  for (const auto& c : cases) EXPECT_EQ(gitignore_covers_env(c.gitignore), c.covered) << c.gitignore;

  // The .gitignore that only lists node_modules/ and .env.local: ".env" is no
  // longer taken as ignored because ".env.local" contains it.
  testing::TempDir dir;
  dir.write(".env", "");
  dir.write(".gitignore", "node_modules/\n.env.local\n");
  DoctorReport r = run_doctor_checks(VornelConfig{}, dir.path());
  EXPECT_TRUE(has(r, ".gitignore|warn|Missing entries: .vornel, vornel-env.d.ts"));
  EXPECT_TRUE(has(r, ".env in git|fail|.env file exists but is not in .gitignore"));
}

}  // namespace
}  // namespace vornel::cli
