// Read and write speed of the JSON engine on a facility-sized document:
// a record of twenty [30][96] float matrices (about 1 MB of JSON text).
// Prints figures only; it asserts no time.
//
// Usage: json_bench [FILE]   also writes the document to FILE, for
// bench/json_bench.py to time Python's json module on the same text.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "hcm/utils/json/json.hpp"

namespace {

namespace json = hcm::utils::json;
using Matrix = std::vector<std::vector<double>>;

// Holds twelve matrices plus a list of matrices, which gives twenty matrices once main adds eight
// scenarios. HCM_FIELDS below lists every member, so json::write and json::read can handle the
// record.
struct FacilityResults {
  Matrix demand, capacity, dc_ratio, volume_served, vc_ratio, speed;
  Matrix density_veh, density_pc, queue_length_ft, on_ramp_queue, travel_time, delay;
  std::vector<Matrix> scenario_speed;
};
HCM_FIELDS(FacilityResults, demand, capacity, dc_ratio, volume_served, vc_ratio, speed, density_veh,
           density_pc, queue_length_ft, on_ramp_queue, travel_time, delay, scenario_speed)

Matrix random_matrix(std::mt19937_64& rng, double lo, double hi) {
  std::uniform_real_distribution<double> u(lo, hi);
  // Each matrix has 30 rows of 96 values, or 2,880 doubles. Twenty of them give 57,600 numbers,
  // which sets the document size.
  Matrix m(30, std::vector<double>(96));
  for (auto& row : m) {
    for (double& x : row) x = u(rng);
  }
  return m;
}

template <class F>
double best_seconds(int runs, F&& f) {
  // Starting at 1e300 means the first run always replaces it. With runs <= 0 the function returns
  // 1e300.
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
    best = std::min(best, dt.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // A fixed seed keeps the document the same on every run, so figures from separate runs, and the
  // text written for the Python script, can be compared.
  std::mt19937_64 rng(20240601);
  // The aggregate initializer follows member declaration order, so each range goes to the member
  // in that position. scenario_speed starts empty and is filled below.
  FacilityResults doc{random_matrix(rng, 0, 9000),  random_matrix(rng, 1000, 9000),
                      random_matrix(rng, 0, 1.5),   random_matrix(rng, 0, 9000),
                      random_matrix(rng, 0, 1),     random_matrix(rng, 10, 75),
                      random_matrix(rng, 0, 60),    random_matrix(rng, 0, 70),
                      random_matrix(rng, 0, 20000), random_matrix(rng, 0, 500),
                      random_matrix(rng, 0.1, 5),   random_matrix(rng, 0, 3),
                      {}};
  for (int k = 0; k < 8; ++k) doc.scenario_speed.push_back(random_matrix(rng, 10, 75));
  const std::string text = json::write(doc);
  // Sizes are decimal megabytes (1e6 bytes), so the printed MB/s figures are decimal too.
  const double mb = static_cast<double>(text.size()) / 1e6;

  // Accumulating output sizes ties each timed call to a printed value. Only sink % 10 is shown.
  std::size_t sink = 0;
  const int runs = 20;
  double write_s = best_seconds(runs, [&] { sink += json::write(doc).size(); });
  double read_s = best_seconds(runs, [&] {
    auto r = json::read<FacilityResults>(text);
    // A failed read adds 0 but its time still counts.
    sink += r ? r->speed.size() : 0;
  });
  // The round trip is checked after timing. A mismatch exits with status 1 before any figure is
  // printed.
  auto back = json::read<FacilityResults>(text);
  if (!back || !json::equal(*back, doc)) {
    std::fprintf(stderr, "round trip failed\n");
    return 1;
  }

  std::printf("document: %.3f MB, best of %d runs (sink %zu)\n", mb, runs, sink % 10);
  std::printf("cpp_read_mb_s %.1f\n", mb / read_s);
  std::printf("cpp_write_mb_s %.1f\n", mb / write_s);
  // Only the first argument is used. If fopen fails, the file is skipped without a message.
  if (argc > 1) {
    if (std::FILE* f = std::fopen(argv[1], "wb")) {
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
  }
  return 0;
}
