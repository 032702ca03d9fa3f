// The process-wide diagnostics subscriber and the text form of events.
#include "corvex/diagnostics.hpp"

#include <mutex>
#include <ostream>
#include <type_traits>

namespace corvex::diagnostics {

namespace {

// The installed subscriber. Readers take a counted reference, so a subscriber replaced while
// an event is being delivered stays alive until that delivery ends.
std::atomic<std::shared_ptr<Subscriber>> installed;
// Serialises installers, so that the wanted levels always belong to the installed subscriber.
std::mutex install_mutex;

}  // namespace

namespace detail {

std::atomic<std::uint8_t> wanted_levels{0};

std::shared_ptr<Subscriber> subscriber_for(Level level, std::string_view target) {
  std::shared_ptr<Subscriber> subscriber = installed.load(std::memory_order_acquire);
  if (!subscriber || !subscriber->levels().contains(level) || !subscriber->wants_target(target)) {
    return nullptr;
  }
  return subscriber;
}

}  // namespace detail

std::shared_ptr<Subscriber> set_subscriber(std::shared_ptr<Subscriber> subscriber) {
  const std::lock_guard lock(install_mutex);
  const std::uint8_t levels = subscriber ? subscriber->levels().bits() : 0;
  // Publish the subscriber before its levels, so a thread that sees the levels finds it.
  auto previous = installed.exchange(std::move(subscriber), std::memory_order_acq_rel);
  detail::wanted_levels.store(levels, std::memory_order_release);
  return previous;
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
            out << '"' << value << '"';
          } else {
            out << value;
          }
        },
        field.value);
  }
  return out;
}

}  // namespace corvex::diagnostics
