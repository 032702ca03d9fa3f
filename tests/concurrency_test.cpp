// Planning from many threads at once with one shared Topology while a diagnostics subscriber
// collects the planners' events.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "corvex/diagnostics.hpp"
#include "corvex/exchange.hpp"
#include "corvex/host_programs.hpp"

namespace corvex {
namespace {

using diagnostics::Event;
using diagnostics::Field;
using diagnostics::Level;

// Counts events per message and adds up their count fields.
class Tally final : public diagnostics::Subscriber {
 public:
  // Only debug events reach the tally, so both messages checked at the end must be emitted at
  // debug level.
  diagnostics::LevelSet levels() const noexcept override { return {Level::debug}; }
  void on_event(const Event& event) override {
    std::uint64_t count = 0;
    for (const Field& field : event.fields) {
      // An event without a count field adds 0 words; a count field holding another type makes
      // std::get throw.
      if (field.name == "count") count = std::get<std::uint64_t>(field.value);
    }
    // Eight planner threads can call on_event at once, so the map is changed only under the lock;
    // operator[] starts a new message at zero events and zero words.
    const std::lock_guard lock(mutex_);
    auto& [events, words] = by_message_[std::string(event.message())];
    ++events;
    words += count;
  }
  // Returns a copy made under the lock, so the caller can read it while other threads still emit.
  std::map<std::string, std::pair<std::size_t, std::uint64_t>> by_message() const {
    const std::lock_guard lock(mutex_);
    return by_message_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::pair<std::size_t, std::uint64_t>> by_message_;
};

// One job's inputs, kept so each thread replays exactly what the main thread planned.
struct Job {
  std::uint16_t sender;
  std::uint16_t receiver;
  std::uint32_t count;
  std::vector<std::uint16_t> receivers;
};

TEST(Concurrency, EightThreadsPlanWithOneTopologyAndOneSubscriber) {
  constexpr std::size_t THREADS = 8;
  constexpr std::size_t JOBS = 300;
  const Topology topology = Topology::c600();

  // Every thread plans its own jobs; the expected results are planned first, on this thread.
  std::vector<std::vector<Job>> jobs(THREADS);
  std::vector<std::vector<std::pair<Result<Plan>, Result<MulticastPlan>>>> expected(THREADS);
  std::uint64_t planned_words = 0;
  for (std::size_t t = 0; t < THREADS; ++t) {
    for (std::size_t j = 0; j < JOBS; ++j) {
      // For example t = 1, j = 2 gives sender (181 + 74) % 1472 = 255, receiver (255 + 1 + 26) %
      // 1472 = 282 and count 1 + 1239 = 1240; counts stay in 1 to 4148.
      const auto sender = static_cast<std::uint16_t>((t * 181 + j * 37) % 1472);
      // For j below 300, 1 + 13j is never 1472 or 2944, so the receiver is never the sender.
      const auto receiver = static_cast<std::uint16_t>((sender + 1 + j * 13) % 1472);
      const std::uint32_t count = 1 + static_cast<std::uint32_t>((t * 977 + j * 131) % 4148);
      std::vector<std::uint16_t> receivers;
      // Between 1 and 40 receivers, 29 tiles apart; 29 × 39 = 1131 < 1472, so none repeat.
      for (std::size_t r = 0; r < 1 + j % 40; ++r) {
        receivers.push_back(static_cast<std::uint16_t>((receiver + r * 29) % 1472));
      }
      // Removes the sender if the stride lands on it.
      std::erase(receivers, sender);
      jobs[t].push_back({sender, receiver, count, receivers});
      expected[t].emplace_back(topology.point_to_point(sender, receiver, count),
                               topology.multicast(sender, receivers, count, 0));
      ASSERT_TRUE(expected[t].back().first);
      ASSERT_TRUE(expected[t].back().second);
      // Each job plans one point-to-point and one multicast with the same count, so both messages'
      // word sums must equal this total.
      planned_words += count;
    }
  }

  const auto tally = std::make_shared<Tally>();
  // Installed only after the expected plans, so the main thread's planning is not counted.
  const diagnostics::ScopedSubscriber installed(tally);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t j = 0; j < JOBS; ++j) {
        const Job& job = jobs[t][j];
        if (topology.point_to_point(job.sender, job.receiver, job.count) != expected[t][j].first ||
            topology.multicast(job.sender, job.receivers, job.count, 0) != expected[t][j].second) {
          ++mismatches;
        }
        // A refused plan emits nothing.
        if (topology.point_to_point(job.sender, job.sender, job.count)) ++mismatches;
      }
    });
  }
  // All threads must finish before mismatches and the tally are read.
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(mismatches.load(), 0);
  const auto by_message = tally->by_message();
  // Exactly two messages: the refused sender-to-itself plans add none.
  ASSERT_EQ(by_message.size(), 2u);
  const std::size_t plans = THREADS * JOBS;
  EXPECT_EQ(by_message.at("assembled point-to-point exchange"),
            std::make_pair(plans, planned_words));
  EXPECT_EQ(by_message.at("assembled multicast exchange"), std::make_pair(plans, planned_words));
}

// The host side keeps no state either: the same program from many threads is the same program.
TEST(Concurrency, HostProgramsFromManyThreads) {
  const Result<TileToHostProgram> expected =
      assemble_tile_to_host_target_program(260, 0x52000, 64, 2048, 0x50160, 0x501A0);
  ASSERT_TRUE(expected);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int j = 0; j < 200; ++j) {
        if (assemble_tile_to_host_target_program(260, 0x52000, 64, 2048, 0x50160, 0x501A0) !=
            expected) {
          ++mismatches;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace corvex
