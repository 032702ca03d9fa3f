// Host packets and programs: packet headers, host routing values, transfer planning into chunks,
// the wrappers of host operations and the host programs, their words as uint32 arrays.
#include <cstdio>

#include "bindings.hpp"
#include "corvex/host_packets.hpp"
#include "corvex/host_programs.hpp"

namespace corvex::python {

namespace {

// The longest possible text is 52 characters plus the terminator, since each %08x of a 32-bit word
// gives exactly 8 digits. The 64-byte buffer is enough for it.
std::string header_repr(const HostPacketHeader& header) {
  char text[64];
  std::snprintf(text, sizeof text, "HostPacketHeader(word0=0x%08x, word1=0x%08x)", header.word0,
                header.word1);
  return text;
}

void bind_packets(py::module_& m) {
  py::class_<HostPacketHeader> header(m, "HostPacketHeader",
                                      "The two words that announce a packet to the host.");
  header
      .def(py::init([](std::uint32_t word0, std::uint32_t word1) {
             return HostPacketHeader{word0, word1};
           }),
           py::arg("word0") = 0, py::arg("word1") = 0)
      .def_readwrite("word0", &HostPacketHeader::word0)
      .def_readwrite("word1", &HostPacketHeader::word1);
  value_class(header, {"word0", "word1"});
  header.def("__repr__", &header_repr).def("__str__", [](const HostPacketHeader& h) {
    return to_string(h);
  });

  py::enum_<HostPacketSize>(m, "HostPacketSize", "The two size classes of a host packet.")
      .value("Short", HostPacketSize::Short)
      .value("Long", HostPacketSize::Long);

  py::class_<HostHierarchy> hierarchy(m, "HostHierarchy",
                                      "The xreq tile and the target tile of a host operation.");
  hierarchy
      .def(py::init([](std::uint16_t xreq_physical_tile, std::uint16_t target_physical_tile) {
             return HostHierarchy{xreq_physical_tile, target_physical_tile};
           }),
           py::arg("xreq_physical_tile") = 0, py::arg("target_physical_tile") = 0)
      .def_readwrite("xreq_physical_tile", &HostHierarchy::xreq_physical_tile)
      .def_readwrite("target_physical_tile", &HostHierarchy::target_physical_tile)
      .def("__str__", [](const HostHierarchy& h) { return to_string(h); });
  value_class(hierarchy, {"xreq_physical_tile", "target_physical_tile"});

  m.attr("HOST_TO_TILE_STREAM_END_BITS") = HOST_TO_TILE_STREAM_END_BITS;
  m.def("validate_host_tile", raising(&validate_host_tile), py::arg("physical_tile"),
        "Returns for tiles 0 to 4095; otherwise raises Refused (HostPacket).");
  m.def("host_hierarchy", raising(&host_hierarchy), py::arg("target_physical_tile"),
        "The xreq tile of a target: the target with bit 1 and every bit above bit 5 cleared.");
  m.def("host_mux_for_tile", raising(&host_mux_for_tile), py::arg("physical_tile"),
        "0x600 + (tile & 0x3D): the host multiplexer of a tile.");
  m.def("host_packet_size", raising(&host_packet_size), py::arg("host_offset"), py::arg("bytes"),
        "The size class that carries `bytes` from `host_offset`.");
  m.def("host_address_length", raising(&host_address_length), py::arg("host_offset"),
        py::arg("bytes"), py::arg("size"),
        "Bits 30-0 of word1: the host address in the class's units and the length.");
  m.def("host_route_word0", &host_route_word0, py::arg("physical_tile"), "Routing bits of word0.");
  m.def("host_route_word1", &host_route_word1, py::arg("physical_tile"), "Routing bit of word1.");
  m.def("host_to_tile_packet", raising(&host_to_tile_packet), py::arg("physical_tile"),
        py::arg("tile_address"), py::arg("host_offset"), py::arg("bytes"),
        "The header of a packet from host memory to a 32-byte slot of the tile window.");
  m.def("tile_to_host_packet", raising(&tile_to_host_packet), py::arg("physical_tile"),
        py::arg("host_offset"), py::arg("bytes"),
        "The header of a packet from the tile to host memory.");
  m.def("zero_byte_read_packet", raising(&zero_byte_read_packet), py::arg("physical_tile"),
        py::arg("dummy_tile_address"), "A Short host-to-tile header that moves no data.");
}

void bind_transfers(py::module_& m) {
  py::class_<HostTransferChunk> chunk(m, "HostTransferChunk", "One packet of a host transfer.");
  chunk
      .def(py::init([](std::uint32_t tile_address, std::uint32_t host_offset, std::uint32_t bytes,
                       HostPacketHeader header) {
             return HostTransferChunk{tile_address, host_offset, bytes, header};
           }),
           py::arg("tile_address") = 0, py::arg("host_offset") = 0, py::arg("bytes") = 0,
           py::arg("header") = HostPacketHeader{})
      .def_readwrite("tile_address", &HostTransferChunk::tile_address)
      .def_readwrite("host_offset", &HostTransferChunk::host_offset)
      .def_readwrite("bytes", &HostTransferChunk::bytes)
      .def_readwrite("header", &HostTransferChunk::header)
      .def("__str__", [](const HostTransferChunk& c) { return to_string(c); });
  value_class(chunk, {"tile_address", "host_offset", "bytes", "header"});

  m.attr("HOST_PAGE_BYTES") = HOST_PAGE_BYTES;
  m.attr("TILE_TO_HOST_MAX_BYTES") = TILE_TO_HOST_MAX_BYTES;
  m.def(
      "plan_host_transfer",
      [](std::uint32_t tile_address, std::uint32_t host_offset, std::uint32_t bytes,
         std::uint32_t long_max_bytes, const py::function& packet) {
        // An exception of `packet` passes through unchanged, as its errors do in C++.
        return take(
            plan_host_transfer(tile_address, host_offset, bytes, long_max_bytes,
                               [&packet](std::uint32_t address, std::uint32_t offset,
                                         std::uint32_t count) -> Result<HostPacketHeader> {
                                 return packet(address, offset, count).cast<HostPacketHeader>();
                               }));
      },
      py::arg("tile_address"), py::arg("host_offset"), py::arg("bytes"), py::arg("long_max_bytes"),
      py::arg("packet"),
      "Cuts a transfer into packet chunks, asking packet(tile_address, host_offset, count) for "
      "each chunk's HostPacketHeader.");
  m.def("plan_host_to_tile", raising(&plan_host_to_tile), py::arg("physical_tile"),
        py::arg("tile_address"), py::arg("host_offset"), py::arg("bytes"),
        "Host-to-tile chunks of up to 1024 bytes.");
  m.def("plan_tile_to_host", raising(&plan_tile_to_host), py::arg("physical_tile"),
        py::arg("tile_address"), py::arg("host_offset"), py::arg("bytes"),
        "Tile-to-host chunks of up to TILE_TO_HOST_MAX_BYTES.");
}

void bind_programs(py::module_& m) {
  m.attr("SYNC_HOST_INSTRUCTION") = SYNC_HOST_INSTRUCTION;
  m.attr("SYNC_ALL_INSTRUCTION") = SYNC_ALL_INSTRUCTION;

  py::class_<TileToHostProgram> program(
      m, "TileToHostProgram",
      "A tile program and the packet words stored at its packet address, as read-only uint32 "
      "arrays.");
  program
      .def(py::init([](std::span<const Word> instructions, std::span<const Word> packet_words) {
             return TileToHostProgram{{instructions.begin(), instructions.end()},
                                      {packet_words.begin(), packet_words.end()}};
           }),
           py::arg("instructions"), py::arg("packet_words"))
      .def_property_readonly(
          "instructions",
          [](py::handle self) {
            // The array is a view tied to self, so it keeps the program alive. The class docstring
            // calls these arrays read-only.
            return view_of<Word>(self.cast<const TileToHostProgram&>().instructions, self);
          },
          "The program's words, closed by RETURN_WORD.")
      .def_property_readonly(
          "packet_words",
          [](py::handle self) {
            return view_of<Word>(self.cast<const TileToHostProgram&>().packet_words, self);
          },
          "The words its sends read from the packet address on.")
      .def(py::self == py::self)
      .def("__repr__",
           [](const TileToHostProgram& p) {
             return "TileToHostProgram(instructions=[" + hex_words(p.instructions) +
                    "], packet_words=[" + hex_words(p.packet_words) + "])";
           })
      .def("__str__", [](const TileToHostProgram& p) { return to_string(p); });
  // A third format_listing overload, next to the two Plan forms in exchange_bindings. pybind11
  // picks one by the argument's type.
  m.def(
      "format_listing", [](const TileToHostProgram& p) { return format_listing(p); },
      py::arg("program"),
      "The listing of a host program: its instructions, then its packet words as data.");

  m.def("wrap_host_operation", raising(&wrap_host_operation), py::arg("physical_tile"),
        py::arg("operation"), py::arg("entry_sync"),
        "Frames an operation that ends with RETURN_WORD with the given entry sync.");
  m.def("wrap_host_xreq_operation", raising(&wrap_host_xreq_operation), py::arg("physical_tile"),
        py::arg("operation"), "The xreq tile's framing: entry sync SYNC_HOST_INSTRUCTION.");
  m.def("wrap_host_target_operation", raising(&wrap_host_target_operation),
        py::arg("physical_tile"), py::arg("operation"),
        "The target tile's framing: entry sync SYNC_ALL_INSTRUCTION.");
  m.def("wrap_combined_host_operation", raising(&wrap_combined_host_operation),
        py::arg("physical_tile"), py::arg("operation"), py::arg("xreq_packet_address"),
        "A tile that is its own xreq tile: the xreq send after the body's first two words.");
  m.def(
      "append_local_host_completion",
      [](std::span<const Word> instructions) {
        // append_local_host_completion extends a vector in place, so the input is copied first and
        // the caller's array is left unchanged.
        std::vector<Word> words(instructions.begin(), instructions.end());
        append_local_host_completion(words);
        return array_of(std::move(words));
      },
      py::arg("instructions"),
      "The instructions followed by the local completion, as a new array.");
  m.def("assemble_host_to_tile_target_program", raising(&assemble_host_to_tile_target_program),
        py::arg("physical_tile"), py::arg("tile_address"), py::arg("host_offset"), py::arg("bytes"),
        py::arg("packet_address"),
        "The target tile's program that pulls a byte range from host memory.");
  m.def("assemble_host_command_read_program", raising(&assemble_host_command_read_program),
        py::arg("packet_address"), py::arg("destination_address"), py::arg("host_offset"),
        "A program for tile 0 that reads the word at host_offset and sends it.");
  m.def("assemble_host_xreq_program", raising(&assemble_host_xreq_program),
        py::arg("target_physical_tile"), py::arg("packet_address"),
        "The xreq tile's program: one send of the bitmap packet that names the target.");
  m.def("assemble_tile_to_host_target_program", raising(&assemble_tile_to_host_target_program),
        py::arg("physical_tile"), py::arg("tile_address"), py::arg("host_offset"), py::arg("bytes"),
        py::arg("packet_address"), py::arg("command_address"),
        "The target tile's program that sends a byte range of its memory to the host.");
  m.def(
      "tile_to_host_target_instructions",
      [](const std::vector<HostTransferChunk>& chunks, std::uint32_t packet_address,
         std::uint32_t close_address) {
        // The chunks, for example from plan_tile_to_host, are read as given. The resulting
        // instruction words come back as a new array.
        return array_of(
            take(tile_to_host_target_instructions(chunks, packet_address, close_address)));
      },
      py::arg("chunks"), py::arg("packet_address"), py::arg("close_address"),
      "The instructions of assemble_tile_to_host_target_program for given chunks.");
}

}  // namespace

// bind_packets must run before bind_transfers: the HostTransferChunk constructor's default header
// is converted when it is defined, which needs HostPacketHeader already registered.
void bind_host(py::module_& m) {
  bind_packets(m);
  bind_transfers(m);
  bind_programs(m);
}

}  // namespace corvex::python
