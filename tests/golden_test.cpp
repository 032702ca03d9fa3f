// The reader of the golden case files (golden.hpp): what it reads, the lines it refuses with
// their file and line, a missing file, and the failures a check reports.
#include "golden.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvex/instructions.hpp"

namespace corvex::golden {
namespace {

constexpr std::string_view SAMPLE =
    "# a comment\n"
    "\n"
    "encode_send(1, 3, 0x14079)  0x782a03cb  # send 1, 3, 0x14079 <2 words from 0x501e4>\n"
    "program(-32, [], [1, 0x2])\n"
    "  words:\n"
    "    0x43a00000  # ret\n"
    "    0x00000005\n"
    "  header (data):\n"
    "    0xa0000000  # word0: a note\n";

File sample() {
  auto file = parse("sample.txt", SAMPLE);
  EXPECT_TRUE(file.has_value()) << file.error();
  return file.value_or(File{});
}

TEST(GoldenReader, ReadsCallsArgumentsSectionsAndWords) {
  const File file = sample();
  ASSERT_EQ(file.cases.size(), 2u);
  EXPECT_EQ(file.lines.size(), 9u);

  const Case& send = file.cases[0];
  EXPECT_EQ(send.call, "encode_send(1, 3, 0x14079)");
  EXPECT_EQ(send.function, "encode_send");
  EXPECT_EQ(send.line, 3u);
  ASSERT_EQ(send.arguments.size(), 3u);
  EXPECT_EQ(send.arguments[2].number, 0x14079);
  ASSERT_EQ(send.sections.size(), 1u);
  EXPECT_EQ(send.sections[0].name, "");
  ASSERT_EQ(send.sections[0].words.size(), 1u);
  EXPECT_EQ(send.sections[0].words[0].word, 0x782A03CBu);
  EXPECT_EQ(send.sections[0].words[0].comment, "send 1, 3, 0x14079 <2 words from 0x501e4>");

  const Case& program = file.cases[1];
  ASSERT_EQ(program.arguments.size(), 3u);
  EXPECT_EQ(program.arguments[0].number, -32);
  EXPECT_TRUE(program.arguments[1].is_list);
  EXPECT_TRUE(program.arguments[1].list.empty());
  EXPECT_EQ(program.arguments[2].list, (std::vector<std::int64_t>{1, 2}));
  ASSERT_EQ(program.sections.size(), 2u);
  EXPECT_EQ(program.sections[0].name, "words");
  EXPECT_FALSE(program.sections[0].data);
  ASSERT_EQ(program.sections[0].words.size(), 2u);
  EXPECT_EQ(program.sections[0].words[1].word, 5u);
  EXPECT_EQ(program.sections[0].words[1].comment, "");
  EXPECT_EQ(program.sections[1].name, "header");
  EXPECT_TRUE(program.sections[1].data);
  EXPECT_EQ(program.sections[1].words[0].line, 9u);
}

TEST(GoldenReader, RefusesMalformedLinesWithTheirFileAndLine) {
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"", "f.txt:0: no cases"},
      {"# only a comment\n", "f.txt:1: no cases"},
      {"(1)  0x00000000\n", "f.txt:1: expected a call such as encode_send(1, 3, 0x14079)"},
      {"delay 1\n", "f.txt:1: expected '(' after 'delay'"},
      {"delay(1\n", "f.txt:1: expected ',' or ')' after an argument"},
      {"delay(1x)  0x40a00001\n",
       "f.txt:1: expected a decimal or 0x number as argument 1 of 'delay'"},
      {"delay(0x)  0x40a00001\n",
       "f.txt:1: expected a decimal or 0x number as argument 1 of 'delay'"},
      {"delay(99999999999999999999)  0x40a00001\n",
       "f.txt:1: a number beyond 63 bits as argument 1 of 'delay'"},
      {"f([1, 2)  0x00000000\n", "f.txt:1: expected ',' or ']' in a list as argument 1 of 'f'"},
      {"f([1, x])  0x00000000\n",
       "f.txt:1: expected a decimal or 0x number in a list as argument 1 of 'f'"},
      {"delay(1)  0x40a0001\n", "f.txt:1: expected a word: 0x and eight hex digits"},
      {"delay(1)  0x40a000011\n", "f.txt:1: expected a word: 0x and eight hex digits"},
      {"delay(1)  40a00001\n", "f.txt:1: expected a word: 0x and eight hex digits"},
      {"delay(1)  0x40a00001 delay 1\n", "f.txt:1: expected '#' and a comment after the word"},
      {"delay(1)\n", "f.txt:1: 'delay(1)' lists no words"},
      {"delay(1)\ndelay(2)  0x40a00002\n", "f.txt:1: 'delay(1)' lists no words"},
      {"f()\n  rows:\n", "f.txt:2: section 'rows' lists no words"},
      {"f()\n  rows:\n  more:\n    0x00000000\n", "f.txt:2: section 'rows' lists no words"},
      {"  0x00000000\n", "f.txt:1: an indented line before the first call"},
      {"f()\n    0x00000000\n", "f.txt:2: a word before the first section name"},
      {"f()\n  rows\n", "f.txt:2: expected a word or a section name ending in ':'"},
      {"f()\n  :\n", "f.txt:2: expected a word or a section name ending in ':'"},
      {"f()\n  (data):\n", "f.txt:2: expected a section name before '(data)'"},
      {"f()\n  a:\n    0x00000000\n  a:\n", "f.txt:4: section 'a' again; first at line 2"},
      {"f()  0x00000000\n    0x00000001\n",
       "f.txt:2: the call gave its word on its own line; give it sections instead"},
      {"f()  0x00000000\n  rows:\n",
       "f.txt:2: the call gave its word on its own line; it has no sections"},
      {"f(1)  0x00000000\n\nf(1)  0x00000000\n", "f.txt:3: the same call as line 1"},
  };
  // SCOPED_TRACE names the offending text in any failure. ASSERT_FALSE ends the test at the first
  // text that parses, so error() is never read from a value.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto file = parse("f.txt", c.text);
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error(), c.error);
  }
}

// read resolves the name through path_of, so the error carries the full path. check_file turns the
// same read error into a fatal failure, which EXPECT_FATAL_FAILURE captures so that this test
// itself still passes.
TEST(GoldenReader, AMissingFileIsAnError) {
  const auto file = read("no_such_file.txt");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error(), path_of("no_such_file.txt") + ": cannot read the golden file");
  EXPECT_FATAL_FAILURE(check_file("no_such_file.txt", {}), "cannot read the golden file");
}

// ---- Checking the cases ---------------------------------------------------------------------

// encode_send, and "program", which reads its three arguments and gives the sample's words.
const Runners SAMPLE_RUNNERS{
    {"encode_send", word_of(&encode_send)},
    {"program",
     [](Arguments& a) -> Result<Outputs> {
       // Each argument is read with its parameter type even though the outputs are fixed. That
       // read is what lets the checker report a number where a list belongs, or a list value
       // outside Word such as -1, as the cases further down expect.
       a.number<std::int32_t>(0);
       a.list<Word>(1);
       a.list<Word>(2);
       // Sections in the sample's order with the sample's words: "words" as instructions and
       // "header" as data.
       return Outputs{{"words", false, {RETURN_WORD, 5}}, {"header", true, {0xA0000000}}};
     }},
};

// The sample's second word has no comment, so this test gives it the text the word disassembles
// to, the one the comment check below names. The check then passes whether or not comments are
// compared.
TEST(GoldenCheck, PassesWhenWordsAndCommentsAgree) {
  File file = sample();
  file.cases[1].sections[0].words[1].comment = ".word 0x00000005";
  check(file, SAMPLE_RUNNERS);
}

// The messages of the failures that checking `file` reports, one each.
std::vector<std::string> failures(const File& file, bool comments) {
  // While the scope lives, a fake reporter takes every test part result raised on this thread, so
  // check's failures land in results instead of failing the running test. Closing the scope
  // restores the real reporter before the messages are read.
  testing::TestPartResultArray results;
  {
    const testing::ScopedFakeTestPartResultReporter intercept(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    check(file, SAMPLE_RUNNERS, comments);
  }
  std::vector<std::string> messages;
  for (int i = 0; i < results.size(); ++i) {
    // ADD_FAILURE's "Failed" line and the trace of the running test are not the check's.
    std::string_view message = results.GetTestPartResult(i).message();
    // "Failed\n" is seven characters long.
    if (message.starts_with("Failed\n")) message.remove_prefix(7);
    // The trace block begins at "\nGoogle Test trace:". When that marker is absent, find gives
    // npos and substr keeps the whole message.
    messages.emplace_back(message.substr(0, message.find("\nGoogle Test trace:")));
  }
  return messages;
}

// Each case changes one thing in a freshly parsed sample and lists the exact messages, with
// comments off so only that change shows. In a word mismatch, the runner's word comes first and
// the file's word follows "want", each with its disassembly. Raising the file's word to 0x782A03CC
// therefore shows "send 1, 4".
TEST(GoldenCheck, ReportsEachMismatchWithItsFileAndLine) {
  using Messages = std::vector<std::string>;
  const struct {
    const char* name;
    void (*change)(File&);
    Messages want;
  } cases[] = {
      {"a word",
       [](File& f) { f.cases[0].sections[0].words[0].word = 0x782A03CC; },
       {"sample.txt:3: encode_send(1, 3, 0x14079): words differ from the file:\n"
        "  word 0: 0x782a03cb (send 1, 3, 0x14079 <2 words from 0x501e4>), want 0x782a03cc "
        "(send 1, 4, 0x14079 <2 words from 0x501e4>)"}},
      {"a word more",
       [](File& f) {
         f.cases[1].sections[1].words.push_back({0x11, "", 10, 14});
       },
       {"sample.txt:8: program(-32, [], [1, 0x2]), header: gives 1 words; the file lists 2:\n"
        "  word 1: none, want 0x00000011"}},
      {"data marked as instructions",
       [](File& f) { f.cases[1].sections[1].data = false; },
       {"sample.txt:8: program(-32, [], [1, 0x2]), header: the call's section 2 is 'header "
        "(data)'; the file names 'header'"}},
      {"another section name",
       [](File& f) { f.cases[1].sections[0].name = "rows"; },
       {"sample.txt:5: program(-32, [], [1, 0x2]), rows: the call's section 1 is 'words'; the "
        "file names 'rows'"}},
      {"a section less",
       [](File& f) { f.cases[1].sections.pop_back(); },
       {"sample.txt:4: program(-32, [], [1, 0x2]) gives 2 sections; the file lists 1"}},
      {"an argument missing",
       [](File& f) { f.cases[0].arguments.pop_back(); },
       {"sample.txt:3: encode_send(1, 3, 0x14079): argument 3 is missing"}},
      {"a list for a number",
       [](File& f) {
         // is_list true with an empty list: a list where encode_send's third parameter needs a
         // number.
         f.cases[0].arguments[2] = {true, 0, {}};
       },
       {"sample.txt:3: encode_send(1, 3, 0x14079): argument 3 should be a number"}},
      {"a number for a list",
       [](File& f) {
         // The reverse case: a plain number where program reads argument 2 as a list.
         f.cases[1].arguments[1] = {false, 0, {}};
       },
       {"sample.txt:4: program(-32, [], [1, 0x2]): argument 2 should be a [list]"}},
      {"a number beyond its parameter",
       [](File& f) { f.cases[0].arguments[1].number = -3; },
       {"sample.txt:3: encode_send(1, 3, 0x14079): argument 2 does not fit its parameter"}},
      {"a list number beyond its parameter",
       [](File& f) { f.cases[1].arguments[2].list[0] = -1; },
       {"sample.txt:4: program(-32, [], [1, 0x2]): argument 3 holds a number that does not fit "
        "its parameter"}},
      {"an argument more",
       [](File& f) {
         // A fourth argument. The count in the message comes from encode_send's three parameters.
         f.cases[0].arguments.push_back({false, 0, {}});
       },
       {"sample.txt:3: encode_send(1, 3, 0x14079): the call takes 3 arguments; the file gives 4"}},
      {"refused",
       [](File& f) { f.cases[0].arguments[1].number = 8; },
       {"sample.txt:3: encode_send(1, 3, 0x14079) refused with Schedule(\"send instruction "
        "operand\")"}},
      {"a function no runner calls",
       [](File& f) { f.cases[1].function = "programme"; },
       {"sample.txt:4: this test runs no 'programme'", "sample.txt: no case calls 'program'"}},
  };
  // Every case starts from a new sample, so no change carries into the next one. Renaming a
  // function yields two messages: one at the case whose function no runner has, and one for the
  // runner 'program' that no case calls any more.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    File file = sample();
    c.change(file);
    EXPECT_EQ(failures(file, false), c.want);
  }
  // Comments are checked in instruction sections only; the sample's data note is free.
  EXPECT_EQ(failures(sample(), true),
            Messages{"sample.txt:7: the comment of 0x00000005 reads ''; the word disassembles to "
                     "'.word 0x00000005' (CORVEX_UPDATE_GOLDEN=1 rewrites the comments)"});
}

TEST(GoldenCheck, FreshCommentsChangeOnlyTheCommentsOfInstructionWords) {
  File file = sample();
  file.lines[2] = "encode_send(1, 3, 0x14079)  0x782a03cb  # stale";
  file.cases[0].sections[0].words[0].comment = "stale";
  std::vector<std::string> want = file.lines;
  want[2] = "encode_send(1, 3, 0x14079)  0x782a03cb  # send 1, 3, 0x14079 <2 words from 0x501e4>";
  want[6] = "    0x00000005  # .word 0x00000005";
  EXPECT_EQ(with_fresh_comments(file), want);
}

}  // namespace
}  // namespace corvex::golden
