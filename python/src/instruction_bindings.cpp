// Instruction words: the encoders, the timed words and their advance, PlanProgramBuilder, and
// reading words back (decode, format, listings, assemble) with the typed views of an instruction.
#include <algorithm>
#include <string_view>

#include "bindings.hpp"

namespace corvex::python {

namespace {

// A builder until finish() takes its words; using it after that raises ValueError.
class Builder {
 public:
  // Every Python-facing method of the builder goes through here, so this one emptied optional is
  // what stops any use after a successful finish.
  PlanProgramBuilder& get() {
    if (!builder_)
      throw py::value_error("the builder was finished: start a new PlanProgramBuilder");
    return *builder_;
  }
  // The builder's own finish is called on it as an rvalue, and builder_ is cleared only after the
  // Result is checked. So when refuse raises, the optional is still engaged and get() keeps
  // working.
  py::array_t<Word> finish(std::uint32_t horizon) {
    Result<std::vector<Word>> words = std::move(get()).finish(horizon);
    // A refused finish leaves the builder as it was, so it stays usable.
    if (!words) refuse(words.error());
    // From here on every method raises through get(), while the words just taken go back to Python
    // as an array.
    builder_.reset();
    return array_of(std::move(*words));
  }

 private:
  // Engaged from construction through std::in_place, so a new PlanProgramBuilder is usable at
  // once; only a finish that succeeded empties it.
  std::optional<PlanProgramBuilder> builder_{std::in_place};
};

// Sets an instruction's operands; those not given are 0.
void set_operands(Instruction& instruction, const std::vector<std::int64_t>& operands) {
  // Checked before anything is written: the operands hold MAX_OPERANDS values and std::copy does
  // not bound its destination. Because the throw comes before the clearing below, a refused list
  // leaves the instruction's old operands as they were.
  if (operands.size() > MAX_OPERANDS) {
    throw py::value_error("an instruction has at most " + std::to_string(MAX_OPERANDS) +
                          " operands, not " + std::to_string(operands.size()));
  }
  // Cleared first so a shorter list leaves 0 in the rest rather than old values: given [5, 7],
  // slots 0 and 1 become 5 and 7 and every later slot is 0.
  instruction.operands = {};
  std::copy(operands.begin(), operands.end(), instruction.operands.begin());
}

// Module constants come first, then the encoders, the timing helpers and the builder.
void bind_encoders(py::module_& m) {
  m.attr("ROW_ENTRY_WORD") = ROW_ENTRY_WORD;
  m.attr("RETURN_WORD") = RETURN_WORD;
  m.attr("LONG_OPCODE_MASK") = LONG_OPCODE_MASK;
  m.attr("SEND_OPCODE") = SEND_OPCODE;
  m.attr("SEND_OFF_OPCODE") = SEND_OFF_OPCODE;

  // Each encode_ function is passed through raising before it is bound. br_m, setzi_m,
  // put_special_from_m8, send_off and the delay functions below are bound bare, and the docstrings
  // say those skip the tests or cut operands to their fields.
  m.def("encode_br_m", raising(&encode_br_m), py::arg("reg"),
        "A branch to the address held in register `reg` (0 to 15).");
  m.def("encode_setzi_m", raising(&encode_setzi_m), py::arg("reg"), py::arg("immediate"),
        "Sets register `reg` to a 20-bit immediate, zero-extended.");
  m.def("encode_put_special_m", raising(&encode_put_special_m), py::arg("special"), py::arg("reg"),
        "Copies register `reg` into special register `special`.");
  m.def("encode_ld32_m_immediate", raising(&encode_ld32_m_immediate), py::arg("destination"),
        py::arg("base"), py::arg("delta"), py::arg("word_offset"),
        "A 32-bit load through a base and a delta register with a 12-bit word offset.");
  m.def("encode_st32_m_immediate", raising(&encode_st32_m_immediate), py::arg("source"),
        py::arg("base"), py::arg("delta"), py::arg("word_offset"),
        "A 32-bit store through a base and a delta register with a 12-bit word offset.");
  m.def("encode_add_m_immediate", raising(&encode_add_m_immediate), py::arg("destination"),
        py::arg("source"), py::arg("immediate"),
        "destination = source + immediate, the immediate within -32768..32767.");
  m.def("encode_and_m_immediate", raising(&encode_and_m_immediate), py::arg("destination"),
        py::arg("source"), py::arg("immediate"),
        "destination = source AND immediate, the immediate within 12 bits.");
  m.def("encode_brz_m_immediate", raising(&encode_brz_m_immediate), py::arg("reg"),
        py::arg("target_address"), "Branches to target_address when register `reg` is zero.");
  m.def("encode_call_m_immediate", raising(&encode_call_m_immediate), py::arg("return_register"),
        py::arg("target_address"), "A call of target_address.");
  m.def("br_m", &br_m, py::arg("reg"), "encode_br_m without its test.");
  m.def("setzi_m", &setzi_m, py::arg("reg"), py::arg("immediate"),
        "encode_setzi_m without its tests.");
  m.def("put_special_from_m8", &put_special_from_m8, py::arg("special"),
        "The put-special word whose source register is 8.");

  // count_minus_one is the count less one: 0 sends one word, and format's example `send 1, 3,
  // 0x14079` sends 2 words.
  m.def("encode_send", raising(&encode_send), py::arg("count_minus_one"), py::arg("direction"),
        py::arg("base_word"),
        "Sends count_minus_one + 1 words from word address base_word in the given direction.");
  m.def("send_off", &send_off, py::arg("count_minus_one"), py::arg("direction"),
        py::arg("base_word"), "The send_off form, operands cut to their fields.");
  // The argument is the advance less one, so delay(0) advances 1 cycle and delay(9) advances 10;
  // delay_pic and delay_xpic take theirs the same way in a.
  m.def("delay", &delay, py::arg("cycles"), "A plain delay advancing cycles + 1.");
  m.def("delay_pic", &delay_pic, py::arg("a"), py::arg("b"), py::arg("c"),
        "A PIC delay: a is the advance less one; b and c are settings.");
  m.def("delay_xpic", &delay_xpic, py::arg("a"), py::arg("b"), py::arg("c"),
        "An XPIC delay: a is the advance less one; b and c are settings.");
  m.def("instruction_advance", &instruction_advance, py::arg("instruction"),
        "Cycles by which the word advances the event timeline; 0 for an untimed word.");
  m.def(
      "set_instruction_advance",
      [](Word instruction, std::uint32_t advance) {
        take(set_instruction_advance(instruction, advance));
        return instruction;
      },
      py::arg("instruction"), py::arg("advance"),
      "The delay word with its advance rewritten (Python integers do not change in place).");
  // With the words of delay(4) and delay(9) in a row, the horizon is 5 + 10 = 15; untimed words
  // add 0.
  m.def("plan_event_cycles", raising(&plan_event_cycles), py::arg("row"),
        "The event horizon of a sequence: the sum of its words' advances.");

  // Python sees the Builder wrapper rather than PlanProgramBuilder, so every method below reaches
  // the builder through get(). append_scheduled_row converts the Python row with row_of and passes
  // the Result to take. words copies with copy_of, so an array taken from it does not change with
  // later appends.
  py::class_<Builder>(m, "PlanProgramBuilder",
                      "Joins plan rows of one tile into one program in which every timed "
                      "instruction keeps the cycle it has in its own row.")
      .def(py::init<>())
      .def(
          "append_scheduled_row",
          [](Builder& b, py::handle row) { take(b.get().append_scheduled_row(row_of(row))); },
          py::arg("row"), "Appends the body of a row; a refused row changes nothing.")
      .def("finish", &Builder::finish, py::arg("horizon"),
           "Pads the program up to horizon, closes it and gives its words. The builder is used "
           "up unless finish is refused.")
      .def(
          "reserve", [](Builder& b, std::size_t words) { b.get().reserve(words); },
          py::arg("words"), "Makes room for a program of `words` words in all.")
      .def(
          "words", [](Builder& b) { return copy_of(b.get().words()); },
          "A copy of the program so far, without its closing return word.")
      .def(
          "event_cycles", [](Builder& b) { return b.get().event_cycles(); },
          "The cycles the program so far spans.");
}

// Each view class below is built the same way: a keyword constructor whose every argument defaults
// to 0 or False, read-write fields, and value_class given the field names in constructor order.
// Keep the three lists in step when a field is added.
void bind_views(py::module_& m) {
  py::class_<BranchRegisterFields> branch(m, "BranchRegisterFields", "br_m: a register branch.");
  branch
      .def(py::init([](std::uint8_t reg) { return BranchRegisterFields{reg}; }), py::arg("reg") = 0)
      .def_readwrite("reg", &BranchRegisterFields::reg);
  value_class(branch, {"reg"});

  py::class_<SetziFields> setzi(m, "SetziFields", "setzi_m: a register set to an immediate.");
  setzi
      .def(py::init([](std::uint8_t reg, std::uint32_t immediate) {
             return SetziFields{reg, immediate};
           }),
           py::arg("reg") = 0, py::arg("immediate") = 0)
      .def_readwrite("reg", &SetziFields::reg)
      .def_readwrite("immediate", &SetziFields::immediate);
  value_class(setzi, {"reg", "immediate"});

  py::class_<PutSpecialFields> put(m, "PutSpecialFields",
                                   "put_special_m: a register copied to a special register.");
  put.def(py::init([](std::uint8_t special, std::uint8_t reg) {
            return PutSpecialFields{special, reg};
          }),
          py::arg("special") = 0, py::arg("reg") = 0)
      .def_readwrite("special", &PutSpecialFields::special)
      .def_readwrite("reg", &PutSpecialFields::reg);
  value_class(put, {"special", "reg"});

  // One view serves both ld32_m_immediate and st32_m_immediate, and store tells them apart;
  // word_offset is a uint16_t, wide enough for the encoders' 12-bit offset.
  py::class_<MemoryAccessFields> memory(m, "MemoryAccessFields",
                                        "ld32_m_immediate and st32_m_immediate.");
  memory
      .def(py::init([](bool store, std::uint8_t data, std::uint8_t base, std::uint8_t delta,
                       std::uint16_t word_offset) {
             return MemoryAccessFields{store, data, base, delta, word_offset};
           }),
           py::arg("store") = false, py::arg("data") = 0, py::arg("base") = 0, py::arg("delta") = 0,
           py::arg("word_offset") = 0)
      .def_readwrite("store", &MemoryAccessFields::store)
      .def_readwrite("data", &MemoryAccessFields::data)
      .def_readwrite("base", &MemoryAccessFields::base)
      .def_readwrite("delta", &MemoryAccessFields::delta)
      .def_readwrite("word_offset", &MemoryAccessFields::word_offset);
  value_class(memory, {"store", "data", "base", "delta", "word_offset"});

  // is_and picks and_m_immediate over add_m_immediate. The immediate is a signed 32-bit field, so
  // add's negative immediates down to -32768 fit. The constructor's parameter value is bound under
  // the keyword immediate to match the field.
  py::class_<ImmediateOperationFields> immediate(m, "ImmediateOperationFields",
                                                 "add_m_immediate and and_m_immediate.");
  immediate
      .def(py::init(
               [](bool is_and, std::uint8_t destination, std::uint8_t source, std::int32_t value) {
                 return ImmediateOperationFields{is_and, destination, source, value};
               }),
           py::arg("is_and") = false, py::arg("destination") = 0, py::arg("source") = 0,
           py::arg("immediate") = 0)
      .def_readwrite("is_and", &ImmediateOperationFields::is_and)
      .def_readwrite("destination", &ImmediateOperationFields::destination)
      .def_readwrite("source", &ImmediateOperationFields::source)
      .def_readwrite("immediate", &ImmediateOperationFields::immediate);
  value_class(immediate, {"is_and", "destination", "source", "immediate"});

  // The Python keyword is tested, though encode_brz_m_immediate calls the same register reg.
  py::class_<BranchIfZeroFields> brz(m, "BranchIfZeroFields",
                                     "brz_m_immediate: a branch taken when a register is zero.");
  brz.def(py::init([](std::uint8_t tested, std::uint32_t target_address) {
            return BranchIfZeroFields{tested, target_address};
          }),
          py::arg("tested") = 0, py::arg("target_address") = 0)
      .def_readwrite("tested", &BranchIfZeroFields::tested)
      .def_readwrite("target_address", &BranchIfZeroFields::target_address);
  value_class(brz, {"tested", "target_address"});

  py::class_<CallFields> call(m, "CallFields", "call_m_immediate.");
  call.def(py::init([](std::uint8_t return_register, std::uint32_t target_address) {
             return CallFields{return_register, target_address};
           }),
           py::arg("return_register") = 0, py::arg("target_address") = 0)
      .def_readwrite("return_register", &CallFields::return_register)
      .def_readwrite("target_address", &CallFields::target_address);
  value_class(call, {"return_register", "target_address"});

  py::class_<DelayFields> plain(m, "DelayFields", "A plain delay.");
  plain
      .def(py::init([](std::uint32_t advance) { return DelayFields{advance}; }),
           py::arg("advance") = 0)
      .def_readwrite("advance", &DelayFields::advance);
  value_class(plain, {"advance"});

  // By the docstring's formula, a window_word() of 3 gives a destination_address of 0x50000 + 12 =
  // 0x5000c.
  py::class_<PicDelayFields> pic(m, "PicDelayFields",
                                 "A PIC delay, which also sets the receive window.");
  pic.def(py::init([](std::uint32_t advance, std::uint32_t flag, std::uint32_t settings) {
            return PicDelayFields{advance, flag, settings};
          }),
          py::arg("advance") = 0, py::arg("flag") = 0, py::arg("settings") = 0)
      .def_readwrite("advance", &PicDelayFields::advance)
      .def_readwrite("flag", &PicDelayFields::flag)
      .def_readwrite("settings", &PicDelayFields::settings)
      .def("window_enabled", &PicDelayFields::window_enabled,
           "Whether the settings enable the receive window.")
      .def("window_word", &PicDelayFields::window_word,
           "The word of the receive window at which a receive starts.")
      .def("destination_address", &PicDelayFields::destination_address,
           "The byte address of that window word: 0x50000 + 4 * window_word().");
  value_class(pic, {"advance", "flag", "settings"});

  py::class_<XpicDelayFields> xpic(m, "XpicDelayFields",
                                   "An XPIC delay, which also selects the tile received from.");
  xpic.def(py::init([](std::uint32_t advance, std::uint32_t flag, std::uint32_t source_physical) {
             return XpicDelayFields{advance, flag, source_physical};
           }),
           py::arg("advance") = 0, py::arg("flag") = 0, py::arg("source_physical") = 0)
      .def_readwrite("advance", &XpicDelayFields::advance)
      .def_readwrite("flag", &XpicDelayFields::flag)
      .def_readwrite("source_physical", &XpicDelayFields::source_physical)
      .def("cycles_to_receive", &XpicDelayFields::cycles_to_receive,
           "Cycles from the word's start to its last cycle.");
  value_class(xpic, {"advance", "flag", "source_physical"});

  // In format's example, byte_address turns word address 0x14079 into 0x501e4, four times it.
  py::class_<SendFields> send(m, "SendFields", "A send, or the send_off form that continues one.");
  send.def(py::init([](bool continuation, std::uint32_t count, std::uint32_t direction,
                       std::uint32_t word_address) {
             return SendFields{continuation, count, direction, word_address};
           }),
           py::arg("continuation") = false, py::arg("count") = 0, py::arg("direction") = 0,
           py::arg("word_address") = 0)
      .def_readwrite("continuation", &SendFields::continuation)
      .def_readwrite("count", &SendFields::count)
      .def_readwrite("direction", &SendFields::direction)
      .def_readwrite("word_address", &SendFields::word_address)
      .def("byte_address", &SendFields::byte_address, "The byte address of the first word sent.");
  value_class(send, {"continuation", "count", "direction", "word_address"});
}

void bind_disassembly(py::module_& m) {
  py::enum_<InstructionKind> kind(m, "InstructionKind", "What a word is.");
  // The enum is filled by walking underlying values from br_m to word. This relies on the kinds
  // being numbered without gaps, with br_m lowest and word highest; a kind outside that run never
  // reaches Python.
  for (auto k = static_cast<std::uint8_t>(InstructionKind::br_m);
       k <= static_cast<std::uint8_t>(InstructionKind::word); ++k) {
    const auto value = static_cast<InstructionKind>(k);
    // ".word" is the raw word's mnemonic; its enumerator is `word`.
    const std::string_view name = value == InstructionKind::word ? "word" : mnemonic(value);
    // The temporary std::string supplies the terminating null that a string_view need not carry,
    // and it lives until value() returns.
    kind.value(std::string(name).c_str(), value);
  }
  m.attr("MAX_OPERANDS") = MAX_OPERANDS;

  // InstructionKind is registered above, before this class, because pybind11 converts the kind
  // default of the constructor when it is defined.
  py::class_<Instruction> instruction(
      m, "Instruction",
      "A decoded word: its kind and its operands in the order of the encoder's parameters.");
  instruction
      .def(py::init([](InstructionKind k, const std::vector<std::int64_t>& operands) {
             // Built with every operand zero, then filled by set_operands, so more than
             // MAX_OPERANDS values raise ValueError here just as in the setter.
             Instruction result{k, {}};
             set_operands(result, operands);
             return result;
           }),
           py::arg("kind") = InstructionKind::word,
           py::arg("operands") = std::vector<std::int64_t>{})
      .def_readwrite("kind", &Instruction::kind)
      .def_property(
          "operands",
          [](const Instruction& i) {
            // The getter copies all MAX_OPERANDS values into a new list, so changing that list
            // leaves the instruction as it was; assigning a whole list goes through set_operands.
            return std::vector<std::int64_t>(i.operands.begin(), i.operands.end());
          },
          &set_operands, "The operands, MAX_OPERANDS of them; those a kind does not use are 0.")
      .def("advance", &Instruction::advance, "Cycles the word advances a tile's timeline.")
      .def("as_br_m", &Instruction::as_br_m,
           "The word's own fields, or None when it is another kind.")
      .def("as_setzi_m", &Instruction::as_setzi_m,
           "The word's own fields, or None when it is another kind.")
      .def("as_put_special_m", &Instruction::as_put_special_m,
           "The word's own fields, or None when it is another kind.")
      .def("as_memory_access", &Instruction::as_memory_access,
           "The word's own fields, or None when it is another kind.")
      .def("as_immediate_operation", &Instruction::as_immediate_operation,
           "The word's own fields, or None when it is another kind.")
      .def("as_brz_m", &Instruction::as_brz_m,
           "The word's own fields, or None when it is another kind.")
      .def("as_call_m", &Instruction::as_call_m,
           "The word's own fields, or None when it is another kind.")
      .def("as_delay", &Instruction::as_delay,
           "The word's own fields, or None when it is another kind.")
      .def("as_pic_delay", &Instruction::as_pic_delay,
           "The word's own fields, or None when it is another kind.")
      .def("as_xpic_delay", &Instruction::as_xpic_delay,
           "The word's own fields, or None when it is another kind.")
      .def("as_send", &Instruction::as_send,
           "The word's own fields, or None when it is another kind.")
      .def("as_raw_word", &Instruction::as_raw_word,
           "A raw word (kind word): its value; else None.")
      .def("__str__", [](const Instruction& i) { return format(i); });
  value_class(instruction, {"kind", "operands"});

  m.def(
      "mnemonic", [](InstructionKind k) { return std::string(mnemonic(k)); }, py::arg("kind"),
      "The canonical mnemonic of a kind ('.word' for the raw word).");
  m.def(
      "operand_names",
      [](InstructionKind k) {
        // The string_views from operand_names are copied into std::string so Python gets strings
        // of its own.
        std::vector<std::string> names;
        for (const std::string_view name : operand_names(k)) names.emplace_back(name);
        return names;
      },
      py::arg("kind"), "The names of a kind's operands: its encoder's parameter names.");
  m.def(
      "operand", [](const Instruction& i, std::string_view name) { return operand(i, name); },
      py::arg("instruction"), py::arg("name"),
      "The value of the named operand, or None when the kind has no operand of that name.");
  m.def("decode", &decode, py::arg("word"), "Decodes any word; never refuses.");
  m.def("encode", raising(&encode), py::arg("instruction"),
        "Encodes through the validating encoders.");
  // Both overloads share the name format; pybind11 tries them in this order, so an integer takes
  // the Word form and an Instruction the second.
  m.def(
      "format", [](Word word) { return format(word); }, py::arg("word"),
      "One line in the style of llvm-mc: `send 1, 3, 0x14079 <2 words from 0x501e4>`.");
  m.def(
      "format", [](const Instruction& i) { return format(i); }, py::arg("instruction"),
      "The line of format(word) for an instruction already decoded.");
  m.def(
      "format_listing", [](std::span<const Word> words) { return format_listing(words); },
      py::arg("words"), "One line per word with its index, hex word, cycle, text and comment.");

  py::class_<AssemblyError> assembly(m, "AssemblyError",
                                     "Where and why assembly text was refused.");
  assembly
      .def(py::init([](std::size_t line, std::size_t column, std::string message) {
             return AssemblyError{line, column, std::move(message)};
           }),
           py::arg("line") = 0, py::arg("column") = 0, py::arg("message") = "")
      .def_readwrite("line", &AssemblyError::line)
      .def_readwrite("column", &AssemblyError::column)
      .def_readwrite("message", &AssemblyError::message)
      .def("__str__", [](const AssemblyError& e) { return to_string(e); });
  value_class(assembly, {"line", "column", "message"});

  // Registered before assemble, whose check default pybind11 converts when the function is
  // defined.
  py::enum_<ListingCheck>(m, "ListingCheck",
                          "What assemble() does with a listing line's hexword and a send's note.")
      .value("must_agree", ListingCheck::must_agree)
      .value("prefer_text", ListingCheck::prefer_text);
  m.def(
      "assemble",
      [](std::string_view text, ListingCheck check) {
        // The whole text is assembled before array_of runs, so a text refused at any line yields
        // no array at all.
        return array_of(take(assemble(text, check)));
      },
      py::arg("text"), py::arg("check") = ListingCheck::must_agree,
      "Assembles text as format() and format_listing() print it; refuses the whole text at its "
      "first bad line.");
}

}  // namespace

// bind_views runs before bind_disassembly, so the view classes are already registered when the as_
// methods are defined and their signatures name them.
void bind_instructions(py::module_& m) {
  bind_encoders(m);
  bind_views(m);
  bind_disassembly(m);
}

}  // namespace corvex::python
