// corvex p2p and corvex multicast: plan one exchange between logical tiles, patch its addresses,
// print the rows as listings or JSON, and draw its timeline.
#include <algorithm>
#include <memory>

#include "commands.hpp"
#include "corvex/disassembly.hpp"
#include "json_io.hpp"
#include "numbers.hpp"

namespace corvex::tool {
namespace {

// One printed side of an exchange: the logical tile as asked for, its physical number from the
// topology, and its row of program words.
struct Row {
  std::uint16_t tile;
  std::uint16_t physical;
  PlanRow words;
};

// The words up to the return word: the rest of a row is zero padding.
std::span<const Word> used_words(const PlanRow& row) {
  // RETURN_WORD itself is kept in the span, and a row without it is shown whole; e.g. a five-word
  // row with RETURN_WORD third yields three words.
  const auto end = std::find(row.begin(), row.end(), RETURN_WORD);
  return {row.begin(), end == row.end() ? row.end() : end + 1};
}

// A comment line of the listing, so that the whole text reads back with `corvex asm`.
std::string row_heading(std::string_view role, const Row& row) {
  // The leading "; " makes the heading an assembler comment, e.g. "; receiver: tile 5 (physical
  // 12)".
  return "; " + std::string{role} + ": tile " + std::to_string(row.tile) + " (physical " +
         std::to_string(row.physical) + ")\n";
}

// Prints the rows, the same way for both planners.
void report(Output& output, bool json, const std::string& summary, const Row& sender,
            std::span<const Row> receivers) {
  // JSON mode replaces output.out with one document holding the full rows, padding included, and
  // omits the summary. Text mode appends listings cut at the return word.
  if (json) {
    const auto side = [](const Row& row) {
      return Json{
          {"tile", row.tile}, {"physical", row.physical}, {"words", words_to_json(row.words)}};
    };
    Json list = Json::array();
    for (const Row& row : receivers) list.push_back(side(row));
    output.out = write_json({{"sender", side(sender)}, {"receivers", std::move(list)}});
    return;
  }
  std::string& out = output.out;
  out += "; " + summary + "\n\n" + row_heading("sender", sender) +
         format_listing(used_words(sender.words));
  for (const Row& row : receivers) {
    out += "\n" + row_heading("receiver", row) + format_listing(used_words(row.words));
  }
}

// Names only the addresses that were given, each after a comma so the result appends to a summary;
// with neither given it is empty.
std::string addresses_text(const std::optional<std::uint32_t>& source,
                           const std::optional<std::uint32_t>& destination) {
  std::string text;
  if (source) text += ", source " + hex(*source);
  if (destination) text += ", destination " + hex(*destination);
  return text;
}

// CLI11 fills the fields while parsing; the optional addresses stay empty unless their options are
// given.
struct PointToPointArgs {
  std::uint16_t sender = 0;
  std::uint16_t receiver = 0;
  std::uint32_t count = 0;
  std::optional<std::uint32_t> source;
  std::optional<std::uint32_t> destination;
  bool json = false;
  PictureOptions picture;
};

// The transfer that was asked for, for explaining a refusal: addresses that were not given
// stand in as ones that are never refused.
Transfer requested(std::uint16_t sender, std::vector<std::uint16_t> receivers, std::uint32_t count,
                   const std::optional<std::uint32_t>& source,
                   const std::optional<std::uint32_t>& destination) {
  // The start of the receive window named in the --destination help text.
  constexpr std::uint32_t RECEIVE_WINDOW = 0x50000;
  return {sender, std::move(receivers), count, source.value_or(0),
          destination.value_or(RECEIVE_WINDOW)};
}

void run_point_to_point(const PointToPointArgs& args, Output& output) {
  // Order matters below: the receiver row is finalized with the sender's physical number before
  // the destination is patched into it. Every failing step throws an InputError explained against
  // the requested transfer.
  const Topology& topology = chip();
  const Transfer request =
      requested(args.sender, {args.receiver}, args.count, args.source, args.destination);
  Plan plan = require(topology.point_to_point(args.sender, args.receiver, args.count), request);
  const std::uint16_t sender_physical = require(topology.physical(args.sender), request);
  const std::uint16_t receiver_physical = require(topology.physical(args.receiver), request);
  // Patches plan.sender in place, so both the listing and the timeline show the patched send.
  if (args.source) require(patch_sender_address(plan.sender, *args.source), request);
  PlanRow receiver = require(finalize_point_receiver(plan.receiver, sender_physical), request);
  if (args.destination) require(patch_receiver_address(receiver, *args.destination), request);
  const Row sender_row{args.sender, sender_physical, plan.sender};
  const Row receiver_row{args.receiver, receiver_physical, receiver};
  std::string summary = "point-to-point: " + std::to_string(args.count) +
                        (args.count == 1 ? " word" : " words") + " from tile " +
                        std::to_string(args.sender) + " to tile " + std::to_string(args.receiver) +
                        addresses_text(args.source, args.destination);
  // A one-element span over the local receiver row.
  report(output, args.json, summary, sender_row, {&receiver_row, 1});
  if (wants_pictures(args.picture)) {
    // The timeline is drawn from a Plan rebuilt from the patched sender and the finalized
    // receiver, so the picture matches the printed rows; the title repeats the command's
    // positional arguments.
    add_pictures(output, args.picture,
                 "corvex p2p " + std::to_string(args.sender) + " " + std::to_string(args.receiver) +
                     " " + std::to_string(args.count),
                 require(render::plan_timeline(topology, Plan{plan.sender, receiver}, args.sender,
                                               args.receiver, summary)));
  }
}

// Like PointToPointArgs, but the receiver list is kept as typed, "all" included; offset defaults
// to 0, and the summary then leaves it out.
struct MulticastArgs {
  std::uint16_t sender = 0;
  std::string receivers;
  std::uint32_t count = 0;
  std::uint32_t offset = 0;
  std::optional<std::uint32_t> source;
  std::optional<std::uint32_t> destination;
  bool json = false;
  PictureOptions picture;
};

// "all": every tile of the chip but the sender.
std::vector<std::uint16_t> receiver_list(const std::string& text, std::uint16_t sender) {
  // Any other text has passed tile_list_validator; tile_list still throws if it does not parse.
  if (text != "all") return tile_list(text);
  std::vector<std::uint16_t> tiles;
  // Logical numbers run from 0 to tile_count() - 1, skipping the sender, so a sender on the chip
  // gives tile_count() - 1 receivers.
  for (std::size_t tile = 0; tile < chip().tile_count(); ++tile) {
    if (tile != sender) tiles.push_back(static_cast<std::uint16_t>(tile));
  }
  return tiles;
}

void run_multicast(const MulticastArgs& args, Output& output) {
  const Topology& topology = chip();
  // The tiles keep this order, and plan.receivers is read by the same index i below, so each tile
  // is paired with its own row.
  const std::vector<std::uint16_t> tiles = receiver_list(args.receivers, args.sender);
  const Transfer request = requested(args.sender, tiles, args.count, args.source, args.destination);
  MulticastPlan plan =
      require(topology.multicast(args.sender, tiles, args.count, args.offset), request);
  if (args.source) require(patch_sender_address(plan.sender, *args.source), request);
  std::vector<Row> receivers;
  receivers.reserve(tiles.size());
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    // Each receiver row is patched separately, all with the same destination address.
    if (args.destination)
      require(patch_receiver_address(plan.receivers[i], *args.destination), request);
    receivers.push_back(
        {tiles[i], require(topology.physical(tiles[i]), request), plan.receivers[i]});
  }
  // Built after the receivers, yet report still prints the sender first.
  const Row sender{args.sender, require(topology.physical(args.sender), request), plan.sender};
  std::string summary = "multicast: " + std::to_string(args.count) +
                        (args.count == 1 ? " word" : " words") + " from tile " +
                        std::to_string(args.sender) + " to " + std::to_string(tiles.size()) +
                        (tiles.size() == 1 ? " tile" : " tiles") +
                        (args.offset != 0 ? ", offset " + std::to_string(args.offset) : "") +
                        addresses_text(args.source, args.destination);
  report(output, args.json, summary, sender, receivers);
  if (wants_pictures(args.picture)) {
    // The title keeps the receivers text as typed, so "all" stays "all" instead of the expanded
    // list.
    add_pictures(output, args.picture,
                 "corvex multicast " + std::to_string(args.sender) + " " + args.receivers + " " +
                     std::to_string(args.count),
                 require(render::multicast_timeline(topology, plan, args.sender, tiles, summary)));
  }
}

// Both addresses are optional, so leaving one out leaves that part of the plan unpatched.
// add_number still takes decimal or 0x hex, bounded to the uint32 range.
void add_addresses(CLI::App* command, std::optional<std::uint32_t>& source,
                   std::optional<std::uint32_t>& destination) {
  add_number(command, "--source", source,
             "Byte address the sender reads from (patched into its send)")
      ->type_name("ADDR");
  add_number(command, "--destination", destination,
             "Byte address in the receive window 0x50000-0x57ffc where the data lands")
      ->type_name("ADDR");
}

}  // namespace

void add_exchange_commands(CLI::App& app, Commands& commands) {
  // The arguments live in a shared object: CLI11 writes parsed values through references into it,
  // and the run closure keeps it alive and reads it after parsing.
  auto p2p_args = std::make_shared<PointToPointArgs>();
  CLI::App* p2p = app.add_subcommand(
      "p2p", "Plan a point-to-point transfer between two logical tiles and print both rows");
  add_number(p2p, "SENDER", p2p_args->sender, "Logical tile that sends")->required();
  add_number(p2p, "RECEIVER", p2p_args->receiver, "Logical tile that receives")->required();
  // add_number bounds COUNT only to uint32; the 1 to 4148 range in the help is left to the
  // planner.
  add_number(p2p, "COUNT", p2p_args->count, "Words to transfer, 1 to 4148")->required();
  add_addresses(p2p, p2p_args->source, p2p_args->destination);
  p2p->add_flag("--json", p2p_args->json, "Print the rows as JSON");
  add_picture_options(p2p, p2p_args->picture);
  commands.add(p2p, [p2p_args](Output& output) { run_point_to_point(*p2p_args, output); });

  auto multicast_args = std::make_shared<MulticastArgs>();
  CLI::App* multicast = app.add_subcommand(
      "multicast", "Plan one send from a logical tile that several logical tiles receive");
  add_number(multicast, "SENDER", multicast_args->sender, "Logical tile that sends")->required();
  multicast
      ->add_option("RECEIVERS", multicast_args->receivers,
                   "Logical tiles that receive: 1,5,10-20 or all (every other tile)")
      ->check(tile_list_validator())
      ->type_name("LIST|all")
      ->required();
  add_number(multicast, "COUNT", multicast_args->count, "Words to transfer, 1 to 4148")->required();
  // Passed to topology.multicast as the number of cycles to delay the start.
  add_number(multicast, "--offset", multicast_args->offset,
             "Cycles to start later than the earliest possible start")
      ->type_name("N");
  add_addresses(multicast, multicast_args->source, multicast_args->destination);
  multicast->add_flag("--json", multicast_args->json, "Print the rows as JSON");
  add_picture_options(multicast, multicast_args->picture);
  commands.add(multicast,
               [multicast_args](Output& output) { run_multicast(*multicast_args, output); });
}

}  // namespace corvex::tool
