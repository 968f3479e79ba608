/*
 * Checks the binary record format by writing entries, reading them back and feeding in damaged
 * bytes. Numbers are little-endian, a text is a 64-bit length and its bytes, an optional text
 * starts with a tag byte, and a list starts with a 64-bit count. The global allocation functions
 * are replaced for the whole test program, so that one test can measure the largest request made
 * while decoding. The last test covers lossy UTF-8 decoding.
 */
#include "platform/record.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/utf8_check.hpp"

// The replacement below pairs malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Largest single allocation while `tracking` is on: proves that forged
// lengths and counts never turn into large reservations.
namespace {
std::atomic<bool> tracking{false};
std::atomic<std::size_t> largest{0};
}  // namespace

// A failed exchange reloads the current maximum, so the loop ends once the stored value is at
// least n, even if several threads allocate at once.
void* operator new(std::size_t n) {
  if (tracking.load(std::memory_order_relaxed)) {
    std::size_t cur = largest.load();
    while (n > cur && !largest.compare_exchange_weak(cur, n)) {
    }
  }
  // malloc(0) may return null, which would look like running out of memory, so one byte is asked
  // for instead.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vornel::record {
namespace {

// Takes numbers so that zero bytes can be written freely; in a plain literal they would end the
// string.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

// Lowest byte first: 9 becomes a 9 and seven zeros. It does not use the writer, so the expected
// bytes are an independent check.
std::string le64(std::uint64_t v) {
  std::string s;
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return s;
}

// A record shaped like a cache entry: text, optional text, list of texts, u64.
struct Entry {
  std::string code;
  // Absent and empty differ in the record: a lone tag 0 against tag 1 and a zero length.
  std::optional<std::string> map;
  std::vector<std::string> imports;
  std::uint64_t created_at = 0;
  bool operator==(const Entry&) const = default;
};

// The size is worked out before writing. For "abc", no map and the import "./a" it is 11 + 1 + (8
// + 11) + 8 = 39 bytes.
std::string encode(const Entry& e) {
  std::size_t size = text_size(e.code) + option_text_size(e.map) + text_list_size(e.imports) + 8;
  RecordWriter w(size);
  w.text(e.code);
  w.option_text(e.map);
  w.text_list(e.imports);
  w.u64(e.created_at);
  // Catches a size function that disagrees with what the writer puts out.
  EXPECT_EQ(w.size(), size);
  return std::move(w).take();
}

// The record carries no field names, so the reads must follow the order of the writes in encode.
// The first failing read ends the function with its error. Bytes left over are not looked at.
Result<Entry> decode(std::string_view data) {
  RecordReader r(data);
  Entry e;
  VORNEL_TRY(code, r.text());
  VORNEL_TRY(map, r.option_text());
  VORNEL_TRY(imports, r.text_list());
  VORNEL_TRY(at, r.u64());
  e.code = std::move(code);
  e.map = std::move(map);
  e.imports = std::move(imports);
  e.created_at = at;
  return e;
}

TEST(Record, WorkedExamplesRoundTripByteForByte) {
  // The last eight bytes are 100000000, which is 0x05f5e100, lowest byte first.
  std::string first = bytes({3, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0,
                             0, '.', '/', 'a', 0x00, 0xe1, 0xf5, 0x05, 0, 0, 0, 0});
  Entry a{"abc", std::nullopt, {"./a"}, 100000000};
  EXPECT_EQ(encode(a), first);
  ASSERT_TRUE(decode(first).has_value());
  EXPECT_EQ(*decode(first), a);
  EXPECT_EQ(first.size(), 39u);

  std::string second = bytes({0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, '{', '}', 0, 0, 0, 0, 0, 0, 0, 0,
                              0, 0, 0, 0, 0, 0, 0, 0});
  Entry b{"", std::string("{}"), {}, 0};
  EXPECT_EQ(encode(b), second);
  EXPECT_EQ(encode(*decode(second)), second);

  // A key-shaped record: u64, text, u64.
  RecordWriter w(8 + text_size("transform") + 8);
  w.u64(1);
  w.text("transform");
  w.u64(2);
  EXPECT_EQ(std::move(w).take(), le64(1) + le64(9) + "transform" + le64(2));
}

TEST(Record, ScalarsAndSharedPieces) {
  RecordWriter w(1 + 1 + 4 + 8);
  w.u8(0xfe);
  w.boolean(true);
  w.u32(0x01020304);
  w.u64(0xffffffffffffffffull);
  std::string s = std::move(w).take();
  // Skips the one-byte number and the boolean to reach the four bytes of the u32.
  EXPECT_EQ(s.substr(2, 4), bytes({4, 3, 2, 1}));
  RecordReader r(s);
  EXPECT_EQ(*r.u8(), 0xfe);
  EXPECT_EQ(*r.boolean(), true);
  EXPECT_EQ(*r.u32(), 0x01020304u);
  EXPECT_EQ(*r.u64(), 0xffffffffffffffffull);
  EXPECT_EQ(r.remaining(), 0u);

  EXPECT_EQ(write_record_option_string(std::nullopt), bytes({0}));
  EXPECT_EQ(write_record_option_string(std::string("ab")), bytes({1}) + le64(2) + "ab");
  EXPECT_EQ(write_record_string(""), le64(0));
  // Three numbers of four bytes each; the "z" behind them must stay unread.
  std::string ids = le64(3) + bytes({4, 3, 2, 1}) + bytes({0, 0, 0, 0}) + bytes({0xff, 0xff, 0xff, 0xff}) + "z";
  RecordReader ir(ids);
  auto u32s = ir.u32_list();
  ASSERT_TRUE(u32s);
  EXPECT_EQ(*u32s, (std::vector<std::uint32_t>{0x01020304u, 0, 0xffffffffu}));
  EXPECT_EQ(ir.remaining(), 1u);
  // The first input lacks one byte of its second number. In the second, the count times four does
  // not fit in 64 bits, so a wrapped product must not pass for a small size. The third has a count
  // and nothing else.
  for (const std::string& cut : {le64(2) + bytes({1, 0, 0, 0, 2, 0, 0}), le64(~0ull / 2) + std::string(8, 'x'), le64(1)}) {
    RecordReader cr(cut);
    auto none = cr.u32_list();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "io error: unexpected end of file");
  }
  std::string two = le64(2) + le64(1) + "x" + le64(0);
  RecordReader lr(two);
  auto list = read_record_string_list(lr);
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<std::string>{"x", ""}));
}

TEST(Record, TrailingBytesAreIgnored) {
  Entry a{"abc", std::nullopt, {"./a"}, 7};
  auto d = decode(encode(a) + "garbage");
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, a);
}

// A number that is cut short reports an unexpected end of file, while a text length beyond the
// remaining bytes gives "io error: " with nothing after it. UTF-8 positions count from the start
// of the text, not of the record. Inputs that begin with a zero length and a tag 0 hold a valid
// empty code and no map, which brings the reader to the later fields.
TEST(Record, DecodingErrorsCarryTheirTexts) {
  struct Case {
    const char* name;
    std::string input;
    const char* message;
  };
  const Case cases[] = {
      {"empty input", "", "io error: unexpected end of file"},
      {"short length", std::string(5, '\0'), "io error: unexpected end of file"},
      {"text cut short", le64(5) + "ab", "io error: "},
      {"huge text length", le64(~0ull) + "abc", "io error: "},
      {"invalid utf8", le64(1) + "\xff", "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"bad byte after a word and a tail", le64(11) + "abcdefghij\xff",
       "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 10"},
      {"bad continuation", le64(4) + "ab\xe2\x28",
       "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 2"},
      {"three byte lead, bad third", le64(3) + "\xe2\x82\x28",
       "string is not valid utf8: invalid utf-8 sequence of 2 bytes from index 0"},
      {"incomplete sequence", le64(3) + "a\xf0\x9f",
       "string is not valid utf8: incomplete utf-8 byte sequence from index 1"},
      {"surrogate", le64(3) + "\xed\xa0\x80", "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"option tag 2", le64(0) + bytes({2}), "tag for enum is not valid, found 2"},
      {"option missing", le64(0), "io error: unexpected end of file"},
      {"list cut short", le64(0) + bytes({0}) + le64(3) + le64(0), "io error: unexpected end of file"},
      {"u64 cut short", le64(0) + bytes({0}) + le64(0) + "abc", "io error: unexpected end of file"},
  };
  for (const auto& c : cases) {
    auto d = decode(c.input);
    ASSERT_FALSE(d) << c.name;
    EXPECT_EQ(d.error().chain(), c.message) << c.name;
  }
  std::string seven = bytes({7});
  RecordReader r(seven);
  auto b = r.boolean();
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message(), "invalid u8 while decoding bool, expected 0 or 1, found 7");
}

TEST(Record, ForgedCountsAndLengthsNeverAllocateBeyondTheCap) {
  // A count of 10^12 followed by two texts: fails after two elements.
  std::string forged_list = le64(0) + bytes({0}) + le64(1000000000000ull) + le64(1) + "a" + le64(1) + "b";
  // The length is 2^64 - 2; adding the eight bytes of the length field to it would wrap round to
  // 6.
  std::string forged_text = le64(~0ull - 1) + std::string(16, 'x');
  largest = 0;
  // Switched on only around the two decodes: the inputs are built before, and the assertions' own
  // allocations must not count.
  tracking = true;
  auto d1 = decode(forged_list);
  auto d2 = decode(forged_text);
  tracking = false;
  ASSERT_FALSE(d1);
  EXPECT_EQ(d1.error().message(), "io error: unexpected end of file");
  ASSERT_FALSE(d2);
  EXPECT_EQ(d2.error().message(), "io error: ");
  EXPECT_LE(largest.load(), kReserveCapBytes);
  EXPECT_GT(largest.load(), 0u);  // the capped reservation did happen
  EXPECT_EQ(reserve_cap<std::string>(), kReserveCapBytes / sizeof(std::string));
}

TEST(Record, LargeListsGrowPastTheInitialReservation) {
  // Ten elements more than the first reservation may hold: the cap limits what is set aside up
  // front, not the length of an honest list.
  std::vector<std::string> many(reserve_cap<std::string>() + 10, "x");
  Entry e{"c", std::nullopt, many, 1};
  auto d = decode(encode(e));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->imports.size(), many.size());
}

// One replacement character stands for each bad sequence, not each byte: the two bytes of a
// cut-off "\xe2\x82" give one.
TEST(Utf8, LossyDecodingReplacesEachBadSequence) {
  EXPECT_EQ(utf8::decode_lossy("ok"), "ok");
  // The literal is split because a hex escape would otherwise take the "b" as another digit.
  EXPECT_EQ(utf8::decode_lossy("a\xff" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8::decode_lossy("\xe2\x82" "x"), "\xEF\xBF\xBD" "x");
  EXPECT_EQ(utf8::decode_lossy("x\xf0\x9f"), "x\xEF\xBF\xBD");
  EXPECT_EQ(utf8::decode_lossy("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  // A false result means that no error was found.
  EXPECT_FALSE(utf8::validate("plain ascii text that is longer than eight bytes \xc3\xa9"));
}

}  // namespace
}  // namespace vornel::record
