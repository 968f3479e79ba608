// The HMR side without sockets: the wire form, the line diff and its limits,
// the importer walk, the Origin check, one message through the update task,
// and the file watcher's filter, debounce and loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "dev_server/file_watcher.hpp"
#include "dev_server/hmr.hpp"
#include "dev_server/routes.hpp"
#include "dev_server/serving.hpp"
#include "fixture.hpp"
#include "json/json.hpp"

namespace vornel::dev_server {
namespace {

using namespace std::chrono_literals;
using test::Tree;
namespace stdfs = std::filesystem;

std::string lines_text(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

std::vector<std::string> as_strings(std::string_view text) {
  auto v = split_lines(text);
  return {v.begin(), v.end()};
}

TEST(HmrJson, AbsentFieldsAreLeftOutAndKeysKeepTheirOrder) {
  HmrMessage m{.type = "update", .path = "src/main.ts"};
  EXPECT_EQ(hmr_message_json(m), R"({"type":"update","path":"src/main.ts"})");

  m.deps = {"src/index.tsx"};
  m.full_code = "export default App;";
  m.diff = HmrDiff{{{DiffOp::Kind::Insert, 2, 0, {"export default App;"}}}, 10, 11};
  EXPECT_EQ(hmr_message_json(m),
            R"({"type":"update","path":"src/main.ts","deps":["src/index.tsx"],"diff":{"ops":[{"insert":{"line":2,)"
            R"("content":["export default App;"]}}],"old_lines":10,"new_lines":11},"full_code":"export default App;"})");

  HmrMessage e{.type = "error", .path = "a.ts", .message = "bad \"x\"\n", .line = 3, .column = 4};
  e.full_reload = false;
  EXPECT_EQ(hmr_message_json(e),
            R"({"type":"error","path":"a.ts","message":"bad \"x\"\n","line":3,"column":4,"full_reload":false})");
}

TEST(HmrJson, OperationsAndTextsThatAreNotUtf8) {
  HmrMessage m{.type = "update", .path = "p"};
  m.diff = HmrDiff{{{DiffOp::Kind::Delete, 3, 2, {}}, {DiffOp::Kind::Replace, 1, 1, {}}}, 5, 3};
  EXPECT_EQ(hmr_message_json(m), R"({"type":"update","path":"p","diff":{"ops":[{"delete":{"line":3,"count":2}},)"
                                 R"({"replace":{"line":1,"count":1,"content":[]}}],"old_lines":5,"new_lines":3}})");
  // A text frame must be UTF-8 or the browser drops the socket.
  HmrMessage bad{.type = "error", .path = "x\xff.ts", .message = "\x01é"};
  EXPECT_EQ(hmr_message_json(bad), "{\"type\":\"error\",\"path\":\"x\xEF\xBF\xBD.ts\",\"message\":\"\\u0001é\"}");
}

TEST(HmrDiffTest, SplitLines) {
  EXPECT_TRUE(split_lines("").empty());
  EXPECT_EQ(as_strings("a\nb\n"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(as_strings("a\r\nb"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(as_strings("a\rb\n\n"), (std::vector<std::string>{"a\rb", ""}));
}

TEST(HmrDiffTest, EditsOfATenLineFile) {
  std::vector<std::string> base;
  for (int i = 0; i < 10; ++i) base.push_back("l" + std::to_string(i));
  const std::string old_text = lines_text(base);
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::vector<DiffOp> ops;
    bool sent;
  };
  auto with = [&](auto edit) {
    auto l = base;
    edit(l);
    return l;
  };
  const Case cases[] = {
      {"one line replaced", with([](auto& l) { l[4] = "X"; }), {{DiffOp::Kind::Replace, 4, 1, {"X"}}}, true},
      {"one line inserted", with([](auto& l) { l.insert(l.begin() + 3, "N"); }),
       {{DiffOp::Kind::Insert, 3, 0, {"N"}}}, true},
      {"three lines changed reach the threshold", with([](auto& l) { l[1] = "a", l[4] = "b", l[7] = "c"; }),
       {{DiffOp::Kind::Replace, 1, 1, {"a"}}, {DiffOp::Kind::Replace, 4, 1, {"b"}}, {DiffOp::Kind::Replace, 7, 1, {"c"}}},
       false},
      {"two lines removed", with([](auto& l) { l.erase(l.begin() + 2, l.begin() + 4); }),
       {{DiffOp::Kind::Delete, 2, 2, {}}}, true},
  };
  for (const auto& c : cases) {
    HmrDiff d = compute_hmr_diff(old_text, lines_text(c.lines));
    EXPECT_EQ(d.ops, c.ops) << c.what;
    EXPECT_EQ(d.old_lines, 10u) << c.what;
    EXPECT_EQ(d.new_lines, c.lines.size()) << c.what;
    EXPECT_EQ(diff_worth_sending(d), c.sent) << c.what;
  }
}

TEST(HmrDiffTest, RunsOfRemovedLinesStartAtTheirFirstLine) {
  // a x1 x2 b -> a y b: the two removed lines are at 1 and 2.
  HmrDiff d = compute_hmr_diff("a\nx1\nx2\nb\n", "a\ny\nb\n");
  EXPECT_EQ(d.ops, (std::vector<DiffOp>{{DiffOp::Kind::Replace, 1, 2, {"y"}}}));
  EXPECT_FALSE(diff_worth_sending(d));
  // Swapped middle lines.
  d = compute_hmr_diff("p\nA\nB\n", "p\nB\nA\n");
  EXPECT_EQ(d.ops, (std::vector<DiffOp>{{DiffOp::Kind::Delete, 1, 1, {}}, {DiffOp::Kind::Insert, 3, 0, {"A"}}}));
  // Several removals inside a longer middle.
  d = compute_hmr_diff("s\n1\n2\n3\nk\n4\n5\ne\n", "s\nk\nn\ne\n");
  EXPECT_EQ(apply_hmr_diff("s\n1\n2\n3\nk\n4\n5\ne\n", d), (std::vector<std::string>{"s", "k", "n", "e"}));
}

TEST(HmrDiffTest, EmptySidesTerminatorsAndLimits) {
  std::string four = "a\nb\nc\nd";
  HmrDiff same = compute_hmr_diff(four, four);
  EXPECT_TRUE(same.ops.empty());
  EXPECT_TRUE(diff_worth_sending(same));
  EXPECT_FALSE(diff_worth_sending(compute_hmr_diff("a\n", "a\n")));  // threshold 0 for short files

  HmrDiff lf = compute_hmr_diff(four, four + "\n");
  EXPECT_EQ(lf.ops, (std::vector<DiffOp>{{DiffOp::Kind::Insert, 4, 0, {}}}));
  EXPECT_TRUE(diff_worth_sending(lf));
  HmrDiff crlf = compute_hmr_diff("a\nb\nc\nd\n", "a\r\nb\r\nc\r\nd\r\n");
  EXPECT_EQ(crlf.ops, (std::vector<DiffOp>{{DiffOp::Kind::Insert, 4, 0, {}}}));

  HmrDiff from_empty = compute_hmr_diff("", "x\ny\n");
  EXPECT_EQ(from_empty.ops, (std::vector<DiffOp>{{DiffOp::Kind::Insert, 0, 0, {"x", "y"}}}));
  EXPECT_FALSE(diff_worth_sending(from_empty));
  EXPECT_EQ(compute_hmr_diff("x\ny\n", "").ops, (std::vector<DiffOp>{{DiffOp::Kind::Delete, 0, 2, {}}}));

  // A middle of 201 lines is one replace; 200 on both sides is diffed.
  std::vector<std::string> a, b;
  for (int i = 0; i < 201; ++i) a.push_back("a" + std::to_string(i)), b.push_back("b" + std::to_string(i));
  HmrDiff big = compute_hmr_diff(lines_text(a), lines_text(b));
  ASSERT_EQ(big.ops.size(), 1u);
  EXPECT_EQ(big.ops[0].kind, DiffOp::Kind::Replace);
  EXPECT_EQ(big.ops[0].count, 201u);
  a.pop_back(), b.pop_back();
  b[100] = a[100];
  EXPECT_EQ(compute_hmr_diff(lines_text(a), lines_text(b)).ops.size(), 2u);

  // Eleven operations: not sent, however long the file.
  std::vector<std::string> long_file;
  for (int i = 0; i < 1000; ++i) long_file.push_back("line" + std::to_string(i));
  auto edited = long_file;
  for (int i = 0; i < 11; ++i) edited[300 + static_cast<std::size_t>(i) * 15] = "changed";
  HmrDiff many = compute_hmr_diff(lines_text(long_file), lines_text(edited));
  EXPECT_EQ(many.ops.size(), 11u);
  EXPECT_FALSE(diff_worth_sending(many));
}

TEST(HmrDiffTest, ApplyingTheDiffToTheOldTextGivesTheNewOne) {
  std::mt19937 rng(26);
  const std::vector<std::string> alphabet = {"a", "b", "c", "d", "", "x y", "}"};
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> old_lines;
    std::size_t n = pick(round % 10 == 0 ? 260 : 30);
    for (std::size_t i = 0; i < n; ++i) old_lines.push_back(alphabet[pick(alphabet.size())]);
    auto new_lines = old_lines;
    for (std::size_t edits = 1 + pick(6); edits > 0; --edits) {
      std::size_t at = new_lines.empty() ? 0 : pick(new_lines.size() + 1);
      switch (pick(3)) {
        case 0: new_lines.insert(new_lines.begin() + static_cast<std::ptrdiff_t>(at), alphabet[pick(alphabet.size())]); break;
        case 1:
          if (at < new_lines.size()) new_lines.erase(new_lines.begin() + static_cast<std::ptrdiff_t>(at),
                                                     new_lines.begin() + static_cast<std::ptrdiff_t>(std::min(new_lines.size(), at + 1 + pick(3))));
          break;
        default:
          if (at < new_lines.size()) new_lines[at] = alphabet[pick(alphabet.size())];
      }
    }
    std::string old_text = lines_text(old_lines), new_text = lines_text(new_lines);
    HmrDiff d = compute_hmr_diff(old_text, new_text);
    ASSERT_EQ(apply_hmr_diff(old_text, d), new_lines) << "round " << round << "\nold:\n" << old_text << "new:\n" << new_text;
    for (std::size_t i = 1; i < d.ops.size(); ++i) ASSERT_LT(d.ops[i - 1].line, d.ops[i].line) << "round " << round;
  }
}

TEST(CollectImporters, DepthFirstOnceEachWithCandidateKeys) {
  using Map = std::map<std::string, std::vector<std::string>>;
  auto run = [](const Map& importers, const std::string& path) {
    std::vector<std::string> deps;
    std::unordered_set<std::string> visited;
    collect_importers(path, importers, deps, visited);
    return deps;
  };
  EXPECT_EQ(run({{"A", {"B"}}, {"B", {"C"}}}, "A"), (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(run({{"A", {"B"}}, {"B", {"A"}}}, "A"), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(run({{"A.tsx", {"B"}}, {"A.jsx", {"C"}}}, "A"), (std::vector<std::string>{"B"}));
  // Depth first: B's importers come before A's second importer.
  EXPECT_EQ(run({{"A", {"B", "D"}}, {"B", {"C", "D"}}, {"A.ts", {"E"}}}, "A"),
            (std::vector<std::string>{"B", "C", "D", "E"}));
}

TEST(CollectImporters, AChainOf50000ModulesDoesNotExhaustTheStack) {
  std::map<std::string, std::vector<std::string>> importers;
  const int n = 50000;
  for (int i = 0; i < n; ++i) importers["m" + std::to_string(i)] = {"m" + std::to_string(i + 1)};
  std::vector<std::string> deps;
  std::unordered_set<std::string> visited;
  collect_importers("m0", importers, deps, visited);
  ASSERT_EQ(deps.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(deps.front(), "m1");
  EXPECT_EQ(deps.back(), "m50000");
}

TEST(HmrOrigin, OnlyThePagesOwnHostsOnTheServersPort) {
  struct Case {
    std::optional<std::string_view> origin;
    std::string_view bind;
    bool allowed;
    std::optional<std::string_view> host = std::nullopt;  // the request's Host header
  };
  const Case cases[] = {
      {std::nullopt, "127.0.0.1", true},
      {"http://localhost:3000", "127.0.0.1", true},
      {"http://LOCALHOST:3000", "127.0.0.1", true},
      {"https://127.0.0.1:3000", "127.0.0.1", true},
      {"http://[::1]:3000", "127.0.0.1", true},
      {"http://devbox.lan:3000", "devbox.lan", true},
      {"http://[fe80::1]:3000", "fe80::1", true},
      {"http://evil.example", "127.0.0.1", false},
      {"http://evil.example:3000", "127.0.0.1", false},
      {"http://localhost:3001", "127.0.0.1", false},
      {"http://localhost", "127.0.0.1", false},  // port 80
      {"http://localhost:", "127.0.0.1", false},
      {"null", "127.0.0.1", false},
      {"file://localhost:3000", "127.0.0.1", false},
      {"http://localhost.evil.example:3000", "127.0.0.1", false},
      {"http://user@localhost:3000", "127.0.0.1", false},
      {"http://0.0.0.0:3000", "0.0.0.0", true},
      {"http://192.168.1.5:3000", "0.0.0.0", false},
      // The page's origin is the authority the socket is asked of.
      {"http://192.168.1.5:3000", "0.0.0.0", true, "192.168.1.5:3000"},
      {"http://DevBox:3000", "0.0.0.0", true, "devbox:3000"},
      {"http://[fe80::2]:3000", "0.0.0.0", true, "[fe80::2]:3000"},
      {"http://192.168.1.5:8080", "0.0.0.0", true, "192.168.1.5:8080"},  // a forwarded port
      {"https://devbox", "0.0.0.0", true, "devbox"},
      {"http://evil.example:3000", "0.0.0.0", false, "192.168.1.5:3000"},
      {"http://192.168.1.5:3001", "0.0.0.0", false, "192.168.1.5:3000"},
      {"http://devbox", "0.0.0.0", false, "devbox:443"},
      {"http://devbox.evil.example:3000", "0.0.0.0", false, "devbox:3000"},
      {"http://devbox:3000", "0.0.0.0", false, "devbox:3000:1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hmr_origin_allowed(c.origin, c.bind, 3000, c.host), c.allowed)
        << (c.origin ? *c.origin : "(none)") << " asking " << (c.host ? *c.host : "(no Host)");
  EXPECT_TRUE(hmr_origin_allowed("http://localhost", "127.0.0.1", 80));
  EXPECT_TRUE(hmr_origin_allowed("https://localhost", "127.0.0.1", 443));
}

// A page's socket that keeps what it is sent.
class FakeSocket : public ws::Connection {
 public:
  bool send_text(std::shared_ptr<const std::string> text) override {
    if (!open) return false;
    frames.push_back(*text);
    return true;
  }
  bool is_open() const override { return open; }
  void close() override { open = false; }
  std::vector<std::string> frames;
  bool open = true;
};

// A page whose socket is the server's only one.
std::shared_ptr<FakeSocket> one_page(DevState& state) {
  auto page = std::make_shared<FakeSocket>();
  state.hmr_clients.write([&](auto& c) {
    c.sockets = {page};
    return 0;
  });
  return page;
}

TEST(HmrUpdateTask, DiffCacheImportSetAndImportersThenEveryPage) {
  Tree tree;
  auto state = test::state_for(tree.config());
  auto a = std::make_shared<FakeSocket>(), b = std::make_shared<FakeSocket>(), gone = std::make_shared<FakeSocket>();
  gone->open = false;
  state->hmr_clients.write([&](auto& c) {
    c.sockets = {a, gone, b};
    return 0;
  });
  state->importers.write([](auto& m) {
    m["src/App.tsx"] = {"src/main.tsx"};
    return 0;
  });
  const std::string v1 = "import a from './a';\nl1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9\n";
  const std::string v2 = "import a from './a';\nl1\nl2\nl3\nX\nl5\nl6\nl7\nl8\nl9\n";

  // First sight: no diff, the text and the import set stored.
  handle_hmr_message(*state, HmrMessage{.type = "update", .path = "src/App.tsx", .full_code = v1});
  ASSERT_EQ(a->frames.size(), 1u);
  EXPECT_EQ(a->frames[0], b->frames[0]);
  EXPECT_EQ(a->frames[0].find("\"diff\""), std::string::npos);
  EXPECT_NE(a->frames[0].find(R"("deps":["src/main.tsx"])"), std::string::npos);
  EXPECT_EQ(state->content_cache.read([](const auto& c) { return c.at("src/App.tsx"); }), v1);
  EXPECT_EQ(state->import_sets.read([](const auto& s) { return s.at("src/App.tsx"); }),
            std::vector<std::string>{"./a"});

  // Second: a diff against the stored text.
  handle_hmr_message(*state, HmrMessage{.type = "update", .path = "src/App.tsx", .full_code = v2});
  ASSERT_EQ(a->frames.size(), 2u);
  EXPECT_NE(a->frames[1].find(R"("diff":{"ops":[{"replace":{"line":4,"count":1,"content":["X"]}}],"old_lines":10,"new_lines":10})"),
            std::string::npos)
      << a->frames[1];

  // An error goes out unchanged; a closed page gets nothing.
  handle_hmr_message(*state, HmrMessage{.type = "error", .path = "src/App.tsx", .message = "boom"});
  EXPECT_EQ(b->frames.back(), R"({"type":"error","path":"src/App.tsx","message":"boom"})");
  EXPECT_TRUE(gone->frames.empty());
}

// A page served before a change whose socket opens after it (a save while
// the page loads) is sent that change; a page served after it is not, and a
// page registered before it gets it once, as every page does.
TEST(HmrUpdateTask, APageWhoseSocketOpensLateIsSentTheUpdatesItMissed) {
  Tree tree;
  auto state = test::state_for(tree.config());
  const std::uint64_t before = last_hmr_update(*state);
  handle_hmr_message(*state, HmrMessage{.type = "update", .path = "src/a.ts", .full_code = "export const a = 1;\n"});
  handle_hmr_message(*state, HmrMessage{.type = "error", .path = "src/a.ts", .message = "boom"});
  EXPECT_EQ(last_hmr_update(*state), before + 1) << "errors are not numbered";
  // The page served now says which update it has seen.
  tree.write("index.html", "<html><head></head><body></body></html>");
  const std::string page = handle_index(*state).body;
  EXPECT_NE(page.find("window.__vornel_hmr_since = " + std::to_string(before + 1) + ";"), std::string::npos) << page;

  auto late = std::make_shared<FakeSocket>(), fresh = std::make_shared<FakeSocket>(),
       unnumbered = std::make_shared<FakeSocket>();
  open_hmr_page(*state, late, before);
  open_hmr_page(*state, fresh, before + 1);
  open_hmr_page(*state, unnumbered, std::nullopt);
  ASSERT_EQ(late->frames.size(), 1u);
  EXPECT_NE(late->frames[0].find(R"("path":"src/a.ts")"), std::string::npos) << late->frames[0];
  EXPECT_TRUE(fresh->frames.empty());
  EXPECT_TRUE(unnumbered->frames.empty());

  handle_hmr_message(*state, HmrMessage{.type = "update", .path = "src/a.ts", .full_code = "export const a = 2;\n"});
  EXPECT_EQ(late->frames.size(), 2u);
  EXPECT_EQ(fresh->frames.size(), 1u);

  // More changes than are kept: the page that missed them loads again.
  for (int i = 3; i < 100; ++i)
    handle_hmr_message(*state, HmrMessage{.type = "update", .path = "src/a.ts",
                                          .full_code = "export const a = " + std::to_string(i) + ";\n"});
  auto old = std::make_shared<FakeSocket>();
  open_hmr_page(*state, old, before);
  ASSERT_EQ(old->frames.size(), 1u);
  EXPECT_EQ(old->frames[0], R"({"type":"update","path":"","full_reload":true})");
  // A number from another run of the server (larger than any sent) asks for nothing.
  auto other = std::make_shared<FakeSocket>();
  open_hmr_page(*state, other, last_hmr_update(*state) + 5);
  EXPECT_TRUE(other->frames.empty());
  // The page names the run that served it; a page of another run (the
  // server started again, files changed meanwhile) loads again.
  EXPECT_NE(page.find("window.__vornel_hmr_run = \"" + state->epoch + "\";"), std::string::npos) << page;
  auto same_run = std::make_shared<FakeSocket>(), earlier_run = std::make_shared<FakeSocket>();
  open_hmr_page(*state, same_run, std::nullopt, state->epoch);
  open_hmr_page(*state, earlier_run, 0, "0123456789ab");
  EXPECT_TRUE(same_run->frames.empty());
  ASSERT_EQ(earlier_run->frames.size(), 1u);
  EXPECT_EQ(earlier_run->frames[0], R"({"type":"update","path":"","full_reload":true})");
}

// A changed stylesheet reaches the page as it is served: Tailwind
// directives and @apply expanded, module classes scoped. Its written text
// would drop every utility the page uses.
TEST(HmrUpdateTask, StylesheetsTravelAsTheyAreServed) {
  Tree tree;
  tree.write("postcss.config.js", "export default {\n  plugins: {\n    tailwindcss: {},\n  },\n}\n");
  tree.write("src/main.js", "document.body.innerHTML = '<p class=\"p-4\">x</p>';\n");
  auto state = test::state_for(tree.config());
  auto page = std::make_shared<FakeSocket>();
  state->hmr_clients.write([&](auto& c) {
    c.sockets = {page};
    return 0;
  });
  const std::string sheet = "@tailwind utilities;\n.btn { @apply rounded; }\n";
  handle_hmr_message(*state, HmrMessage{.type = "update", .path = "src/style.css", .css = sheet, .full_code = sheet});
  const std::string module = ".btn { color: red }\n";
  handle_hmr_message(*state,
                     HmrMessage{.type = "update", .path = "src/a.module.css", .css = module, .full_code = module});
  ASSERT_EQ(page->frames.size(), 2u);
  auto css_of = [](const std::string& frame) {
    auto j = json::parse(frame);
    const json::Value* css = j && j->is_object() ? j->as_object()->find("css") : nullptr;
    return css && css->as_string() ? *css->as_string() : std::string("<none>");
  };
  const std::string tw = css_of(page->frames[0]);
  EXPECT_NE(tw.find(".p-4"), std::string::npos) << tw;
  EXPECT_NE(tw.find("border-radius:"), std::string::npos) << tw;
  EXPECT_EQ(tw.find("@tailwind"), std::string::npos) << tw;
  const std::string scoped = css_of(page->frames[1]);
  EXPECT_NE(scoped.find("._btn_"), std::string::npos) << scoped;
}

// A Tailwind sheet is made from the classes the markup uses: a changed
// script brings the sheets with directives along, a plain sheet stays.
TEST(HmrUpdateTask, ChangedMarkupRefreshesTailwindSheets) {
  Tree tree;
  tree.write("postcss.config.js", "export default {\n  plugins: {\n    tailwindcss: {},\n  },\n}\n");
  tree.write("src/style.css", "@tailwind utilities;\n");
  tree.write("src/plain.css", "a { color: red }\n");
  tree.write("src/main.js", "document.body.innerHTML = '<p class=\"p-4\">x</p>';\n");
  auto state = test::state_for(tree.config());
  ASSERT_EQ(serve_module("src/style.css", *state).status, 200u);
  ASSERT_EQ(serve_module("src/plain.css", *state).status, 200u);
  auto page = std::make_shared<FakeSocket>();
  state->hmr_clients.write([&](auto& c) {
    c.sockets = {page};
    return 0;
  });
  const std::string main = "document.body.innerHTML = '<p class=\"p-8\">x</p>';\n";
  handle_hmr_message(*state, HmrMessage{.type = "update", .path = "src/main.js", .full_code = main});
  const std::string plain = "a { color: blue }\n";
  handle_hmr_message(*state, HmrMessage{.type = "update", .path = "src/plain.css", .css = plain, .full_code = plain});
  ASSERT_EQ(page->frames.size(), 2u);
  EXPECT_NE(page->frames[0].find(R"("deps":["src/style.css"])"), std::string::npos) << page->frames[0];
  EXPECT_EQ(page->frames[1].find("\"deps\""), std::string::npos) << page->frames[1];
}

// The paths of the frames a page was sent.
std::vector<std::string> frame_paths(const std::vector<std::string>& frames) {
  std::vector<std::string> paths;
  for (const auto& frame : frames) {
    auto j = json::parse(frame);
    const json::Value* p = j && j->is_object() ? j->as_object()->find("path") : nullptr;
    paths.push_back(p && p->as_string() ? *p->as_string() : "?");
  }
  return paths;
}

// An import written before its file: the module fails, and when the file
// appears the module goes to the pages again (here a reload: nothing
// accepts it). A module that fails for another reason, or misses another
// file, is left as it is; one that misses a package is sent again too (the
// name may stand for any file) and fails again.
TEST(HmrUpdateTask, AModuleMissingAnImportIsSentAgainWhenItsFileAppears) {
  Tree tree;
  tree.write("src/main.ts", "import later from './later';\ndocument.title = later;\n");
  tree.write("src/broken.ts", "const = 1;\n");
  tree.write("src/other.ts", "import gone from './gone';\nexport default gone;\n");
  tree.write("src/aliased.ts", "import x from 'not-installed';\nexport default x;\n");
  auto state = test::state_for(tree.config());
  for (const char* m : {"src/main.ts", "src/broken.ts", "src/other.ts", "src/aliased.ts"}) (void)serve_module(m, *state);
  ASSERT_EQ(state->module_errors.read([](const auto& e) { return e.size(); }), 4u);
  auto page = std::make_shared<FakeSocket>();
  state->hmr_clients.write([&](auto& c) {
    c.sockets = {page};
    return 0;
  });
  tree.write("src/later.ts", "export default 'later';\n");
  handle_hmr_message(*state, HmrMessage{.type = "update", .path = "src/later.ts", .full_code = "export default 'later';\n"});
  EXPECT_EQ(frame_paths(page->frames), (std::vector<std::string>{"src/later.ts", "src/aliased.ts", "src/main.ts"}));
  ASSERT_EQ(page->frames.size(), 3u);
  EXPECT_NE(page->frames[2].find(R"("full_reload":true)"), std::string::npos) << page->frames[2];

  // Served again, the module that found its file stands; the others fail again.
  EXPECT_EQ(serve_module("src/main.ts", *state).body.find("Transform error"), std::string::npos);
  (void)serve_module("src/aliased.ts", *state);
  auto left = state->module_errors.read([](const auto& e) {
    std::vector<std::string> v;
    for (const auto& [path, error] : e) v.push_back(path);
    return v;
  });
  EXPECT_EQ(left, (std::vector<std::string>{"src/aliased.ts", "src/broken.ts", "src/other.ts"}));
  // A file the pages have run, deleted and written back: the module that
  // missed it (its folder's index here) is sent again, others are not.
  tree.write("src/other.ts", "import gone from './gone/';\nexport default gone;\n");
  (void)serve_module("src/other.ts", *state);
  page->frames.clear();
  handle_hmr_message(*state, HmrMessage{.type = "update", .path = "src/main.ts", .full_code = "document.title = 'x';\n"});
  EXPECT_EQ(page->frames.size(), 1u);
  // Written back as it was before it went: its own text changes nothing on
  // the pages, the module that missed it goes again.
  state->hot_accepts.write([](auto& a) { return a.try_emplace("src/gone/index.ts").second; });
  state->content_cache.write([](auto& c) { return c["src/gone/index.ts"] = "export default 1;\n"; });
  handle_hmr_message(*state, HmrMessage{.type = "update", .path = "src/gone/index.ts", .full_code = "export default 1;\n"});
  ASSERT_EQ(page->frames.size(), 2u);
  EXPECT_NE(page->frames[1].find(R"("path":"src/other.ts")"), std::string::npos) << page->frames[1];
}

// A page's module that took its new version and could not use it
// (import.meta.hot.invalidate): the update goes on from its importers as if
// it did not accept itself, and reloads the pages where nothing above it
// accepts; the same answer goes to every page.
TEST(HmrUpdateTask, AnInvalidatedModuleUpdatesFromItsImporters) {
  Tree tree;
  tree.write("src/main.ts", "import './mid';\nimport './other';\n");
  tree.write("src/mid.ts", "import { v } from './leaf';\nimport.meta.hot.accept();\ndocument.title = v;\n");
  tree.write("src/leaf.ts", "export const v = 'leaf';\nimport.meta.hot.accept();\n");
  tree.write("src/other.ts", "import { s } from './solo';\ndocument.body.append(s);\n");
  tree.write("src/solo.ts", "export const s = 'solo';\nimport.meta.hot.accept();\n");
  auto state = test::state_for(tree.config());
  for (const char* m : {"src/main.ts", "src/mid.ts", "src/leaf.ts", "src/other.ts", "src/solo.ts"})
    ASSERT_EQ(serve_module(m, *state).status, 200u);
  auto page = std::make_shared<FakeSocket>(), other = std::make_shared<FakeSocket>();
  state->hmr_clients.write([&](auto& c) {
    c.sockets = {page, other};
    return 0;
  });
  handle_hmr_message(*state, HmrMessage{.type = std::string(kInvalidate), .path = "src/leaf.ts"});
  ASSERT_EQ(page->frames.size(), 1u);
  EXPECT_EQ(other->frames, page->frames);
  EXPECT_NE(page->frames[0].find(R"("accepted":"src/mid.ts")"), std::string::npos) << page->frames[0];
  EXPECT_EQ(page->frames[0].find("full_reload"), std::string::npos) << page->frames[0];
  // The module still accepts its own edits afterwards.
  EXPECT_TRUE(state->hot_accepts.read([](const auto& a) { return a.at("src/leaf.ts").self; }));
  handle_hmr_message(*state, HmrMessage{.type = std::string(kInvalidate), .path = "src/solo.ts"});
  ASSERT_EQ(page->frames.size(), 2u);
  EXPECT_NE(page->frames[1].find(R"("full_reload":true)"), std::string::npos) << page->frames[1];
}

// A file the pages run is deleted: the module importing it is sent again
// and now fails on that import (it is not served as it was), a module that
// does not import it is not, and an update of what it imported no longer
// climbs through it (the pages would ask for a file that is gone); written
// back, the file brings the module back.
TEST(HmrUpdateTask, AModuleWhoseImportIsDeletedFailsUntilTheFileIsBack) {
  Tree tree;
  const std::string leaf = "import { s } from './store';\nimport.meta.hot.accept();\nexport const w = 'leaf' + s;\n";
  tree.write("src/main.ts", "import { w } from './leaf';\nimport.meta.hot.accept();\ndocument.title = w;\n");
  tree.write("src/leaf.ts", leaf);
  tree.write("src/store.ts", "export const s = 1;\n");
  tree.write("src/other.ts", "import.meta.hot.accept();\ndocument.body.append('other');\n");
  auto state = test::state_for(tree.config());
  for (const char* m : {"src/main.ts", "src/leaf.ts", "src/store.ts", "src/other.ts"})
    ASSERT_EQ(serve_module(m, *state).status, 200u);
  auto page = std::make_shared<FakeSocket>();
  state->hmr_clients.write([&](auto& c) {
    c.sockets = {page};
    return 0;
  });
  stdfs::remove(tree.root() / "src/leaf.ts");
  handle_hmr_message(*state, HmrMessage{.type = "update", .path = "src/leaf.ts"});
  EXPECT_EQ(frame_paths(page->frames), (std::vector<std::string>{"src/main.ts"}));
  http::Response answer = serve_module("src/main.ts", *state);
  EXPECT_NE(answer.body.find("Transform error"), std::string::npos) << answer.body;
  EXPECT_NE(answer.body.find("./leaf"), std::string::npos) << answer.body;
  page->frames.clear();
  tree.write("src/store.ts", "export const s = 2;\n");
  handle_hmr_message(*state, HmrMessage{.type = "update", .path = "src/store.ts", .full_code = "export const s = 2;\n"});
  ASSERT_EQ(frame_paths(page->frames), (std::vector<std::string>{"src/store.ts"}));
  EXPECT_EQ(page->frames[0].find("src/leaf.ts"), std::string::npos) << page->frames[0];

  page->frames.clear();
  tree.write("src/leaf.ts", leaf);
  handle_hmr_message(*state, HmrMessage{.type = "update", .path = "src/leaf.ts", .full_code = leaf});
  EXPECT_EQ(frame_paths(page->frames), (std::vector<std::string>{"src/main.ts"}));
  EXPECT_EQ(serve_module("src/main.ts", *state).body.find("Transform error"), std::string::npos);
}

// A serving that read a text older than the module's last update fails
// after that update went out (as when a page reloads while a file is
// renamed and its importer edited): the pages have moved on, so the error
// is neither sent nor kept for a page whose socket opens next. The failure
// of the text the last update carried is.
TEST(HmrUpdateTask, TheFailureOfATextOlderThanTheLastUpdateIsNotShown) {
  Tree tree;
  const std::string good = "export const a = 2;\nimport.meta.hot.accept();\n";
  const std::string broken = "import { s } from './gone';\nexport const a = s;\nimport.meta.hot.accept();\n";
  tree.write("src/a.ts", "export const a = 1;\nimport.meta.hot.accept();\n");
  auto state = test::state_for(tree.config());
  ASSERT_EQ(serve_module("src/a.ts", *state).status, 200u);
  auto page = one_page(*state);
  handle_hmr_message(*state, HmrMessage{.type = "update", .path = "src/a.ts", .full_code = good});
  tree.write("src/a.ts", broken);
  EXPECT_NE(serve_module("src/a.ts", *state).body.find("Transform error"), std::string::npos);
  EXPECT_EQ(state->module_errors.read([](const auto& e) { return e.size(); }), 0u);
  EXPECT_EQ(frame_paths(page->frames), (std::vector<std::string>{"src/a.ts"}));

  page->frames.clear();
  handle_hmr_message(*state, HmrMessage{.type = "update", .path = "src/a.ts", .full_code = broken});
  EXPECT_NE(serve_module("src/a.ts", *state).body.find("Transform error"), std::string::npos);
  EXPECT_EQ(state->module_errors.read([](const auto& e) { return e.size(); }), 1u);
}

// An update's module fails on an import of a file not yet written when the
// page asks for it; the file is written before the answer made ahead for
// that update, which finds it. The page still holds the failure, so the
// file's news sends the module again. A failure recorded when the file was
// already there (the serving looked before it was written, the news came
// before the record) is sent again once, by its own message; a failure of
// another kind is not.
TEST(HmrUpdateTask, AFailedAnswerIsSentAgainWhateverTheOrderOfTheFileAndTheAnswers) {
  Tree tree;
  const std::string main = "import later from './later';\nimport.meta.hot.accept();\ndocument.title = later;\n";
  tree.write("src/main.ts", main);
  tree.write("src/broken.ts", "const = 1;\nimport.meta.hot.accept();\n");
  auto state = test::state_for(tree.config());
  auto page = std::make_shared<FakeSocket>();
  state->hmr_clients.write([&](auto& c) {
    c.sockets = {page};
    return 0;
  });
  EXPECT_NE(serve_module("src/main.ts", *state).body.find("Transform error"), std::string::npos);
  tree.write("src/later.ts", "export default 'later';\n");
  make_modules_ahead(*state, {"src/main.ts"});
  handle_hmr_message(*state, HmrMessage{.type = "update", .path = "src/later.ts", .full_code = "export default 'later';\n"});
  EXPECT_EQ(frame_paths(page->frames), (std::vector<std::string>{"src/later.ts", "src/main.ts"}));
  ASSERT_EQ(page->frames.size(), 2u);
  EXPECT_NE(page->frames[1].find(R"("updates":[{"path":"src/main.ts","accepted":"src/main.ts")"), std::string::npos)
      << page->frames[1];
  // The page's request then gets the answer made ahead.
  EXPECT_EQ(serve_module("src/main.ts", *state).body.find("Transform error"), std::string::npos);

  // The failure recorded after the news: its own message sends the module
  // again while the failure stands, and only then.
  const HmrMessage missing{.type = "error", .path = "src/main.ts",
                           .message = std::string(kUnresolvedImport) + "\"./later\" from \"src/main.ts\"."};
  state->module_errors.write([&](auto& e) { return e["src/main.ts"] = {std::chrono::steady_clock::now(), missing}; });
  (void)serve_module("src/broken.ts", *state);
  page->frames.clear();
  for (const char* path : {"src/main.ts", "src/main.ts", "src/broken.ts"})
    handle_hmr_message(*state, HmrMessage{.type = std::string(kServeAgain), .path = path});
  EXPECT_EQ(frame_paths(page->frames), (std::vector<std::string>{"src/main.ts"}));
}

// A save whose text a serving read before its update came (the answer made
// ahead for the previous update, or another page's request) is still sent:
// it is no second save of the text the pages were sent; nor is a save of the
// last update's text once a page was served another. A second save is left
// out.
TEST(HmrUpdateTask, AnUpdateIsSentThoughAServingReadItsTextFirst) {
  Tree tree;
  const std::string v1 = "export const a = 1;\nimport.meta.hot.accept();\n";
  const std::string broken = "export const = 1;\nimport.meta.hot.accept();\n";
  const std::string fixed = "export const a = 3;\nimport.meta.hot.accept();\n";
  tree.write("src/a.ts", v1);
  auto state = test::state_for(tree.config());
  ASSERT_EQ(serve_module("src/a.ts", *state).status, 200u);
  auto page = one_page(*state);
  for (bool ahead : {true, false}) {
    SCOPED_TRACE(ahead ? "made ahead" : "another page's request");
    page->frames.clear();
    tree.write("src/a.ts", broken);
    state->hmr_clients.write([&](auto& c) {
      c.sockets.clear();
      return 0;
    });
    handle_hmr_message(*state, HmrMessage{.type = "update", .path = "src/a.ts", .full_code = broken});
    tree.write("src/a.ts", fixed);
    if (ahead) make_modules_ahead(*state, {"src/a.ts"});
    else EXPECT_EQ(serve_module("src/a.ts", *state).status, 200u);
    state->hmr_clients.write([&](auto& c) {
      c.sockets = {page};
      return 0;
    });
    handle_hmr_message(*state, HmrMessage{.type = "update", .path = "src/a.ts", .full_code = fixed});
    handle_hmr_message(*state, HmrMessage{.type = "update", .path = "src/a.ts", .full_code = fixed});
    ASSERT_EQ(frame_paths(page->frames), (std::vector<std::string>{"src/a.ts"}));
    EXPECT_NE(page->frames[0].find("\"updates\""), std::string::npos) << page->frames[0];
  }
  // The file goes on to another text that a page is served (its save not
  // reported), then back to the last update's text: that page holds the
  // other one, so the save is sent; saved once more, it is not.
  page->frames.clear();
  tree.write("src/a.ts", v1);
  ASSERT_EQ(serve_module("src/a.ts", *state).status, 200u);
  tree.write("src/a.ts", fixed);
  handle_hmr_message(*state, HmrMessage{.type = "update", .path = "src/a.ts", .full_code = fixed});
  handle_hmr_message(*state, HmrMessage{.type = "update", .path = "src/a.ts", .full_code = fixed});
  ASSERT_EQ(frame_paths(page->frames), (std::vector<std::string>{"src/a.ts"}));
  EXPECT_NE(page->frames[0].find("\"updates\""), std::string::npos) << page->frames[0];
}

// A module saved while a page's request for it was being answered from the
// text before: the save's update went out first, when no page was known to
// run the module, so it named nothing to re-import. The serving's own note
// ("read again", with the text it answered) sends the module once more, now
// with the page's module to re-import; a note whose text is still the
// file's sends nothing.
TEST(HmrUpdateTask, AModuleSavedWhileItsAnswerWasMadeGoesToThePagesAgain) {
  Tree tree;
  const std::string v1 = "export const a = 1;\nimport.meta.hot.accept();\n";
  const std::string v2 = "export const a = 2;\nimport.meta.hot.accept();\n";
  tree.write("src/a.ts", v2);
  auto state = test::state_for(tree.config());
  auto page = one_page(*state);
  handle_hmr_message(*state, HmrMessage{.type = "update", .path = "src/a.ts", .full_code = v2});
  ASSERT_EQ(frame_paths(page->frames), (std::vector<std::string>{"src/a.ts"}));
  EXPECT_EQ(page->frames[0].find("\"updates\""), std::string::npos) << page->frames[0];

  // The answer, made from the text before, is recorded after that update.
  tree.write("src/a.ts", v1);
  ASSERT_EQ(serve_module("src/a.ts", *state).status, 200u);
  tree.write("src/a.ts", v2);
  page->frames.clear();
  handle_hmr_message(*state, HmrMessage{.type = std::string(kReadAgain), .path = "src/a.ts", .full_code = v1});
  ASSERT_EQ(frame_paths(page->frames), (std::vector<std::string>{"src/a.ts"}));
  EXPECT_NE(page->frames[0].find(R"("updates":[{"path":"src/a.ts","accepted":"src/a.ts")"), std::string::npos)
      << page->frames[0];

  page->frames.clear();
  handle_hmr_message(*state, HmrMessage{.type = std::string(kReadAgain), .path = "src/a.ts", .full_code = v2});
  stdfs::remove(tree.root() / "src/a.ts");
  handle_hmr_message(*state, HmrMessage{.type = std::string(kReadAgain), .path = "src/a.ts", .full_code = v1});
  EXPECT_TRUE(page->frames.empty()) << page->frames[0];
}

// A stylesheet that its last importer stops importing leaves the pages (a
// "prune" message); one that another module still imports stays. Imported
// again, it comes under a new stamp, so that its style goes back in.
TEST(HmrUpdateTask, AStylesheetNoLongerImportedLeavesThePages) {
  Tree tree;
  tree.write("src/a.ts", "import './a.css';\nimport './both.css';\n");
  tree.write("src/b.ts", "import './both.css';\n");
  tree.write("src/a.css", "p { color: red }\n");
  tree.write("src/both.css", "b { color: red }\n");
  auto queue = std::make_shared<HmrQueue>();
  VornelConfig config = tree.config();
  auto state = make_dev_state(config, engine::BuildEngine{}, queue);
  for (const char* m : {"src/a.ts", "src/b.ts"}) ASSERT_EQ(serve_module(m, *state).status, 200u) << m;
  EXPECT_FALSE(queue->try_receive());

  tree.write("src/a.ts", "export {};\n");
  ASSERT_EQ(serve_module("src/a.ts", *state).status, 200u);
  std::vector<std::string> pruned;
  while (auto m = queue->try_receive()) {
    EXPECT_EQ(m->type, "prune");
    pruned.push_back(m->path);
    auto page = std::make_shared<FakeSocket>();
    state->hmr_clients.write([&](auto& c) {
      c.sockets = {page};
      return 0;
    });
    handle_hmr_message(*state, std::move(*m));
    ASSERT_EQ(page->frames.size(), 1u);
    EXPECT_EQ(page->frames[0], R"({"type":"prune","path":"src/a.css"})");
  }
  EXPECT_EQ(pruned, std::vector<std::string>{"src/a.css"});

  tree.write("src/a.ts", "import './a.css';\n");
  const std::string body = serve_module("src/a.ts", *state).body;
  EXPECT_NE(body.find("/src/a.css?t="), std::string::npos) << body;
}

// The frames a page gets for one message through the update task.
struct Page {
  explicit Page(DevState& state) : state(state), socket(std::make_shared<FakeSocket>()) {
    state.hmr_clients.write([&](auto& c) {
      c.sockets = {socket};
      return 0;
    });
  }
  std::vector<std::string> frames_for(HmrMessage m) {
    std::size_t before = socket->frames.size();
    handle_hmr_message(state, std::move(m));
    return {socket->frames.begin() + static_cast<std::ptrdiff_t>(before), socket->frames.end()};
  }
  DevState& state;
  std::shared_ptr<FakeSocket> socket;
};

std::string field_of(const std::string& frame, const char* name) {
  auto j = json::parse(frame);
  const json::Value* v = j && j->is_object() ? j->as_object()->find(name) : nullptr;
  return v && v->as_string() ? *v->as_string() : std::string("<none>");
}

// The stamp of the first update of a frame, or nothing.
std::optional<std::string> update_stamp(const std::string& frame) {
  constexpr std::string_view key = "\"timestamp\":";
  auto at = frame.find(key);
  if (at == std::string::npos) return std::nullopt;
  at += key.size();
  return frame.substr(at, frame.find_first_not_of("0123456789", at) - at);
}

// A sheet that only other sheets import comes back through them: the sheet
// the page holds goes out again, importing the changed one (and every sheet
// on the way) under a new stamp; the changed sheet gets no style of its own.
TEST(HmrUpdateTask, AnImportedStylesheetComesBackThroughItsImporters) {
  Tree tree;
  tree.write("src/main.ts", "import './main.css';\n");
  tree.write("src/main.css", "@import './mid.css';\nbody { margin: 0 }\n");
  tree.write("src/mid.css", "@import \"./base.css\";\nh1 { color: blue }\n");
  tree.write("src/base.css", "p { color: red }\n");
  tree.write("src/linked.css", "@import url(./base.css);\n");
  auto state = test::state_for(tree.config());
  ASSERT_EQ(serve_module("src/main.ts", *state).status, 200u);
  ASSERT_EQ(serve_module("src/main.css", *state).status, 200u);
  // The browser asks for the imported sheets, and a page's link for its own.
  ASSERT_EQ(serve_module("src/mid.css", *state, "style").status, 200u);
  ASSERT_EQ(serve_module("src/base.css", *state, "style").status, 200u);
  ASSERT_EQ(serve_module("src/linked.css", *state, "style").status, 200u);
  Page page(*state);

  tree.write("src/base.css", "p { color: green }\n");
  auto frames = page.frames_for({.type = "update", .path = "src/base.css", .css = "p { color: green }\n",
                                 .full_code = "p { color: green }\n"});
  std::vector<std::string> paths;
  for (const auto& f : frames) paths.push_back(field_of(f, "path"));
  std::sort(paths.begin(), paths.end());
  ASSERT_EQ(paths, (std::vector<std::string>{"src/linked.css", "src/main.css"}));
  for (const auto& f : frames) {
    const std::string css = field_of(f, "css");
    if (field_of(f, "path") == "src/main.css") {
      EXPECT_NE(css.find("@import '/src/mid.css?t="), std::string::npos) << css;
      EXPECT_NE(css.find("body"), std::string::npos) << css;
    } else {
      EXPECT_NE(css.find("url(/src/base.css?t="), std::string::npos) << css;
    }
  }
  // The sheet between them imports the changed one under its stamp too.
  const std::string mid = serve_module("src/mid.css", *state, "style", "t=1").body;
  EXPECT_NE(mid.find("/src/base.css?t="), std::string::npos) << mid;
  EXPECT_NE(serve_module("src/base.css", *state, "style", "t=1").body.find("green"), std::string::npos);

  // A sheet a script imports goes out as itself.
  frames = page.frames_for({.type = "update", .path = "src/main.css", .css = "@import './mid.css';\n",
                            .full_code = "@import './mid.css';\n"});
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(field_of(frames[0], "path"), "src/main.css");
}

// A CSS module's classes are its exports: an edit of its declarations only
// swaps the style text, one that adds or drops a class runs the modules that
// read the map again (the nearest that accepts), or reloads the page where
// none does.
TEST(HmrUpdateTask, ACssModuleWhoseClassesChangeRunsItsImportersAgain) {
  Tree tree;
  tree.write("src/box.module.css", ".box { color: red }\n");
  tree.write("src/main.ts",
             "import box from './box.module.css';\ndocument.body.className = box.box + ' ' + box.wide;\n"
             "if (import.meta.hot) import.meta.hot.accept();\n");
  tree.write("src/s.module.css", ".a { color: red }\n");
  tree.write("src/other.ts", "import s from './s.module.css';\nconsole.log(s.a);\n");
  auto state = test::state_for(tree.config());
  for (const char* m : {"src/main.ts", "src/box.module.css", "src/other.ts", "src/s.module.css"})
    ASSERT_EQ(serve_module(m, *state, "script").status, 200u) << m;
  Page page(*state);
  struct Case {
    const char* file;
    std::string text;
    const char* sent;  // "css": the style text only; else what the frame holds
  } cases[] = {
      {"src/box.module.css", ".box { color: blue }\n", "css"},
      {"src/box.module.css", ".wide { margin: 0 }\n.box { color: blue }\n", R"("updates":[{"path":"src/main.ts","accepted":"src/main.ts")"},
      {"src/box.module.css", ".wide { margin: 1px }\n.box { color: blue }\n", "css"},
      {"src/s.module.css", ".b { color: red }\n", R"("full_reload":true)"},
  };
  for (const auto& c : cases) {
    tree.write(c.file, c.text);
    auto frames = page.frames_for({.type = "update", .path = c.file, .css = c.text, .full_code = c.text});
    ASSERT_EQ(frames.size(), 1u) << c.text;
    EXPECT_NE(field_of(frames[0], "css").find("color:"), std::string::npos) << frames[0];
    if (std::string_view(c.sent) == "css") {
      EXPECT_EQ(frames[0].find("\"updates\""), std::string::npos) << c.text << frames[0];
      EXPECT_EQ(frames[0].find("\"full_reload\""), std::string::npos) << c.text << frames[0];
    } else {
      EXPECT_NE(frames[0].find(c.sent), std::string::npos) << c.text << frames[0];
    }
  }
  // The importer served again reads the module under the update's stamp.
  auto stamp = state->hmr_stamps.read([](const auto& s) { return s.at("src/box.module.css"); });
  const std::string main = serve_module("src/main.ts", *state, "script", "t=" + std::to_string(stamp)).body;
  EXPECT_NE(main.find("/src/box.module.css?t=" + std::to_string(stamp)), std::string::npos) << main;
}

// A sheet whose @import names no file fails as the build does: a script's
// import of it shows the error, a page's link still gets the rest of the
// sheet; an edit that adds such an import sends the style, then the error;
// once the file is written the sheet goes out again.
TEST(HmrUpdateTask, ASheetImportingAMissingFileFailsUntilTheFileIsWritten) {
  Tree tree;
  tree.write("src/main.css", "@import './later.css';\nbody { margin: 0 }\n");
  tree.write("src/linked.css", "p { color: red }\n");
  auto state = test::state_for(tree.config());
  const auto script = serve_module("src/main.css", *state, "script");
  EXPECT_NE(script.body.find("Failed to resolve import \\\"./later.css\\\" from \\\"src/main.css\\\""), std::string::npos)
      << script.body;
  const auto linked = serve_module("src/main.css", *state, "style");
  EXPECT_EQ(linked.header("Content-Type"), "text/css; charset=utf-8");
  EXPECT_NE(linked.body.find("margin"), std::string::npos) << linked.body;
  ASSERT_EQ(serve_module("src/linked.css", *state, "style").status, 200u);
  Page page(*state);

  const std::string broken = "@import './gone.css';\np { color: blue }\n";
  tree.write("src/linked.css", broken);
  auto frames = page.frames_for({.type = "update", .path = "src/linked.css", .css = broken, .full_code = broken});
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_NE(field_of(frames[0], "css").find("blue"), std::string::npos) << frames[0];
  EXPECT_EQ(field_of(frames[1], "type"), "error") << frames[1];
  EXPECT_NE(field_of(frames[1], "message").find("\"./gone.css\""), std::string::npos) << frames[1];

  tree.write("src/gone.css", "a { color: green }\n");
  frames = page.frames_for({.type = "update", .path = "src/gone.css", .full_code = "a { color: green }\n"});
  EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [](const std::string& f) {
    return field_of(f, "type") == "update" && field_of(f, "path") == "src/linked.css";
  })) << frames.size();
  EXPECT_EQ(serve_module("src/linked.css", *state, "style").header("Content-Type"), "text/css; charset=utf-8");
}

// Edits of a .env file reach the pages: they load again, and the modules
// they get are made with the new values. The file's text is not sent.
TEST(HmrUpdateTask, EnvironmentFileEditsReloadThePagesWithTheNewValues) {
  Tree tree;
  tree.write(".env", "VORNEL_TITLE=first\n");
  tree.write("src/main.ts", "document.title = import.meta.env.VORNEL_TITLE;\n");
  auto state = test::state_for(tree.config());
  EXPECT_NE(serve_module("src/main.ts", *state, "script").body.find("first"), std::string::npos);
  Page page(*state);
  struct Case {
    const char* file;
    std::optional<std::string> text;  // nothing: deleted
    const char* shows;
  } cases[] = {
      {".env", "VORNEL_TITLE=second\n", "second"},
      {".env.local", "VORNEL_TITLE=local\n", "local"},
      {".env.local", std::nullopt, "second"},
  };
  for (const auto& c : cases) {
    if (c.text) tree.write(c.file, *c.text);
    else stdfs::remove(tree.root() / c.file);
    auto frames = page.frames_for({.type = "update", .path = c.file, .full_code = c.text});
    ASSERT_EQ(frames.size(), 1u) << c.file;
    EXPECT_NE(frames[0].find(R"("full_reload":true)"), std::string::npos) << frames[0];
    EXPECT_EQ(frames[0].find("VORNEL_TITLE"), std::string::npos) << frames[0];
    EXPECT_NE(serve_module("src/main.ts", *state, "script").body.find(c.shows), std::string::npos) << c.file;
  }
}

// A folder moved out of the project (an editor's delete sends it to the
// trash) is reported by its own name only: the modules importing its files
// fail as when the files are deleted one by one, and the watcher lets the
// folder's name through.
TEST(HmrUpdateTask, AFolderMovedAwayTakesItsModulesWithIt) {
  Tree tree;
  tree.write("src/main.ts", "import { w } from './parts/deep/leaf';\nimport.meta.hot.accept();\ndocument.title = w;\n");
  tree.write("src/parts/deep/leaf.ts", "export const w = 'leaf';\n");
  tree.write("src/partsy.ts", "export const p = 1;\n");
  auto state = test::state_for(tree.config());
  for (const char* m : {"src/main.ts", "src/parts/deep/leaf.ts", "src/partsy.ts"})
    ASSERT_EQ(serve_module(m, *state).status, 200u);
  Page page(*state);
  stdfs::rename(tree.root() / "src/parts", tree.base() / "trash");
  auto frames = page.frames_for(HmrMessage{.type = "update", .path = "src/parts"});
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(field_of(frames[0], "path"), "src/main.ts");
  EXPECT_NE(serve_module("src/main.ts", *state).body.find("Transform error"), std::string::npos);

  // The watcher passes on the folders of the graph's files; a name that
  // merely starts alike is no such folder.
  auto fresh = test::state_for(tree.config());
  tree.write("src/parts/deep/leaf.ts", "export const w = 'leaf';\n");
  ASSERT_EQ(serve_module("src/main.ts", *fresh).status, 200u);
  for (auto [rel, in] : {std::pair{"src/parts", true}, {"src/parts/deep", true}, {"src/parts/deep/leaf.ts", true},
                         {"src/par", false}, {"src/parts/dee", false}, {"src/other", false}})
    EXPECT_EQ(in_module_graph(*fresh, rel), in) << rel;
}

// The root's settings files shape the answers of modules whose own text did
// not change (the path mappings their imports resolve by, the JSX runtime):
// an edit reloads the pages and every module is made again with the new
// settings, not taken from the answers kept for its bytes.
TEST(HmrUpdateTask, SettingsFileEditsReloadThePagesWithAnswersMadeAgain) {
  Tree tree;
  for (const char* pkg : {"react", "preact"}) {
    tree.write(std::string("node_modules/") + pkg + "/package.json", std::string(R"({"name":")") + pkg + "\"}");
    for (const char* file : {"jsx-runtime.js", "jsx-dev-runtime.js"})
      tree.write(std::string("node_modules/") + pkg + "/" + file, "export const jsx = () => 0, jsxDEV = jsx, Fragment = 0;\n");
  }
  tree.write("src/one/w.ts", "export const w = 1;\n");
  tree.write("src/two/w.ts", "export const w = 2;\n");
  tree.write("src/main.tsx", "import { w } from '@lib/w';\nexport const view = <p>{w}</p>;\n");
  auto settings = [&](const char* dir, const char* jsx) {
    return std::string(R"({"compilerOptions": {"baseUrl": ".", "paths": {"@lib/*": ["./src/)") + dir +
           R"(/*"]}, "jsx": "react-jsx", "jsxImportSource": ")" + jsx + "\"}}";
  };
  tree.write("tsconfig.json", settings("one", "react"));
  auto state = test::state_for(tree.config());
  auto served = [&] { return serve_module("src/main.tsx", *state, "script").body; };
  std::string body = served();
  EXPECT_NE(body.find("/src/one/w.ts"), std::string::npos) << body;
  EXPECT_NE(body.find("/node_modules/react/"), std::string::npos) << body;
  Page page(*state);
  struct Case {
    const char* file;
    std::string text;
    const char* shows;
  } cases[] = {
      {"tsconfig.json", settings("two", "react"), "/src/two/w.ts"},
      {"tsconfig.json", settings("two", "preact"), "/node_modules/preact/"},
  };
  for (const auto& c : cases) {
    tree.write(c.file, c.text);
    auto frames = page.frames_for({.type = "update", .path = c.file, .full_code = c.text});
    ASSERT_EQ(frames.size(), 1u) << c.file;
    EXPECT_NE(frames[0].find(R"("full_reload":true)"), std::string::npos) << frames[0];
    body = served();
    EXPECT_NE(body.find(c.shows), std::string::npos) << c.shows << "\n" << body;
  }
}

// Modules of any extension and text imports reach the pages through their
// importers; an edited asset is named under the update's stamp, so the page
// does not show the file the browser kept.
TEST(HmrUpdateTask, TextImportsOtherModulesAndAssetsGoThroughTheirImporters) {
  Tree tree;
  tree.write("src/main.ts",
             "import notes from './notes.txt?raw';\nimport logo from './logo.png';\nimport data from './data.yaml';\n"
             "import { n } from './util.mjs';\nimport q from './q.graphql';\nimport sheet from './piece.css?inline';\n"
             "document.title = notes + logo + data + n + q + sheet;\nif (import.meta.hot) import.meta.hot.accept();\n");
  tree.write("src/piece.css", ".a { color: red; }\n");
  tree.write("src/notes.txt", "one\n");
  tree.write("src/logo.png", "\x89PNG\r\n\x1a\n\x01\xff");
  tree.write("src/data.yaml", "a: 1\n");
  tree.write("src/util.mjs", "export const n = 1;\n");
  tree.write("src/q.graphql", "query Q { a }\n");
  auto state = test::state_for(tree.config());
  ASSERT_EQ(serve_module("src/main.ts", *state, "script").status, 200u);
  ASSERT_EQ(serve_module("src/notes.txt", *state, "script", "raw").status, 200u);
  ASSERT_EQ(serve_module("src/piece.css", *state, "script", "inline").status, 200u);
  for (const char* m : {"src/logo.png", "src/data.yaml", "src/util.mjs", "src/q.graphql"})
    ASSERT_EQ(serve_module(m, *state, "script").status, 200u) << m;
  Page page(*state);
  struct Case {
    const char* file;
    std::optional<std::string> text;  // nothing: not text
    std::string imported_as;          // in the importer served again
  } cases[] = {
      {"src/notes.txt", "two\n", "/src/notes.txt?raw&t="},
      {"src/data.yaml", "a: 2\n", "/src/data.yaml?t="},
      {"src/util.mjs", "export const n = 2;\n", "/src/util.mjs?t="},
      {"src/q.graphql", "query Q { b }\n", "/src/q.graphql?t="},
      {"src/logo.png", std::nullopt, "/src/logo.png?t="},
      // A stylesheet read as text: its importer gets the new text.
      {"src/piece.css", ".a { color: blue; }\n", "/src/piece.css?inline&t="},
  };
  for (const auto& c : cases) {
    tree.write(c.file, c.text.value_or("\x89PNG\r\n\x1a\n\x02\xff"));
    auto frames = page.frames_for({.type = "update", .path = c.file, .full_code = c.text});
    ASSERT_EQ(frames.size(), 1u) << c.file;
    EXPECT_NE(frames[0].find(R"("updates":[{"path":"src/main.ts","accepted":"src/main.ts")"), std::string::npos)
        << frames[0];
    auto stamp = update_stamp(frames[0]);
    ASSERT_TRUE(stamp) << frames[0];
    const std::string main = serve_module("src/main.ts", *state, "script", "t=" + *stamp).body;
    EXPECT_NE(main.find(c.imported_as + *stamp), std::string::npos) << c.file << "\n" << main;
  }
  // The image's module names it under the stamp of its last change.
  auto stamp = state->hmr_stamps.read([](const auto& s) { return s.at("src/logo.png"); });
  const std::string logo = serve_module("src/logo.png", *state, "script", "t=" + std::to_string(stamp)).body;
  EXPECT_NE(logo.find("\"/src/logo.png?t=" + std::to_string(stamp) + "\""), std::string::npos) << logo;
}

// A worker keeps running the code it loaded: a change of its script, or of a
// module it imports, reloads the page even where the page's own importer of
// it accepts the update; a module only the page runs is still re-imported.
TEST(HmrUpdateTask, AChangeThatReachesAWorkerReloadsThePage) {
  Tree tree;
  tree.write("src/main.ts",
             "import W from './worker?worker';\nimport { shout } from './shout';\nimport { other } from './other';\n"
             "new W();\ndocument.title = shout(other);\nif (import.meta.hot) import.meta.hot.accept();\n");
  tree.write("src/worker.ts", "import { shout } from './shout';\nself.postMessage(shout('w'));\n");
  tree.write("src/shout.ts", "export const shout = (s: string) => s + '!';\n");
  tree.write("src/other.ts", "export const other = 'o';\n");
  auto state = test::state_for(tree.config());
  ASSERT_EQ(serve_module("src/main.ts", *state, "script").status, 200u);
  ASSERT_EQ(serve_module("src/worker.ts", *state, "script", "worker").status, 200u);
  ASSERT_EQ(serve_module("src/worker.ts", *state, "worker").status, 200u);
  ASSERT_EQ(serve_module("src/shout.ts", *state, "script").status, 200u);
  ASSERT_EQ(serve_module("src/shout.ts", *state, "worker").status, 200u);
  ASSERT_EQ(serve_module("src/other.ts", *state, "script").status, 200u);
  Page page(*state);
  struct Case {
    const char* file;
    std::string text;
    bool reload;
  } cases[] = {
      {"src/shout.ts", "export const shout = (s: string) => s + '?';\n", true},
      {"src/worker.ts", "import { shout } from './shout';\nself.postMessage(shout('w2'));\n", true},
      {"src/other.ts", "export const other = 'o2';\n", false},
  };
  for (const auto& c : cases) {
    tree.write(c.file, c.text);
    auto frames = page.frames_for({.type = "update", .path = c.file, .full_code = c.text});
    ASSERT_EQ(frames.size(), 1u) << c.file;
    EXPECT_EQ(frames[0].find(R"("full_reload":true)") != std::string::npos, c.reload) << c.file << "\n" << frames[0];
    EXPECT_EQ(frames[0].find(R"("accepted":"src/main.ts")") != std::string::npos, !c.reload) << c.file << "\n" << frames[0];
  }
}

// Which modules a change re-imports: the nearest module that accepts on each
// chain of importers, a reload where a chain ends without one.
TEST(HotPlanTest, ClimbsToTheNearestAcceptingModule) {
  using Importers = std::map<std::string, std::vector<std::string>>;
  using Accepts = std::map<std::string, HotAccepts>;
  const Importers importers = {
      {"src/Leaf.tsx", {"src/App.tsx"}},
      {"src/store.ts", {"src/Leaf.tsx", "src/Other.tsx"}},
      {"src/util.ts", {"src/store.ts"}},
      {"src/App.tsx", {"src/main.tsx"}},
      {"src/Other.tsx", {"src/App.tsx"}},
      {"src/dep.ts", {"src/host.ts"}},
      {"src/host.ts", {"src/main.tsx"}},
      {"src/a.ts", {"src/b.ts"}},
      {"src/b.ts", {"src/a.ts"}},
      {"src/main.tsx", {}},
  };
  const Accepts accepts = {
      {"src/Leaf.tsx", {.self = true}},  {"src/Other.tsx", {.self = true}}, {"src/App.tsx", {.self = true}},
      {"src/host.ts", {.deps = {"src/dep.ts"}}}, {"src/main.tsx", {}},       {"src/store.ts", {}},
      {"src/util.ts", {}},
  };
  struct Case {
    const char* path;
    bool reload;
    std::vector<HmrUpdate> updates;
    std::vector<std::string> stamped;
  };
  const Case cases[] = {
      // The module accepts itself.
      {"src/Leaf.tsx", false, {{"src/Leaf.tsx", "src/Leaf.tsx", 7}}, {"src/Leaf.tsx"}},
      // Two importers accept it; a module two levels down gets them both,
      // and every module between is stamped.
      {"src/store.ts", false, {{"src/Leaf.tsx", "src/Leaf.tsx", 7}, {"src/Other.tsx", "src/Other.tsx", 7}},
       {"src/store.ts", "src/Leaf.tsx", "src/Other.tsx"}},
      {"src/util.ts", false, {{"src/Leaf.tsx", "src/Leaf.tsx", 7}, {"src/Other.tsx", "src/Other.tsx", 7}},
       {"src/util.ts", "src/store.ts", "src/Leaf.tsx", "src/Other.tsx"}},
      // An importer that accepts the module by name re-imports the module only.
      {"src/dep.ts", false, {{"src/host.ts", "src/dep.ts", 7}}, {"src/dep.ts"}},
      // The entry (no importer) and a chain that reaches it reload.
      {"src/main.tsx", true, {}, {}},
      {"src/host.ts", true, {}, {}},
      // A cycle without an accepting module ends without updates.
      {"src/a.ts", false, {}, {"src/a.ts", "src/b.ts"}},
  };
  for (const auto& c : cases) {
    HotPlan plan = plan_hot_update(c.path, importers, accepts, 7);
    EXPECT_EQ(plan.reload, c.reload) << c.path;
    EXPECT_EQ(plan.updates, c.updates) << c.path;
    auto stamped = plan.stamped;
    std::sort(stamped.begin(), stamped.end());
    auto want = c.stamped;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(stamped, want) << c.path;
  }
}

// Served modules through the update task: imports written in three ways are
// one module; a change climbs to the module that accepts, which the page
// re-imports, and that module then imports the changed one under its stamp;
// the entry and the page reload; a file the page never loaded, a second save
// of the same text and a file gone send nothing.
TEST(HmrUpdateTask, UpdatesFollowTheServedModules) {
  Tree tree;
  tree.write("index.html", "<script type=\"module\" src=\"/src/main.ts\"></script>\n");
  tree.write("src/main.ts", "import { view } from './view';\nview();\n");
  tree.write("src/view.ts",
             "import { n } from './store';\nimport { m } from './store.ts';\nimport { k } from '/src/store.ts';\n"
             "export function view() { return n + m + k; }\nif (import.meta.hot) import.meta.hot.accept();\n");
  tree.write("src/store.ts", "export const n = 1, m = 2, k = 3;\n");
  tree.write("src/unused.ts", "export const u = 1;\n");
  auto state = test::state_for(tree.config());
  for (const char* m : {"src/main.ts", "src/view.ts", "src/store.ts"})
    ASSERT_EQ(serve_module(m, *state).status, 200u) << m;
  EXPECT_EQ(state->importers.read([](const auto& i) { return i.at("src/store.ts"); }),
            std::vector<std::string>{"src/view.ts"});
  auto page = std::make_shared<FakeSocket>();
  state->hmr_clients.write([&](auto& c) {
    c.sockets = {page};
    return 0;
  });
  // The frame the page got for a message, or nothing.
  auto frame = [&](HmrMessage m) -> std::optional<std::string> {
    std::size_t before = page->frames.size();
    handle_hmr_message(*state, std::move(m));
    if (page->frames.size() == before) return std::nullopt;
    return page->frames.back();
  };
  auto has = [](const std::optional<std::string>& f, std::string_view what) {
    return f && f->find(what) != std::string::npos;
  };

  tree.write("src/store.ts", "export const n = 4, m = 5, k = 6;\n");  // as the watcher read it
  auto store = frame({.type = "update", .path = "src/store.ts", .full_code = "export const n = 4, m = 5, k = 6;\n"});
  constexpr std::string_view kUpdate = R"("updates":[{"path":"src/view.ts","accepted":"src/view.ts","timestamp":)";
  ASSERT_TRUE(has(store, kUpdate)) << store.value_or("");
  EXPECT_FALSE(has(store, "full_reload"));
  auto at = store->find(kUpdate) + kUpdate.size();
  const std::string stamp = store->substr(at, store->find('}', at) - at);
  // The answer the page is about to ask for is made as the message goes out.
  EXPECT_TRUE(state->served.read([&](const auto& served) {
    auto it = served.find("src/view.ts\nmodule");
    return it != served.end() && it->second.response.body.find("/src/store.ts?t=" + stamp) != std::string::npos;
  }));
  // The page re-imports view.ts, which now imports the new store.ts.
  auto view = serve_module("src/view.ts", *state, {}, "t=" + stamp);
  // Both ways view.ts names the store are its one URL.
  EXPECT_NE(view.body.find("from \"/src/store.ts?t=" + stamp + "\""), std::string::npos) << view.body;

  // The entry and the page reload.
  EXPECT_TRUE(has(frame({.type = "update", .path = "src/main.ts", .full_code = "import { view } from './view';\n"}),
                  R"("full_reload":true)"));
  EXPECT_TRUE(has(frame({.type = "update", .path = "index.html", .full_code = "<p>new</p>\n"}), R"("full_reload":true)"));

  // Nothing for the page to do.
  auto unused = frame({.type = "update", .path = "src/unused.ts", .full_code = "export const u = 2;\n"});
  ASSERT_TRUE(unused);
  EXPECT_FALSE(has(unused, "updates") || has(unused, "full_reload")) << *unused;
  EXPECT_FALSE(frame({.type = "update", .path = "src/store.ts", .full_code = "export const n = 4, m = 5, k = 6;\n"}));
  EXPECT_FALSE(frame({.type = "update", .path = "src/gone.ts"}));
}

TEST(WatchFilter, ExtensionsAndIgnoredDirectoriesBelowTheRoot) {
  const stdfs::path root = "/home/me/target/dist/app";  // ignored names above the root do not count
  WatchSettings s = dev_watch_settings(root);
  struct Case {
    const char* rel;
    bool watched;
  };
  const Case cases[] = {
      {"src/App.tsx", true},         {"styles/main.css", true},     {"index.html", true},
      {"src/x.astro", true},         {"src/main.CSS", false},       {"src/App.TSX", false},
      {"README.md", false},          {"Makefile", false},           {".env", true},
      {"src/dist/x.ts", false},      {"node_modules/p/i.js", false}, {".git/x.json", false},
      {"target/a.ts", false},        {".vornel-cache/m.json", false}, {"src/targets.ts", true},
      {"src/distant/x.ts", true},     {".vornel/history.json", false}, {"src/.vornel/x.ts", false},
  };
  for (const auto& c : cases) EXPECT_EQ(should_watch_path(root / c.rel, s), c.watched) << c.rel;
  EXPECT_TRUE(should_skip_dir(root / "node_modules", s));
  EXPECT_TRUE(should_skip_dir(root / "src" / "dist", s));
  EXPECT_FALSE(should_skip_dir(root / "src", s));
  // The cache directory, wherever the configuration puts it.
  WatchSettings cached = dev_watch_settings(root, ".cache/vornel");
  EXPECT_FALSE(should_watch_path(root / ".cache/vornel/ab/cd.json", cached));
  EXPECT_TRUE(should_skip_dir(root / ".cache/vornel", cached));
  EXPECT_TRUE(should_watch_path(root / ".cache/other.json", cached));
}

// Besides the source extensions: the files the pages were served (any
// extension), and the root's environment files.
TEST(WatchFilter, FilesOfTheModuleGraphAndEnvironmentFiles) {
  const stdfs::path root = "/home/me/app";
  WatchSettings s = dev_watch_settings(root);
  s.served = [](std::string_view rel) {
    return rel == "src/data.yaml" || rel == "src/util.mjs" || rel == "src/logo.png" || rel == "node_modules/p/x.mjs";
  };
  struct Case {
    const char* rel;
    bool watched;
  };
  const Case cases[] = {
      {"src/data.yaml", true},  {"src/util.mjs", true},       {"src/logo.png", true},
      {"src/other.yaml", false}, {"node_modules/p/x.mjs", false}, {".env", true},
      {".env.local", true},     {".env.development.local", true}, {"src/.env", false},
      {".envrc", false},        {".env.", false},              {"src/App.tsx", true},
      {".env.production", true}, {".env.production.local", true},
      // An editor's files beside them, whose writes would reload the pages.
      {".env.swp", false},      {".env~", false},              {".env.tmp~", false},
      {".env.local.swp", false}, {".env.development.bak", false},
      // The settings files every answer may depend on, at the root only.
      {".browserslistrc", true}, {"browserslist", true},       {"postcss.config.mjs", true},
      {"postcss.config.cjs", true}, {"src/.browserslistrc", false}, {"tsconfig.app.json", true},
  };
  for (const auto& c : cases) EXPECT_EQ(should_watch_path(root / c.rel, s), c.watched) << c.rel;
}

// Packages that node_modules links to a folder of their own (a workspace's
// packages) are sources: their folders are watched, under the packages'
// module paths; links into a package store are installed packages.
TEST(WatchLinkedPackages, LinksOutOfNodeModulesNearestFirst) {
  test::Tree tree;
  const stdfs::path base = tree.base(), root = tree.root();
  tree.write("ui/src/index.ts", "export {};\n", true);
  tree.write("other/index.js", "export {};\n", true);
  tree.write("store/node_modules/.pnpm/dep@1/node_modules/dep/index.js", "export {};\n", true);
  tree.write("node_modules/plain/index.js", "export {};\n");
  stdfs::create_directories(root / "node_modules/@acme");
  stdfs::create_directory_symlink(base / "ui", root / "node_modules/@acme/ui");
  stdfs::create_directory_symlink(base / "store/node_modules/.pnpm/dep@1/node_modules/dep", root / "node_modules/dep");
  // A workspace's hoisted packages, above the root: a name the root's own
  // node_modules has is not taken again.
  stdfs::create_directories(base / "node_modules/@acme");
  stdfs::create_directory_symlink(base / "other", base / "node_modules/@acme/ui");
  stdfs::create_directory_symlink(base / "other", base / "node_modules/other");
  auto linked = linked_packages(root);
  std::vector<std::pair<std::string, stdfs::path>> got;
  for (const auto& p : linked) got.emplace_back(p.prefix, p.dir);
  const std::vector<std::pair<std::string, stdfs::path>> want = {
      {"node_modules/@acme/ui/", stdfs::canonical(base / "ui")},
      {"node_modules/other/", stdfs::canonical(base / "other")},
  };
  EXPECT_EQ(got, want);

  // Module paths under the package's; its built output (dist) is watched.
  ASSERT_FALSE(linked.empty());
  WatchSettings s = linked_watch_settings(linked.front());
  s.served = [](std::string_view rel) { return rel == "node_modules/@acme/ui/data.yaml"; };
  const stdfs::path dir = linked.front().dir;
  EXPECT_TRUE(should_watch_path(dir / "src/index.ts", s));
  EXPECT_TRUE(should_watch_path(dir / "dist/index.js", s));
  EXPECT_TRUE(should_watch_path(dir / "data.yaml", s));
  EXPECT_FALSE(should_watch_path(dir / "other.yaml", s));
  EXPECT_FALSE(should_watch_path(dir / "node_modules/x/index.js", s));
  EXPECT_FALSE(should_watch_path(dir / ".env", s));
  EXPECT_EQ(watch_update_message(dir, dir / "src/index.ts", s.path_prefix).path, "node_modules/@acme/ui/src/index.ts");
}

TEST(WatchDebounce, OneUpdatePerSaveAndThePendingOneLeavesForAnother) {
  using Clock = ChangeDebounce::Clock;
  const auto t0 = Clock::now();
  const stdfs::path a = "/r/a.ts", b = "/r/b.ts";
  {
    ChangeDebounce d(100ms, false);
    // modify, modify, close: one update, at the close.
    EXPECT_TRUE(d.record(a, false, t0).empty());
    EXPECT_TRUE(d.record(a, false, t0 + 2ms).empty());
    EXPECT_EQ(d.record(a, true, t0 + 3ms), std::vector<stdfs::path>{a});
    EXPECT_FALSE(d.flush(t0 + 500ms));
  }
  {
    ChangeDebounce d(100ms, false);
    EXPECT_TRUE(d.record(a, false, t0).empty());
    EXPECT_EQ(d.record(b, false, t0 + 5ms), std::vector<stdfs::path>{a});
    EXPECT_FALSE(d.flush(t0 + 100ms));
    EXPECT_EQ(d.flush(t0 + 106ms), b);
  }
  {
    // A settled save right after one went out waits its turn.
    ChangeDebounce d(100ms, false);
    EXPECT_EQ(d.record(a, true, t0), std::vector<stdfs::path>{a});
    EXPECT_TRUE(d.record(a, true, t0 + 10ms).empty());
    EXPECT_EQ(d.due_in(t0 + 10ms), Clock::duration(100ms));
    EXPECT_EQ(d.flush(t0 + 111ms), a);
  }
  {
    // Trailing (polling): repeats push the time forward.
    ChangeDebounce d(100ms, true);
    EXPECT_TRUE(d.record(a, false, t0).empty());
    EXPECT_TRUE(d.record(a, false, t0 + 90ms).empty());
    EXPECT_FALSE(d.flush(t0 + 150ms));
    EXPECT_EQ(d.flush(t0 + 191ms), a);
  }
}

// The loop on a real tree, with the platform watcher and with polling.
void expect_updates_from_the_loop(bool polling) {
  Tree tree;
  tree.write("src/keep.ts", "1");
  tree.write("node_modules/p/index.js", "1");
  auto queue = std::make_shared<HmrQueue>();
  std::jthread loop([&](std::stop_token stop) { run_file_watcher(tree.root(), queue, stop, polling); });
  auto next = [&](std::chrono::milliseconds within) -> std::optional<HmrMessage> {
    for (auto until = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < until;) {
      if (auto m = queue->try_receive()) return m;
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  };
  // The watches are in place once a change is seen; keep saving until then.
  std::optional<HmrMessage> first;
  for (int i = 0; i < 40 && !first; ++i) {
    tree.write("src/keep.ts", "v" + std::to_string(i));
    first = next(250ms);
  }
  ASSERT_TRUE(first) << (polling ? "polling" : "native");
  EXPECT_EQ(first->path, "src/keep.ts");
  while (next(300ms)) {
  }
  tree.write("node_modules/p/index.js", "2");
  tree.write("src/styles/main.css", "a{}");  // a new directory
  auto css = next(3s);
  ASSERT_TRUE(css);
  ASSERT_EQ(css->path, "src/styles/main.css");
  EXPECT_EQ(css->css, "a{}");
  EXPECT_EQ(css->full_code, "a{}");
  tree.write("src/bad.ts", "\xff\xfe");
  auto bad = next(3s);
  ASSERT_TRUE(bad);
  ASSERT_EQ(bad->path, "src/bad.ts");
  EXPECT_FALSE(bad->full_code);
  // Nothing more: not node_modules, and no save twice.
  if (auto extra = next(400ms)) ADD_FAILURE() << "unexpected update for " << extra->path;
  loop.request_stop();
}

TEST(DevFileWatcher, NativeLoop) { expect_updates_from_the_loop(false); }
TEST(DevFileWatcher, PollingLoop) { expect_updates_from_the_loop(true); }

}  // namespace
}  // namespace vornel::dev_server
