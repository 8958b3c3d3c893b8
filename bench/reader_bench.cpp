// Reading: records scanned and converted from text held in memory, through the input stream, as
// the run reads tavrim.in; and the exact conversion alone.
#include <benchmark/benchmark.h>

#include <vector>

#include "datafiles/byte_window.h"
#include "datafiles/decimal.h"
#include "datafiles/star_reader.h"
#include "datafiles/text_stream.h"
#include "star_text.h"

namespace {

constexpr std::size_t stars = 100000;

const std::string &lf_text() {
  static const std::string text = bench::make_star_text(stars, 1);
  return text;
}

const std::string &crlf_text() {
  static const std::string text = [] {
    std::string out;
    for (const char c : lf_text()) {
      if (c == '\n')
        out += '\r';
      out += c;
    }
    return out;
  }();
  return text;
}

void read_all(benchmark::State &state, const std::string &text) {
  std::size_t records = 0;
  for (auto _ : state) {
    bench::memory_source m{&text, 0, tavrim::run_block};
    tavrim::input_stream f(bench::memory_read, &m);
    tavrim::star_record s{};
    while (!f.eof()) {
      const tavrim::read_outcome r = tavrim::read_star_record(f, s);
      records += r.fields == tavrim::record_fields;
      benchmark::DoNotOptimize(s);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(records));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ReadRecords_LF(benchmark::State &state) { read_all(state, lf_text()); }
BENCHMARK(BM_ReadRecords_LF)->Unit(benchmark::kMillisecond);

// Every line end a CR LF: the stream drops the carriage returns block by block.
void BM_ReadRecords_CRLF(benchmark::State &state) { read_all(state, crlf_text()); }
BENCHMARK(BM_ReadRecords_CRLF)->Unit(benchmark::kMillisecond);

// The conversion alone, on the scanned numbers of the records (six a record).
void BM_DecimalToFloat(benchmark::State &state) {
  std::vector<tavrim::decimal_record> numbers;
  {
    const std::string &text = lf_text();
    bench::memory_source m{&text, 0, tavrim::run_block};
    tavrim::input_stream f(bench::memory_read, &m);
    while (numbers.size() < 60000) {
      const int c = f.get();
      if (c == tavrim::input_stream::end)
        break;
      if (c != ' ')
        continue;
      const auto r = tavrim::scan_number(f);
      if (r)
        numbers.push_back(*r);
    }
  }
  for (auto _ : state) {
    for (const auto &r : numbers)
      benchmark::DoNotOptimize(tavrim::decimal_to_float(r));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * numbers.size()));
}
BENCHMARK(BM_DecimalToFloat);

// The classes of the record file's text 16 bytes at a time, as the reader takes them (white
// space, digits, points, line feeds): the portable window and, where there is one, the SSE2 one.
template <class Window> void BM_ClassifyWindows(benchmark::State &state) {
  const std::string &text = lf_text();
  const auto *const bytes = reinterpret_cast<const unsigned char *>(text.data());
  const std::size_t windows = text.size() / 16 - 1;
  for (auto _ : state) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < windows; ++i) {
      const Window w(bytes + 16 * i);
      sum += w.white() ^ w.digits() ^ w.equal('.') ^ w.equal('\n');
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * windows));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * windows * 16));
}
BENCHMARK(BM_ClassifyWindows<tavrim::swar_window>)->Name("BM_ClassifyWindows_Portable");
#ifdef TAVRIM_WINDOW_SSE2
BENCHMARK(BM_ClassifyWindows<tavrim::sse2_window>)->Name("BM_ClassifyWindows_SSE2");
#endif

} // namespace
