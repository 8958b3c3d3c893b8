// Writing: one velocity to text, the whole line, the line and the progress message through
// an output stream into a counting sink, and every stage of a run from text in memory.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "datafiles/number_text.h"
#include "datafiles/star_reader.h"
#include "datafiles/text_stream.h"
#include "datafiles/velocity_writer.h"
#include "driver/console.h"
#include "kinematics/transform.h"
#include "star_text.h"

namespace {

// Velocities of the size stars have: mostly within +-300 km/s, some up to +-3000.
const std::vector<float> &velocities() {
  // Built once, on the first call, from a fixed seed, so the benchmarks that use it work on the
  // same values in every run.
  static const std::vector<float> values = [] {
    std::mt19937_64 rng(5);
    std::normal_distribution<float> v(0.0f, 60.0f);
    std::vector<float> out;
    // Every fiftieth value, 600 of the 30,000, is multiplied by 50, so that longer numbers are
    // formatted among the short ones. The count divides by 3, which lets the line benchmarks take
    // the values as 10,000 whole U, V, W triples.
    for (int i = 0; i < 30000; ++i)
      out.push_back(i % 50 == 0 ? 50.0f * v(rng) : v(rng));
    return out;
  }();
  return values;
}

void BM_FormatOneDecimal(benchmark::State &state) {
  char text[tavrim::number_text_capacity];
  for (auto _ : state) {
    for (const float v : velocities()) {
      benchmark::DoNotOptimize(tavrim::format_one_decimal(static_cast<double>(v), text));
      // Makes the compiler treat the buffer as read here; otherwise the characters stored in it
      // could be dropped as unused, since the next pass overwrites them.
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * velocities().size()));
}
BENCHMARK(BM_FormatOneDecimal);

void BM_FormatVelocityLine(benchmark::State &state) {
  char line[tavrim::velocity_line_capacity];
  const std::vector<float> &v = velocities();
  for (auto _ : state) {
    for (std::size_t i = 0; i + 2 < v.size(); i += 3) {
      benchmark::DoNotOptimize(
          tavrim::format_velocity_line("Gaia_DR3_4295806720", 19, v[i], v[i + 1], v[i + 2], line));
      benchmark::ClobberMemory();
    }
  }
  // An item is a line of three velocities, not a single number, so the rate does not compare
  // directly with that of BM_FormatOneDecimal.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (v.size() / 3)));
}
BENCHMARK(BM_FormatVelocityLine);

// The line through the table's stream: LF to CR LF and the blocks.
void BM_WriteVelocityLine(benchmark::State &state) {
  // Declared before the stream that holds its address, so that it outlives the stream. Both stay
  // in use across all iterations.
  bench::counting_sink sink;
  tavrim::output_stream g(bench::counting_write, &sink);
  const std::vector<float> &v = velocities();
  for (auto _ : state) {
    for (std::size_t i = 0; i + 2 < v.size(); i += 3)
      tavrim::write_velocity_line(g, "HIP36208", 8, v[i], v[i + 1], v[i + 2]);
  }
  // Hands over what is still buffered before the count is read; after the loop, so this last write
  // is not timed.
  g.flush();
  benchmark::DoNotOptimize(sink.bytes);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (v.size() / 3)));
}
BENCHMARK(BM_WriteVelocityLine);

void BM_PrintProgress(benchmark::State &state) {
  bench::counting_sink sink;
  tavrim::output_stream console(bench::counting_write, &sink);
  for (auto _ : state)
    tavrim::print_progress(console, "Gaia_DR3_4295806720", 19);
  console.flush();
  benchmark::DoNotOptimize(sink.bytes);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_PrintProgress);

// Every stage of a run on text in memory: read, progress message, transform, line.
void BM_RecordPipeline(benchmark::State &state) {
  // Static because the library may call this function several times while it settles on an
  // iteration count; the text is made only once.
  static const std::string text = bench::make_star_text(100000, 1);
  std::size_t records = 0;
  for (auto _ : state) {
    // A pass consumes its source, so each iteration starts a new one at offset 0, with new streams
    // and sinks.
    bench::memory_source m{&text, 0, tavrim::run_block};
    tavrim::input_stream f(bench::memory_read, &m);
    bench::counting_sink table_sink, console_sink;
    tavrim::output_stream g(bench::counting_write, &table_sink);
    tavrim::output_stream console(bench::counting_write, &console_sink);
    tavrim::star_record s{};
    tavrim::space_velocity v{};
    while (!f.eof()) {
      // An incomplete record is neither written nor counted; the loop goes back to the end-of-file
      // test.
      if (tavrim::read_star_record(f, s).fields != tavrim::record_fields)
        continue;
      tavrim::print_progress(console, s.namestar, s.name_length);
      tavrim::compute_space_velocity(s, tavrim::fixed_constants, v);
      tavrim::write_velocity_line(g, s.namestar, s.name_length, v.U, v.V, v.W);
      ++records;
    }
    // Inside the timed loop, unlike in the single-stage benchmarks: a run includes writing out its
    // last partial blocks.
    g.flush();
    console.flush();
    benchmark::DoNotOptimize(table_sink.bytes);
  }
  // Already summed over all iterations, whereas the byte count below has to be multiplied by them.
  state.SetItemsProcessed(static_cast<std::int64_t>(records));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RecordPipeline)->Unit(benchmark::kMillisecond);

} // namespace
