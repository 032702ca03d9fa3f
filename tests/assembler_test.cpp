// The assembler: the spellings it accepts besides format()'s own, and a table of the texts it
// refuses, each with its line, column and message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvex/disassembly.hpp"
#include "support.hpp"

namespace corvex {
namespace {

using Assembled = std::expected<std::vector<Word>, AssemblyError>;

// Each of the 16 lines is either blank, a whole-line comment or one instruction, and the 13
// instruction lines give the 13 expected words in order, so comments, CRLF endings, tabs, spaces
// around commas and listing prefixes add or drop nothing.
TEST(Assemble, AcceptedSpellings) {
  const std::string_view text =
      "; a comment line\r\n"
      "# another\n"
      "\n"
      "   row_entry            ; trailing comment\n"
      "\tdelay 0x86 # hex where format() prints decimal\n"
      "send 1, 3, 82041\n"
      "send 1,3,0x14079<2 words from 0x501e4>\n"
      "send\t0 ,\t1 , 0X0 <1 words from 0>\n"
      "add_m_immediate $m11, $m11, -0x20\n"
      "setzi_m $m8, 1600\n"
      ".word 1\n"
      ".word 0xFFFFFFFF\n"
      "br_m $m10\n"
      "   0: 41800003  @0       row_entry\n"
      "12: 40A00086 delay 134 ; no cycle column, upper-case hex word\n"
      "sync_end";
  // The two "send 1, 3" lines give the same 0x782A03CB because 82041 is 0x14079, and their note
  // matches since count_minus_one 1 means 2 words from byte 0x14079 * 4 = 0x501e4. The listing
  // line "delay 134" equals "delay 0x86". br_m $m10 comes out as RETURN_WORD, and the listing line
  // without a cycle column is still read.
  EXPECT_EQ(assemble(text), Assembled({ROW_ENTRY_WORD, 0x40A00086, 0x782A03CB, 0x782A03CB,
                                       0x78000001, 0x22BBFFE0, 0x19800640, 1, 0xFFFFFFFF,
                                       RETURN_WORD, ROW_ENTRY_WORD, 0x40A00086, 0x41800000}));
  // Text holding no instruction gives an empty word list, not an error.
  EXPECT_EQ(assemble(""), Assembled(std::vector<Word>{}));
  EXPECT_EQ(assemble("\n\n; nothing\n"), Assembled(std::vector<Word>{}));
}

// to_string and operator<< print the same "line:column: message" form.
TEST(Assemble, ErrorText) {
  const AssemblyError error{3, 14, "expected ','"};
  EXPECT_EQ(to_string(error), "3:14: expected ','");
  std::ostringstream out;
  out << error;
  EXPECT_EQ(out.str(), "3:14: expected ','");
}

// `what` labels the case in the trace so a failure names it. `want` holds the whole expected
// error, with line and column counted from 1.
struct ErrorCase {
  const char* what;
  std::string_view text;
  AssemblyError want;
};

// Each class of refusal, with the exact position. A refused text gives no words at all.
TEST(Assemble, RefusedTexts) {
  // Columns point where reading stopped. A missing operand is reported one past the text, as with
  // "delay" at 6 and "setzi_m $m8" at 12. A bad value is reported at its first character, as with
  // 40000 at 28, which is reported even though $m16 at 17 comes earlier, because the immediate is
  // tested first. A note problem is reported at its '<' (column 20), and a listing disagreement at
  // the hexword after "   0: " (column 7). Range checks on operands win over note checks.
  const ErrorCase cases[] = {
      {"unknown mnemonic", "row_entry\nfoo 1", {2, 1, "unknown mnemonic 'foo'"}},
      {"mnemonics are lower case", "RET", {1, 1, "unknown mnemonic 'RET'"}},
      {"no mnemonic", ", delay 5", {1, 1, "expected a mnemonic"}},
      {"missing first operand", "delay", {1, 6, "expected operand 'cycles'"}},
      {"missing later operand", "setzi_m $m8", {1, 12, "expected ',' and operand 'immediate'"}},
      {"operand missing after a comma", "setzi_m $m8, ", {1, 14, "expected operand 'immediate'"}},
      {"extra operand",
       "setzi_m $m8, 1, 2",
       {1, 15, "unexpected operand: 'setzi_m' takes 2 operands"}},
      {"extra operand of a one-operand kind",
       "delay 1, 2",
       {1, 8, "unexpected operand: 'delay' takes 1 operand"}},
      {"operand after a fixed word",
       "ret 1",
       {1, 5, "expected the end of the line: 'ret' takes no operands"}},
      {"junk after the operands",
       "br_m $m8 junk",
       {1, 10, "expected the end of the line after the operands"}},
      {"bad number", "delay 12x", {1, 7, "expected a decimal or 0x number"}},
      {"hex prefix without digits", "\tdelay 0x", {1, 8, "expected a decimal or 0x number"}},
      {"number beyond 64 bits",
       "delay 99999999999999999999",
       {1, 7, "expected a number within 64 bits"}},
      {"number where a register goes",
       "br_m 8",
       {1, 6, "expected a register such as $m8 for operand 'reg'"}},
      {"register in hex",
       "br_m $m0x8",
       {1, 6, "expected a register such as $m8 for operand 'reg'"}},
      {"register where a number goes", "delay $m8", {1, 7, "expected a decimal or 0x number"}},
      {"register out of range",
       "br_m $m16",
       {1, 6, "operand 'reg' out of range: the register of br_m must be $m0 to $m15"}},
      {"send count out of range",
       "send 64, 3, 0",
       {1, 6,
        "operand 'count_minus_one' out of range: a send takes a count_minus_one from 0 to 63 (1 "
        "to 64 words), a direction from 0 to 7 and a base word up to 0x3ffff (byte address "
        "0xffffc)"}},
      {"send base word out of range",
       "send 0, 3, 0x40000",
       {1, 12,
        "operand 'base_word' out of range: a send takes a count_minus_one from 0 to 63 (1 to 64 "
        "words), a direction from 0 to 7 and a base word up to 0x3ffff (byte address 0xffffc)"}},
      {"add: the immediate is tested first",
       "add_m_immediate $m16, $m0, 40000",
       {1, 28,
        "operand 'immediate' out of range: the immediate of add_m_immediate must lie from -32768 "
        "to 32767"}},
      {"add register",
       "add_m_immediate $m0, $m16, 4",
       {1, 22, "operand 'source' out of range: add_m_immediate takes registers from $m0 to $m15"}},
      {"misaligned branch target",
       "brz_m_immediate $m0, 0x4c102",
       {1, 22,
        "operand 'target_address' out of range: brz_m_immediate takes a register from $m0 to $m15 "
        "and a target address that is a multiple of 4 below 0x200000"}},
      {"delay field",
       "delay_xpic 4096, 0, 0",
       {1, 12, "operand 'a' out of range: an XPIC delay advances at most 4096 cycles"}},
      {"raw word beyond 32 bits",
       ".word 0x100000000",
       {1, 7, "expected a word from 0 to 0xffffffff"}},
      {"negative raw word", ".word -1", {1, 7, "expected a word from 0 to 0xffffffff"}},
      {"send note disagrees",
       "send 1, 3, 0x14079 <3 words from 0x501e4>",
       {1, 20, "expected <2 words from 0x501e4>, the words the operands send"}},
      {"send note malformed",
       "send 0, 3, 0x1 <1 word at 0x4>",
       {1, 16, "expected <1 word from 0x4>, the words the operands send"}},
      {"edited listing line",
       "   0: 41800003  @0       row_entry\n   1: 40a00086  @0       delay 135  ; until @136",
       {2, 7,
        "listing word 0x40a00086 (delay 134) disagrees with its text, which assembles to "
        "0x40a00087: fix the word or the text"}},
      {"edited operand of a listed send: the word and the note are stale",
       "   2: 78400001  @135     send 2, 1, 0x18000 <3 words from 0x0>",
       {1, 7,
        "listing word 0x78400001 and note <3 words from 0x0> disagree with the operands, which "
        "assemble to 0x784c0001 <3 words from 0x60000>: fix the operands, or the word and the "
        "note"}},
      {"edited word of a listed send whose note agrees with its operands",
       "   2: 78400009  @135     send 2, 1, 0x0 <3 words from 0x0>",
       {1, 7,
        "listing word 0x78400009 (send 2, 1, 0x1 <3 words from 0x4>) disagrees with its text, "
        "which assembles to 0x78400001: fix the word or the text"}},
      {"edited note of a listed send",
       "   2: 78400001  @135     send 2, 1, 0x0 <4 words from 0x0>",
       {1, 41, "expected <3 words from 0x0>, the words the operands send"}},
      {"an operand out of range comes before a disagreeing note",
       "send 64, 1, 0x0 <64 words from 0x0>",
       {1, 6,
        "operand 'count_minus_one' out of range: a send takes a count_minus_one from 0 to 63 (1 "
        "to 64 words), a direction from 0 to 7 and a base word up to 0x3ffff (byte address "
        "0xffffc)"}},
      {"an operand out of range comes before a malformed note",
       "send 0, 3, 0x40000 <1 word at 0x4>",
       {1, 12,
        "operand 'base_word' out of range: a send takes a count_minus_one from 0 to 63 (1 to 64 "
        "words), a direction from 0 to 7 and a base word up to 0x3ffff (byte address 0xffffc)"}},
      {"a malformed note still ends at its '>'",
       "send 0, 3, 0x1 <1 word at 0x4> junk",
       {1, 32, "expected the end of the line after the operands"}},
      {"listing index without colon",
       "3 41800003 row_entry",
       {1, 2, "expected ':' after the listing index"}},
      {"listing word of 7 digits",
       "3: 4180003 row_entry",
       {1, 4, "expected the listing's word as 8 hex digits"}},
      {"listing cycle without digits",
       "3: 41800003 @x row_entry",
       {1, 14, "expected a cycle after '@'"}},
      {"listing prefix alone",
       "3: 41800003  @0",
       {1, 16, "expected an instruction after the listing prefix"}},
  };
  // Each refusal must give exactly the expected error, which also checks that no words come back.
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(assemble(c.text), Assembled(std::unexpected(c.want)));
  }
}

// Told to prefer the text, the assembler takes the operands of edited listing lines and reads a
// stale hexword or note over; a malformed note is still refused.
TEST(Assemble, PreferText) {
  // The send's operands assemble to 0x784C0001 with note <3 words from 0x60000>, so both its
  // hexword and note are stale. The delay line's hexword 43a00000 also disagrees with "delay 5"
  // (0x40A00005).
  const std::string_view edited =
      "   2: 78400001  @135     send 2, 1, 0x18000 <3 words from 0x0>\n"
      "   3: 43a00000  @138     delay 5\n";
  // Under the default check either stale line is enough to refuse the whole text.
  EXPECT_FALSE(assemble(edited).has_value());
  // With prefer_text each line takes the word its operands assemble to, and the listed hexwords
  // and the stale note are ignored.
  EXPECT_EQ(assemble(edited, ListingCheck::prefer_text), Assembled({0x784C0001, 0x40A00005}));
  // prefer_text only overrides stale content. A note that does not parse in the "<N words from
  // 0xA>" form is refused with the same error and column as in RefusedTexts.
  EXPECT_EQ(assemble("send 0, 3, 0x1 <1 word at 0x4>", ListingCheck::prefer_text),
            Assembled(std::unexpected(
                AssemblyError{1, 16, "expected <1 word from 0x4>, the words the operands send"})));
  // Out-of-range operands are refused the same way in both modes, so the two results must be
  // equal.
  EXPECT_EQ(assemble("br_m $m16", ListingCheck::prefer_text),
            assemble("br_m $m16", ListingCheck::must_agree));
}

}  // namespace
}  // namespace corvex
