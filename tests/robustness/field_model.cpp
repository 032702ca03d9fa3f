// The tests' own model of the word layouts: placing operands into words, reading fields back and
// the advance of a word.
#include "field_model.hpp"

namespace corvex::robustness {

// Each listed field must read its value, and the bits that no listed field covers must equal
// `fixed`. Every mismatch is reported, and the check goes on rather than stopping at the first.
void expect_fields(Word word, Word fixed, std::initializer_list<FieldValue> fields,
                   const Call& call, std::string_view what) {
  // Starts with every bit set and clears each listed field's mask, leaving only the bits that
  // `fixed` speaks for.
  Word outside = ~Word{0};
  for (const auto& [field, value] : fields) {
    outside &= ~field.mask();
    if (field.get(word) != value) {
      ADD_FAILURE() << call << ": " << what << ' ' << hex_word(word) << ": " << field.name
                    << " reads " << field.get(word) << ", want " << value;
    }
  }
  if ((word & outside) != fixed) {
    ADD_FAILURE() << call << ": " << what << ' ' << hex_word(word) << ": fixed bits "
                  << hex_word(word & outside) << ", want " << hex_word(fixed);
  }
}

// ---- Instructions ---------------------------------------------------------------------------

namespace {

// Places operands into fields, remembering whether each fitted.
class Placer {
 public:
  explicit Placer(Word fixed) : word_{fixed} {}

  Placer& put(Field field, std::int64_t value) {
    // One operand that does not fit refuses the whole word. mask() >> shift is the field's largest
    // value, so REGISTER, 4 bits wide, takes 0 to 15 and refuses 16 or any negative value.
    fits_ = fits_ && value >= 0 && static_cast<std::uint64_t>(value) <= field.mask() >> field.shift;
    // A value that does not fit is still masked into its own field, so it cannot spill into
    // neighbouring bits; word() then returns nothing anyway.
    word_ |= static_cast<Word>(static_cast<std::uint64_t>(value) << field.shift) & field.mask();
    return *this;
  }

  std::optional<Word> word() const { return fits_ ? std::optional(word_) : std::nullopt; }

 private:
  Word word_;
  bool fits_ = true;
};

}  // namespace

std::optional<Word> model_word(const Instruction& instruction) {
  const auto& [o0, o1, o2, o3] = instruction.operands;
  switch (instruction.kind) {
    case K::br_m:
      return Placer(0x43000000).put(REGISTER, o0).word();
    case K::setzi_m:
      return Placer(0x19000000).put(REGISTER, o0).put(SETZI_IMMEDIATE, o1).word();
    case K::put_special_m:
      return Placer(0x43008000).put(SPECIAL, o0).put(REGISTER, o1).word();
    case K::ld32_m_immediate:
    case K::st32_m_immediate:
      return Placer(instruction.kind == K::ld32_m_immediate ? 0x01000000 : 0x4F000000)
          .put(LOW_REGISTER, o0)
          .put(REGISTER, o1)
          .put(DELTA, o2)
          .put(WORD_OFFSET, o3)
          .word();
    case K::add_m_immediate:
      // The immediate is signed: it is range-checked here and then stored as 16-bit two's
      // complement, so -1 becomes 0xFFFF and -32768 becomes 0x8000.
      if (o2 < -32768 || o2 > 32767) return std::nullopt;
      return Placer(0x22000000)
          .put(LOW_REGISTER, o0)
          .put(REGISTER, o1)
          .put(ADD_IMMEDIATE, o2 & 0xFFFF)
          .word();
    case K::and_m_immediate:
      return Placer(0x42000000)
          .put(LOW_REGISTER, o0)
          .put(REGISTER, o1)
          .put(AND_IMMEDIATE, o2)
          .word();
    case K::brz_m_immediate:
    case K::call_m_immediate:
      // Targets are byte addresses that must be word aligned, and the field holds the word
      // address, so 0x100 is placed as 0x40.
      if (o1 % 4 != 0) return std::nullopt;
      return Placer(instruction.kind == K::brz_m_immediate ? 0x13000000 : 0x18000000)
          .put(REGISTER, o0)
          .put(TARGET, o1 / 4)
          .word();
    case K::delay:
      return Placer(0x40A00000).put(DELAY_CYCLES, o0).word();
    case K::delay_pic:
      return Placer(0x60000000).put(PIC_A, o0).put(PIC_B, o1).put(PIC_C, o2).word();
    case K::delay_xpic:
      return Placer(0x64000000).put(XPIC_A, o0).put(XPIC_B, o1).put(XPIC_C, o2).word();
    case K::send:
      return Placer(0x78000000)
          .put(SEND_COUNT, o0)
          .put(SEND_DIRECTION, o1)
          .put(SEND_BASE, o2)
          .word();
    case K::send_off:
      // The count spans twelve bits split over two fields. The low six go to SEND_COUNT and the
      // high six to bits 14-19, so 100 is placed as 36 and 1.
      if (o0 < 0 || o0 > 4095) return std::nullopt;
      return Placer(0x70000000)
          .put(SEND_COUNT, o0 & 63)
          .put(SEND_OFF_HIGH, o0 >> 6)
          .put(SEND_DIRECTION, o1)
          .put(SEND_OFF_BASE, o2)
          .word();
    // Kinds without operands, and any other kind, have no model word.
    default:
      return std::nullopt;
  }
}

void expect_model_word(Word word, const Instruction& want, const Call& call,
                       std::string_view what) {
  const std::optional<Word> model = model_word(want);
  if (!model) {
    ADD_FAILURE() << call << ": " << what << ": the model has no word for " << format(want);
    return;
  }
  if (word != *model) {
    ADD_FAILURE() << call << ": " << what << ' ' << hex_word(word) << " (" << format(word)
                  << "); the model places " << format(want) << " as " << hex_word(*model);
  }
  // br_m of register 10 is the return word, which the decoder reports as ret, so only that case
  // expects ret back.
  const bool is_return = want == instruction(K::br_m, {10});
  const Instruction decoded = decode(*model);
  if (decoded != (is_return ? instruction(K::ret, {}) : want)) {
    ADD_FAILURE() << call << ": " << what << ": the model's word " << hex_word(*model) << " of "
                  << format(want) << " decodes to " << format(decoded);
  }
  // The advance reported by the decoded instruction must match the model's reading of the same
  // word's fields.
  if (decoded.advance() != advance_of(*model)) {
    ADD_FAILURE() << call << ": " << what << ": " << hex_word(*model) << " decodes with advance "
                  << decoded.advance() << ", want " << advance_of(*model);
  }
}

// ---- Timing ---------------------------------------------------------------------------------

bool is_delay(Word word) {
  // Bits 19-31 are all fixed for a delay, which leaves only the 19-bit cycles field free.
  return (word & 0xFFF80000) == 0x40A00000;
}

bool is_pic(Word word) {
  // The top six bits pick the class, and bit 26 alone separates xpic (0x64000000) from pic
  // (0x60000000).
  return (word & 0xFC000000) == 0x60000000;
}

bool is_xpic(Word word) {
  return (word & 0xFC000000) == 0x64000000;
}

std::uint32_t advance_of(Word word) {
  // Each delay kind stores its advance less one, so a delay with cycles 71 advances 72.
  if (is_delay(word)) return DELAY_CYCLES.get(word) + 1;
  if (is_pic(word)) return PIC_A.get(word) + 1;
  if (is_xpic(word)) return XPIC_A.get(word) + 1;
  // The send_off class counts whatever bit 20 holds.
  if ((word & 0xF8000000) == 0x70000000) {
    // The twelve-bit count is rebuilt from both fields: high 1 and low 36 give 100, which is an
    // advance of 101.
    return (SEND_OFF_HIGH.get(word) << 6 | SEND_COUNT.get(word)) + 1;
  }
  // Bit 27 set marks the send class, which holds only the six-bit count.
  if ((word & 0xF8000000) == 0x78000000) return SEND_COUNT.get(word) + 1;
  // Any other word advances the timeline by nothing.
  return 0;
}

std::optional<Field> advance_field(Word word) {
  // Only the three delay kinds name a field here; the send classes also advance the timeline, yet
  // they get nothing.
  if (is_delay(word)) return DELAY_CYCLES;
  if (is_pic(word)) return PIC_A;
  if (is_xpic(word)) return XPIC_A;
  return std::nullopt;
}

}  // namespace corvex::robustness
