/*
 * Checks how a build's output directory is prepared, filled, recorded and verified, by running the
 * engine's functions on small trees in temporary directories. The cases on file trees lay down
 * sources, old output and links, call one function or a short sequence, and look at what is left
 * on disk; the others compare rendered or encoded text with what is expected. An output tree needs
 * its calls in order: open lists, claim keeps, wrote reports new bytes, remove_stale deletes, and
 * the total size is known only after that. The cases share no state, so each can run alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/temp_dir.hpp"
#include "engine/emit_record.hpp"
#include "engine/output_files.hpp"
#include "platform/fs.hpp"

namespace stdfs = std::filesystem;
using namespace vornel;
using namespace vornel::engine;

namespace {

using vornel::testing::TempDir;

TEST(OutputReset, KeepsDataFilesRemovesLinksNotTargets) {
  TempDir t;
  auto root = t.path() / "proj";
  auto out = root / "dist";
  auto outside = t.path() / "precious";
  stdfs::create_directories(out / "src");
  stdfs::create_directories(outside);
  // Set-up steps use ASSERT, which ends the test at once, so a write that failed is not mistaken
  // later for a file the reset removed.
  ASSERT_TRUE(fs::write_file(outside / "keep.txt", "x"));
  ASSERT_TRUE(fs::write_file(out / "src" / "old.js", "old"));
  // The two JSON files lie directly in the output and hold data rather than built code. They have
  // to outlive a reset that removes the src directory beside them.
  ASSERT_TRUE(fs::write_file(out / "history.json", "[]"));
  ASSERT_TRUE(fs::write_file(out / "bench.json", "[]"));
  stdfs::create_directory_symlink(outside, out / "link");
  // Deeper in a tree: files, an empty directory, links to a directory and to a file.
  stdfs::create_directories(out / "src" / "a" / "b" / "empty");
  ASSERT_TRUE(fs::write_file(out / "src" / "a" / "b" / "x.js", "x"));
  // The same kinds of link again, but inside a directory that is removed as a whole. A removal
  // that went down through inner-link would reach keep.txt just as one through the top-level link
  // would.
  stdfs::create_directory_symlink(outside, out / "src" / "a" / "inner-link");
  stdfs::create_symlink(outside / "keep.txt", out / "src" / "a" / "b" / "file-link");
  ASSERT_TRUE(reset_output_dir(out, root));
  EXPECT_FALSE(stdfs::exists(out / "src"));
  // symlink_status asks about the link itself. Plain exists follows it, and would also say false
  // for a link left behind whose target had been deleted, which is the very mistake this test
  // looks for.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(out / "link")));
  EXPECT_TRUE(stdfs::exists(out / "history.json"));
  EXPECT_TRUE(stdfs::exists(out / "bench.json"));
  EXPECT_TRUE(stdfs::exists(outside / "keep.txt")) << "a link is removed, never followed";
}

// One pass through the life of an output tree. The directory holds an unchanged file, a changed
// one, a stale directory, a link, and two names that switch between file and directory, so each
// outcome of a claim shows up in the same run.
TEST(OutputTree, KeepsWhatIsClaimedRemovesTheRestNeverFollowsLinks) {
  TempDir t;
  auto root = t.path() / "proj";
  auto out = root / "dist";
  auto outside = t.path() / "precious";
  stdfs::create_directories(out / "src" / "gone");
  stdfs::create_directories(out / "was-dir" / "deep");
  stdfs::create_directories(outside);
  // The outside file has the same four bytes as the file in the output. Both the content test and
  // the stamp test below would therefore succeed through link.js if either of them followed links.
  ASSERT_TRUE(fs::write_file(outside / "same.js", "same"));
  ASSERT_TRUE(fs::write_file(out / "src" / "same.js", "same"));
  ASSERT_TRUE(fs::write_file(out / "src" / "other.js", "old bytes"));
  ASSERT_TRUE(fs::write_file(out / "src" / "gone" / "x.js", "x"));
  ASSERT_TRUE(fs::write_file(out / "was-file", "x"));
  ASSERT_TRUE(fs::write_file(out / "was-dir" / "deep" / "y.js", "y"));
  ASSERT_TRUE(fs::write_file(out / "history.json", "[]"));
  stdfs::create_symlink(outside / "same.js", out / "src" / "link.js");

  // Opening only lists what is there. The listing is what unchanged, intact, claim and
  // remove_stale then work from, so files of the previous build are still in place to be compared
  // with the new bytes.
  auto tree = OutputTree::open(out, root);
  ASSERT_TRUE(tree) << tree.error().message();
  EXPECT_TRUE(stdfs::exists(out / "src" / "gone" / "x.js")) << "nothing goes before the build is written";
  EXPECT_TRUE(tree->unchanged("src/same.js", "same"));
  EXPECT_FALSE(tree->unchanged("src/other.js", "new bytes"));
  EXPECT_FALSE(tree->unchanged("src/link.js", "same")) << "a link is no output file";
  // The file does not exist, and empty content must not count as equal to it. Otherwise a new
  // empty module would be taken for already written and never appear in the output.
  EXPECT_FALSE(tree->unchanged("src/new.js", ""));
  // A stamp stands for the bytes only while the file is the one listed.
  auto same = file_stamp(out / "src" / "same.js");
  ASSERT_TRUE(same);
  EXPECT_TRUE(tree->intact("src/same.js", *same));
  // A stamp belongs to one file state: other.js holds 9 bytes here and same.js 4, so the stamp of
  // the one cannot vouch for the other.
  EXPECT_FALSE(tree->intact("src/other.js", *same));
  EXPECT_FALSE(tree->intact("src/new.js", *same));
  EXPECT_FALSE(file_stamp(out / "src" / "link.js")) << "a link has no stamp";
  // The stamp passed is the one of the link's target, which is what a lookup through the link
  // would find. The answer is still false, since the listing has a link under that name and not a
  // regular file.
  EXPECT_FALSE(tree->intact("src/link.js", *file_stamp(outside / "same.js")));

  // The last two names need room made for them: was-file is a plain file where a directory must
  // go, and was-dir is a directory where a file must go. The link is claimed as well, and its
  // target must keep its bytes.
  for (const char* rel : {"src/same.js", "src/other.js", "src/link.js", "was-file/inner.js", "was-dir"})
    ASSERT_TRUE(tree->claim(rel)) << rel;
  // What stood in the way of a claimed file went at once.
  EXPECT_FALSE(stdfs::exists(out / "was-file"));
  EXPECT_FALSE(stdfs::exists(out / "was-dir"));
  // Written anew: other.js with longer bytes, a file in the new directory.
  ASSERT_TRUE(write_output_file(out / "src" / "other.js", "new and longer bytes"));
  // The tree does not watch the disk, so the writer reports the size after each write. For
  // other.js the 9 bytes known from the listing give way to 20.
  tree->wrote("src/other.js", 20);
  stdfs::create_directories(out / "was-file");  // as emission makes the directories of what it claims
  ASSERT_TRUE(write_output_file(out / "was-file" / "inner.js", "inner"));
  tree->wrote("was-file/inner.js", 5);
  // The size has no value at this point, because the listed files nobody claimed, such as
  // src/gone/x.js, are still on disk and would make a sum of the claimed files differ from the
  // real directory.
  EXPECT_FALSE(tree->total_size()) << "stale files still stand";
  ASSERT_TRUE(tree->remove_stale());
  EXPECT_TRUE(stdfs::exists(out / "src" / "same.js"));
  EXPECT_TRUE(stdfs::exists(out / "src" / "other.js"));
  EXPECT_FALSE(stdfs::exists(out / "src" / "gone"));
  EXPECT_TRUE(stdfs::exists(out / "history.json"));
  EXPECT_EQ(*fs::read_file(outside / "same.js"), "same");
  // What the tree knows is what a walk of the directory counts (links left out).
  std::uint64_t walked = 0;
  // An independent count to hold against the tree's own bookkeeping. The symlink test is needed
  // besides is_regular_file, which follows links and would add the size of a link's target.
  for (const auto& e : stdfs::recursive_directory_iterator(out))
    if (e.is_regular_file() && !e.is_symlink()) walked += e.file_size();
  ASSERT_TRUE(tree->total_size());
  EXPECT_EQ(*tree->total_size(), walked);
  // same.js gives 4, other.js 20, inner.js 5 and history.json 2, together 31. The data file counts
  // although it was never claimed, and was-dir adds nothing because it was claimed but not
  // written.
  EXPECT_EQ(walked, 4u + 20u + 5u + 2u);

  // Outside the root nothing is listed, so nothing is known of the total.
  auto elsewhere = OutputTree::open(t.path() / "elsewhere", root);
  ASSERT_TRUE(elsewhere);
  // Opening a directory outside the root succeeds and removing stale files has nothing to do. Only
  // the size shows the difference: it stays without a value even after the call that makes it
  // known for a listed tree.
  ASSERT_TRUE(elsewhere->remove_stale());
  EXPECT_FALSE(elsewhere->total_size());
}

// A listing made while the modules were built stands for the directory: what
// came after it is left alone (nothing unseen is removed), and a listing of
// another directory is not taken.
TEST(OutputTree, TakesAListingMadeAheadOfTheSameDirectoryOnly) {
  TempDir t;
  auto root = t.path() / "proj";
  auto out = root / "dist";
  stdfs::create_directories(out / "src");
  ASSERT_TRUE(fs::write_file(out / "src" / "old.js", "old"));
  ASSERT_TRUE(fs::write_file(out / "kept.js", "kept"));
  ASSERT_TRUE(fs::write_file(out / "bench.json", "[]"));
  // The listing is taken by itself, before any tree exists. Files made after this call are unknown
  // to it, which the late file below depends on.
  auto listing = list_output_dir(out);
  ASSERT_TRUE(listing) << listing.error().message();
  // Directories count as entries of their own, which is why two files and src make three. The data
  // file is left out of the entries, so it can never become stale, but its 2 bytes are kept aside
  // for the total.
  EXPECT_EQ(listing->entries.size(), 3u) << "src, src/old.js and kept.js; the data file is only counted";
  EXPECT_EQ(listing->data_files_size, 2u);
  ASSERT_TRUE(fs::write_file(out / "late.js", "late"));
  // The listing is moved into the tree and must not be used afterwards. The two empty arguments
  // before it are left at their defaults, as this case concerns the listing alone.
  auto tree = OutputTree::open(out, root, {}, {}, std::move(*listing));
  ASSERT_TRUE(tree);
  // The stamp is read from disk now and compared with the one in the earlier listing. They agree
  // because kept.js was not touched in between, so a listing made ahead can still prove a file
  // unchanged.
  EXPECT_TRUE(tree->intact("kept.js", *file_stamp(out / "kept.js")));
  ASSERT_TRUE(tree->claim("kept.js"));
  ASSERT_TRUE(tree->remove_stale());
  // Nothing under src was claimed, so both old.js and the directory that held it are gone.
  EXPECT_FALSE(stdfs::exists(out / "src"));
  EXPECT_TRUE(stdfs::exists(out / "kept.js"));
  EXPECT_TRUE(stdfs::exists(out / "late.js")) << "a file the listing did not see is not removed";
  EXPECT_TRUE(stdfs::exists(out / "bench.json"));

  auto other = root / "other";
  stdfs::create_directories(other);
  ASSERT_TRUE(fs::write_file(other / "x.js", "x"));
  auto elsewhere = list_output_dir(other);
  ASSERT_TRUE(elsewhere);
  // The listing describes other but the tree is opened for out. Used as it stands, it would name
  // x.js and miss what is really in out. The tree lists out afresh instead, and as nothing is
  // claimed, late.js and kept.js are now seen as stale and removed.
  auto again = OutputTree::open(out, root, {}, {}, std::move(*elsewhere));
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->remove_stale());
  EXPECT_FALSE(stdfs::exists(out / "late.js")) << "listed now, not taken from the other directory";
  EXPECT_FALSE(stdfs::exists(out / "kept.js"));
  EXPECT_TRUE(stdfs::exists(other / "x.js"));
}

// A module whose real location lies in the output would be deleted with the old output, so the
// check has to resolve the links on a module's path before comparing. The modules named here are
// never created; the directories and links alone decide the answer.
TEST(OutputReset, InputsReachedThroughLinksAreSeen) {
  TempDir t;
  auto root = t.path() / "proj";
  auto out = root / "dist";
  stdfs::create_directories(out / "sub");
  stdfs::create_directories(root / "src" / "real");
  stdfs::create_directories(t.path() / "other");
  stdfs::create_directory_symlink(out / "sub", root / "src" / "into");       // absolute, into the output
  // A relative link is resolved from the directory that holds it: from proj/src, ../dist/sub leads
  // to proj/dist/sub, which is inside the output.
  stdfs::create_directory_symlink("../dist/sub", root / "src" / "up");       // relative, with ".."
  stdfs::create_directory_symlink(root / "src" / "up", root / "src" / "hop");  // a chain of links
  stdfs::create_directory_symlink("../../other", root / "src" / "away");     // somewhere else
  // This link and the next resolve to nothing: one target is missing, the other link points at
  // itself. Neither leads into the output, so both must be accepted, and the loop must not keep
  // the resolver going for ever.
  stdfs::create_directory_symlink(root / "nowhere", root / "src" / "dangling");
  stdfs::create_directory_symlink(root / "src" / "loop", root / "src" / "loop");
  // A link further down a real directory.
  stdfs::create_directory_symlink(out, root / "src" / "real" / "out-link");
  struct Case {
    stdfs::path module;
    bool refused;
  };
  // The hop case has a further directory, deep, that does not exist, so the part that does resolve
  // must be enough to decide. The out-link case puts the link below a real directory, so looking
  // at the first component alone would miss it.
  const Case cases[] = {
      {root / "src" / "real" / "a.js", false},
      {root / "src" / "into" / "a.js", true},
      {root / "src" / "up" / "a.js", true},
      {root / "src" / "hop" / "deep" / "a.js", true},
      {root / "src" / "away" / "a.js", false},
      {root / "src" / "dangling" / "a.js", false},
      {root / "src" / "loop" / "a.js", false},
      {root / "src" / "real" / "out-link" / "sub" / "a.js", true},
      {out / "sub" / "a.js", true},
  };
  for (const auto& c : cases) {
    const std::vector<stdfs::path> modules{c.module};
    auto r = check_output_dir(out, root, {}, modules);
    // The result is falsy when the directory is refused, hence the negation to compare it with the
    // refused flag.
    EXPECT_EQ(!r, c.refused) << c.module;
    if (!r) {
      EXPECT_NE(r.error().message().find("an input of the build"), std::string::npos) << r.error().message();
    }
  }
  // Many modules of one tree are checked together, the one inside among them.
  std::vector<stdfs::path> many;
  // Fifty accepted modules in one directory come first, so the later refusal shows that one bad
  // module is still found at the end of a long list that otherwise passes.
  for (int i = 0; i < 50; ++i) many.push_back(root / "src" / "real" / ("m" + std::to_string(i) + ".js"));
  EXPECT_TRUE(check_output_dir(out, root, {}, many));
  many.push_back(root / "src" / "hop" / "x.js");
  EXPECT_FALSE(check_output_dir(out, root, {}, many));
  // Modules in many directories, whose look-ups go side by side: each
  // directory is judged as its own, one of them a link into the output, and
  // of two inputs inside, the first is named.
  std::vector<stdfs::path> spread;
  // Each module gets a directory of its own, so no answer can be shared between them. Number 77 is
  // a link into the output and must be the only one refused, which the name in the message
  // confirms.
  for (int i = 0; i < 100; ++i) {
    const auto dir = root / "src" / "spread" / ("d" + std::to_string(i));
    if (i == 77)
      stdfs::create_directory_symlink(out / "sub", dir);
    else
      stdfs::create_directories(dir);
    spread.push_back(dir / "m.js");
  }
  auto inside = check_output_dir(out, root, {}, spread);
  ASSERT_FALSE(inside);
  EXPECT_NE(inside.error().message().find("d77"), std::string::npos) << inside.error().message();
  // Taking out the one module reached through the link leaves 99 ordinary ones, and the same check
  // passes again.
  spread.erase(spread.begin() + 77);
  EXPECT_TRUE(check_output_dir(out, root, {}, spread));
  // Two offending modules go in. late.js is put at index 60 and moves to 61 when first.js is
  // inserted at 30, so first.js is the earlier one. The message must name it whichever look-up
  // ends first.
  spread.insert(spread.begin() + 60, root / "src" / "up" / "late.js");
  spread.insert(spread.begin() + 30, root / "src" / "real" / "out-link" / "first.js");
  auto first = check_output_dir(out, root, {}, spread);
  ASSERT_FALSE(first);
  EXPECT_NE(first.error().message().find("first.js"), std::string::npos) << first.error().message();
  EXPECT_EQ(first.error().message().find("late.js"), std::string::npos) << first.error().message();
}

// Writes records of two modules and a page, reads them back, and then checks that damaged or
// misordered input is refused as a whole rather than read in part.
TEST(EmitRecords, RoundTripAndCutShort) {
  const std::vector<EmittedFile> files_a{{"src/a.1234.js", EmittedRole::code, {10, 1, 2, 3}, ""},
                                         {"src/a.1234.js.map", EmittedRole::map, {20, 4, 5, 6}, ""},
                                         {"assets/logo.abcd.png", EmittedRole::asset, {30, 7, 8, 9}, "abcd"}};
  const std::vector<std::string_view> specs{"./b.css", "./c.js"}, lazy{"./lazy.js"};
  // A module record is the head followed by the summary, joined as plain bytes. The head describes
  // the source and its files, the summary what other modules need to know of it; the separate head
  // of the second record is compared on its own below.
  const std::string a = encode_module_head("src/a.js", "inputs-a", "src/a.1234.js", 10, files_a) +
                        encode_summary({"key-a", "base-a", false, true, specs, lazy});
  // The smallest record: a size of zero, a zero stamp, no digest and an empty summary. Empty
  // fields have to survive the round trip as well as full ones.
  const std::vector<EmittedFile> files_b{{"b.css", EmittedRole::code, {}, ""}};
  const std::string b_head = encode_module_head("src/b.css", "inputs-b", "b.css", 0, files_b);
  const std::string b = b_head + encode_summary({});
  const std::vector<EmittedFileView> pages{{"index.html", EmittedRole::code, {40, 1, 1, 1}, "ffff"}};
  // These views refer to the strings a and b, which must stay alive until the records have been
  // encoded. Their order matters too: src/a.js sorts before src/b.css, as the reader demands.
  const std::vector<std::string_view> records{a, b};
  const std::string bytes = encode_emit_records("settings", records, pages);

  auto back = EmitRecordsView::decode(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->settings(), "settings");
  ASSERT_EQ(back->modules().size(), 2u);
  const ModuleEmitView* ra = back->find("src/a.js");
  ASSERT_TRUE(ra);
  EXPECT_EQ(ra->inputs, "inputs-a");
  EXPECT_EQ(ra->output_path, "src/a.1234.js");
  EXPECT_EQ(ra->code_size, 10u);
  ASSERT_EQ(ra->files.size(), 3u);
  // Every field is compared, including the digest, which is empty for code and map and set only
  // for the asset. A mix-up of neighbouring fields or files would show here.
  for (std::size_t i = 0; i < files_a.size(); ++i)
    EXPECT_EQ(ra->files[i], (EmittedFileView{files_a[i].rel, files_a[i].role, files_a[i].stamp, files_a[i].digest}));
  EXPECT_EQ(ra->summary.output_key, "key-a");
  EXPECT_EQ(ra->summary.base, "base-a");
  EXPECT_FALSE(ra->summary.is_css);
  EXPECT_TRUE(ra->summary.commonjs);
  EXPECT_TRUE(std::ranges::equal(ra->summary.specifiers, specs));
  EXPECT_TRUE(std::ranges::equal(ra->summary.dynamic_imports, lazy));
  // A record read back is the bytes it was written as, so a kept one is copied over whole.
  EXPECT_EQ(ra->bytes, a);
  const ModuleEmitView* rb = back->find("src/b.css");
  ASSERT_TRUE(rb);
  EXPECT_EQ(rb->head, b_head);
  EXPECT_EQ(rb->bytes, b);
  // Both failed look-ups fall at edges of the sorted list. src/c.js sorts after the last record,
  // and src/a.j sorts just before src/a.js, so a search that stops at the nearest record must
  // still compare the whole name.
  EXPECT_FALSE(back->find("src/c.js"));
  EXPECT_FALSE(back->find("src/a.j"));
  ASSERT_TRUE(back->page("index.html"));
  EXPECT_EQ(*back->page("index.html"), pages[0]);
  EXPECT_FALSE(back->page("manifest.json"));
  // Moved, the records still point where they did.
  EmitRecordsView moved = std::move(*back);
  EXPECT_EQ(moved.find("src/a.js")->files[2].digest, "abcd");
  EXPECT_TRUE(std::ranges::equal(moved.find("src/a.js")->summary.specifiers, specs));

  // Each proper prefix is tried, beginning with the empty one, so a cut in the middle of a length,
  // a string or a list is covered without knowing where those lie in the format.
  for (std::size_t n = 0; n < bytes.size(); ++n)
    EXPECT_FALSE(EmitRecordsView::decode(std::string_view(bytes).substr(0, n))) << "cut at " << n;
  EXPECT_FALSE(EmitRecordsView::decode(bytes + "x")) << "trailing bytes";
  // Records are looked up by bisection: a file out of order, or with a source twice, is not used.
  const std::vector<std::string_view> reversed{b, a}, twice{a, a};
  EXPECT_FALSE(EmitRecordsView::decode(encode_emit_records("settings", reversed, pages)));
  EXPECT_FALSE(EmitRecordsView::decode(encode_emit_records("settings", twice, pages)));
}

// A reset deletes, so the directory it is given is checked first. The refused ones are the project
// root, a directory above it, the file system root and the home directory.
TEST(OutputReset, RefusesDangerousDirectories) {
  TempDir t;
  auto root = t.path() / "proj";
  stdfs::create_directories(root / "src");
  ASSERT_TRUE(fs::write_file(root / "src" / "a.ts", "x"));
  // The last path names the root in disguise: proj/src/.. is proj once normalised. Comparing the
  // paths as text would let it through and delete the sources.
  for (const auto& dir : {root, t.path(), stdfs::path("/"), root / "src" / ".."}) {
    auto r = reset_output_dir(dir, root);
    EXPECT_FALSE(r) << dir;
    if (!r) {
      EXPECT_NE(r.error().message().find("Refusing"), std::string::npos);
    }
  }
  const char* home = std::getenv("HOME");
  // HOME may be unset or empty where the tests run, in which case there is no home directory to
  // try.
  if (home && *home) {
    EXPECT_FALSE(reset_output_dir(home, root));
  }
  EXPECT_TRUE(stdfs::exists(root / "src" / "a.ts"));
  // An ordinary directory below the root is accepted, and since it did not exist before, the reset
  // also has to create it. Without this the refusals above could pass by refusing everything.
  EXPECT_TRUE(reset_output_dir(root / "dist", root));
  EXPECT_TRUE(stdfs::is_directory(root / "dist"));
}

TEST(OutputPaths, Forms) {
  EXPECT_EQ(source_path_of("/app/src/App.tsx", "/app"), "src/App.tsx");
  // Outside the root, nothing of the machine's absolute paths shows.
  EXPECT_EQ(source_path_of("/elsewhere/x.js", "/app"), "../elsewhere/x.js");
  // The path is given relative to the root: ws/app and ws/packages share ws, so one step up and
  // then packages/ui/Button.tsx remains, and nothing of /home/me/ws is shown.
  EXPECT_EQ(source_path_of("/home/me/ws/packages/ui/Button.tsx", "/home/me/ws/app"), "../packages/ui/Button.tsx");
  EXPECT_EQ(output_relative_dir("/app/src/App.tsx", "/app"), stdfs::path("src"));
  EXPECT_EQ(output_relative_dir("/app/main.ts", "/app"), stdfs::path(""));
  // Output must stay below the output directory, so a path that climbs cannot be used as it is.
  // Each step up becomes a __ directory under _external: ../other/lib turns into
  // _external/__/other/lib.
  EXPECT_EQ(output_relative_dir("/other/lib/x.js", "/app"), stdfs::path("_external/__/other/lib"));
  EXPECT_EQ(output_relative_dir("/home/me/ws/packages/ui/Button.tsx", "/home/me/ws/app"),
            stdfs::path("_external/__/packages/ui"));
  // Packages are placed by what follows from node_modules on. The step up to the workspace is
  // dropped, so there is no __ here, unlike for the workspace package above.
  EXPECT_EQ(output_relative_dir("/home/me/ws/node_modules/react/cjs/react.js", "/home/me/ws/app"),
            stdfs::path("_external/node_modules/react/cjs"));
  // Paths that need normalising give what their normal form gives.
  struct Case {
    const char* module;
    const char* root;
    const char* source;
    const char* dir;
  };
  // The /application case guards the comparison by path components: its text begins with /app, yet
  // it lies outside that root. The last case has a module directly in the root, whose directory is
  // the empty path.
  for (const Case& c : {Case{"/app/src/../lib/x.js", "/app", "lib/x.js", "lib"},
                        Case{"/app/src/./a/x.js", "/app", "src/a/x.js", "src/a"},
                        Case{"/app//src/x.js", "/app", "src/x.js", "src"},
                        Case{"/app/src/x.js", "/app/", "src/x.js", "src"},
                        Case{"/app/src/x.js", "/app/.", "src/x.js", "src"},
                        Case{"/app/src/x.js", "/other/../app", "src/x.js", "src"},
                        Case{"/application/x.js", "/app", "../application/x.js", "_external/__/application"},
                        Case{"/app/x.js", "/app", "x.js", ""}}) {
    EXPECT_EQ(source_path_of(c.module, c.root), c.source) << c.module << " in " << c.root;
    EXPECT_EQ(output_relative_dir(c.module, c.root), stdfs::path(c.dir)) << c.module << " in " << c.root;
  }
  // The name is the stem, the hash and an extension chosen by the flag, not by the source: App.tsx
  // becomes a .js file. A leading dot belongs to the stem, so .hidden stays whole, and a path with
  // no file name falls back to index.
  EXPECT_EQ(hashed_file_name("src/App.tsx", "1f0a9c3e", false), "App.1f0a9c3e.js");
  EXPECT_EQ(hashed_file_name("src/theme.css", "5c2e91f0", true), "theme.5c2e91f0.css");
  EXPECT_EQ(hashed_file_name("src/.hidden", "00000000", false), ".hidden.00000000.js");
  EXPECT_EQ(hashed_file_name("src/", "00000000", false), "index.00000000.js");
  EXPECT_EQ(source_map_path("out/App.1f0a9c3e.js"), stdfs::path("out/App.1f0a9c3e.js.map"));
}

// An entry is matched by the end of the source path as text. That is why index.tsx matches in any
// directory, and also src/myindex.tsx, while ./src/index.tsx does not: the source path has no
// leading ./ to match it. Backslashes in an entry are read as slashes.
TEST(OutputPaths, EntryRule) {
  std::vector<std::string> entries{"index.tsx"};
  EXPECT_TRUE(is_entry_source("src/index.tsx", entries));
  EXPECT_TRUE(is_entry_source("src/pages/index.tsx", entries));
  EXPECT_TRUE(is_entry_source("src/myindex.tsx", entries));
  std::vector<std::string> dotted{"./src/index.tsx"};
  EXPECT_FALSE(is_entry_source("src/index.tsx", dotted));
  std::vector<std::string> back{"src\\main.ts"};
  EXPECT_TRUE(is_entry_source("src/main.ts", back));
}

TEST(OutputFiles, LargeAndSmallWritesAndUnchangedTest) {
  TempDir t;
  // The sizes lie just below, at and above 65536, with an empty file as the fourth, so that the
  // result is the same whichever way a write or comparison handles large and small content.
  for (std::size_t n : {65535u, 65536u, 70000u, 0u}) {
    std::string data(n, 'q');
    auto p = t.path() / ("f" + std::to_string(n));
    ASSERT_TRUE(write_output_file(p, data));
    EXPECT_EQ(stdfs::file_size(p), n);
    EXPECT_TRUE(file_has_content(p, data));
    // The longer string begins with exactly the file's bytes. A comparison that stopped at the end
    // of the file would wrongly call them equal.
    EXPECT_FALSE(file_has_content(p, data + "x"));
  }
  // A missing file and empty content must be told apart here too, or an empty output would never
  // be written the first time.
  EXPECT_FALSE(file_has_content(t.path() / "missing", ""));
}

// The stamp a write reports is the one the file system gives for the file
// afterwards (the records of the next build compare against it): for a new
// file, a replaced one and a large one.
TEST(OutputFiles, AWriteReportsTheStampTheFileKeeps) {
  TempDir t;
  // new.js appears twice on purpose: the first round creates it with 10 bytes and the second
  // replaces it with 20, so the second stamp must describe the replacement and not the first file.
  for (auto [name, n] : {std::pair<const char*, std::size_t>{"new.js", 10}, {"new.js", 20}, {"big.js", 70000}}) {
    SCOPED_TRACE(std::string(name) + " " + std::to_string(n));
    auto p = t.path() / name;
    std::optional<FileStamp> written;
    ASSERT_TRUE(write_output_file(p, std::string(n, 'x'), &written));
    auto now = file_stamp(p);
    ASSERT_TRUE(now.has_value());
    // A write may succeed without reporting a stamp, so it is compared only when present. When it
    // is there, it has to equal what the file system says.
    if (written) {
      EXPECT_EQ(*written, *now);
    }
    EXPECT_EQ(now->size, n);
  }
  // A write that fails tells no stamp.
  std::optional<FileStamp> written = FileStamp{};
  // The optional holds a value before the call, so the check after it proves that a failing write
  // clears it. The write fails because its directory is missing; it does not create parent
  // directories itself.
  ASSERT_FALSE(write_output_file(t.path() / "no-such-dir" / "x.js", "x", &written));
  EXPECT_FALSE(written.has_value());
}

TEST(Manifest, LayoutByteForByte) {
  std::map<std::string, ManifestEntry> m;
  // With no entries the object is closed on the same line instead of being spread over two.
  EXPECT_EQ(manifest_json(m), "{}");
  // The fields after the file name are the entry, CSS and async flags, the imports and the
  // stylesheet. The map orders the keys, so src/App.tsx comes before src/theme.css whatever the
  // order of insertion, which keeps the text the same from build to build.
  m["src/App.tsx"] = {"src/App.1f0a9c3e.js", false, false, true, {"./pages/a.js", "../b.js"}, std::nullopt};
  m["src/theme.css"] = {"src/theme.5c2e91f0.css", false, true, false, {}, "src/theme.5c2e91f0.css"};
  // The two entries cover both forms of each optional part: imports as a list over several lines
  // or as [] on one, and css as null or as a quoted path. The text ends without a newline.
  EXPECT_EQ(manifest_json(m),
            "{\n"
            "  \"src/App.tsx\": {\n"
            "    \"file\": \"src/App.1f0a9c3e.js\",\n"
            "    \"is_entry\": false,\n"
            "    \"is_css\": false,\n"
            "    \"is_async\": true,\n"
            "    \"imports\": [\n"
            "      \"./pages/a.js\",\n"
            "      \"../b.js\"\n"
            "    ],\n"
            "    \"css\": null\n"
            "  },\n"
            "  \"src/theme.css\": {\n"
            "    \"file\": \"src/theme.5c2e91f0.css\",\n"
            "    \"is_entry\": false,\n"
            "    \"is_css\": true,\n"
            "    \"is_async\": false,\n"
            "    \"imports\": [],\n"
            "    \"css\": \"src/theme.5c2e91f0.css\"\n"
            "  }\n"
            "}");
}

TEST(IndexHtml, TagGroups) {
  EmitState st;
  st.entry_files = {{"src/e1.ts", "src/e1.aaaaaaaa.js"}, {"src/e2.ts", "src/e2.bbbbbbbb.js"}};
  st.async_files = {"src/a1.cccccccc.js", "src/a2.dddddddd.js"};
  st.stylesheets = {"src/x.eeeeeeee.css"};
  // The tags are made from the stylesheets already in the state, so this has to follow the line
  // that fills them. The renderer below reads the finished tags.
  st.stylesheet_tags = stylesheet_tags(st);
  OutputSettings s;
  s.module_preload = false;
  std::string page = render_index_html(st, s);
  // Comparing the whole page fixes the order of the tag groups and the white space. The groups
  // that are empty here still leave three blank lines after the stylesheet.
  EXPECT_EQ(page,
            "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n    <meta charset=\"UTF-8\" />\n"
            "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\" />\n"
            "    <title>.vornel</title>\n"
            "    <style>* { margin: 0; padding: 0; box-sizing: border-box; } body { background: #0a0a0a; }</style>\n"
            "    <link rel=\"stylesheet\" href=\"/src/x.eeeeeeee.css\" />\n\n\n\n"
            "</head>\n<body>\n    <div id=\"root\"></div>\n"
            "    <script type=\"module\" src=\"/src/e1.aaaaaaaa.js\"></script>\n"
            "    <script type=\"module\" src=\"/src/e2.bbbbbbbb.js\"></script>\n"
            "</body>\n</html>");
  s.module_preload = true;
  s.preload_strategy = "eager";
  page = render_index_html(st, s);
  auto e1 = page.find("modulepreload\" href=\"/src/e1"), e2 = page.find("modulepreload\" href=\"/src/e2");
  auto a1 = page.find("modulepreload\" href=\"/src/a1"), a2 = page.find("modulepreload\" href=\"/src/a2");
  // npos is the largest value a position can have. Once a2 is known to be found, the rising order
  // checked next proves that the other three were found as well.
  ASSERT_NE(a2, std::string::npos);
  EXPECT_TRUE(e1 < e2 && e2 < a1 && a1 < a2);
  // With the lazy strategy the chunks loaded on demand get no preload, since fetching them up
  // front would defeat loading them late.
  s.preload_strategy = "lazy";
  EXPECT_EQ(render_index_html(st, s).find("modulepreload\" href=\"/src/a1"), std::string::npos);
  st.font_preloads = {"<link rel=\"preload\" href=\"/assets/R.latin.woff2\" as=\"font\" type=\"font/woff2\" crossorigin />"};
  EXPECT_NE(render_index_html(st, s).find("    <link rel=\"preload\" href=\"/assets/R.latin.woff2\""), std::string::npos)
      << "font preloads appear even with preload off";
  // Without emitted entry files the page falls back on the configured entry: its extension is
  // replaced by .js and no hash is added, so src/index.tsx is loaded as /src/index.js.
  EmitState none;
  OutputSettings with_entry;
  with_entry.entry = {"src/index.tsx"};
  EXPECT_NE(render_index_html(none, with_entry).find("src=\"/src/index.js\""), std::string::npos);
}

// The project's own page: its markup stays, its module scripts and
// stylesheets point at the output, the tag groups go into its head.
TEST(PageHtml, UserPageKeptWithOutputTags) {
  // The page mixes what must change, the stylesheet and the module script, with what must stay: an
  // icon, an inline script and a script tag inside a comment. The query on the script's URL must
  // not keep it from being recognised.
  const std::string page =
      "<!doctype html>\n<html>\n  <head>\n    <title>Starter</title>\n    <link rel=\"icon\" href=\"/favicon.svg\" />\n"
      "    <link rel=\"stylesheet\" href=\"/src/style.css\">\n  </head>\n  <body>\n    <div id=\"app\"></div>\n"
      "    <!-- <script type=\"module\" src=\"/src/old.ts\"></script> -->\n"
      "    <script>window.inline = 1;</script>\n"
      "    <script type=\"module\" src=\"/src/main.ts?v=1\"></script>\n  </body>\n</html>\n";
  EmitState st;
  st.entry_files = {{"src/main.ts", "src/main.1a2b3c4d.js"}, {"src/other.ts", "src/other.5e6f7a8b.js"}};
  st.stylesheets = {"src/style.9a9a9a9a.css", "src/App.module.1b1b1b1b.css"};
  st.stylesheet_tags = stylesheet_tags(st);
  OutputSettings s;
  // Stands in for the build's own look-up. It gets the URL as the page writes it, query included,
  // and an empty result means that the URL is none of the build's, so the tag is left as it is.
  auto output_of = [](std::string_view url) -> std::optional<std::string> {
    if (url == "/src/main.ts?v=1") return "src/main.1a2b3c4d.js";
    if (url == "/src/style.css") return "src/style.9a9a9a9a.css";
    return std::nullopt;
  };
  std::string out = render_page_html(page, st, s, output_of);
  for (const char* kept : {"<title>Starter</title>", "<div id=\"app\"></div>", "<script>window.inline = 1;</script>",
                           "href=\"/favicon.svg\"", "<!-- <script type=\"module\" src=\"/src/old.ts\"></script> -->"})
    EXPECT_NE(out.find(kept), std::string::npos) << kept << "\n" << out;
  EXPECT_NE(out.find("<script type=\"module\" src=\"/src/main.1a2b3c4d.js\"></script>"), std::string::npos) << out;
  EXPECT_NE(out.find("<link rel=\"stylesheet\" href=\"/src/style.9a9a9a9a.css\">"), std::string::npos) << out;
  // Each stylesheet once; the CSS-module sheet and the preload in the head.
  EXPECT_EQ(out.find("style.9a9a9a9a.css"), out.rfind("style.9a9a9a9a.css")) << out;
  auto head_end = out.find("</head>");
  auto module_sheet = out.find("    <link rel=\"stylesheet\" href=\"/src/App.module.1b1b1b1b.css\" />\n");
  auto preload = out.find("    <link rel=\"modulepreload\" href=\"/src/main.1a2b3c4d.js\" />\n");
  // This also fails when the tag is missing altogether, because npos is not less than the position
  // of the head's end.
  EXPECT_LT(module_sheet, head_end) << out;
  EXPECT_LT(preload, head_end) << out;
  // An entry the page does not load gets its script before </body>.
  auto other = out.find("    <script type=\"module\" src=\"/src/other.5e6f7a8b.js\"></script>\n  </body>");
  EXPECT_NE(other, std::string::npos) << out;
  // Nothing of the source path may remain, the query included: the output path takes the place of
  // the whole URL.
  EXPECT_EQ(out.find("/src/main.ts"), std::string::npos) << out;
}

TEST(PageHtml, PageWithoutHeadOrBody) {
  EmitState st;
  st.entry_files = {{"src/main.ts", "src/main.1.js"}};
  OutputSettings s;
  s.module_preload = false;
  std::string out = render_page_html("<div id=\"app\"></div>", st, s, [](std::string_view) { return std::nullopt; });
  // With neither a head nor a body to aim at, the script goes after all the page has, so the div
  // exists in the markup before the script tag.
  EXPECT_EQ(out, "<div id=\"app\"></div>    <script type=\"module\" src=\"/src/main.1.js\"></script>\n");
}

// With no <head>, the head tags never go before the doctype: a page whose
// first tag is not its doctype renders in quirks mode.
TEST(PageHtml, HeadTagsWithoutAHeadStayAfterTheDoctype) {
  EmitState st;
  st.entry_files = {{"src/main.js", "src/main.1.js"}};
  st.stylesheets = {"src/s.2.css"};
  OutputSettings s;
  auto output_of = [](std::string_view url) -> std::optional<std::string> {
    if (url == "/src/main.js") return "src/main.1.js";
    return std::nullopt;
  };
  const std::string script = "<script type=\"module\" src=\"/src/main.js\"></script>";
  // The doctype is recognised in either case, after a byte order mark and after a leading comment.
  // In each form the inserted tags must come after it and not at the very start of the text.
  for (std::string doctype : {"<!doctype html>", "<!DOCTYPE html>\n", "\xEF\xBB\xBF<!doctype html>", "<!-- c -->\n<!DocType html>"}) {
    std::string out = render_page_html(doctype + script, st, s, output_of);
    // A lower-case copy lets one search find each spelling of the doctype. Lowering changes no
    // lengths, so a position in the copy is valid in the page itself.
    std::string lower = out;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    auto d = lower.find("<!doctype html>");
    ASSERT_NE(d, std::string::npos) << out;
    EXPECT_LT(d, out.find("<link")) << out;
    EXPECT_EQ(out.find('<'), out.find("<!")) << "nothing but the comment or doctype first:\n" << out;
    EXPECT_NE(out.find("<script type=\"module\" src=\"/src/main.1.js\"></script>"), std::string::npos) << out;
  }
}

// Attributes as HTML writes them point at the output too: an unquoted src
// stopped at its first "/" and the page kept the source path (a 404).
TEST(PageHtml, UnquotedSpacedAndUpperCaseAttributesAreRewritten) {
  EmitState st;
  st.entry_files = {{"src/main.js", "src/main.1.js"}};
  st.stylesheets = {"src/s.2.css"};
  OutputSettings s;
  // Preloads would name the entry's file a second time and spoil the check that it occurs once.
  s.module_preload = false;
  auto output_of = [](std::string_view url) -> std::optional<std::string> {
    if (url == "/src/main.js") return "src/main.1.js";
    if (url == "/src/s.css") return "src/s.2.css";
    return std::nullopt;
  };
  for (std::string script : {"<script type=module src=/src/main.js></script>",
                             "<script type = \"module\" src = \"/src/main.js\"></script>",
                             "<SCRIPT TYPE=\"module\" SRC=\"/src/main.js\"></SCRIPT>"}) {
    // The link has no quotes around its values, and the expected text keeps it so: only the URL is
    // exchanged, and the closing bracket must not be taken into it.
    std::string out = render_page_html("<head><link rel=stylesheet href=/src/s.css></head>" + script, st, s, output_of);
    EXPECT_EQ(out.find("/src/main.js"), std::string::npos) << out;
    EXPECT_EQ(out.find("main.1.js"), out.rfind("main.1.js")) << "the entry is loaded once:\n" << out;
    EXPECT_NE(out.find("href=/src/s.2.css>"), std::string::npos) << out;
  }
}

// A file name is never markup: the paths the page's tags name are
// URL-encoded (a package's file named q"><img onerror=...>.css wrote an
// element into the built page; one with "#" or "?" named a shorter URL).
TEST(PageHtml, OutputPathsInTagsAreUrlEncoded) {
  EmitState st;
  st.entry_files = {{"src/main.js", "src/m a#in.1.js"}};
  // The first name tries to end the attribute and open an element of its own. The second has a
  // percent sign and a question mark, which a browser would read as an escape and the start of a
  // query.
  st.stylesheets = {"node_modules/p/q\"><img src=x onerror=alert(1)>.2.css", "src/100%?.3.css"};
  st.stylesheet_tags = stylesheet_tags(st);
  OutputSettings s;
  s.preload = true;
  auto output_of = [](std::string_view url) -> std::optional<std::string> {
    if (url == "/src/main.js") return "src/m a#in.1.js";
    return std::nullopt;
  };
  // Generated pages and the project's own page are both checked, because each of them writes
  // output paths into tags.
  for (const std::string& out : {render_index_html(st, s),
                                 render_page_html("<!doctype html><script type=module src=/src/main.js></script>", st, s, output_of)}) {
    EXPECT_EQ(out.find("<img"), std::string::npos) << out;
    // Quote, angle brackets and spaces are escaped as %22, %3C, %3E and %20, while slashes stay,
    // since they separate the directories of the URL.
    EXPECT_NE(out.find("href=\"/node_modules/p/q%22%3E%3Cimg%20src=x%20onerror=alert(1)%3E.2.css\""), std::string::npos) << out;
    // The percent sign itself becomes %25, so the name 100%? is written as 100%25%3F and decodes
    // back to the file on disk.
    EXPECT_NE(out.find("/src/100%25%3F.3.css\""), std::string::npos) << out;
    EXPECT_NE(out.find("/src/m%20a%23in.1.js"), std::string::npos) << out;
    EXPECT_EQ(out.find("m a#in"), std::string::npos) << out;
  }
}

TEST(PublicDir, CopiedWithoutLinksOutOfTheProject) {
  TempDir t;
  auto root = t.path() / "proj";
  auto out = root / "dist";
  stdfs::create_directories(root / "public/icons");
  stdfs::create_directories(out);
  ASSERT_TRUE(fs::write_file(root / "public/favicon.svg", "<svg/>"));
  ASSERT_TRUE(fs::write_file(root / "public/icons/a.svg", "<svg id=a/>"));
  ASSERT_TRUE(fs::write_file(root / "public/index.html", "public page"));
  ASSERT_TRUE(fs::write_file(root / "inside.txt", "inside"));
  ASSERT_TRUE(fs::write_file(t.path() / "secret.txt", "secret"));
  // Three links that differ in where they lead: to a file outside the project, to a directory
  // outside it that even contains the project, and to a file inside. Only the last may be copied,
  // and it arrives as content.
  stdfs::create_symlink(t.path() / "secret.txt", root / "public/leak.txt");
  stdfs::create_symlink(t.path(), root / "public/up");
  stdfs::create_symlink(root / "inside.txt", root / "public/inside.txt");
  // The build's page exists before the copy, and the public directory has one of the same name.
  // The copy must therefore look before it writes.
  ASSERT_TRUE(fs::write_file(out / "index.html", "built page"));
  ASSERT_TRUE(copy_public_dir(root / "public", out, root));
  EXPECT_EQ(*fs::read_file(out / "favicon.svg"), "<svg/>");
  EXPECT_EQ(*fs::read_file(out / "icons/a.svg"), "<svg id=a/>");
  EXPECT_EQ(*fs::read_file(out / "inside.txt"), "inside");
  EXPECT_EQ(*fs::read_file(out / "index.html"), "built page");  // what the build wrote wins
  EXPECT_FALSE(stdfs::exists(out / "leak.txt"));
  EXPECT_FALSE(stdfs::exists(out / "up"));
  // Having no public directory is normal for a project and counts as success, not as an error.
  EXPECT_TRUE(copy_public_dir(root / "nothing-here", out, root));
}

// What the dev server and preview never hand out is not published either:
// the public folder set to the root (or holding a stray .env) keeps its
// credentials, repository and tool state out of the output, links to them
// included; the ordinary files still go.
TEST(PublicDir, CredentialsAndToolStateStayOut) {
  TempDir t;
  auto root = t.path() / "proj";
  auto out = root / "dist";
  // ASSERT returns only from the function it stands in, here the lambda. A failed write is
  // reported, but the test goes on with the next file.
  auto put = [&](const std::string& rel, const std::string& text) {
    stdfs::create_directories((root / rel).parent_path());
    ASSERT_TRUE(fs::write_file(root / rel, text));
  };
  // The names vary in place and spelling: at the top and nested, with suffixes as in
  // .env.production.local, an upper-case .KEY, and key files both with and without an extension.
  for (const char* rel : {".env", ".env.production.local", ".git/config", ".npmrc", ".htpasswd", ".vornel/history.json",
                          "certs/site.KEY", "certs/server.pem", "id_ed25519", "static/id_rsa.pub", "static/.env"})
    put(rel, "SECRET");
  put("robots.txt", "User-agent: *");
  put("static/logo.svg", "<svg/>");
  // A leading dot alone is no reason to leave something out: .well-known is meant to be served and
  // has to be copied.
  put(".well-known/security.txt", "Contact: x");
  // The links have harmless names and stay inside the project, so neither the name nor the place
  // gives them away. They have to be judged by the file they lead to.
  stdfs::create_symlink(root / ".env", root / "static/config.txt");
  stdfs::create_symlink(root / ".git/config", root / "static/git.txt");
  stdfs::create_directories(out);
  ASSERT_TRUE(copy_public_dir(root, out, root));
  for (const auto& [path, text] : std::map<std::string, std::string>{
           {"robots.txt", "User-agent: *"}, {"static/logo.svg", "<svg/>"}, {".well-known/security.txt", "Contact: x"}}) {
    auto copied = fs::read_file(out / path);
    ASSERT_TRUE(copied) << path;
    EXPECT_EQ(*copied, text) << path;
  }
  // The search goes by content and not by name, so a secret copied under another name, such as
  // static/config.txt, would be found as well.
  for (auto it = stdfs::recursive_directory_iterator(out); it != stdfs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) EXPECT_NE(*fs::read_file(it->path()), "SECRET") << it->path();
}

TEST(FontFaces, RulesAndPreloads) {
  TempDir t;
  EXPECT_EQ(build_font_faces(t.path()).rules, 0u);
  stdfs::create_directories(t.path() / "fonts");
  // The extension is matched without regard to case, and readme.txt is passed over. One font gives
  // two rules, latin and latin-ext, but only the latin file is preloaded.
  ASSERT_TRUE(fs::write_file(t.path() / "fonts" / "Roboto.WOFF2", "x"));
  ASSERT_TRUE(fs::write_file(t.path() / "fonts" / "readme.txt", "x"));
  auto r = build_font_faces(t.path());
  EXPECT_EQ(r.rules, 2u);
  ASSERT_EQ(r.preloads.size(), 1u);
  EXPECT_EQ(r.preloads[0],
            "<link rel=\"preload\" href=\"/assets/Roboto.latin.woff2\" as=\"font\" type=\"font/woff2\" crossorigin />");
  // Rules are separated by a blank line. This can only be seen with at least two of them, which
  // the single font already provides.
  EXPECT_NE(r.css.find("}\n\n@font-face {"), std::string::npos);
  EXPECT_NE(r.css.find("  src: url('/assets/Roboto.latin-ext.woff2') format('woff2');\n"), std::string::npos);
}

TEST(Verify, FindingsAndPass) {
  TempDir t;
  auto out = t.path();
  stdfs::create_directories(out / "src");
  // Of the four imports two are broken. ./side has no file at all, and ./util has none under that
  // name, since the output is util.22222222.js. react is a bare package name and is not looked up.
  ASSERT_TRUE(fs::write_file(out / "src" / "main.11111111.js",
                             "import { a } from \"/src/util.22222222.js\";\nimport \"./side\";\n"
                             "export { b } from \"./util\";\nimport x from \"react\";\n"));
  ASSERT_TRUE(fs::write_file(out / "src" / "util.22222222.js", "export const a = 1, b = 2;"));
  ASSERT_TRUE(fs::write_file(out / "src" / "empty.33333333.js", ""));
  std::map<std::string, ManifestEntry> m;
  m["src/main.ts"] = {"src/main.11111111.js", true, false, false, {}, std::nullopt};
  m["src/util.ts"] = {"src/util.22222222.js", false, false, false, {}, std::nullopt};
  m["src/empty.ts"] = {"src/empty.33333333.js", false, false, false, {}, std::nullopt};
  m["src/gone.ts"] = {"src/gone.44444444.js", false, false, false, {}, std::nullopt};
  auto r = verify_output(out, m);
  ASSERT_FALSE(r);
  // The exact count proves both sides: each fault is reported once, and the good import and the
  // bare one add nothing.
  EXPECT_EQ(r.error().message(), "Build output verification failed: 6 error(s)")
      << "missing, empty, broken ./side and ./util, no index.html, no manifest.json";
  ASSERT_TRUE(fs::write_file(out / "index.html", "x"));
  ASSERT_TRUE(fs::write_file(out / "manifest.json", "{}"));
  // Each fault is put right in turn, by writing a file or by dropping its manifest entry, so that
  // the pass below shows nothing else was wrong.
  ASSERT_TRUE(fs::write_file(out / "src" / "main.11111111.js", "import { a } from \"/src/util.22222222.js\";\n"));
  m.erase("src/empty.ts");
  m.erase("src/gone.ts");
  EXPECT_TRUE(verify_output(out, m));
  ASSERT_TRUE(fs::write_file(out / "src" / "main.11111111.js", "import { a } from \"/src/util.99999999.js\";\n"));
  EXPECT_FALSE(verify_output(out, m)) << "a rooted import must name an output file";
  // Minified output is read the same way.
  ASSERT_TRUE(fs::write_file(out / "src" / "main.11111111.js",
                             "import{a}from\"/src/util.22222222.js\";export*from\"/src/util.22222222.js\";"
                             "const s=\"import x from '/nowhere.js'\";import(\"/src/util.22222222.js\");"));
  // The string constant contains the text of an import naming /nowhere.js. The pass shows that
  // only real import and export syntax is read, not text inside strings.
  EXPECT_TRUE(verify_output(out, m));
  ASSERT_TRUE(fs::write_file(out / "src" / "main.11111111.js", "import{a}from\"/src/util.22222222.js\";import(\"/gone.js\")"));
  EXPECT_FALSE(verify_output(out, m)) << "a minified dynamic import of a missing file";
  // Worker URLs name output files too; other URLs (an endpoint) are not checked.
  ASSERT_TRUE(fs::write_file(out / "src" / "main.11111111.js",
                             "const w = new Worker(new URL(\"/src/util.22222222.js\",import.meta.url));\n"
                             "fetch(new URL(\"/api/items\", import.meta.url));\n"));
  // Both lines use the same URL form. The one inside a Worker names a script that must be in the
  // output; the other is passed to fetch and may be answered by a server.
  EXPECT_TRUE(verify_output(out, m));
  ASSERT_TRUE(fs::write_file(out / "src" / "main.11111111.js",
                             "new SharedWorker(new URL(\"/src/w.55555555.js\", import.meta.url), { type: \"module\" });"));
  EXPECT_FALSE(verify_output(out, m)) << "the worker's file is missing";
  // A module that is empty in its source may be written empty.
  ASSERT_TRUE(fs::write_file(out / "src" / "main.11111111.js", "import{a}from\"/src/util.22222222.js\";"));
  m["src/empty.ts"] = {"src/empty.33333333.js", false, false, false, {}, std::nullopt};
  EXPECT_FALSE(verify_output(out, m));
  // The extra argument lists output files that are allowed to be empty. Without it, the same file
  // fails the line before.
  EXPECT_TRUE(verify_output(out, m, {"src/empty.33333333.js"}));
}

// Project files the page loads by URL are copied where its URLs find them.
TEST(PageFiles, WhatThePageLoadsIsCopied) {
  TempDir t;
  const auto root = t.path(), out = t.path() / "dist", pub = t.path() / "public";
  for (const char* f : {"src/a.png", "src/b.png", "src/c@2x.png", "src/poster.jpg", "src/icon.svg", "src/sprite.svg",
                        "src/doc.pdf", "src/track.vtt", "src/in-script.png", "src/in-style.png", "src/commented.png",
                        "src/style.css", "src/built.png", "public/pub.png", "src/pre.woff2", "src/og.png",
                        "src/tile.png", "src/meta.txt", "src/tag-in-style.png", "src/attr.png",
                        ".env", ".git/logo.png", "certs/site.pem"}) {
    stdfs::create_directories((root / f).parent_path());
    // Each file holds its own path as content, so one comparison later shows both that a copy
    // exists and that it came from the right source.
    ASSERT_TRUE(fs::write_file(root / f, f));
  }
  stdfs::create_directories(out / "src");
  // This one is already in the output with other bytes than the source. It must be neither
  // overwritten nor counted as copied.
  ASSERT_TRUE(fs::write_file(out / "src" / "built.png", "from the build"));
  const std::string page =
      "<link rel=\"icon\" href=\"/src/icon.svg\"><link rel=\"stylesheet\" href=\"/src/style.css\">"
      "<link rel=preload href=/src/pre.woff2 as=font><!-- <img src=\"/src/commented.png\"> -->"
      "<style>.x { background: url(/src/in-style.png) } <img src=\"/src/tag-in-style.png\"></style>"
      "<div style=\"background: url('./src/attr.png')\"></div>"
      "<script>const s = '<img src=\"/src/in-script.png\">';</script>"
      "<IMG SRC=\"./src/a.png?v=1\"><picture><source srcset=\"/src/b.png 1x, /src/c@2x.png 2x\"></picture>"
      "<video poster=\"/src/poster.jpg\" src=\"https://x.test/v.mp4\"><track src=\"/src/track.vtt\"></video>"
      "<svg><use href=\"/src/sprite.svg#a\"/></svg><object data=\"/src/doc.pdf\"></object>"
      "<img src=\"/src/built.png\"><img src=\"/pub.png\"><img src=\"/src/missing.png\"><img src=\"data:x\">"
      "<meta property=\"og:image\" content=\"/src/og.png\"><META NAME=\"msapplication-TileImage\" CONTENT=src/tile.png>"
      "<meta name=\"description\" content=\"src/meta.txt\"><meta name=\"twitter:image\" content=\"https://x.test/t.png\">"
      // What the servers never hand out is not published either.
      "<link rel=\"manifest\" href=\"/.env\"><img src=\"/.git/logo.png\"><link rel=icon href=certs/site.pem>";
  auto r = copy_page_files(page, root, root, out, pub);
  ASSERT_TRUE(r) << r.error().message();
  // The count covers files really copied. A file already built, one in the public directory, a
  // missing one and the URLs of other sites do not add to it, and none of them makes the call
  // fail.
  EXPECT_EQ(*r, 13u);
  // Queries and fragments are cut before the look-up: a.png?v=1 and sprite.svg#a arrive under
  // their plain names. Each srcset candidate counts, and so do url() values in style elements and
  // style attributes.
  for (const char* f : {"src/a.png", "src/b.png", "src/c@2x.png", "src/poster.jpg", "src/icon.svg", "src/sprite.svg",
                        "src/doc.pdf", "src/track.vtt", "src/pre.woff2", "src/og.png", "src/tile.png",
                        "src/in-style.png", "src/attr.png"})
    EXPECT_EQ(fs::read_file(out / f).value_or(""), f) << f;
  // Left out for different reasons: the stylesheet is not copied as a page file, markup in a
  // script, style or comment is only text, a description is no URL, and pub.png belongs to the
  // public directory.
  for (const char* f : {"src/style.css", "src/in-script.png", "src/tag-in-style.png", "src/commented.png", "pub.png",
                        "src/meta.txt", ".env", ".git/logo.png", "certs/site.pem"})
    EXPECT_FALSE(stdfs::exists(out / f)) << f;
  EXPECT_EQ(*fs::read_file(out / "src" / "built.png"), "from the build") << "a built file is kept";
  // A page below the root: a rooted URL lands where it points; a relative one
  // names a file beside the page (none here).
  stdfs::remove_all(out);
  // The page lies in pages, so src/a.png means pages/src/a.png, which does not exist and is
  // skipped. The rooted /src/b.png is read from the project root, which leaves one copy.
  auto below = copy_page_files("<img src=\"src/a.png\"><img src=\"/src/b.png\">", root / "pages", root, out, pub);
  ASSERT_TRUE(below);
  EXPECT_EQ(*below, 1u);
  EXPECT_TRUE(stdfs::exists(out / "src" / "b.png"));
  // A page written at its own place: its relative URLs land where they point.
  stdfs::remove_all(out);
  stdfs::create_directories(root / "pages");
  ASSERT_TRUE(fs::write_file(root / "pages" / "hero.png", "hero"));
  // The last argument says that the page keeps its own place in the output. hero.png then goes to
  // pages/hero.png, and ../src/a.png climbs from pages to src/a.png, still within the output.
  auto placed = copy_page_files("<img src=\"hero.png\"><img src=\"../src/a.png\">", root / "pages", root, out, pub, true);
  ASSERT_TRUE(placed);
  EXPECT_EQ(*placed, 2u);
  EXPECT_EQ(fs::read_file(out / "pages" / "hero.png").value_or(""), "hero");
  EXPECT_TRUE(stdfs::exists(out / "src" / "a.png"));
  // The entry page of a folder, which becomes the output's top: its relative
  // URLs are read from there, never above it.
  stdfs::remove_all(out);
  // Without the flag the page's URLs are read from the top of the output. ../src/a.png would then
  // point beside dist, at the project's own source file, so it is skipped and one copy remains.
  auto top = copy_page_files("<img src=\"hero.png\"><img src=\"../src/a.png\">", root / "pages", root, out, pub);
  ASSERT_TRUE(top);
  EXPECT_EQ(*top, 1u);
  EXPECT_EQ(fs::read_file(out / "hero.png").value_or(""), "hero");
  EXPECT_EQ(fs::read_file(root / "src" / "a.png").value_or(""), "src/a.png") << "nothing is written above the output";
}

// The public directory is copied in after emission: what the page, a
// stylesheet or a script names from it is there, what it lacks is not.
TEST(Verify, PublicFilesCountAsOutput) {
  TempDir t;
  auto out = t.path() / "dist", pub = t.path() / "public";
  stdfs::create_directories(out / "src");
  stdfs::create_directories(pub / "img");
  ASSERT_TRUE(fs::write_file(pub / "favicon.svg", "<svg/>"));
  ASSERT_TRUE(fs::write_file(pub / "img" / "bg.png", "png"));
  ASSERT_TRUE(fs::write_file(pub / "lib.js", "export const v = 1;"));
  ASSERT_TRUE(fs::write_file(out / "manifest.json", "{}"));
  ASSERT_TRUE(fs::write_file(out / "index.html", "<link rel=\"icon\" href=\"/favicon.svg\">"));
  ASSERT_TRUE(fs::write_file(out / "src" / "a.css", "a { background: url(/img/bg.png) }"));
  ASSERT_TRUE(fs::write_file(out / "src" / "main.11111111.js", "import { v } from \"/lib.js\";\n"));
  std::map<std::string, ManifestEntry> m;
  m["src/main.ts"] = {"src/main.11111111.js", true, false, false, {}, std::nullopt};
  auto r = verify_output(out, m);
  ASSERT_FALSE(r);
  // One error for each kind of reference: the icon in the page, the background in the stylesheet
  // and the import in the script. The next check passes with the public directory given, although
  // nothing has been copied yet.
  EXPECT_EQ(r.error().message(), "Build output verification failed: 3 error(s)") << "without the public directory";
  EXPECT_TRUE(verify_output(out, m, {}, pub));
  ASSERT_TRUE(fs::write_file(out / "index.html", "<link rel=\"icon\" href=\"/favicon.ico\">"));
  EXPECT_FALSE(verify_output(out, m, {}, pub)) << "a file the public directory does not have either";
}

// A whole output as a build writes it (names escaped in URLs, a script tag
// commented out), then one referenced file taken away at a time: each
// removal fails the check, and the message names the file.
TEST(Verify, EveryReferenceNamesAnOutputFile) {
  TempDir t;
  auto out = t.path();
  // Besides the real references the set holds some that must not be looked up: a canonical link, a
  // script from another host, one in a comment and an API endpoint. Escapes are decoded first, so
  // a%20b%231 finds the file named a b#1, and 50%25.png finds 50%.png.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"index.html",
       "<!doctype html><html><head>\n"
       "<link rel=\"stylesheet\" href=\"/src/main.aaaa1111.css\">\n"
       "<link rel=\"preload\" href=\"/assets/Inter.latin.woff2\" as=\"font\" crossorigin>\n"
       "<link rel=\"modulepreload\" href=\"/src/util.bbbb2222.js\">\n"
       "<link rel=\"canonical\" href=\"/elsewhere\">\n"
       "<script type=\"module\" src=\"/src/main.cccc3333.js\"></script>\n"
       "<script src=\"https://cdn.example/x.js\"></script>\n"
       "<!-- <script type=\"module\" src=\"/src/old.js\"></script> -->\n"
       "<style>p { background: url(/src/in-style.png) }</style>\n"
       "</head><body><img src=\"/src/pic.png\" srcset=\"/src/pic.png 1x, /src/pic@2x.png 2x\">"
       "<div style=\"background: url(./src/dot.png)\"></div></body></html>\n"},
      {"manifest.json", "{}"},
      {"src/main.cccc3333.js",
       "import{u}from\"/src/util.bbbb2222.js\";const logo=new URL(\"/src/logo.svg\",import.meta.url);"
       "const api=new URL(\"/api/items\",import.meta.url);import(\"/src/Lazy.dddd4444.js\");"
       "import(\"/src/a%20b%231.ffff6666.js\");"},
      {"src/a b#1.ffff6666.js", "export default 2;"},
      {"src/util.bbbb2222.js", "export const u=1;"},
      {"src/Lazy.dddd4444.js", "export default 1;"},
      {"src/logo.svg", "<svg/>"},
      {"src/main.aaaa1111.css",
       "@import \"/src/base.eeee5555.css\";body{background:url(/src/bg.png)}p{background:url(\"/src/50%25.png\")}"},
      {"src/50%.png", "png"},
      {"src/base.eeee5555.css", "html{color:red}"},
      {"src/bg.png", "png"},
      {"src/pic.png", "png"},
      {"src/pic@2x.png", "png"},
      {"src/dot.png", "png"},
      {"src/in-style.png", "png"},
      {"assets/fonts.css", "@font-face{font-family:Inter;src:url('/assets/Inter.latin.woff2') format('woff2')}"},
      {"assets/Inter.latin.woff2", "woff2"},
  };
  for (const auto& [rel, text] : files) {
    ASSERT_TRUE(fs::create_dirs((out / rel).parent_path()));
    ASSERT_TRUE(fs::write_file(out / rel, text));
  }
  std::map<std::string, ManifestEntry> m;
  m["src/main.js"] = {"src/main.cccc3333.js", true, false, false, {}, std::string("src/main.aaaa1111.css")};
  m["src/Lazy.js"] = {"src/Lazy.dddd4444.js", false, false, true, {}, std::nullopt};
  // The complete output must pass first. Otherwise the failures below could come from something
  // other than the file taken away.
  ASSERT_TRUE(verify_output(out, m));

  const char* removed[] = {"src/main.cccc3333.js", "src/util.bbbb2222.js", "src/main.aaaa1111.css",
                           "src/base.eeee5555.css", "src/logo.svg",        "src/bg.png",
                           "assets/Inter.latin.woff2", "src/Lazy.dddd4444.js", "src/pic@2x.png",
                           "src/dot.png",          "src/in-style.png"};
  for (const char* rel : removed) {
    auto bytes = fs::read_file(out / rel);
    ASSERT_TRUE(bytes);
    stdfs::remove(out / rel);
    auto r = verify_output(out, m);
    ASSERT_FALSE(r) << rel;
    // The message alone gives just the number of errors, so the name is looked for in the whole
    // chain.
    EXPECT_NE(r.error().chain().find(rel), std::string::npos) << rel << " is not named in:\n" << r.error().chain();
    // Putting the bytes back makes the output whole again, so every round has exactly one file
    // missing.
    ASSERT_TRUE(fs::write_file(out / rel, *bytes));
  }
}

// What a component's styles bring into the build: url() files and the
// sheets of unconditional @import rules (a condition would be lost where the
// page links the sheet).
TEST(ExtractedStyles, ImportsTakenAndLeft) {
  struct Case {
    std::string css;
    std::vector<std::string> imports;
  };
  // The two kinds of reference are named differently: a package path in an import stays bare,
  // pkg/a.css, while a plain url() is relative to the sheet and gets ./ in front, so img/a.png?x#y
  // becomes ./img/a.png. An import without its final semicolon is still taken, and the results
  // keep the order of the sheet.
  const std::vector<Case> cases = {
      {"@import \"./a.css\";", {"./a.css"}},
      {"@import url(./a.css) ;.x{}", {"./a.css"}},
      {"@import url( 'pkg/a.css' );", {"pkg/a.css"}},
      {"@import './a.css'", {"./a.css"}},
      {"@import './a.css' screen;", {}},
      {"@import url(./a.css) layer(base);", {}},
      {"@import 'https://x.test/a.css'; @import '//cdn/a.css';", {}},
      {".a{background:url(img/a.png?x#y)} .b{background:url(\"./a.png\")}", {"./img/a.png", "./a.png"}},
      {".a{background:url(/abs.png),url(data:image/png;base64,AA),url(#f)}", {}},
      {"/* url(./no.png) @import './no.css'; */ .a{content:\"url(./no.png)\"}", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(extracted_style_imports(c.css), c.imports) << c.css;
}

}  // namespace
