/// @file
/// Structured diagnostics: levelled events with a target, a message and named fields, delivered
/// to one process-wide subscriber. With no subscriber, or with a level the subscriber does not
/// want, emitting an event costs one atomic load and a branch and builds nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "corvex/export.hpp"

/// Structured diagnostics. The planners emit one debug event per plan, target "corvex".
namespace corvex::diagnostics {

/// How much an event matters, from the least to the most.
enum class Level : std::uint8_t {
  trace,  ///< step by step detail
  debug,  ///< what an operation did (the planners' events)
  info,   ///< something a user may want to know
  warn,   ///< something that may be wrong
  error,  ///< something that is wrong
};

/// The level's name: "trace", "debug", "info", "warn" or "error".
CORVEX_EXPORT std::string_view level_name(Level level) noexcept;

/// A set of levels, one bit per level.
class LevelSet {
 public:
  /// The empty set.
  constexpr LevelSet() noexcept = default;
  /// The levels listed.
  constexpr LevelSet(std::initializer_list<Level> levels) noexcept {
    for (const Level level : levels) bits_ |= bit(level);
  }
  /// Every level from `lowest` up to error.
  static constexpr LevelSet at_least(Level lowest) noexcept {
    LevelSet set;
    for (auto l = static_cast<unsigned>(lowest); l <= static_cast<unsigned>(Level::error); ++l) {
      set.bits_ |= bit(static_cast<Level>(l));
    }
    return set;
  }
  /// Whether the set holds `level`.
  constexpr bool contains(Level level) const noexcept { return (bits_ & bit(level)) != 0; }
  /// The set as bits: bit n stands for the level whose value is n.
  constexpr std::uint8_t bits() const noexcept { return bits_; }

 private:
  static constexpr std::uint8_t bit(Level level) noexcept {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(level));
  }
  std::uint8_t bits_ = 0;
};

/// A field value: an unsigned or signed number or a text.
using Value = std::variant<std::uint64_t, std::int64_t, std::string>;

/// One named field of an event.
struct Field {
  std::string_view name;  ///< the field's fixed name, such as "count"
  Value value;            ///< its value in this event

  /// Equal when the names and the values are.
  friend bool operator==(const Field&, const Field&) = default;
};

/// One event. `fields` lists every named field in its fixed order; the first is always the
/// message, under the name "message". The views are valid only during Subscriber::on_event.
struct CORVEX_EXPORT Event {
  Level level;                    ///< how much the event matters
  std::string_view target;        ///< what emitted it: "corvex" for the library
  std::span<const Field> fields;  ///< the message first, then the named fields

  /// The text of the message field; empty when the first field is not a text.
  std::string_view message() const noexcept;
};

/// Writes the level, the target and `name=value` pairs, for example
/// `debug corvex: message="assembled point-to-point exchange" count=3`; texts in double quotes,
/// with quotes, backslashes and control characters escaped.
CORVEX_EXPORT std::ostream& operator<<(std::ostream& out, const Event& event);

/// Receives events. on_event may be called from several threads at once.
class CORVEX_EXPORT Subscriber {
 public:
  virtual ~Subscriber() = default;

  /// The levels this subscriber wants. Read once, when the subscriber is installed.
  virtual LevelSet levels() const noexcept = 0;
  /// Whether it wants events of this target; asked before an event of a wanted level is built.
  /// By default every target is wanted.
  virtual bool wants_target(std::string_view target) const noexcept {
    static_cast<void>(target);
    return true;
  }
  /// Receives one event of a wanted level and target.
  virtual void on_event(const Event& event) = 0;
};

/// Installs `subscriber` process-wide (nullptr removes it) and returns the one it replaces. An
/// event already being delivered keeps its subscriber alive until delivery ends.
CORVEX_EXPORT std::shared_ptr<Subscriber> set_subscriber(std::shared_ptr<Subscriber> subscriber);

/// Installs a subscriber for the lifetime of this object, then restores the previous one.
class ScopedSubscriber {
 public:
  /// Installs `subscriber`, keeping the one it replaces.
  explicit ScopedSubscriber(std::shared_ptr<Subscriber> subscriber)
      : previous_{set_subscriber(std::move(subscriber))} {}
  /// Restores the subscriber that was installed before.
  ~ScopedSubscriber() { set_subscriber(std::move(previous_)); }
  ScopedSubscriber(const ScopedSubscriber&) = delete;
  ScopedSubscriber& operator=(const ScopedSubscriber&) = delete;

 private:
  std::shared_ptr<Subscriber> previous_;
};

namespace detail {
// Bits of the levels the installed subscriber wants; 0 when none is installed.
extern CORVEX_EXPORT std::atomic<std::uint8_t> wanted_levels;

// The installed subscriber if it wants this level and target, else nullptr.
CORVEX_EXPORT std::shared_ptr<Subscriber> subscriber_for(Level level, std::string_view target);
}  // namespace detail

/// Whether an event of this level would reach a subscriber (ignoring its target filter).
inline bool level_enabled(Level level) noexcept {
  return (detail::wanted_levels.load(std::memory_order_relaxed) &
          (1u << static_cast<unsigned>(level))) != 0;
}

/// Emits an event. `make_fields` is called only when a subscriber wants the event; it returns
/// a contiguous range of Field (for example std::array<Field, N>) that begins with the message
/// field.
template <class MakeFields>
void emit(Level level, std::string_view target, MakeFields&& make_fields) {
  if (!level_enabled(level)) [[likely]] {
    return;
  }
  const std::shared_ptr<Subscriber> subscriber = detail::subscriber_for(level, target);
  if (!subscriber) return;
  const auto fields = make_fields();
  subscriber->on_event(Event{level, target, std::span<const Field>(fields)});
}

}  // namespace corvex::diagnostics
