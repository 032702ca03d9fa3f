// The process-wide diagnostics subscriber and the text form of events.
#include "corvex/diagnostics.hpp"

#include <mutex>
#include <ostream>
#include <type_traits>

#include "debug_text.hpp"

namespace corvex::diagnostics {

namespace {

// The installed subscriber and the levels it asked for when installed. Only an event of a wanted
// level takes the lock, to copy the pointer: that counted copy keeps a subscriber that is
// replaced during delivery alive until the delivery ends.
std::mutex installed_mutex;
std::shared_ptr<Subscriber> installed;
LevelSet installed_levels;

}  // namespace

namespace detail {

std::atomic<std::uint8_t> wanted_levels{0};

std::shared_ptr<Subscriber> subscriber_for(Level level, std::string_view target) {
  std::shared_ptr<Subscriber> subscriber;
  {
    const std::lock_guard lock(installed_mutex);
    if (!installed_levels.contains(level)) return nullptr;
    subscriber = installed;
  }
  // A subscriber was installed: an empty slot has no levels.
  if (!subscriber->wants_target(target)) return nullptr;
  return subscriber;
}

}  // namespace detail

std::shared_ptr<Subscriber> set_subscriber(std::shared_ptr<Subscriber> subscriber) {
  // Asked outside the lock: a subscriber's own code never runs while the lock is held.
  const LevelSet levels = subscriber ? subscriber->levels() : LevelSet{};
  const std::lock_guard lock(installed_mutex);
  installed.swap(subscriber);
  installed_levels = levels;
  // Stored under the lock, so the wanted levels always belong to the installed subscriber.
  detail::wanted_levels.store(levels.bits(), std::memory_order_relaxed);
  // The replaced subscriber is released by the caller, outside the lock.
  return subscriber;
}

std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::trace:
      return "trace";
    case Level::debug:
      return "debug";
    case Level::info:
      return "info";
    case Level::warn:
      return "warn";
    case Level::error:
      return "error";
  }
  return "unknown";
}

std::string_view Event::message() const noexcept {
  if (fields.empty()) return {};
  const auto* text = std::get_if<std::string>(&fields.front().value);
  return text ? std::string_view(*text) : std::string_view{};
}

std::ostream& operator<<(std::ostream& out, const Event& event) {
  out << level_name(event.level) << ' ' << event.target << ':';
  for (const Field& field : event.fields) {
    out << ' ' << field.name << '=';
    std::visit(
        [&out](const auto& value) {
          if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>) {
            corvex::detail::write_quoted(out, value);
          } else {
            out << value;
          }
        },
        field.value);
  }
  return out;
}

}  // namespace corvex::diagnostics
