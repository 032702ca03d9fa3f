// corvex-selfcheck: runs the registered conformance checks and reports like a unit-test harness.
#include "registry.hpp"
#include "runner/runner.hpp"

int main(int argc, char** argv) {
  return corvex::runner::run(corvex::tests::registry(), argc, argv);
}
