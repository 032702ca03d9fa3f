// The diagnostics facility: delivery of events to the installed subscriber, level and target
// filters, and that unwanted events are never built.
#include "corvex/diagnostics.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace corvex::diagnostics {
namespace {

struct Captured {
  Level level;
  std::string target;
  std::vector<Field> fields;
};

class Capture final : public Subscriber {
 public:
  explicit Capture(LevelSet levels, std::string target = {})
      : levels_{levels}, target_{std::move(target)} {}

  LevelSet levels() const noexcept override { return levels_; }
  bool wants_target(std::string_view target) const noexcept override {
    return target_.empty() || target == target_;
  }
  void on_event(const Event& event) override {
    const std::lock_guard lock(mutex_);
    events_.push_back({event.level, std::string(event.target),
                       std::vector<Field>(event.fields.begin(), event.fields.end())});
  }
  std::vector<Captured> events() const {
    const std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  LevelSet levels_;
  std::string target_;
  mutable std::mutex mutex_;
  std::vector<Captured> events_;
};

// Emits a debug event for target `target` and counts how often its fields were built.
void emit_counted(Level level, std::string_view target, int& built) {
  emit(level, target, [&] {
    ++built;
    return std::array<Field, 3>{Field{"message", std::string("planned")},
                                Field{"count", std::uint64_t{3}},
                                Field{"receivers", std::string("[1, 2]")}};
  });
}

TEST(Diagnostics, DeliversLevelTargetMessageAndFieldsInOrder) {
  const auto capture = std::make_shared<Capture>(LevelSet::at_least(Level::debug));
  const ScopedSubscriber installed(capture);
  int built = 0;
  emit_counted(Level::debug, "corvex", built);

  const auto events = capture->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, Level::debug);
  EXPECT_EQ(events[0].target, "corvex");
  const std::vector<Field> want{{"message", std::string("planned")},
                                {"count", std::uint64_t{3}},
                                {"receivers", std::string("[1, 2]")}};
  EXPECT_EQ(events[0].fields, want);
  EXPECT_EQ(built, 1);
}

TEST(Diagnostics, UnwantedEventsAreNeverBuilt) {
  int built = 0;
  emit_counted(Level::error, "corvex", built);  // no subscriber
  {
    const auto capture = std::make_shared<Capture>(LevelSet{Level::info, Level::warn}, "corvex");
    const ScopedSubscriber installed(capture);
    emit_counted(Level::debug, "corvex", built);  // level not wanted
    emit_counted(Level::info, "other", built);    // target not wanted
    EXPECT_EQ(built, 0);
    EXPECT_TRUE(capture->events().empty());
    EXPECT_TRUE(level_enabled(Level::warn));
    EXPECT_FALSE(level_enabled(Level::trace));
  }
  // The scope restored "no subscriber".
  EXPECT_FALSE(level_enabled(Level::error));
  emit_counted(Level::error, "corvex", built);
  EXPECT_EQ(built, 0);
}

TEST(Diagnostics, ScopedSubscribersNestAndRestore) {
  const auto outer = std::make_shared<Capture>(LevelSet::at_least(Level::trace));
  const ScopedSubscriber outer_scope(outer);
  int built = 0;
  {
    const auto inner = std::make_shared<Capture>(LevelSet{Level::error});
    const ScopedSubscriber inner_scope(inner);
    emit_counted(Level::error, "corvex", built);
    emit_counted(Level::trace, "corvex", built);
    EXPECT_EQ(inner->events().size(), 1u);
  }
  emit_counted(Level::trace, "corvex", built);
  EXPECT_EQ(outer->events().size(), 1u);
  EXPECT_EQ(built, 2);
}

TEST(Diagnostics, AcceptsEventsFromManyThreads) {
  const auto capture = std::make_shared<Capture>(LevelSet::at_least(Level::debug));
  const ScopedSubscriber installed(capture);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 100; ++i) {
        int built = 0;
        emit_counted(Level::debug, "corvex", built);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(capture->events().size(), 800u);
}

// Records whether each delivery had the level its subscriber asked for and whether the
// subscriber stayed alive throughout: a live registry that the destructor leaves, checked
// before and after a pause inside on_event.
class Witness final : public Subscriber {
 public:
  explicit Witness(LevelSet levels) : levels_{levels} {
    const std::lock_guard lock(live_mutex);
    live.insert(this);
  }
  ~Witness() override {
    const std::lock_guard lock(live_mutex);
    live.erase(this);
  }
  LevelSet levels() const noexcept override { return levels_; }
  void on_event(const Event& event) override {
    if (!levels_.contains(event.level)) ++unwanted;
    if (!alive()) ++dead;
    std::this_thread::yield();
    if (!alive()) ++dead;
    ++delivered;
  }

  static inline std::atomic<int> unwanted{0};
  static inline std::atomic<int> dead{0};
  static inline std::atomic<int> delivered{0};

 private:
  bool alive() const {
    const std::lock_guard lock(live_mutex);
    return live.contains(this);
  }
  static inline std::mutex live_mutex;
  static inline std::set<const Witness*> live;
  LevelSet levels_;
};

TEST(Diagnostics, SubscribersSwapWhileEightThreadsEmit) {
  constexpr std::array LEVELS{Level::trace, Level::debug, Level::info, Level::warn, Level::error};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 8; ++t) {
    threads.emplace_back([&stop, &LEVELS, t] {
      for (std::size_t i = t; !stop.load(std::memory_order_relaxed); ++i) {
        int built = 0;
        emit_counted(LEVELS[i % LEVELS.size()], "corvex", built);
      }
    });
  }
  // Each subscriber wants a different set of levels; the one replaced is released at once, so
  // only a delivery in progress can still hold it.
  const std::array<LevelSet, 4> wanted{LevelSet{Level::debug}, LevelSet{Level::warn, Level::error},
                                       LevelSet::at_least(Level::trace), LevelSet{}};
  for (std::size_t swap = 0; swap < 2000 || (Witness::delivered.load() < 100 && swap < 1000000);
       ++swap) {
    if (swap % 5 == 4) {
      set_subscriber(nullptr);
    } else {
      set_subscriber(std::make_shared<Witness>(wanted[swap % wanted.size()]));
    }
  }
  set_subscriber(nullptr);
  stop = true;
  for (auto& thread : threads) thread.join();

  EXPECT_GT(Witness::delivered.load(), 0);
  EXPECT_EQ(Witness::unwanted.load(), 0);
  EXPECT_EQ(Witness::dead.load(), 0);
}

TEST(Diagnostics, EventText) {
  const std::array fields{Field{"message", std::string("assembled")},
                          Field{"count", std::uint64_t{3}}, Field{"delta", std::int64_t{-2}}};
  std::ostringstream out;
  out << Event{Level::debug, "corvex", fields};
  EXPECT_EQ(out.str(), R"(debug corvex: message="assembled" count=3 delta=-2)");
  EXPECT_EQ((Event{Level::info, "corvex", fields}.message()), "assembled");
  // No fields, or a first field that is no text: no message.
  EXPECT_EQ((Event{Level::info, "corvex", {}}.message()), "");
  EXPECT_EQ((Event{Level::info, "corvex", std::span(fields).subspan(1)}.message()), "");
}

// A text field stays on its line and ends at its closing quote, whatever it holds.
TEST(Diagnostics, EventTextEscapesTexts) {
  const std::array fields{
      Field{"message", std::string("say \"hi\"\n\tback\\slash\r\x01\x7F\xC3\xA9")}};
  std::ostringstream out;
  out << Event{Level::warn, "corvex", fields};
  // Bytes from 0x80 up are kept as they are (here UTF-8 for e-acute).
  EXPECT_EQ(out.str(), R"(warn corvex: message="say \"hi\"\n\tback\\slash\r\u{01}\u{7f})"
                       "\xC3\xA9\"");
}

TEST(Diagnostics, LevelNames) {
  const std::array<std::pair<Level, std::string_view>, 5> names{{{Level::trace, "trace"},
                                                                 {Level::debug, "debug"},
                                                                 {Level::info, "info"},
                                                                 {Level::warn, "warn"},
                                                                 {Level::error, "error"}}};
  for (const auto& [level, name] : names) EXPECT_EQ(level_name(level), name);
  EXPECT_EQ(level_name(static_cast<Level>(5)), "unknown");
}

}  // namespace
}  // namespace corvex::diagnostics
