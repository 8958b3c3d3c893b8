// The buffered text streams: what a reader of the star record file sees of the bytes (carriage
// returns dropped, the first Ctrl-Z ends the data, one push-back, the end-of-file timing, read
// errors), and what reaches a sink from the output stream (blocks, CR LF, unbuffered, failures).
//
// The input side is driven through tiny blocks and a source that serves chosen chunk sizes, so
// that every rule is also met on a block boundary.

#include "datafiles/text_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "support/row_name.h"
#include "support/run_program.h"
#include "support/string_source.h"

namespace {

// A block of 512 characters: small enough that a test's text spans several.
constexpr std::size_t test_block = 512;

using tavrim::input_stream;
using tavrim::output_stream;
using tavrim_test::crlf;
using tavrim_test::layout;
using tavrim_test::string_source;
using tavrim_test::whole;

using tavrim_test::ctrl_z;
using tavrim_test::drain;
using tavrim_test::layouts;

// Runs ops on the stream: 'g' takes a character and writes it, or '#' for no character; 'u' pushes
// back and writes '<'; 'r' is what a scanner reading the buffer directly does at its end: when
// every held character has been taken it calls refill(), and writes '-' when that finds none.
// After each op, '*' when eof() is set and '!' when error() is set.
std::string transcript(input_stream &f, const std::string &ops) {
  std::string out;
  for (char op : ops) {
    if (op == 'g') {
      const int c = f.get();
      out += c == input_stream::end ? '#' : static_cast<char>(c);
    } else if (op == 'r') {
      if (f.held().pos == f.held().lim && !f.refill())
        out += '-';
    } else {
      f.unget();
      out += '<';
    }
    if (f.eof())
      out += '*';
    if (f.error())
      out += '!';
  }
  return out;
}

// ---- What the reader sees of the bytes -------------------------------------------------------

struct translation_case {
  const char *name;
  std::string raw;
  std::string seen;
};
void PrintTo(const translation_case &c, std::ostream *os) { *os << c.name; }

const translation_case translation_cases[] = {
    {"plain", "abc def", "abc def"},
    {"crlf_reads_as_lf", "ab\r\ncd\r\n", "ab\ncd\n"},
    // A carriage return separates nothing: the bytes on either side join.
    {"bare_cr_joins", "ab\rcd", "abcd"},
    // With block 4 the reads in the middle hold nothing but carriage returns: the stream must go
    // on reading instead of reporting the end.
    {"cr_run_fills_whole_blocks", "a\r\r\r\r\r\r\r\r\r\rb", "ab"},
    {"cr_last_byte", "ab\r", "ab"},
    {"only_crs", "\r\r\r\r\r", ""},
    {"empty", "", ""},
    {"ctrl_z_ends_data", std::string("ab") + ctrl_z + "cd\n", "ab"},
    {"ctrl_z_first_byte", ctrl_z + "abc", ""},
    // With block 4 the Ctrl-Z is the first byte of the second read.
    {"ctrl_z_starts_a_block", std::string("abc") + ctrl_z + "def", "abc"},
    // With block 4 it is the last byte of the second read.
    {"ctrl_z_ends_a_block", std::string("abcde") + ctrl_z + "fg", "abcde"},
    {"cr_before_ctrl_z", "ab\r\x1a\r\n", "ab"},
    {"only_the_first_ctrl_z_counts", std::string("a") + ctrl_z + "b" + ctrl_z + "c", "a"},
    // Everything else passes unchanged: the zero byte, DEL, bytes from 0x80 up, VT, FF, tab.
    {"other_bytes_unchanged", std::string("\x00\x7f\x80\xff\x0b\x0c\t", 7),
     std::string("\x00\x7f\x80\xff\x0b\x0c\t", 7)},
};

class InputTranslation : public ::testing::TestWithParam<translation_case> {};

TEST_P(InputTranslation, DeliversTheTranslatedBytesInEveryLayout) {
  for (const layout &l : layouts) {
    SCOPED_TRACE(l.name);
    string_source src{GetParam().raw, l.chunk};
    input_stream f(&string_source::read, &src, l.block);
    EXPECT_EQ(drain(f), GetParam().seen);
    EXPECT_TRUE(f.eof());
    EXPECT_FALSE(f.error());
    // Once the data has ended (the source's end or a Ctrl-Z) the source is not asked again.
    const int calls = src.calls;
    EXPECT_EQ(transcript(f, "ggg"), "#*#*#*");
    EXPECT_EQ(src.calls, calls);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, InputTranslation, ::testing::ValuesIn(translation_cases),
                         tavrim_test::row_name);

// ---- Push-back and the end-of-file timing ------------------------------------------------------

struct sequence_case {
  const char *name;
  std::string raw;
  std::string ops;
  std::string expected;
};
void PrintTo(const sequence_case &c, std::ostream *os) { *os << c.name; }

const sequence_case sequence_cases[] = {
    // Taking the last character leaves eof() clear; only the next request sets it.
    {"last_char_leaves_eof_clear", "ab", "ggg", "ab#*"},
    // Once set it stays set.
    {"eof_stays_set", "ab", "ggggg", "ab#*#*#*"},
    {"empty_data_first_request", "", "gg", "#*#*"},
    {"ctrl_z_first_byte_first_request", ctrl_z + "ab", "gg", "#*#*"},
    {"ctrl_z_is_the_end", std::string("ab") + ctrl_z + "cd", "ggg", "ab#*"},
    {"push_back_returns_the_char_again", "abc", "guggugg", "a<ab<bc"},
    // With block 4, d is the first character of the second block and f its last.
    {"push_back_across_block_boundaries", "abcdefg", "ggggugggugg", "abcd<def<fg"},
    // With block 4 the second read is all carriage returns: d comes from the third read.
    {"push_back_after_a_block_of_crs", "abc\r\r\rdef", "ggggugggg", "abcd<def#*"},
    {"push_back_of_the_last_char", "ab", "ggugg", "ab<b#*"},
    {"push_back_of_a_line_feed", "a\r\nb", "ggugg", "a\n<\nb"},
    // With block 4, c is the last character of the first block: a direct refill brings in the
    // next block, and the character taken last can still be pushed back.
    {"push_back_after_a_direct_refill", "abcdef", "gggrugg", "abc<cd"},
    // A refill that finds the end sets eof(); pushing back the character taken last clears it.
    {"push_back_after_a_refill_at_the_end", "abc", "gggrugg", "abc-*<c#*"},
};

class InputSequence : public ::testing::TestWithParam<sequence_case> {};

TEST_P(InputSequence, GivesTheTranscriptInEveryLayout) {
  const sequence_case &c = GetParam();
  for (const layout &l : layouts) {
    SCOPED_TRACE(l.name);
    string_source src{c.raw, l.chunk};
    input_stream f(&string_source::read, &src, l.block);
    EXPECT_FALSE(f.eof()) << "clear at opening";
    EXPECT_EQ(transcript(f, c.ops), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, InputSequence, ::testing::ValuesIn(sequence_cases),
                         tavrim_test::row_name);

// ---- Read errors ---------------------------------------------------------------------------

struct error_case {
  const char *name;
  std::string raw;
  std::size_t fail_at;
  std::string ops;
  std::string expected;
};
void PrintTo(const error_case &c, std::ostream *os) { *os << c.name; }

const error_case error_cases[] = {
    // The request that meets the error finds no data, sets error() and leaves eof() clear, and so
    // does every later one.
    {"error_on_the_first_read", "abc", 0, "ggg", "#!#!#!"},
    {"error_after_some_data", "abcdef", 3, "gggggg", "abc#!#!#!"},
    // With block 4 the second read would be all carriage returns; the error comes after them.
    {"error_after_a_run_of_crs", "ab\r\r\r\rcd", 6, "gggg", "ab#!#!"},
    // A Ctrl-Z before the failing byte ends the data first: no error is ever met.
    {"ctrl_z_before_the_error", std::string("ab") + ctrl_z + "cdef", 4, "ggg", "ab#*"},
};

class InputError : public ::testing::TestWithParam<error_case> {};

TEST_P(InputError, FindsNoDataAndKeepsEofClear) {
  const error_case &c = GetParam();
  const bool fails = c.expected.find('!') != std::string::npos;
  for (const layout &l : layouts) {
    SCOPED_TRACE(l.name);
    string_source src{c.raw, l.chunk, c.fail_at};
    input_stream f(&string_source::read, &src, l.block);
    EXPECT_EQ(transcript(f, c.ops), c.expected);
    EXPECT_EQ(f.error_code(), fails ? EIO : 0);
    // After an error the source is not asked again.
    const int calls = src.calls;
    f.get();
    EXPECT_EQ(src.calls, calls);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, InputError, ::testing::ValuesIn(error_cases),
                         tavrim_test::row_name);

// ---- The output stream -----------------------------------------------------------------------

// Records every write; the call numbered fail_call (from 0) fails with ENOSPC and writes nothing.
struct recording_sink {
  std::vector<std::string> writes;
  int fail_call = -1;
  int calls = 0;

  static int write(void *context, const unsigned char *data, std::size_t n, int *error) {
    auto *self = static_cast<recording_sink *>(context);
    if (self->calls++ == self->fail_call) {
      *error = ENOSPC;
      return -1;
    }
    self->writes.emplace_back(reinterpret_cast<const char *>(data), n);
    return 0;
  }

  std::string all() const {
    std::string s;
    for (const std::string &w : writes)
      s += w;
    return s;
  }
};

// 30 lines of 43 characters and a line feed, each line different: 1320 characters.
std::string table_text() {
  std::string text;
  for (int i = 0; i < 30; ++i) {
    std::string line = "line " + std::to_string(100 + i) + " ";
    while (line.size() < 43)
      line += static_cast<char>('a' + (line.size() + static_cast<std::size_t>(i)) % 26);
    text += line + '\n';
  }
  return text;
}

struct block_case {
  const char *name;
  std::string text;
  std::size_t piece; // characters per write() call
};
void PrintTo(const block_case &c, std::ostream *os) { *os << c.name; }

const block_case block_cases[] = {
    {"lines_one_char_a_call", table_text(), 1},
    {"lines_one_line_a_call", table_text(), 44},
    {"lines_seven_chars_a_call", table_text(), 7},
    {"lines_one_call", table_text(), whole},
    // Every character expands: a block of 512 characters is 1024 bytes.
    {"line_feeds_only", std::string(1025, '\n'), 5},
    // 1024 characters: the second block is full but no 1025th character comes to write it.
    {"exactly_two_blocks", std::string(1024, 'x'), 100},
    {"exactly_one_block", std::string(512, 'y'), whole},
    {"short_text", "ab\ncd", whole},
};

class OutputBlocks : public ::testing::TestWithParam<block_case> {};

TEST_P(OutputBlocks, WritesWholeBlocksThenTheRestAtFlush) {
  const block_case &c = GetParam();
  recording_sink sink;
  output_stream g(&recording_sink::write, &sink, test_block);
  for (std::size_t at = 0; at < c.text.size(); at += std::min(c.piece, c.text.size() - at))
    ASSERT_TRUE(g.write(c.text.data() + at, std::min(c.piece, c.text.size() - at)));

  // A block goes out when the character after it comes: n characters give (n - 1) / 512 blocks.
  const std::size_t n = c.text.size();
  const std::size_t blocks = (n - 1) / test_block;
  ASSERT_EQ(sink.writes.size(), blocks);
  for (std::size_t k = 0; k < blocks; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(sink.writes[k], crlf(c.text.substr(k * test_block, test_block)));
  }
  ASSERT_TRUE(g.flush());
  ASSERT_EQ(sink.writes.size(), blocks + 1);
  EXPECT_EQ(sink.writes.back(), crlf(c.text.substr(blocks * test_block)));
  // Nothing is left: a second flush writes nothing.
  ASSERT_TRUE(g.flush());
  EXPECT_EQ(sink.writes.size(), blocks + 1);
  EXPECT_FALSE(g.failed());
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputBlocks, ::testing::ValuesIn(block_cases),
                         tavrim_test::row_name);

TEST(OutputStream, WritesABlockExactlyWhenThe513thAnd1025thCharactersCome) {
  const std::string text = table_text();
  recording_sink sink;
  output_stream g(&recording_sink::write, &sink, test_block);
  for (std::size_t i = 1; i <= text.size(); ++i) {
    ASSERT_TRUE(g.put(text[i - 1]));
    const std::size_t expected = i <= 512 ? 0 : i <= 1024 ? 1 : 2;
    ASSERT_EQ(sink.writes.size(), expected) << "after character " << i;
  }
  // The first block: 11 whole lines and 28 characters of the 12th, 11 line feeds expanded.
  ASSERT_EQ(sink.writes[0].size(), 523u);
  EXPECT_EQ(sink.writes[0].substr(484 + 11 - 2, 2), "\r\n");
  EXPECT_EQ(sink.writes[0].substr(523 - 28), text.substr(11 * 44, 28));
}

// A writer that places its lines in the buffer itself where place() allows, and writes them
// otherwise, gives the sink the same blocks as writing the whole text.
TEST(OutputStream, TextPlacedInTheRoomGivesTheSameBlocksAsWritingIt) {
  const std::string text = table_text();
  recording_sink written, placed;
  output_stream a(&recording_sink::write, &written, test_block);
  output_stream b(&recording_sink::write, &placed, test_block);
  ASSERT_TRUE(a.write(text.data(), text.size()));
  int placed_lines = 0, written_lines = 0;
  for (std::size_t at = 0; at < text.size(); at += 44) {
    const std::string line = text.substr(at, 44);
    if (output_stream::placed_text t = b.place(44)) {
      std::memcpy(t.at(), line.data(), 43);
      t.advance(43);
      t.line_feed();
      b.commit(t);
      ++placed_lines;
    } else {
      ASSERT_TRUE(b.write(line.data(), line.size()));
      ++written_lines;
    }
  }
  EXPECT_GT(placed_lines, 0);
  EXPECT_GT(written_lines, 0) << "the lines at the block ends take the other way";
  ASSERT_TRUE(a.flush());
  ASSERT_TRUE(b.flush());
  EXPECT_EQ(placed.writes, written.writes);
}

// Line feeds handed to a placed piece anywhere in it (first, inside, last) are expanded and
// counted as write() does with the same text: the same bytes, blocks and whole lines.
TEST(OutputStream, PlacedLineFeedsAreExpandedAndCountedAsWrittenOnes) {
  const std::string piece = "\nComputing velocities for S1...";
  recording_sink written, placed;
  output_stream a(&recording_sink::write, &written, 64);
  output_stream b(&recording_sink::write, &placed, 64);
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(a.write(piece.data(), piece.size()));
    ASSERT_TRUE(a.write("x\ny\n", 4));
    if (output_stream::placed_text t = b.place(piece.size())) {
      t.line_feed();
      std::memcpy(t.at(), piece.data() + 1, piece.size() - 1);
      t.advance(piece.size() - 1);
      b.commit(t);
    } else {
      ASSERT_TRUE(b.write(piece.data(), piece.size()));
    }
    if (output_stream::placed_text t = b.place(4)) {
      *t.at() = 'x';
      t.advance(1);
      t.line_feed();
      *t.at() = 'y';
      t.advance(1);
      t.line_feed();
      b.commit(t);
    } else {
      ASSERT_TRUE(b.write("x\ny\n", 4));
    }
  }
  ASSERT_TRUE(a.flush_lines());
  ASSERT_TRUE(b.flush_lines());
  EXPECT_EQ(placed.writes, written.writes);
  EXPECT_EQ(b.whole_lines().bytes, a.whole_lines().bytes);
  EXPECT_EQ(b.whole_lines().lines, a.whole_lines().lines);
  ASSERT_TRUE(a.flush());
  ASSERT_TRUE(b.flush());
  EXPECT_EQ(placed.writes, written.writes);
}

TEST(OutputStream, GivesNoRoomBeyondTheBlockWhenUnbufferedOrFailed) {
  recording_sink sink;
  output_stream g(&recording_sink::write, &sink, test_block);
  EXPECT_TRUE(g.place(test_block));
  EXPECT_FALSE(g.place(test_block + 1));
  ASSERT_TRUE(g.write("abc\n", 4));
  EXPECT_TRUE(g.place(test_block - 4));
  EXPECT_FALSE(g.place(test_block - 3));

  output_stream terminal(&recording_sink::write, &sink, test_block, true);
  EXPECT_FALSE(terminal.place(1));

  recording_sink failing;
  failing.fail_call = 0;
  output_stream refused(&recording_sink::write, &failing, test_block);
  ASSERT_TRUE(refused.write("x", 1));
  EXPECT_FALSE(refused.flush());
  EXPECT_FALSE(refused.place(1));
}

// Lines that reached the sink past the stream (tavrim's workers write the table's lines
// themselves): the stream goes on with its blocks ending where those of a stream that wrote
// every line end, so that a failing write meets the sink where the one stream's would. Counts
// of lines before a block's end, on it, past it and all of them.
TEST(OutputStream, LinesSentElsewhereLeaveTheBlocksWhereTheyWere) {
  const std::string text = table_text(); // 44 characters a line: blocks end in lines 12, 24
  const auto ends = [](const recording_sink &sink, std::size_t start) {
    std::vector<std::size_t> e;
    for (const std::string &w : sink.writes)
      e.push_back(start += w.size());
    return e;
  };
  for (std::size_t k : {0, 1, 11, 12, 23, 29, 30}) {
    SCOPED_TRACE(k);
    recording_sink all, rest;
    output_stream a(&recording_sink::write, &all, test_block);
    output_stream b(&recording_sink::write, &rest, test_block);
    ASSERT_TRUE(a.write(text.data(), text.size()));
    ASSERT_TRUE(a.flush());
    const std::size_t sent = 45 * k; // each line feed as CR LF
    ASSERT_TRUE(b.untouched());
    b.sent_elsewhere(sent, k);
    ASSERT_TRUE(b.write(text.data() + 44 * k, text.size() - 44 * k));
    ASSERT_TRUE(b.flush());
    std::vector<std::size_t> expected;
    for (std::size_t e : ends(all, 0))
      if (e > sent)
        expected.push_back(e);
    EXPECT_EQ(ends(rest, sent), expected);
    EXPECT_EQ(all.all().substr(sent), rest.all());
    EXPECT_EQ(b.whole_lines().bytes, a.whole_lines().bytes);
    EXPECT_EQ(b.whole_lines().lines, a.whole_lines().lines);
  }
}

TEST(OutputStream, FlushOfAnEmptyBufferWritesNothing) {
  recording_sink sink;
  output_stream g(&recording_sink::write, &sink, test_block);
  EXPECT_TRUE(g.flush());
  EXPECT_TRUE(g.flush_lines());
  EXPECT_EQ(sink.calls, 0);
}

TEST(OutputStream, UnbufferedWritesEachCallAtOnce) {
  const std::vector<std::string> calls = {"ab\n", "c", "", std::string(600, 'x') + "\n", "\n\n"};
  recording_sink sink;
  output_stream g(&recording_sink::write, &sink, test_block, true);
  std::string so_far;
  for (const std::string &text : calls) {
    SCOPED_TRACE(text.size());
    ASSERT_TRUE(g.write(text.data(), text.size()));
    so_far += text;
    EXPECT_EQ(sink.all(), crlf(so_far));
  }
  // 601 characters exceed a block: they still reach the sink within their own call.
  const std::size_t before = sink.writes.size();
  ASSERT_TRUE(g.flush());
  EXPECT_EQ(sink.writes.size(), before);
}

struct lines_case {
  const char *name;
  std::string text;
  std::string written; // by flush_lines
  std::string kept;    // written by the flush after it
};
void PrintTo(const lines_case &c, std::ostream *os) { *os << c.name; }

const lines_case lines_cases[] = {
    {"keeps_the_unfinished_line", "ab\ncd", "ab\r\n", "cd"},
    {"up_to_the_last_line_feed", "a\nb\nc", "a\r\nb\r\n", "c"},
    {"ends_with_a_line_feed", "a\nb\n", "a\r\nb\r\n", ""},
    {"no_line_feed", "abc", "", "abc"},
    {"only_line_feeds", "\n\n", "\r\n\r\n", ""},
};

class OutputFlushLines : public ::testing::TestWithParam<lines_case> {};

TEST_P(OutputFlushLines, WritesUpToTheLastLineFeed) {
  const lines_case &c = GetParam();
  recording_sink sink;
  output_stream g(&recording_sink::write, &sink, test_block);
  ASSERT_TRUE(g.write(c.text.data(), c.text.size()));
  ASSERT_TRUE(g.flush_lines());
  EXPECT_EQ(sink.all(), c.written);
  EXPECT_EQ(sink.writes.size(), c.written.empty() ? 0u : 1u);
  ASSERT_TRUE(g.flush());
  EXPECT_EQ(sink.all(), c.written + c.kept);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputFlushLines, ::testing::ValuesIn(lines_cases),
                         tavrim_test::row_name);

TEST(OutputStream, TheKeptLineCountsTowardTheNextBlock) {
  // Block 8: "cd" stays after flush_lines, so 6 more characters fill the block and the 7th
  // writes it.
  recording_sink sink;
  output_stream g(&recording_sink::write, &sink, 8);
  ASSERT_TRUE(g.write("ab\ncd", 5));
  ASSERT_TRUE(g.flush_lines());
  ASSERT_TRUE(g.write("efghij", 6));
  EXPECT_EQ(sink.writes, std::vector<std::string>({"ab\r\n"}));
  ASSERT_TRUE(g.put('k'));
  EXPECT_EQ(sink.writes, std::vector<std::string>({"ab\r\n", "cdefghij"}));
  ASSERT_TRUE(g.flush());
  EXPECT_EQ(sink.writes, std::vector<std::string>({"ab\r\n", "cdefghij", "k"}));
}

struct failure_case {
  const char *name;
  int fail_call;
  bool unbuffered;
  std::size_t accepted; // characters put before the one that is refused
  std::string delivered;
};
void PrintTo(const failure_case &c, std::ostream *os) { *os << c.name; }

const failure_case failure_cases[] = {
    // The 513th character makes the first write, which fails.
    {"first_block_fails", 0, false, 512, ""},
    // The first block arrives; the 1025th character makes the second write, which fails.
    {"second_block_fails", 1, false, 1024, std::string(512, 'z')},
    // Unbuffered, the first character's own write fails: put() already reports it.
    {"unbuffered_first_write_fails", 0, true, 0, ""},
    {"unbuffered_third_write_fails", 2, true, 2, "zz"},
};

class OutputFailure : public ::testing::TestWithParam<failure_case> {};

TEST_P(OutputFailure, SetsFailedAndRefusesWhatFollows) {
  const failure_case &c = GetParam();
  recording_sink sink;
  sink.fail_call = c.fail_call;
  output_stream g(&recording_sink::write, &sink, test_block, c.unbuffered);
  for (std::size_t i = 0; i < c.accepted; ++i)
    ASSERT_TRUE(g.put('z')) << "character " << i + 1;
  EXPECT_FALSE(g.failed());
  EXPECT_FALSE(g.put('z'));
  EXPECT_TRUE(g.failed());
  EXPECT_EQ(g.error_code(), ENOSPC);
  // Everything after is refused without another write being tried.
  const int calls = sink.calls;
  EXPECT_FALSE(g.put('z'));
  EXPECT_FALSE(g.write("more\n", 5));
  EXPECT_FALSE(g.flush_lines());
  EXPECT_FALSE(g.flush());
  EXPECT_EQ(sink.calls, calls);
  EXPECT_EQ(sink.all(), c.delivered);
  EXPECT_EQ(g.error_code(), ENOSPC);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputFailure, ::testing::ValuesIn(failure_cases),
                         tavrim_test::row_name);

TEST(OutputStream, AFailingFlushLinesSetsFailed) {
  recording_sink sink;
  sink.fail_call = 0;
  output_stream g(&recording_sink::write, &sink, test_block);
  ASSERT_TRUE(g.write("ab\ncd", 5));
  EXPECT_FALSE(g.flush_lines());
  EXPECT_TRUE(g.failed());
  EXPECT_EQ(g.error_code(), ENOSPC);
  EXPECT_FALSE(g.flush());
  EXPECT_EQ(sink.calls, 1);
}

} // namespace

// ---- Streams without a buffer ----------------------------------------------------------------

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define TAVRIM_TEST_NO_HUGE_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVRIM_TEST_NO_HUGE_MALLOC 1
#endif
#endif

// A block no allocator can give: the stream is made all the same, not ready, and behaves as a
// failed one: the input finds no data with an error and eof() clear, the output refuses all and
// writes nothing. Its making throws nothing.
TEST(StreamWithoutBuffer, BehavesAsAFailedStream) {
#if defined(TAVRIM_TEST_NO_HUGE_MALLOC)
  GTEST_SKIP() << "AddressSanitizer ends the process on an allocation beyond its limit";
#else
  constexpr std::size_t huge = std::size_t{1} << (sizeof(std::size_t) * 8 - 3);
  string_source src{"abc"};
  input_stream f(&string_source::read, &src, huge);
  EXPECT_FALSE(f.ready());
  EXPECT_EQ(f.get(), input_stream::end);
  EXPECT_FALSE(f.eof());
  EXPECT_TRUE(f.error());
  EXPECT_EQ(f.error_code(), ENOMEM);
  EXPECT_EQ(src.calls, 0);

  recording_sink sink;
  output_stream g(&recording_sink::write, &sink, huge);
  EXPECT_FALSE(g.ready());
  EXPECT_TRUE(g.failed());
  EXPECT_EQ(g.error_code(), ENOMEM);
  EXPECT_FALSE(g.write("line\n", 5));
  EXPECT_FALSE(bool(g.place(10)));
  EXPECT_FALSE(g.flush());
  EXPECT_FALSE(g.flush_lines());
  EXPECT_EQ(sink.calls, 0);
  EXPECT_EQ(g.whole_lines().lines, 0u);
#endif
}

} // namespace
