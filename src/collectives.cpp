// Collectives: checking a request, laying out its candidate plans, the lower bound, compiling
// the plans and keeping the fastest, and the texts of the names and refusals.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <ios>
#include <limits>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "collectives_plan.hpp"
#include "corvex/collectives.hpp"
#include "encoding.hpp"
#include "row_shapes.hpp"

namespace corvex {

namespace {

using collective_detail::Built;
using collective_detail::Fanouts;
using collective_detail::pieces;
using collective_detail::RECEIVE_OVERHEAD;
using collective_detail::SEND_OVERHEAD;
using collective_detail::WORD_BYTES;
using Kind = CollectiveError::Kind;

// Everything a tile receives lands in the receive window; a send reads the words its address
// field reaches.
constexpr std::uint64_t WINDOW_START = encoding::RECEIVE_WINDOW_BASE;
constexpr std::uint64_t WINDOW_END =
    WINDOW_START + (std::uint64_t{encoding::RECEIVE_WINDOW_WORD.max()} + 1) * WORD_BYTES;
constexpr std::uint64_t MEMORY_END =
    (std::uint64_t{encoding::SEND_BASE_WORD.max()} + 1) * WORD_BYTES;

std::uint8_t phase_of_tile(const Topology& topology, std::uint16_t tile) {
  return static_cast<std::uint8_t>((*topology.physical(tile) >> 6) * 2);
}

bool has_root(Collective kind) {
  return kind == Collective::broadcast || kind == Collective::scatter || kind == Collective::gather;
}

// The bytes of each buffer and whether the root, and the other tiles, hold it.
struct Footprint {
  std::uint64_t bytes = 0;
  bool root = false;
  bool others = false;
};

struct Footprints {
  Footprint source;
  Footprint destination;
};

Footprints footprints(Collective kind, std::uint64_t tiles, std::uint64_t count) {
  const std::uint64_t block = count * WORD_BYTES;
  switch (kind) {
    case Collective::broadcast:
      return {{block, true, false}, {block, false, true}};
    case Collective::scatter:
      return {{tiles * block, true, false}, {block, false, true}};
    case Collective::gather:
      return {{block, false, true}, {tiles * block, true, false}};
    case Collective::all_gather:
      return {{block, true, true}, {tiles * block, true, true}};
    case Collective::all_to_all:
      return {{tiles * block, true, true}, {tiles * block, true, true}};
  }
  return {};
}

bool share_a_tile(const Footprint& a, const Footprint& b, std::uint64_t tiles) {
  return (a.root && b.root) || (a.others && b.others && tiles > 1);
}

std::unexpected<CollectiveError> refuse(CollectiveError error) {
  return std::unexpected(error);
}

CollectiveError buffer_error(Kind kind, CollectiveBuffer buffer, std::uint32_t address) {
  CollectiveError error;
  error.kind = kind;
  error.buffer = buffer;
  error.address = address;
  return error;
}

// A buffer must start at a multiple of 4 and lie within [start, end).
std::optional<CollectiveError> check_buffer(CollectiveBuffer buffer, std::uint32_t address,
                                            std::uint64_t bytes, std::uint64_t start,
                                            std::uint64_t end) {
  if (address % WORD_BYTES != 0) return buffer_error(Kind::alignment, buffer, address);
  if (address < start || address + bytes > end) {
    CollectiveError error = buffer_error(Kind::fit, buffer, address);
    error.bytes = bytes;
    error.available = address < start || address >= end ? 0 : end - address;
    return error;
  }
  return std::nullopt;
}

struct Region {
  CollectiveBuffer buffer;
  std::uint64_t address;
  std::uint64_t bytes;
};

std::optional<CollectiveError> check_overlap(const Region& a, const Region& b) {
  if (a.bytes == 0 || b.bytes == 0) return std::nullopt;
  if (a.address < b.address + b.bytes && b.address < a.address + a.bytes) {
    CollectiveError error = buffer_error(Kind::overlap, a.buffer, 0);
    error.other = b.buffer;
    return error;
  }
  return std::nullopt;
}

// Checks everything but the scratch a plan needs, and reads the request for the algorithms.
std::expected<collective_detail::Request, CollectiveError> check(const Topology& topology,
                                                                 const CollectiveRequest& r) {
  if (r.tiles.empty()) return refuse({});
  std::vector<std::uint32_t> first_place(topology.tile_count(), 0);  // place + 1, 0 for none
  for (std::size_t place = 0; place < r.tiles.size(); ++place) {
    const std::uint16_t tile = r.tiles[place];
    CollectiveError error;
    error.tile = tile;
    error.place = place;
    if (!topology.physical(tile)) {
      error.kind = Kind::tile;
      return refuse(error);
    }
    if (first_place[tile] != 0) {
      error.kind = Kind::duplicate_tile;
      error.other_place = first_place[tile] - 1;
      return refuse(error);
    }
    first_place[tile] = static_cast<std::uint32_t>(place + 1);
  }
  if (r.count == 0) {
    CollectiveError error;
    error.kind = Kind::count;
    return refuse(error);
  }
  std::size_t root = 0;
  if (has_root(r.kind)) {
    if (r.root >= first_place.size() || first_place[r.root] == 0) {
      CollectiveError error;
      error.kind = Kind::root;
      error.tile = r.root;
      return refuse(error);
    }
    root = first_place[r.root] - 1;
  }

  const std::uint64_t tiles = r.tiles.size();
  const Footprints f = footprints(r.kind, tiles, r.count);
  if (auto e =
          check_buffer(CollectiveBuffer::source, r.source_address, f.source.bytes, 0, MEMORY_END)) {
    return refuse(*e);
  }
  if (auto e = check_buffer(CollectiveBuffer::destination, r.destination_address,
                            f.destination.bytes, WINDOW_START, WINDOW_END)) {
    return refuse(*e);
  }
  // A scratch region of no bytes is no scratch, wherever it lies.
  const Scratch scratch = r.scratch && r.scratch->bytes > 0 ? *r.scratch : Scratch{};
  if (scratch.bytes > 0) {
    if (auto e = check_buffer(CollectiveBuffer::scratch, scratch.address, scratch.bytes,
                              WINDOW_START, WINDOW_END)) {
      return refuse(*e);
    }
  }
  const Region source{CollectiveBuffer::source, r.source_address, f.source.bytes};
  const Region destination{CollectiveBuffer::destination, r.destination_address,
                           f.destination.bytes};
  const Region scratch_region{CollectiveBuffer::scratch, scratch.address, scratch.bytes};
  if (share_a_tile(f.source, f.destination, tiles)) {
    if (auto e = check_overlap(source, destination)) return refuse(*e);
  }
  if (tiles > 1) {
    if (auto e = check_overlap(source, scratch_region)) return refuse(*e);
    if (auto e = check_overlap(destination, scratch_region)) return refuse(*e);
  }

  collective_detail::Request request;
  request.kind = r.kind;
  request.tiles = r.tiles;
  request.count = r.count;
  request.source = r.source_address;
  request.destination = r.destination_address;
  request.root = root;
  request.scratch = scratch.address;
  request.scratch_bytes = scratch.bytes;
  request.phase.reserve(r.tiles.size());
  for (const std::uint16_t tile : r.tiles) {
    request.phase.push_back(phase_of_tile(topology, tile));
    request.column.push_back(
        static_cast<std::uint8_t>(*topology.physical(tile) % collective_detail::COLUMNS));
  }
  return request;
}

CollectiveError algorithm_error() {
  CollectiveError error;
  error.kind = Kind::algorithm;
  return error;
}

// One candidate before it is built: an algorithm, its groups and how its levels are laid out.
struct Candidate {
  Algorithm algorithm = Algorithm::direct;
  Fanouts fanouts;
  collective_detail::Levels levels = collective_detail::Levels::together;

  friend bool operator==(const Candidate&, const Candidate&) = default;
};

// The candidates of a request, the likeliest to win first. Which shapes win was measured
// (docs/collectives.md): all-gather wants few large top groups halved down to single tiles, its
// top level in a phase of its own; gather and scatter want about sqrt(1.5 n) groups, or 16
// groups halved twice; broadcast is fastest direct. Trees that never won in those measurements
// (all-gather in one phase, grouped broadcasts) are compiled only when asked for by name.
std::vector<Candidate> candidates_of(const collective_detail::Request& request,
                                     Algorithm algorithm) {
  using collective_detail::Levels;
  const auto n = static_cast<std::uint32_t>(request.size());
  std::vector<Candidate> all;
  auto add = [&](Algorithm a, Fanouts fanouts, bool automatic) {
    const bool wanted = algorithm == a || (algorithm == Algorithm::automatic && automatic);
    const Levels levels = a == Algorithm::staged ? Levels::top_apart : Levels::together;
    const Candidate c{a, std::move(fanouts), levels};
    if (wanted && std::find(all.begin(), all.end(), c) == all.end()) all.push_back(c);
  };
  // A tree of `groups` groups of consecutive tiles, each halved `halvings` times (or down to
  // single tiles), then split into single tiles. There are at least two groups of about two
  // tiles at the top: a list of fewer than four tiles has no trees.
  constexpr std::uint32_t TO_SINGLE_TILES = std::numeric_limits<std::uint32_t>::max();
  auto tree = [&](Algorithm a, std::uint32_t groups, std::uint32_t halvings, bool automatic) {
    groups = std::min(groups, n / 2);
    if (groups < 2) return;
    Fanouts fanouts{groups};
    for (std::uint32_t size = (n + groups - 1) / groups; size > 1 && halvings > 0; --halvings) {
      fanouts.push_back(2);
      size = (size + 1) / 2;
    }
    add(a, std::move(fanouts), automatic);
  };
  const auto root_groups = static_cast<std::uint32_t>(std::lround(std::sqrt(1.5 * n)));
  switch (request.kind) {
    case Collective::all_gather:
      tree(Algorithm::staged, 8, TO_SINGLE_TILES, true);
      tree(Algorithm::staged, 16, TO_SINGLE_TILES, true);
      tree(Algorithm::hierarchical, 8, TO_SINGLE_TILES, false);
      tree(Algorithm::hierarchical, 16, TO_SINGLE_TILES, false);
      add(Algorithm::direct, {}, true);
      break;
    case Collective::gather:
      tree(Algorithm::hierarchical, 16, 2, true);
      tree(Algorithm::staged, 16, 2, true);
      tree(Algorithm::hierarchical, root_groups, 0, true);
      add(Algorithm::direct, {}, true);
      break;
    case Collective::scatter:
      tree(Algorithm::hierarchical, root_groups, 0, true);
      tree(Algorithm::staged, root_groups, 0, true);
      tree(Algorithm::hierarchical, 16, 2, true);
      add(Algorithm::direct, {}, true);
      break;
    case Collective::broadcast:
      add(Algorithm::direct, {}, true);
      tree(Algorithm::hierarchical, root_groups, 0, false);
      tree(Algorithm::staged, root_groups, 0, false);
      break;
    case Collective::all_to_all:
      add(Algorithm::direct, {}, true);
      add(Algorithm::pairwise, {}, true);
      break;
  }
  return all;
}

// Writes fanouts as `8 x 2^7`: 8 groups, each halved 7 times.
std::string shape_text(const Fanouts& fanouts) {
  std::string text;
  for (std::size_t i = 0; i < fanouts.size();) {
    std::size_t j = i;
    while (j < fanouts.size() && fanouts[j] == fanouts[i]) ++j;
    if (!text.empty()) text += " x ";
    text += std::to_string(fanouts[i]);
    if (j - i > 1) {
      text += '^';
      text += std::to_string(j - i);
    }
    i = j;
  }
  return text;
}

// Lower bounds on the cycles of a phase, from its busiest tile and from its chains of
// dependencies. Times are in cycles from the phase's start; a send issued at S keeps its tile busy
// from S - 1 until max(6, S + count), a receive from R = S + time_to_mux(sender, receiver) until
// R + 58 + phase + count, and a dependent send is issued after the receive rows of its
// prerequisites on its sender have ended.
// The sums of steps' horizons run on one time line, so bounds on events bound the phase.
struct Job {
  std::uint16_t tile = 0;
  std::int64_t release = 0;  // the earliest its busy time can begin
  std::int64_t length = 0;   // its busy time
  std::int64_t tail = 0;     // cycles that must follow the end of its busy time
};

std::uint64_t least_cycles_of_phase(const std::vector<Transfer>& transfers,
                                    const std::vector<std::uint8_t>& phase_of,
                                    const std::vector<std::uint32_t>& physical) {
  const std::size_t tiles = phase_of.size();
  // Every tile's load: no schedule runs a tile's roles at once.
  std::vector<std::uint64_t> load(tiles, 0);
  bool dependent = false;
  for (const Transfer& t : transfers) {
    load[t.sender] += t.count + SEND_OVERHEAD;
    for (const std::uint16_t r : t.receivers) load[r] += RECEIVE_OVERHEAD + phase_of[r] + t.count;
    dependent = dependent || !t.depends_on.empty();
  }
  std::uint64_t bound = *std::max_element(load.begin(), load.end());
  if (!dependent) return bound;

  auto receive = [&](std::uint16_t tile, std::uint32_t count) {
    return static_cast<std::int64_t>(RECEIVE_OVERHEAD + phase_of[tile] + count);
  };
  // From a send's issue cycle to its receive cycle on `receiver` (negative for some pairs).
  auto route = [&](std::uint16_t sender, std::uint16_t receiver) {
    return static_cast<std::int64_t>(time_to_mux(physical[sender], physical[receiver]));
  };
  const std::size_t n = transfers.size();
  // The earliest issue cycle of each send: after each prerequisite's receive on its sender, and
  // after all of them one after the other. Prerequisites come first in the list; one that does
  // not counts from 0, which still bounds.
  std::vector<std::int64_t> issue(n, 0);
  std::vector<std::vector<std::uint32_t>> dependents(n);
  for (std::size_t t = 0; t < n; ++t) {
    const Transfer& d = transfers[t];
    if (d.depends_on.empty()) continue;
    std::int64_t latest = 0;
    std::int64_t earliest = std::numeric_limits<std::int64_t>::max();
    std::int64_t receiving = 0;
    for (const std::uint32_t p : d.depends_on) {
      if (p >= n) continue;
      const std::int64_t busy = receive(d.sender, transfers[p].count);
      const std::int64_t arrives = issue[p] + route(transfers[p].sender, d.sender);
      latest = std::max(latest, arrives + busy + 1);
      earliest = std::min(earliest, arrives);
      receiving += busy;
      dependents[p].push_back(static_cast<std::uint32_t>(t));
    }
    if (receiving > 0) issue[t] = std::max(latest, earliest + receiving + 1);
  }
  // The cycles that must follow each send's last word (S + count): on each receiver the rest of
  // its receive row, then the sends that forward what it brought, one after the other, and what
  // follows them. Each tile's busy times, with their earliest starts and what must follow them, go
  // to `jobs`.
  std::vector<std::int64_t> after(n, 0);
  std::vector<Job> jobs;
  for (std::size_t t = n; t-- > 0;) {
    const Transfer& s = transfers[t];
    std::vector<std::uint32_t>& next = dependents[t];
    std::sort(next.begin(), next.end(), [&](std::uint32_t a, std::uint32_t b) {
      return transfers[a].sender < transfers[b].sender;
    });
    for (const std::uint16_t r : s.receivers) {
      // The sends of `r` that forward this transfer's words.
      const auto first = std::lower_bound(
          next.begin(), next.end(), r,
          [&](std::uint32_t d, std::uint16_t tile) { return transfers[d].sender < tile; });
      std::int64_t forwarding = 0;
      std::int64_t least_after = std::numeric_limits<std::int64_t>::max();
      std::int64_t one = 0;
      for (auto d = first; d != next.end() && transfers[*d].sender == r; ++d) {
        const std::int64_t busy = transfers[*d].count + static_cast<std::int64_t>(SEND_OVERHEAD);
        forwarding += busy;
        least_after = std::min(least_after, after[*d]);
        one = std::max(one, busy + after[*d]);
      }
      const std::int64_t follows = forwarding == 0 ? 0 : std::max(forwarding + least_after, one);
      const std::int64_t arrives = route(s.sender, r);
      after[t] = std::max(after[t], arrives + receive(r, 0) + follows);
      jobs.push_back({r, issue[t] + arrives, receive(r, s.count), follows});
    }
    bound = std::max(bound, static_cast<std::uint64_t>(issue[t] + s.count + after[t]));
    // A send's busy time ends at S + count, or at 6 when that is earlier.
    const std::int64_t last_word = issue[t] + s.count;
    jobs.push_back(
        {s.sender, issue[t] - 1, s.count + static_cast<std::int64_t>(SEND_OVERHEAD),
         last_word >= rows::SENDER_MIN_HORIZON ? after[t] : after[t] - rows::SENDER_MIN_HORIZON});
  }
  // On each tile, the busy times that begin at or after some cycle take their sum from there,
  // and the one that ends last is followed by its tail.
  std::sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) {
    return std::tie(a.tile, b.release) < std::tie(b.tile, a.release);
  });
  std::int64_t longest = 0;
  for (std::size_t j = 0; j < jobs.size();) {
    std::int64_t busy = 0;
    std::int64_t least_tail = std::numeric_limits<std::int64_t>::max();
    for (const std::uint16_t tile = jobs[j].tile; j < jobs.size() && jobs[j].tile == tile; ++j) {
      busy += jobs[j].length;
      least_tail = std::min(least_tail, jobs[j].tail);
      longest = std::max(longest, jobs[j].release + busy + least_tail);
    }
  }
  return std::max(bound, static_cast<std::uint64_t>(std::max<std::int64_t>(longest, 0)));
}

// The sum of its phases' lower bounds.
std::uint64_t least_cycles(const Topology& topology,
                           const std::vector<std::vector<Transfer>>& phases) {
  std::vector<std::uint8_t> phase_of(topology.tile_count());
  std::vector<std::uint32_t> physical(topology.tile_count());
  for (std::size_t tile = 0; tile < phase_of.size(); ++tile) {
    phase_of[tile] = phase_of_tile(topology, static_cast<std::uint16_t>(tile));
    physical[tile] = *topology.physical(static_cast<std::uint16_t>(tile));
  }
  std::uint64_t total = 0;
  for (const std::vector<Transfer>& transfers : phases) {
    total += least_cycles_of_phase(transfers, phase_of, physical);
  }
  return total;
}

CollectivePlan build(const Topology& topology, const collective_detail::Request& request,
                     const Candidate& candidate) {
  namespace cd = collective_detail;
  Built built;
  if (candidate.algorithm == Algorithm::direct) {
    switch (request.kind) {
      case Collective::broadcast:
        built = cd::broadcast_direct(request);
        break;
      case Collective::all_to_all:
        built = cd::all_to_all(request, false);
        break;
      case Collective::scatter:
      case Collective::gather:
      case Collective::all_gather:
        built = cd::tree(request, {}, cd::Levels::together);
        break;
    }
  } else if (candidate.algorithm == Algorithm::pairwise) {
    built = cd::all_to_all(request, true);
  } else if (request.kind == Collective::broadcast) {
    built = cd::broadcast_grouped(request, candidate.fanouts[0], candidate.levels);
  } else {
    built = cd::tree(request, candidate.fanouts, candidate.levels);
  }
  CollectivePlan plan;
  plan.algorithm = candidate.algorithm;
  plan.shape = shape_text(candidate.fanouts);
  plan.cycles_at_least = least_cycles(topology, built.phases);
  plan.phases = std::move(built.phases);
  plan.scratch_bytes = built.scratch_bytes;
  return plan;
}

std::uint64_t words_of(const ExchangePhase& phase) {
  std::uint64_t words = 0;
  for (const PhaseStep& step : phase.steps) words += step.words.size();
  return words;
}

CollectiveCandidate candidate_of(const CollectivePlan& plan) {
  CollectiveCandidate c;
  c.algorithm = plan.algorithm;
  c.shape = plan.shape;
  c.phase_count = plan.phases.size();
  c.scratch_bytes = plan.scratch_bytes;
  return c;
}

// Compiles every phase of a plan.
std::expected<std::vector<CollectivePhase>, CollectiveError> compile_phases(
    const Topology& topology, CollectivePlan plan, const PhaseOptions& options) {
  std::vector<CollectivePhase> phases;
  phases.reserve(plan.phases.size());
  for (std::vector<Transfer>& transfers : plan.phases) {
    auto compiled = compile_phase(topology, transfers, options);
    if (!compiled) {
      CollectiveError error;
      error.kind = Kind::internal;
      error.phase_error = compiled.error();
      return refuse(error);
    }
    phases.push_back({std::move(transfers), std::move(*compiled)});
  }
  return phases;
}

std::uint64_t total_of(const std::vector<CollectivePhase>& phases) {
  std::uint64_t total = 0;
  for (const CollectivePhase& p : phases) total += p.phase.total_cycles;
  return total;
}

constexpr std::array<std::string_view, 5> COLLECTIVE_NAMES = {"broadcast", "scatter", "gather",
                                                              "all_gather", "all_to_all"};
constexpr std::array<std::string_view, 5> ALGORITHM_NAMES = {"automatic", "direct", "hierarchical",
                                                             "staged", "pairwise"};
constexpr std::array<std::string_view, 3> BUFFER_NAMES = {"source", "destination", "scratch"};

// Writes an address as 0x50000.
struct Hex {
  std::uint32_t value;
  friend std::ostream& operator<<(std::ostream& out, Hex h) {
    const std::ios_base::fmtflags flags = out.flags();
    out << "0x" << std::hex << std::uppercase << h.value;
    out.flags(flags);
    return out;
  }
};

std::string_view name_of(CollectiveBuffer buffer) {
  return BUFFER_NAMES[static_cast<std::size_t>(buffer)];
}

}  // namespace

std::uint64_t CollectiveProgram::program_words() const noexcept {
  std::uint64_t words = 0;
  for (const CollectivePhase& p : phases) words += words_of(p.phase);
  return words;
}

std::uint64_t collective_lower_bound(const Topology& topology, const CollectiveRequest& r) {
  const auto request = check(topology, r);
  if (!request) return 0;
  const std::size_t n = request->size();
  const std::uint64_t c = request->count;
  const std::size_t root = request->root;
  // Each tile receives what it must in at least one transfer per 4148 words of each run of
  // its destination that is written (its own block splits its destination into two runs), and
  // sends at least the words only it holds, in at least one transfer per 4148 words.
  auto receive = [&](std::size_t place, std::uint64_t before, std::uint64_t after) {
    return before + after +
           (pieces(before) + pieces(after)) * (RECEIVE_OVERHEAD + request->phase[place]);
  };
  auto send = [](std::uint64_t words) { return words + pieces(words) * SEND_OVERHEAD; };
  std::uint64_t bound = 0;
  std::uint64_t sum = 0;  // all-to-all: the sum over tiles of the bound on their loads
  const std::uint64_t least_phase = *std::min_element(request->phase.begin(), request->phase.end());
  for (std::size_t t = 0; t < n && n > 1; ++t) {
    std::uint64_t load = 0;
    const bool is_root = t == root;
    switch (r.kind) {
      case Collective::broadcast:
        load = is_root ? send(c) : receive(t, c, 0);
        break;
      case Collective::scatter:
        load = is_root ? send((n - 1) * c) : receive(t, c, 0);
        break;
      case Collective::gather:
        load = is_root ? receive(t, t * c, (n - 1 - t) * c) : send(c);
        break;
      case Collective::all_gather:
        load = receive(t, t * c, (n - 1 - t) * c) + send(c);
        break;
      case Collective::all_to_all: {
        load = receive(t, t * c, (n - 1 - t) * c) + send((n - 1) * c);
        // Blocks from different tiles can share a transfer into their destination only when a
        // tile has put them side by side, which takes a receive for every two of them
        // (docs/collectives.md): per block, either a receive of its own at its destination, or
        // a second receive and send of its words plus a quarter of a receive's overhead.
        const std::uint64_t alone = RECEIVE_OVERHEAD + request->phase[t];
        const std::uint64_t merged = (RECEIVE_OVERHEAD + least_phase) / 4 + 2 * c;
        sum += (n - 1) * (2 * c + std::min(alone, merged) + SEND_OVERHEAD);
        break;
      }
    }
    bound = std::max(bound, load);
  }
  return std::max(bound, (sum + n - 1) / n);
}

std::expected<std::vector<CollectivePlan>, CollectiveError> plan_collective(
    const Topology& topology, const CollectiveRequest& r) {
  const auto request = check(topology, r);
  if (!request) return std::unexpected(request.error());
  const std::vector<Candidate> candidates = candidates_of(*request, r.algorithm);
  if (candidates.empty()) return refuse(algorithm_error());
  std::vector<CollectivePlan> plans;
  for (const Candidate& candidate : candidates)
    plans.push_back(build(topology, *request, candidate));
  return plans;
}

std::expected<CollectiveProgram, CollectiveError> compile_collective_plan(
    const Topology& topology, const CollectiveRequest& request, const CollectivePlan& plan) {
  // The plan's transfers are only as sound as the request they were laid out for, and a plan
  // needing more scratch than given would write past it.
  const auto checked = check(topology, request);
  if (!checked) return std::unexpected(checked.error());
  const std::uint64_t room = request.scratch ? request.scratch->bytes : 0;
  if (plan.scratch_bytes > room) {
    CollectiveError error;
    error.kind = Kind::scratch;
    error.bytes = plan.scratch_bytes;
    error.available = room;
    return refuse(error);
  }
  auto phases = compile_phases(topology, plan, request.phase_options);
  if (!phases) return std::unexpected(phases.error());
  CollectiveProgram program;
  program.kind = request.kind;
  program.algorithm = plan.algorithm;
  program.shape = plan.shape;
  program.phases = std::move(*phases);
  program.total_cycles = total_of(program.phases);
  program.lower_bound_cycles = collective_lower_bound(topology, request);
  CollectiveCandidate candidate = candidate_of(plan);
  candidate.total_cycles = program.total_cycles;
  candidate.program_words = program.program_words();
  program.candidates.push_back(std::move(candidate));
  return program;
}

std::expected<CollectiveProgram, CollectiveError> compile_collective(const Topology& topology,
                                                                     const CollectiveRequest& r,
                                                                     CollectiveObserver* observer) {
  const auto request = check(topology, r);
  if (!request) return std::unexpected(request.error());
  const std::uint64_t room = r.scratch ? r.scratch->bytes : 0;

  // Each candidate is built when its turn comes, so that only the fastest so far is kept.
  std::vector<CollectiveCandidate> candidates;
  std::optional<std::size_t> best;
  std::vector<CollectivePhase> best_phases;
  std::uint64_t least_scratch = std::numeric_limits<std::uint64_t>::max();
  for (const Candidate& c : candidates_of(*request, r.algorithm)) {
    CollectivePlan plan = build(topology, *request, c);
    CollectiveCandidate& candidate = candidates.emplace_back(candidate_of(plan));
    least_scratch = std::min(least_scratch, plan.scratch_bytes);
    if (plan.scratch_bytes > room) {
      candidate.outcome = CollectiveCandidate::Outcome::no_scratch;
      candidate.total_cycles = plan.cycles_at_least;
    } else if (best && plan.cycles_at_least > candidates[*best].total_cycles) {
      candidate.outcome = CollectiveCandidate::Outcome::skipped;
      candidate.total_cycles = plan.cycles_at_least;
    } else {
      if (observer != nullptr) observer->compiling(plan);
      auto phases = compile_phases(topology, std::move(plan), r.phase_options);
      if (!phases) return std::unexpected(phases.error());
      candidate.total_cycles = total_of(*phases);
      for (const CollectivePhase& p : *phases) candidate.program_words += words_of(p.phase);
      // Fewest cycles, then fewest words; the earlier candidate on a tie.
      if (!best || std::pair(candidate.total_cycles, candidate.program_words) <
                       std::pair(candidates[*best].total_cycles, candidates[*best].program_words)) {
        best = candidates.size() - 1;
        best_phases = std::move(*phases);
      }
    }
    if (observer != nullptr) observer->compiled(candidate);
  }
  if (candidates.empty()) return refuse(algorithm_error());
  if (!best) {
    CollectiveError error;
    error.kind = Kind::scratch;
    error.bytes = least_scratch;
    error.available = room;
    return refuse(error);
  }
  CollectiveProgram program;
  program.kind = r.kind;
  program.algorithm = candidates[*best].algorithm;
  program.shape = candidates[*best].shape;
  program.phases = std::move(best_phases);
  program.total_cycles = candidates[*best].total_cycles;
  program.lower_bound_cycles = collective_lower_bound(topology, r);
  program.candidates = std::move(candidates);
  return program;
}

std::optional<Collective> collective_named(std::string_view name) {
  for (std::size_t i = 0; i < COLLECTIVE_NAMES.size(); ++i) {
    if (COLLECTIVE_NAMES[i] == name) return static_cast<Collective>(i);
  }
  return std::nullopt;
}

std::optional<Algorithm> algorithm_named(std::string_view name) {
  for (std::size_t i = 0; i < ALGORITHM_NAMES.size(); ++i) {
    if (ALGORITHM_NAMES[i] == name) return static_cast<Algorithm>(i);
  }
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, Collective kind) {
  return out << COLLECTIVE_NAMES[static_cast<std::size_t>(kind)];
}
std::string to_string(Collective kind) {
  return std::string(COLLECTIVE_NAMES[static_cast<std::size_t>(kind)]);
}
std::ostream& operator<<(std::ostream& out, Algorithm algorithm) {
  return out << ALGORITHM_NAMES[static_cast<std::size_t>(algorithm)];
}
std::string to_string(Algorithm algorithm) {
  return std::string(ALGORITHM_NAMES[static_cast<std::size_t>(algorithm)]);
}

std::ostream& operator<<(std::ostream& out, const CollectiveError& e) {
  switch (e.kind) {
    case Kind::no_tiles:
      return out << "no tiles";
    case Kind::tile:
      return out << "tile " << e.tile << " (at " << e.place << " in the list) is not on the chip";
    case Kind::duplicate_tile:
      return out << "tile " << e.tile << " is listed twice, at " << e.other_place << " and at "
                 << e.place;
    case Kind::root:
      return out << "the root, tile " << e.tile << ", is not in the list";
    case Kind::count:
      return out << "a count of 0 words";
    case Kind::alignment:
      return out << name_of(e.buffer) << " at " << Hex{e.address} << " is not at a multiple of 4";
    case Kind::fit:
      return out << name_of(e.buffer) << " at " << Hex{e.address} << " needs " << e.bytes
                 << " bytes, "
                 << (e.buffer == CollectiveBuffer::source ? "tile memory" : "the receive window")
                 << " has " << e.available << " from there";
    case Kind::overlap:
      return out << name_of(e.buffer) << " and " << name_of(e.other) << " overlap";
    case Kind::scratch:
      return out << "the algorithm needs " << e.bytes << " bytes of scratch per tile, "
                 << e.available << " given";
    case Kind::algorithm:
      return out << "the algorithm does not apply to this collective or to so few tiles";
    case Kind::internal:
      out << "internal fault: a phase was refused";
      if (e.phase_error) out << ": " << *e.phase_error;
      return out;
  }
  return out;
}

std::string to_string(const CollectiveError& error) {
  std::ostringstream out;
  out << error;
  return out.str();
}

}  // namespace corvex
