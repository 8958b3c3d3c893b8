#include "driver/console.h"

#include <cstring>
#include <unistd.h>

#include "driver/platform.h"

namespace tavrim {
namespace {

// How much of a name cut for being too long its message shows: enough to find the record.
constexpr std::size_t cut_name_shown = 24;

void print(output_stream &console, const char *text) { console.write(text, std::strlen(text)); }

// Shows a name: printable ASCII as it stands, other bytes (and the backslash) as \xHH. Writes
// at most 4 n bytes to out and returns how many.
std::size_t shown_name(const char *name, std::size_t n, char *out) {
  static const char hex[] = "0123456789abcdef";
  char *p = out;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c >= 0x21 && c < 0x7f && c != '\\') {
      *p++ = static_cast<char>(c);
    } else {
      *p++ = '\\';
      *p++ = 'x';
      *p++ = hex[c >> 4];
      *p++ = hex[c & 15];
    }
  }
  return static_cast<std::size_t>(p - out);
}

std::string shown_name(const char *name, std::size_t n) {
  std::string out(4 * n, '\0');
  out.resize(shown_name(name, n, out.data()));
  return out;
}

} // namespace

void introd_prog(output_stream &console) {
  static const char *const introduction[] = {
      "\n\n\nComputes the galactocentric velocities of a star\n",
      "given its heliocentric coordinates.\n\n",
      "Input Data: ASCII file with the following format (file 'tavrim.in'):\n",
      "  Star Name [alphanumeric]\n",
      "  alpha [h.dec] = right ascension\n",
      "  delta [d.dec] = declination\n",
      "  parallax [arcsec] = parallax\n",
      "  miualpha [arcsec/yr] = proper motion in alpha\n",
      "  miudelta [arcsec/yr] = proper motion in delta\n",
      "  velocity [Km/s] = radial velocity\n\n",
      "Output Data: ASCII file with the following format (file 'tavrim.out'):\n",
      "  Star Name [alphanumeric]\n",
      "  U [Km/s] = the velocity directed away from the galactic centre\n",
      "  V [Km/s] = the velocity directed toward the galactic rotation\n",
      "  W [Km/s] = the velocity directed toward the North galactic pole\n",
  };
  for (const char *text : introduction)
    print(console, text);
}

void print_progress(output_stream &console, const char *name, std::size_t name_length) {
  static const char head[] = "\nComputing velocities for ";
  // Straight into a redirected console's buffer.
  if (output_stream::placed_text t = console.place(sizeof head - 1 + name_capacity + 3)) {
    constexpr std::size_t after_line_feed = sizeof head - 2;
    t.line_feed();
    char *const p = t.at();
    std::memcpy(p, head + 1, after_line_feed);
    std::memcpy(p + after_line_feed, name, name_length);
    std::memcpy(p + after_line_feed + name_length, "...", 3);
    t.advance(after_line_feed + name_length + 3);
    console.commit(t);
    return;
  }
  // On a terminal the name's bytes that are not printable show as \xHH, as in messages: a data
  // file must not be able to send control sequences to the user's terminal.
  char text[sizeof head + 4 * name_capacity + 4];
  std::size_t n = sizeof head - 1;
  std::memcpy(text, head, n);
  if (console.unbuffered()) {
    n += shown_name(name, name_length, text + n);
  } else {
    std::memcpy(text + n, name, name_length);
    n += name_length;
  }
  std::memcpy(text + n, "...", 3);
  n += 3;
  console.write(text, n);
}

void print_closing(output_stream &console) { print(console, "\n\n"); }

std::string file_problem(const char *what, const char *file, int error_code) {
  std::string m = "tavrim: ";
  m += what;
  m += ' ';
  m += file;
  m += ": ";
  platform::error_room room;
  m += platform::error_text(error_code, room);
  return m;
}

std::string record_problem(const char *file, const read_outcome &r, const star_record &s) {
  if (r.fields == end_of_input || (r.fields == record_fields && !r.name_cut))
    return {};
  std::string m = file;
  m += ':';
  if (r.name_cut) {
    m += std::to_string(r.line);
    m += ": star name longer than ";
    m += std::to_string(name_capacity);
    m += " characters (it begins ";
    m += shown_name(s.namestar, cut_name_shown);
    m += "); record skipped";
    return m;
  }
  const int next = r.fields + 1;
  // A field that is not a number is placed on its own line; a record that the end of the data
  // cuts short is placed on the line where it begins, not on whatever line the file ends.
  m += std::to_string(r.not_a_number ? r.stop_line : r.line);
  m += ": star ";
  m += shown_name(s.namestar, s.name_length);
  m += ": ";
  if (r.not_a_number) {
    m += "field ";
    m += std::to_string(next);
    m += ", ";
    m += field_name(next);
    m += ", is not a number; record skipped";
  } else {
    m += "the file ends before field ";
    m += std::to_string(next);
    m += ", ";
    m += field_name(next);
    m += "; record skipped";
  }
  return m;
}

void report_problem(const std::string &message) {
  std::string line = message;
  line += "\r\n";
  int error = 0;
  (void)write_descriptor(STDERR_FILENO, line.data(), line.size(), &error);
}

} // namespace tavrim
