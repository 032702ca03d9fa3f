// The transfer and phase files: transfers in JSON; phases in JSON or in the compact binary
// format, told apart by their first bytes. Reading returns the library's own types, so every
// command that takes these files reads them the same way.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvex/emulator.hpp"
#include "corvex/phase.hpp"
#include "input.hpp"
#include "json_writer.hpp"
#include "output.hpp"
#include "progress.hpp"

namespace corvex::tool {

// {"transfers": [{"sender", "receivers", "count", "source_address", "destination_address",
// "depends_on" (optional: the indices of the transfers whose words it forwards)}]}, numbers as
// integers or "0x" strings. A phase written with its transfers (the transfers, then the keys of
// a phase) is read as its transfers. Throws InputError naming the file and the line:column of
// a syntax error or the JSON path of a bad value ("transfers[3].count: missing"); a phase given
// instead is named as one, followed by `usage` when it is not empty.
std::vector<Transfer> read_transfers(const InputText& input, Progress& progress,
                                     std::string_view usage = {});
std::vector<Transfer> read_transfers(const std::string& path, Progress& progress,
                                     std::string_view usage = {});

// A phase as phase compile writes it, JSON or binary, refused like read_transfers (a binary
// phase names the byte offset and the part it could not read). The structural bound is not
// part of either format and reads as 0. A phase written with its transfers is read as its phase.
ExchangePhase read_phase(const InputText& input, Progress& progress, std::string_view usage = {});
ExchangePhase read_phase(const std::string& path, Progress& progress, std::string_view usage = {});

// {"memory": [{"tile", "address", "words"}]}: blocks of consecutive words of tiles' memories,
// numbers as integers or "0x" strings, refused like read_transfers. The tiles and addresses are
// checked where the memory is used.
std::vector<MemoryBlock> read_memory(const std::string& path, Progress& progress);

// {"total_cycles", "lower_bound_cycles", "steps": [{"horizon", "programs": [{"tile",
// "words"}]}], "placements": [{"transfer", "step", "start_cycle", "receive_cycles"}]}, laid
// out as write_json lays out any document.
void write_phase_json(const ExchangePhase& phase, Sink& sink);

// The keys of write_phase_json as members of an object whose members are indented by `indent`,
// without the braces; on one line when `one_line`.
void write_phase_members(Buffered& out, const ExchangePhase& phase, int indent,
                         bool one_line = false);

// "transfers": [...], as read_transfers reads it, as a member at `indent`: one transfer a line,
// addresses as "0x" strings, "depends_on" only where there are dependencies.
void write_transfers_member(Buffered& out, std::span<const Transfer> transfers, int indent);

// The binary format (docs/guide.md): "CVXPHASE", a version, then the same fields as the JSON
// form in little-endian integers, each step's programs back to back as PhaseStep holds them.
void write_phase_binary(const ExchangePhase& phase, Sink& sink);

// True when the text starts as a binary phase does.
bool is_binary_phase(std::string_view text) noexcept;

}  // namespace corvex::tool
