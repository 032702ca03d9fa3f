// Timing shared by the benchmark programs: processor time of the process, and the seconds per
// run of each benchmark, so that one benchmark can report its time against another's.
#pragma once

#include <ctime>
#include <map>
#include <string>

namespace corvex::bench {

// Times are processor time of this process: the machines these run on are shared, and wall
// time would count the other processes' turns.
struct Clock {
  using time_point = std::clock_t;
  static time_point now() { return std::clock(); }
};

inline double seconds_since(Clock::time_point start) {
  return static_cast<double>(Clock::now() - start) / CLOCKS_PER_SEC;
}

// Seconds per run of each benchmark in this process, by benchmark name.
inline std::map<std::string, double>& measured() {
  static std::map<std::string, double> seconds;
  return seconds;
}

// Seconds per run of `run`, measured here when the benchmark that measures it was filtered out.
template <class Run>
double seconds_of(const std::string& name, Run run) {
  if (const auto found = measured().find(name); found != measured().end()) return found->second;
  const Clock::time_point start = Clock::now();
  int runs = 0;
  do {
    run();
    ++runs;
  } while (seconds_since(start) < 0.5);
  return measured()[name] = seconds_since(start) / runs;
}

}  // namespace corvex::bench
