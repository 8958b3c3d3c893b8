#include "driver/pipeline.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>

#include "datafiles/star_reader.h"
#include "datafiles/velocity_writer.h"
#include "driver/console.h"
#include "driver/float_environment.h"
#include "driver/platform.h"
#include "driver/stop.h"
#include "kinematics/extended.h"
#include "kinematics/transform.h"

namespace tavrim {

void record_loop(input_stream &f, output_stream &console, output_stream &g, record_tally &t) {
  const transform_constants constants = fixed_constants;
  star_record star;
  space_velocity velocity;
  while (!f.eof()) {
    const read_outcome r = read_star_record(f, star);
    const bool complete = r.fields == record_fields && !r.name_cut;
    if (!complete) {
      // A read error cuts the record short: it is the error that is reported, by the caller.
      if (f.error())
        break;
      if (r.fields != end_of_input) {
        t.status = 1;
        if (++t.unusable <= reported_records) {
          console.flush();
          report_problem(record_problem(input_name, r, star));
        }
      }
      continue;
    }
    print_progress(console, star.namestar, star.name_length);
    compute_space_velocity(star, constants, velocity);
    if (write_velocity_line(g, star.namestar, star.name_length, velocity.U, velocity.V,
                            velocity.W) < 0)
      break; // the table cannot be written: the caller reports it
    if (f.error())
      break;
  }
  if (f.error()) {
    t.read_failed = true;
    t.read_error = f.error_code();
  }
}

namespace {

unsigned processors() noexcept {
  long n = 0;
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    n = CPU_COUNT(&set);
#endif
  if (n <= 0)
    n = static_cast<long>(std::thread::hardware_concurrency());
  if (n <= 0)
    n = 1;
  return n > static_cast<long>(max_threads) ? max_threads : static_cast<unsigned>(n);
}

} // namespace

unsigned threads_from_text(const char *text) noexcept {
  if (text == nullptr || *text == '\0')
    return 1;
  if (std::strcmp(text, "auto") == 0)
    return processors();
  unsigned long n = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9')
      return 0;
    n = n * 10 + static_cast<unsigned long>(*p - '0');
    if (n > max_threads)
      return 0;
  }
  return n == 0 ? processors() : static_cast<unsigned>(n);
}

namespace {

// The bytes a block holds beyond its own, at least: the room in which its last record may end.
constexpr std::size_t margin = 16384;
// What the single thread's stream asks of the file at a time (text_stream.cpp, refill).
constexpr std::size_t piece = run_block - 1;
constexpr unsigned trapped_flags =
    extended_flag::invalid | extended_flag::divide_by_zero | extended_flag::overflow;
constexpr std::size_t worker_stack = 512 * 1024;
// The records of a worker's group between two tests of the flags.
constexpr unsigned flag_group = 16;
// A worker's source: the block's data ran out before its last record ended. Not an errno.
constexpr int ran_out = -1;

template <class T> T *allocate(std::size_t n) noexcept {
  return static_cast<T *>(std::malloc(n * sizeof(T)));
}

// One record of a block as it is to be committed: a star (its name in the block's data, its
// line in the block's text) or a record that could not be used (line_length 0).
struct entry {
  std::uint32_t name;
  std::uint16_t name_length;
  std::uint16_t line_length;
};

// The first unusable records of a block, as the message needs them.
struct problem {
  read_outcome r;
  star_record star;
};

// A worker's view of its block: the bytes from a position on, then the end, a read error or
// ran_out.
struct block;
struct block_source {
  const block *b;
  std::size_t pos;
};
long read_block(void *context, unsigned char *buffer, std::size_t n, int *error);

// Each block on cache lines of its own: its worker writes its stream and its results as it
// goes, beside the blocks that other workers write.
struct alignas(128) block {
  // Given by the reading thread. The data are the file's from position start on, translated
  // (no carriage return, nothing from the first Ctrl-Z on): size bytes, of which the first own
  // are the block's own; the rest begin the next block.
  unsigned char *data = nullptr;
  std::size_t capacity = 0;
  std::size_t size = 0;
  std::size_t own = 0;
  std::uint64_t start = 0;
  std::uint64_t first = 0; // where the first record would begin: the first byte not white
  bool last = false;       // the data end the file's
  bool end_error = false;  // the file's data end at a read error
  int end_code = 0;

  // Filled by a worker.
  entry *entries = nullptr;
  std::size_t entry_capacity = 0;
  std::size_t entries_used = 0;
  char *text = nullptr;
  std::size_t text_capacity = 0;
  problem *problems = nullptr;
  std::size_t problems_used = 0;
  std::uint64_t line_feeds = 0; // in the block's own bytes
  std::uint64_t next = 0;       // where the first record not taken begins (absolute)
  bool short_stop = false;      // the worker stopped before its block's end (note 1)
  std::size_t resume = 0;       // where the records not taken begin, as the stream stood
  std::uint64_t resume_line = 1;
  std::size_t text_bytes = 0; // the lines' bytes, each line feed as CR LF
  bool done = false;
  // Where the table's lines are written by the workers themselves (note 6): pending, written,
  // or not (the write failed, or the writes were ended first).
  enum class table_state : unsigned char { pending, written, refused };
  table_state table = table_state::pending;

  // The worker's stream over the data, made by the reading thread as it loads the block, so
  // that no worker allocates: the stream's buffer is the one the block's last stream gave
  // back.
  block_source source{this, 0};
  input_stream *stream = nullptr;
  alignas(input_stream) unsigned char stream_room[sizeof(input_stream)];

  void make_stream() noexcept {
    drop_stream();
    source.pos = 0;
    stream = new (stream_room) input_stream(read_block, &source, run_block);
  }
  void drop_stream() noexcept {
    if (stream != nullptr)
      stream->~input_stream();
    stream = nullptr;
  }
};

// The first byte not white at or after at, within the data (size when there is none).
std::size_t skip_white(const block &b, std::size_t at) noexcept {
  while (at < b.size && is_white(b.data[at]))
    ++at;
  return at;
}

std::uint64_t line_feeds(const unsigned char *p, std::size_t n) noexcept {
  std::uint64_t count = 0;
  const unsigned char *const end = p + n;
  while ((p = static_cast<const unsigned char *>(
              std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr) {
    ++count;
    ++p;
  }
  return count;
}

long read_block(void *context, unsigned char *buffer, std::size_t n, int *error) {
  auto &s = *static_cast<block_source *>(context);
  const block &b = *s.b;
  if (s.pos >= b.size) {
    if (!b.last) {
      *error = ran_out;
      return -1;
    }
    if (b.end_error) {
      *error = b.end_code;
      return -1;
    }
    return 0;
  }
  const std::size_t k = b.size - s.pos < n ? b.size - s.pos : n;
  std::memcpy(buffer, b.data + s.pos, k);
  s.pos += k;
  return static_cast<long>(k);
}

// Where the stream stands in its block: the next character's offset.
std::size_t stream_offset(const input_stream &f, const block_source &s) noexcept {
  const held_text h = f.held();
  return s.pos - static_cast<std::size_t>(h.lim - h.pos);
}

// The worker's part: the block's records read, computed and laid out with the traps masked,
// up to the first record that begins at or after the block's own bytes, or to the data's end
// for the last block. Stops short (note 1) at the first record of a group of flag_group records
// whose flags show a trapped exception, at a record that meets the end of the data or an error,
// or for which the block has no room.
void work_on(block &b) noexcept {
  b.problems_used = 0;
  input_stream &f = *b.stream;
  const block_source &source = b.source;
  const std::size_t own_end = b.own;
  const transform_constants constants = fixed_constants;
  star_record star;
  space_velocity velocity;
  // Kept here and stored once the worker stops, as the stream's own state is: a store a record
  // into the block would be seen by the other workers' caches.
  std::size_t used = 0;      // entries
  std::size_t text_used = 0; // the text's bytes
  std::size_t at = 0;        // where the stream stands, before a record
  std::uint64_t at_line = 1;
  bool short_stop = !f.ready();
  // The flags are sticky: cleared once, and tested once a group of records (on the x87 a test
  // waits for every operation before it). Where a group shows one, the worker stops short at the
  // group's first record, as its state stood there.
  extended::clear_flags();
  std::size_t group_used = 0;
  std::size_t group_text = 0;
  std::size_t group_problems = 0;
  std::size_t group_at = 0;
  std::uint64_t group_line = 1;
  unsigned in_group = flag_group;
  bool flagged = false;
  while (!short_stop && !f.eof()) {
    at = stream_offset(f, source);
    at_line = f.line;
    if (in_group == flag_group) {
      if (extended::test_flags(trapped_flags) != 0) {
        flagged = true;
        break;
      }
      group_used = used;
      group_text = text_used;
      group_problems = b.problems_used;
      group_at = at;
      group_line = at_line;
      in_group = 0;
    }
    ++in_group;
    const std::size_t name = skip_white(b, at);
    if (!b.last && name >= own_end) {
      // The line feeds of the block's own bytes: those the stream took, with those between
      // where it stands and the block's end, or without those it took beyond the end (the
      // white space after a record can run past it).
      b.next = b.start + name;
      b.line_feeds = at_line - 1;
      if (at < own_end)
        b.line_feeds += line_feeds(b.data + at, own_end - at);
      else
        b.line_feeds -= line_feeds(b.data + own_end, at - own_end);
      break;
    }
    if (used == b.entry_capacity || b.text_capacity - text_used < velocity_line_capacity + 1) {
      short_stop = true;
      break;
    }
    const read_outcome r = read_star_record(f, star);
    if (f.error()) {
      short_stop = true;
      break;
    }
    entry &e = b.entries[used];
    if (r.fields != record_fields || r.name_cut) {
      if (r.fields == end_of_input)
        continue;
      e.line_length = 0;
      if (b.problems_used < reported_records)
        b.problems[b.problems_used++] = problem{r, star};
      ++used;
      continue;
    }
    compute_space_velocity(star, constants, velocity);
    char *const line = b.text + text_used;
    const std::size_t n = format_velocity_line(star.namestar, star.name_length, velocity.U,
                                               velocity.V, velocity.W, line);
    // Laid out as the table holds it: the line feed as CR LF.
    line[n - 1] = '\r';
    line[n] = '\n';
    text_used += n + 1;
    e.name = static_cast<std::uint32_t>(name);
    e.name_length = static_cast<std::uint16_t>(star.name_length);
    e.line_length = static_cast<std::uint16_t>(n);
    ++used;
  }
  if (flagged || extended::test_flags(trapped_flags) != 0) {
    used = group_used;
    text_used = group_text;
    b.problems_used = group_problems;
    at = group_at;
    at_line = group_line;
    short_stop = true;
  }
  if (f.eof())
    b.next = b.start + b.size;
  b.entries_used = used;
  b.text_bytes = text_used;
  b.short_stop = short_stop;
  b.resume = at;
  b.resume_line = at_line;
}

// Appends a line of n characters laid out by work_on (its line feed last, as CR LF) to the
// table, as write_velocity_line does: straight into the buffer where it fits in the current
// block.
bool commit_line(output_stream &g, const char *line, std::size_t n) {
  if (output_stream::placed_text t = g.place(n)) {
    std::memcpy(t.at(), line, n - 1);
    t.advance(n - 1);
    t.line_feed();
    g.commit(t);
    return true;
  }
  return g.write(line, n - 1) && g.put('\n');
}

// What the table holds of the committed stars while the workers write its lines (note 6): the
// lines and bytes before a block, and how many of the block's entries are committed. The
// calling thread keeps two and switches between them with one store, so that a stop that
// interrupts it finds one whole.
struct table_mark {
  std::uint64_t lines = 0;
  std::uint64_t bytes = 0;
  const block *volatile b = nullptr;
  volatile std::size_t entries = 0;
};

} // namespace

struct record_pipeline::state {
  unsigned threads = 0;
  std::size_t block_bytes = 0;
  std::size_t slots = 0;
  // The free slots that wake a waiting reading thread: fewer than slots, so that one is always
  // free while the calling thread waits for the block after the one it commits.
  std::size_t refill = 1;
  block *blocks = nullptr;
  input_stream *sequential = nullptr; // record_loop's stream for what the workers leave
  bool ready = false;

  // Shared by the reading thread, the workers and the calling thread, under the mutex.
  std::mutex mutex;
  // Each thread waits on a condition of its own and is woken only while it waits: a wake-up
  // costs the waker a system call (and, in a virtual machine, the sleeper's processor an
  // interrupt), once a block for every thread that shared one condition.
  std::condition_variable work_ready;   // workers: a block to do, or quit
  std::condition_variable commit_ready; // the calling thread: a block done or loaded, the
                                        // reading over
  std::condition_variable slot_free;    // the reading thread: a block committed, or its end
  unsigned idle_workers = 0;
  bool committer_waits = false;
  bool reader_waits = false;
  std::uint64_t loaded = 0;    // blocks loaded and handed out: 0 .. loaded - 1
  std::uint64_t taken = 0;     // blocks a worker has begun
  std::uint64_t committed = 0; // blocks the calling thread is done with
  bool stop_reading = false;
  bool reading_over = false;
  bool quit = false;
  pthread_t *workers = nullptr; // threads: the reading thread, then the workers
  unsigned started = 0;
  bool running = false; // start() has been

  // The reading thread's, and the calling thread's once the reading is over: the file.
  int fd = -1;
  bool pipe_input = false;    // a pipe: its reads wait for a writer (wait_for_data)
  bool writer_paused = false; // the pipe's reading ended where its writer paused
  bool input_ended = false;
  bool end_error = false;
  int end_code = 0;

  // The sequential stream's source: from a block of those held on, then the file.
  std::uint64_t chain_block = 0;
  std::size_t chain_pos = 0;
  bool chain_file = false;

  // The table's lines written by the workers (note 6). Under the mutex: whether they write,
  // the next block to write, the table's bytes before it and where its first record must
  // begin, whether one writes now, and whether the writes have ended (a write failed, or a
  // block was left to the calling thread). The writes' own gate, for the calling thread and a
  // stop that interrupts it (which may take no lock): closed, and the writes under way.
  int table_fd = -1;
  output_stream *table = nullptr;
  bool positioned = false;
  std::uint64_t next_write = 0;
  std::uint64_t written_bytes = 0;
  std::uint64_t write_first = 0;
  bool writing = false;
  bool writes_ended = false;
  std::atomic<bool> writes_closed{false};
  std::atomic<unsigned> writes_under_way{0};
  table_mark marks[2];
  volatile std::sig_atomic_t mark = 0;

  block &at(std::uint64_t i) { return blocks[i % slots]; }
  bool may_write() noexcept {
    return positioned && !writing && !writes_ended && next_write < loaded && at(next_write).done;
  }
  void write_blocks(std::unique_lock<std::mutex> &lock) noexcept;
  // Ends the workers' writes: none begins after it, and none is under way once it returns
  // (unless a stop's time is up first).
  void close_writes() noexcept {
    writes_closed.store(true);
    while (writes_under_way.load() != 0 && !stop_time_is_up())
      platform::wait_readable(-1, 1); // a poll of no descriptor: a millisecond's pause
  }
  // The lines and bytes of the committed stars, as the current mark says.
  tavrim::output_stream::line_count committed_lines() const noexcept {
    const table_mark &m = marks[mark];
    std::uint64_t lines = m.lines;
    std::uint64_t bytes = m.bytes;
    if (m.b != nullptr) {
      const std::size_t n = m.entries;
      for (std::size_t i = 0; i < n; ++i) {
        if (const std::size_t k = m.b->entries[i].line_length) {
          ++lines;
          bytes += k + 1;
        }
      }
    }
    return {bytes, lines};
  }
  // The table as one thread would leave it: the workers' writes ended, the file cut back to
  // the committed stars' lines and its offset after them (unless it holds just those: the
  // run's end), the stream counting them as its own. Safe in a signal handler (the calling
  // thread's stop).
  void settle_table(bool cut) noexcept {
    close_writes();
    const output_stream::line_count c = committed_lines();
    table->sent_elsewhere(c.bytes, c.lines);
    if (cut && (!platform::cut_file(table_fd, c.bytes) || !platform::place_at(table_fd, c.bytes)))
      table->refuse(errno);
  }
  static void settle_for_stop(void *self) noexcept {
    static_cast<state *>(self)->settle_table(true);
  }

  void worker() noexcept;
  void reader() noexcept;
  static void *start_worker(void *self) noexcept {
    static_cast<state *>(self)->worker();
    return nullptr;
  }
  static void *start_reader(void *self) noexcept {
    static_cast<state *>(self)->reader();
    return nullptr;
  }
  // Ends the reading thread's work; after it the blocks loaded and the file are the calling
  // thread's.
  void end_reading() noexcept {
    std::unique_lock<std::mutex> lock(mutex);
    stop_reading = true;
    slot_free.notify_one();
    committer_waits = true;
    commit_ready.wait(lock, [this] { return reading_over; });
    committer_waits = false;
  }
  bool load(std::uint64_t i) noexcept;
  // Before a read of a pipe: true once it holds data or its end. False when the calling thread
  // ends the reading meanwhile, or when the writer pauses (a tick without data) while stars that
  // have come are not committed yet (the block being loaded holds some, or an earlier block is
  // not committed): then the reading ends there (writer_paused) and the calling thread reads on
  // from its last committed record itself, as one thread does, so that those stars are computed
  // and written while the writer pauses, not once it goes on.
  bool wait_for_data(std::uint64_t i, bool holding) noexcept {
    constexpr int tick_ms = 20;
    while (!platform::wait_readable(fd, tick_ms)) {
      std::lock_guard<std::mutex> lock(mutex);
      if (stop_reading)
        return false;
      if (holding || committed < i) {
        writer_paused = true;
        return false;
      }
    }
    return true;
  }
  static long read_chain(void *context, unsigned char *buffer, std::size_t n, int *error);
};

void record_pipeline::state::worker() noexcept {
  setup_worker_float_environment();
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    if (!quit && taken >= loaded && !may_write()) {
      ++idle_workers;
      work_ready.wait(lock, [this] { return quit || taken < loaded || may_write(); });
      --idle_workers;
    }
    if (quit)
      return;
    if (may_write()) {
      write_blocks(lock);
      continue;
    }
    block &b = at(taken++);
    lock.unlock();
    work_on(b);
    lock.lock();
    b.done = true;
    if (committer_waits)
      commit_ready.notify_one();
  }
}

// Writes the table's lines of the blocks done, in order, while the next one is done: one worker
// at a time, each block's lines at the table's bytes before it. They end at a failed write and
// at a block that the calling thread reads on from itself (note 1): one that stopped short, or
// one that does not begin where the block before it ended; no line past it is written.
void record_pipeline::state::write_blocks(std::unique_lock<std::mutex> &lock) noexcept {
  writing = true;
  while (positioned && !writes_ended && next_write < loaded && at(next_write).done) {
    block &b = at(next_write);
    if (next_write > 0 && b.first != write_first) {
      writes_ended = true;
      break;
    }
    const std::uint64_t where = written_bytes;
    lock.unlock();
    bool ok = false;
    writes_under_way.fetch_add(1);
    if (!writes_closed.load()) {
      int code = 0;
      ok = platform::write_at(table_fd, b.text, b.text_bytes, where, &code);
    }
    writes_under_way.fetch_sub(1);
    lock.lock();
    b.table = ok ? block::table_state::written : block::table_state::refused;
    writes_ended = !ok || b.short_stop || b.last;
    write_first = b.next;
    written_bytes += b.text_bytes;
    ++next_write;
    if (committer_waits)
      commit_ready.notify_one();
  }
  writing = false;
}

// Loads the blocks in order, each into a slot that the calling thread is done with, and hands
// them to the workers, until the file's data end or the calling thread ends the reading.
void record_pipeline::state::reader() noexcept {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    if (!stop_reading && loaded >= committed + slots) {
      // Woken once refill slots are free, to load them in one go.
      reader_waits = true;
      slot_free.wait(lock, [this] { return stop_reading || loaded + refill <= committed + slots; });
      reader_waits = false;
    }
    if (stop_reading)
      break;
    const std::uint64_t i = loaded;
    lock.unlock();
    const bool more = load(i);
    lock.lock();
    if (!more)
      break;
    loaded = i + 1;
    if (idle_workers > 0)
      work_ready.notify_one();
    if (committer_waits)
      commit_ready.notify_one();
    if (at(i).last || writer_paused)
      break;
  }
  reading_over = true;
  if (committer_waits)
    commit_ready.notify_one();
  // Ended with the workers, when the pipeline ends: a stop ends the process with its threads
  // waiting, none of them finished and left behind.
  work_ready.wait(lock, [this] { return quit; });
}

// Fills block i from the end of block i - 1 and the file; false when there is nothing more.
bool record_pipeline::state::load(std::uint64_t i) noexcept {
  block &b = at(i);
  b.size = 0;
  b.start = 0;
  if (i > 0) {
    const block &before = at(i - 1);
    if (before.last)
      return false;
    b.start = before.start + before.own;
    b.size = before.size - before.own;
    std::memcpy(b.data, before.data + before.own, b.size);
  }
  while (b.size < block_bytes + margin && !input_ended) {
    // The reading ends: what the block holds is handed on for the calling thread to read.
    if (pipe_input && !wait_for_data(i, b.size > 0))
      break;
    int code = 0;
    const long got = fd_read(&fd, b.data + b.size, piece, &code);
    if (got <= 0) {
      input_ended = true;
      end_error = got < 0;
      end_code = code;
      break;
    }
    unsigned char *const p = b.data + b.size;
    auto n = static_cast<std::size_t>(got);
    if (const void *z = std::memchr(p, 0x1a, n)) {
      n = static_cast<std::size_t>(static_cast<const unsigned char *>(z) - p);
      input_ended = true;
    }
    if (auto *cr = static_cast<unsigned char *>(std::memchr(p, '\r', n))) {
      unsigned char *to = cr;
      for (const unsigned char *from = cr; from < p + n; ++from) {
        if (*from != '\r')
          *to++ = *from;
      }
      n = static_cast<std::size_t>(to - p);
    }
    b.size += n;
  }
  // The block ends after the first line feed at or past its size, where more follows; without
  // one it holds all it has (the next block then begins inside a line).
  b.own = b.size;
  bool cut = false;
  if (b.size >= block_bytes) {
    const void *lf = std::memchr(b.data + block_bytes - 1, '\n', b.size - (block_bytes - 1));
    const std::size_t end =
        lf != nullptr
            ? static_cast<std::size_t>(static_cast<const unsigned char *>(lf) - b.data) + 1
            : b.size;
    cut = end < b.size;
    b.own = end;
  }
  b.last = input_ended && !cut;
  b.end_error = b.last && end_error;
  b.end_code = end_code;
  b.first = b.start + skip_white(b, 0);
  b.done = false;
  b.table = block::table_state::pending;
  b.make_stream();
  return true;
}

long record_pipeline::state::read_chain(void *context, unsigned char *buffer, std::size_t n,
                                        int *error) {
  auto &s = *static_cast<state *>(context);
  while (!s.chain_file) {
    const block &b = s.at(s.chain_block);
    const bool newest = s.chain_block + 1 == s.loaded;
    // The block's own bytes, or all it holds where no block follows it.
    const std::size_t end = newest ? b.size : b.own;
    if (s.chain_pos < end) {
      const std::size_t k = end - s.chain_pos < n ? end - s.chain_pos : n;
      std::memcpy(buffer, b.data + s.chain_pos, k);
      s.chain_pos += k;
      return static_cast<long>(k);
    }
    if (!newest) {
      s.chain_pos -= b.own;
      ++s.chain_block;
      continue;
    }
    if (b.last) {
      if (b.end_error) {
        *error = b.end_code;
        return -1;
      }
      return 0;
    }
    s.chain_file = true;
  }
  // The file's end once it has been met: not read again (a read error stays the one met).
  if (s.input_ended) {
    if (s.end_error) {
      *error = s.end_code;
      return -1;
    }
    return 0;
  }
  return fd_read(&s.fd, buffer, n, error);
}

record_pipeline::record_pipeline(unsigned threads, std::size_t block_bytes) noexcept
    : s_(new (std::nothrow) state) {
  if (!s_)
    return;
  state &s = *s_;
  s.threads = threads;
  s.block_bytes = block_bytes < 1 ? 1 : block_bytes;
  // Two blocks a worker and four more: room for the workers to go on while the calling thread,
  // which shares the cores with them, waits to be run.
  s.slots = 2 * threads + 4;
  s.refill = s.slots / 2 < 4 ? s.slots / 2 : 4;
  s.workers = new (std::nothrow) pthread_t[threads + 1];
  s.blocks = new (std::nothrow) block[s.slots];
  s.sequential = new (std::nothrow) input_stream(state::read_chain, &s, run_block);
  if (s.blocks == nullptr || s.workers == nullptr || s.sequential == nullptr ||
      !s.sequential->ready())
    return;
  // The largest block: the end of the one before (less than margin + piece), and pieces up to
  // block_bytes + margin.
  const std::size_t data = s.block_bytes + 2 * (margin + piece);
  for (std::size_t i = 0; i < s.slots; ++i) {
    block &b = s.blocks[i];
    b.capacity = data;
    b.data = allocate<unsigned char>(data);
    b.entry_capacity = (s.block_bytes + margin) / 8 + 16;
    b.entries = allocate<entry>(b.entry_capacity);
    b.text_capacity = s.block_bytes + margin + 16 * velocity_line_capacity;
    b.text = allocate<char>(b.text_capacity);
    b.problems = allocate<problem>(reported_records);
    if (b.data == nullptr || b.entries == nullptr || b.text == nullptr || b.problems == nullptr)
      return;
  }
  s.ready = true;
}

record_pipeline::~record_pipeline() {
  if (!s_)
    return;
  state &s = *s_;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.quit = true;
    s.stop_reading = true;
  }
  s.work_ready.notify_all();
  s.slot_free.notify_all();
  for (unsigned i = 0; i < s.started; ++i)
    pthread_join(s.workers[i], nullptr);
  if (s.blocks != nullptr) {
    for (std::size_t i = 0; i < s.slots; ++i) {
      std::free(s.blocks[i].data);
      std::free(s.blocks[i].entries);
      std::free(s.blocks[i].text);
      std::free(s.blocks[i].problems);
      s.blocks[i].drop_stream();
    }
  }
  delete[] s.blocks;
  delete[] s.workers;
  delete s.sequential;
}

bool record_pipeline::ready() const noexcept { return s_ && s_->ready; }

namespace {

// Threads start with every signal blocked, and so keep them blocked. Small stacks: a worker
// holds a record and a velocity.
struct thread_start {
  platform::signal_mask before;
  pthread_attr_t attributes;
  bool attributes_made = false;
  thread_start() noexcept {
    platform::block_all_signals(before);
    attributes_made = pthread_attr_init(&attributes) == 0;
    if (attributes_made)
      pthread_attr_setstacksize(&attributes, worker_stack);
  }
  ~thread_start() {
    if (attributes_made)
      pthread_attr_destroy(&attributes);
    platform::restore_signals(before);
  }
  thread_start(const thread_start &) = delete;
  thread_start &operator=(const thread_start &) = delete;
  bool begin(pthread_t &thread, void *(*body)(void *), void *self) noexcept {
    return pthread_create(&thread, attributes_made ? &attributes : nullptr, body, self) == 0;
  }
};

} // namespace

void record_pipeline::start(int in_fd) noexcept {
  state &s = *s_;
  if (s.running)
    return;
  s.running = true;
  s.fd = in_fd;
  platform::file_info in;
  s.pipe_input = platform::describe(in_fd, in) && in.pipe;
  thread_start threads;
  if (threads.begin(s.workers[0], state::start_reader, &s)) {
    s.started = 1;
    // As many workers as can be had: the result is the same with fewer.
    while (s.started <= s.threads && threads.begin(s.workers[s.started], state::start_worker, &s))
      ++s.started;
  }
}

void record_pipeline::run(int in_fd, output_stream &console, output_stream &g, record_tally &t,
                          int table_fd) {
  state &s = *s_;
  start(in_fd);
  // The workers write the table's lines themselves (note 6) where they can.
  bool positioned = platform::positioned_writes && table_fd >= 0 && s.started >= 2 && g.untouched();
  if (positioned) {
    s.table_fd = table_fd;
    s.table = &g;
    s.marks[0] = table_mark{};
    s.mark = 0;
    register_table_writers(state::settle_for_stop, &s);
    std::lock_guard<std::mutex> lock(s.mutex);
    s.positioned = true;
    // The blocks done meanwhile are written by an idle worker (the reading thread, its reading
    // over, waits on the same condition).
    if (s.idle_workers > 0)
      s.work_ready.notify_all();
  }
  // Back to the table's stream: the workers write no more, the stream goes on from the
  // committed stars' lines.
  const auto end_positioned = [&s, &positioned](bool cut) {
    if (!positioned)
      return;
    positioned = false;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      s.positioned = false;
    }
    s.settle_table(cut);
    register_table_writers(nullptr, nullptr);
  };

  std::uint64_t base_line = 1; // the line of the committed block's first byte
  std::uint64_t commit = 0;
  // Where record_loop takes over (note 1): the block and the stream's place in it.
  bool take_over = s.started < 2; // without a worker, from the start
  std::size_t from = 0;
  std::uint64_t from_line = 1;
  while (!take_over) {
    std::uint64_t loaded;
    {
      // The block done, and the next one loaded unless this one is the last.
      std::unique_lock<std::mutex> lock(s.mutex);
      const auto ready = [&s, commit] {
        if (commit >= s.loaded)
          return s.reading_over;
        const block &b = s.at(commit);
        return b.done && (b.last || commit + 1 < s.loaded || s.reading_over) &&
               (!s.positioned || b.table != block::table_state::pending);
      };
      if (!ready()) {
        s.committer_waits = true;
        s.commit_ready.wait(lock, ready);
        s.committer_waits = false;
      }
      loaded = s.loaded;
    }
    if (commit >= loaded)
      break; // nothing more (cannot happen: the last block ends the loop)
    block &b = s.at(commit);
    std::size_t k = 0;
    std::size_t text = 0;
    bool table_failed = false;
    // A block whose lines are not in the table: its lines, and every line after them, go
    // through the stream, whose write meets what the workers' write met, where one thread's
    // would.
    if (positioned && b.table != block::table_state::written)
      end_positioned(true);
    table_mark *mark = nullptr;
    std::uint64_t stars = 0;
    if (positioned) {
      mark = &s.marks[s.mark];
      mark->b = &b;
    }
    for (std::size_t i = 0; i < b.entries_used; ++i) {
      const entry &e = b.entries[i];
      if (e.line_length == 0) {
        t.status = 1;
        if (++t.unusable <= reported_records) {
          problem &p = b.problems[k];
          p.r.line += base_line - 1;
          p.r.stop_line += base_line - 1;
          console.flush();
          report_problem(record_problem(input_name, p.r, p.star));
        }
        ++k;
        continue;
      }
      print_progress(console, reinterpret_cast<const char *>(b.data) + e.name, e.name_length);
      if (mark != nullptr) {
        mark->entries = i + 1;
        ++stars;
      } else if (!commit_line(g, b.text + text, e.line_length)) {
        table_failed = true;
        break;
      }
      text += e.line_length + std::size_t{1};
    }
    if (mark != nullptr) {
      // The block's lines are committed: the next mark begins after them.
      table_mark &next = s.marks[1 - s.mark];
      next.lines = mark->lines + stars;
      next.bytes = mark->bytes + b.text_bytes;
      next.b = nullptr;
      next.entries = 0;
      std::atomic_signal_fence(std::memory_order_seq_cst);
      s.mark = 1 - s.mark;
      std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    if (table_failed || (b.last && !b.short_stop)) {
      end_positioned(false); // every block is written: the table holds the committed lines
      break;
    }
    if (b.short_stop || commit + 1 >= loaded || s.at(commit + 1).first != b.next) {
      take_over = true;
      from = b.resume;
      from_line = base_line + b.resume_line - 1;
      break;
    }
    base_line += b.line_feeds;
    ++commit;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      s.committed = commit;
      if (s.reader_waits && s.loaded + s.refill <= commit + s.slots)
        s.slot_free.notify_one();
    }
  }
  end_positioned(true);
  if (take_over) {
    if (s.started > 0)
      s.end_reading();
    s.chain_block = commit;
    s.chain_pos = from;
    s.chain_file = s.loaded == 0;
    s.sequential->line = from_line;
    record_loop(*s.sequential, console, g, t);
  }
}

} // namespace tavrim
