// Checks of the scalar instruction encoders and of the send word's fields.
#include <cstdint>

#include "checks/checks.hpp"
#include "corvex/instructions.hpp"
#include "runner/check.hpp"

namespace corvex::tests {

namespace {

// Checks that the scalar encoders place each operand in its field and fail on out-of-range
// operands, and that encode_send packs its count, direction and base word; register_field reads
// bits 20 to 23, where these encoders put the register operand.
constexpr std::uint32_t register_field(Word word) {
  return (word >> 20) & 15;
}

}  // namespace

void scalar_instruction_encoders_preserve_operands_and_reject_overflow() {
  const Word setzi = REQUIRE_OK(encode_setzi_m(15, 0xFFFFF));
  REQUIRE_EQ(register_field(setzi), 15u);
  REQUIRE_EQ(setzi & 0xFFFFFu, 0xFFFFFu);

  const Word put = REQUIRE_OK(encode_put_special_m(0xA6, 8));
  REQUIRE_EQ(register_field(put), 8u);
  REQUIRE_EQ(put & 0xFFu, 0xA6u);

  const Word branch = REQUIRE_OK(encode_br_m(10));
  REQUIRE_EQ(register_field(branch), 10u);

  const Word call = REQUIRE_OK(encode_call_m_immediate(10, 0x4C100));
  REQUIRE_EQ(register_field(call), 10u);
  // The immediate is stored in words: 0x4C100 / 4 = 0x13040 fits in the low 19 bits.
  REQUIRE_EQ((call & 0x7FFFFu) << 2, 0x4C100u);

  REQUIRE_FAILS(encode_setzi_m(16, 0));
  REQUIRE_FAILS(encode_setzi_m(0, 0x100000));
  REQUIRE_FAILS(encode_put_special_m(0, 16));
  REQUIRE_FAILS(encode_br_m(16));
  REQUIRE_FAILS(encode_call_m_immediate(16, 0));
  REQUIRE_FAILS(encode_call_m_immediate(0, 2));
  // 2 is not a multiple of 4, and 0x200000 needs more than 21 bits.
  REQUIRE_FAILS(encode_call_m_immediate(0, 0x200000));

  REQUIRE_EQ(REQUIRE_OK(encode_ld32_m_immediate(8, 11, 15, 1)), 0x01B8F001u);
  REQUIRE_EQ(REQUIRE_OK(encode_st32_m_immediate(2, 11, 15, 0)), 0x4FB2F000u);
  REQUIRE_EQ(REQUIRE_OK(encode_add_m_immediate(11, 11, -32)), 0x22BBFFE0u);
  REQUIRE_EQ(REQUIRE_OK(encode_and_m_immediate(0, 8, 1)), 0x42800001u);
  REQUIRE_EQ(REQUIRE_OK(encode_brz_m_immediate(0, 0x4C100)), 0x13013040u);
}

void encodes_supervisor_send_fields() {
  REQUIRE_EQ(REQUIRE_OK(encode_send(1, 3, 0x14079)), 0x782A03CBu);
  // The two words differ by 0x10 where the base words differ by 2, so the base sits three bits up.
  REQUIRE_EQ(REQUIRE_OK(encode_send(1, 3, 0x1407B)), 0x782A03DBu);
  REQUIRE_FAILS(encode_send(64, 3, 0));       // count too large
  REQUIRE_FAILS(encode_send(1, 8, 0));        // direction too large
  REQUIRE_FAILS(encode_send(1, 3, 0x40000));  // base word too large
}

}  // namespace corvex::tests
