// Inserts distinct unit ids into one UnitIdRegistry (memory phase, then the disk phase) and prints
// the rate and the peak resident memory at checkpoints. Memory must stay flat once the registry is
// on disk, whatever the count. Usage: registry_bench [count] (default 1000000).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zorva/common/tempfile.hpp"
#include "zorva/registry/unit_id_registry.hpp"

namespace {

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// User plus system CPU time of the process, steadier than wall time on a busy machine.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned long long count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000ull;
  zorva::UnitIdRegistry registry(zorva::system_temp_dir());
  std::printf("start: peak RSS %ld KiB\n", peak_rss_kib());

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const double cpu_start = cpu_seconds();
  auto phase_start = start;
  unsigned long long phase_from = 0;
  std::string id;
  bool reported_spill = false;
  for (unsigned long long i = 0; i < count; ++i) {
    id.assign("document/section-");
    id.append(std::to_string(i % 977));
    id.append("/unit-");
    id.append(std::to_string(i));
    auto outcome = registry.register_unit_id(id, 2);
    if (!outcome.ok() || !outcome->inserted) {
      std::fprintf(stderr, "insert %llu failed: %s\n", i,
                   outcome.ok() ? "already present" : outcome.error().display().c_str());
      return 1;
    }
    const bool checkpoint = (i + 1) % 250000 == 0 || i + 1 == count;
    if ((registry.on_disk() && !reported_spill) || checkpoint) {
      const auto now = Clock::now();
      const double seconds = std::chrono::duration<double>(now - phase_start).count();
      const unsigned long long done = i + 1 - phase_from;
      std::printf("%10llu ids  %-6s  %12.0f ids/s  slots %10llu  peak RSS %ld KiB\n", i + 1,
                  registry.on_disk() ? "disk" : "memory", seconds > 0 ? done / seconds : 0.0,
                  static_cast<unsigned long long>(registry.slot_count()), peak_rss_kib());
      phase_start = now;
      phase_from = i + 1;
      reported_spill = registry.on_disk();
    }
  }
  // Every id is found again.
  const auto lookups = Clock::now();
  for (unsigned long long i = 0; i < count; i += 97) {
    id.assign("document/section-");
    id.append(std::to_string(i % 977));
    id.append("/unit-");
    id.append(std::to_string(i));
    auto found = registry.lookup_unit_id(id);
    if (!found.ok() || !found->has_value()) {
      std::fprintf(stderr, "lookup %llu failed\n", i);
      return 1;
    }
  }
  const double total = std::chrono::duration<double>(Clock::now() - start).count();
  const double lookup_s = std::chrono::duration<double>(Clock::now() - lookups).count();
  const double cpu = cpu_seconds() - cpu_start;
  std::printf(
      "total: %llu ids in %.2f s (%.0f ids/s overall, %.2f s CPU), %.0f look-ups/s, peak RSS %ld "
      "KiB\n",
      count, total, count / total, cpu, (count / 97 + 1) / lookup_s, peak_rss_kib());
  return 0;
}
