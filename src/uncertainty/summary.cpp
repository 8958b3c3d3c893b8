/*
 * Reads a table of velocity lines and writes one CSV line a star, with the median and two
 * percentiles of U, V, W and speed over that star's consecutive draws. run_summary cuts the input
 * into lines and hands them to the summariser, which gathers one star at a time, so memory grows
 * with one star's draws and not with the table. A line that starts another star closes the one in
 * hand: its draws are sorted, reduced by quantile and added to a text buffer. begin has to come
 * before the first line, since it sets that buffer afresh, and finish comes last, since it writes
 * what remains and settles the exit status.
 */
#include "uncertainty/summary.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

namespace tavrim_summary {

const char summary_header[] =
    "name,draws,U,U_lo,U_hi,V,V_lo,V_hi,W,W_lo,W_hi,speed,speed_lo,speed_hi\n";

const char summary_usage_text[] =
    "usage: tavrim-summary [options] [TABLE] > summary.csv\n"
    "Reads a velocity table (tavrim.out; standard input when no TABLE or -) whose stars are\n"
    "drawn as NAME#1, NAME#2, ... (tavrim-prep --draws) and writes one CSV line a star: the\n"
    "number of draws, the median and the 15.87 % and 84.13 % percentiles of U, V, W and the\n"
    "speed, km/s, U positive away from the galactic centre as in the table.\n"
    "  --solar-motion U,V,W  relative to the LSR, the Sun's motion against it given with U\n"
    "                        toward the galactic centre (the usual convention)\n"
    "  --lsr                 the same with Schoenrich, Binney & Dehnen (2010): 11.1,12.24,7.25\n"
    "Exit status: 0 every star summarised, 1 a star left out (a draw not finite), 2 a usage,\n"
    "read or write error, a line that is not a table's or a star's draws not consecutive.\n";

namespace {

// The whole of [b, e) has to be one number: "1.5x" and an empty range are refused, as is a value
// out of a double's range, but "inf" and "nan" pass, so callers test for finiteness themselves.
// from_chars takes no leading plus, so one is skipped first, unless another sign follows:
// otherwise "+-5" would be read as -5.
bool parse_double(const char *b, const char *e, double &x) {
  if (b < e && *b == '+' && e - b > 1 && b[1] != '-' && b[1] != '+')
    ++b;
  const std::from_chars_result r = std::from_chars(b, e, x);
  return r.ec == std::errc() && r.ptr == e;
}

// A name as messages show it: the bytes that are not printable ASCII, and the backslash, as \xHH.
std::string shown(const std::string &name) {
  std::string s;
  for (char c : name) {
    // Through unsigned char, since a plain char may be signed and a byte above 0x7f would then
    // give a negative index into hex.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7e || u == '\\') {
      static const char hex[] = "0123456789abcdef";
      s += "\\x";
      s += hex[u >> 4];
      s += hex[u & 15];
    } else {
      s += c;
    }
  }
  return s;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The bounds of one line that a table can hold: a name of 255 bytes and three numbers, however
// wide. Beyond it, the file is not a velocity table.
constexpr std::size_t line_limit = 1 << 16;

class summariser {
public:
  summariser(const summary_options &o, std::FILE *out, std::FILE *err, std::string path)
      : o_(o), out_(out), err_(err), path_(std::move(path)) {}

  // One line of the table (without its line feed); false ends the run (status_ set).
  bool take(const char *b, const char *e) {
    ++line_;
    while (b < e && is_blank(*b))
      ++b;
    while (e > b && is_blank(e[-1]))
      --e;
    if (b == e)
      return true; // an empty line (the table has none, but a hand-made file may)
    // Begin and end of each field, pointing into the caller's buffer: good only during this call,
    // which is why the name is copied below.
    const char *field[4][2];
    int n = 0;
    for (const char *p = b; p < e;) {
      const char *q = p;
      while (q < e && !is_blank(*q))
        ++q;
      // Tested before the store, so a fifth field never writes past the array.
      if (n == 4)
        return fail_line("more than a name and three numbers");
      field[n][0] = p;
      field[n][1] = q;
      ++n;
      p = q;
      while (p < e && is_blank(*p))
        ++p;
    }
    if (n != 4)
      return fail_line("not a name and three numbers");
    double v[3];
    // An infinity or a NaN is still a number and does not end the run: it only spoils its own
    // star, whose later lines are still checked for order.
    bool finite = true;
    for (int k = 0; k < 3; ++k) {
      const char *fb = field[k + 1][0], *fe = field[k + 1][1];
      if (!parse_double(fb, fe, v[k]))
        return fail_line("'" + shown(std::string(fb, fe)) + "' is not a number");
      finite = finite && std::isfinite(v[k]);
    }
    const std::string name(field[0][0], field[0][1]);
    std::size_t base = 0;
    const std::uint64_t k = split_draw(name, base);
    // Only a number above 1 can continue a star. A#1, A#2, A#1 therefore gives two stars named A,
    // each with its own CSV line.
    const bool same = k > 1 && open_ && base == name_.size() && name.compare(0, base, name_) == 0;
    if (same) {
      if (k != last_ + 1)
        return fail_order(name_, k);
    } else {
      // Closed before the order is checked, so the finished star before a misplaced draw is still
      // written, and fail_order, finding no star open, says "a line of another star". In the
      // branch above the star stays open, and A#1 then A#3 reads "#3 after #1".
      if (!close())
        return false;
      if (k > 1)
        return fail_order(name.substr(0, base), k);
      name_.assign(name, 0, base);
      open_ = true;
      // A name without a draw number is a star of one line, closed at the end of this call, so two
      // equal plain names in a row stay two stars.
      single_ = k == 0;
      bad_ = false;
      for (auto &d : draws_)
        d.clear();
    }
    last_ = k;
    // Only the first such line is kept for the message; from here on the star's values are no
    // longer stored.
    if (!finite && !bad_) {
      bad_ = true;
      bad_line_ = line_;
    }
    // The table's U has the opposite sign to the solar U, hence the one subtraction: U = 10 with a
    // solar 11.1 gives -1.1, while V = 10 with 12.24 gives 22.24.
    if (!bad_) {
      // In the table's signs; relative to the LSR (note 2 of the header).
      const double U = o_.relative_to_lsr ? v[0] - o_.solar[0] : v[0];
      const double V = o_.relative_to_lsr ? v[1] + o_.solar[1] : v[1];
      const double W = o_.relative_to_lsr ? v[2] + o_.solar[2] : v[2];
      draws_[0].push_back(U);
      draws_[1].push_back(V);
      draws_[2].push_back(W);
      // The speed is taken draw by draw, so its median is in general not the speed of the three
      // medians.
      draws_[3].push_back(std::sqrt(U * U + V * V + W * W));
    }
    if (single_)
      return close();
    return true;
  }

  // The star in hand, written; false on a write error.
  bool close() {
    // Makes a second call harmless, as when finish follows a star of one line that is already
    // closed.
    if (!open_)
      return true;
    open_ = false;
    if (bad_) {
      std::fprintf(err_, "tavrim-summary: %s:%llu: %s left out: a draw that is not finite\n",
                   path_.c_str(), static_cast<unsigned long long>(bad_line_), shown(name_).c_str());
      ++left_out_;
      return true;
    }
    // At least one draw is stored here, because the line that opened the star either stored its
    // values or marked it bad; quantile relies on this.
    ++stars_;
    text_ += csv_field(name_);
    text_ += ',';
    text_ += std::to_string(draws_[0].size());
    for (auto &d : draws_) {
      // Each quantity is sorted by itself, which breaks the pairing between draws; nothing needs
      // it any more, the speed being computed already.
      std::sort(d.begin(), d.end());
      for (double p : {0.5, p_lo, p_hi}) {
        text_ += ',';
        append_fixed(quantile(d, p));
      }
    }
    text_ += '\n';
    return text_.size() < (1 << 16) || flush();
  }

  // A failure sticks: the text is dropped, and later calls return false even with nothing to
  // write. errno is saved at once, before another call can change it.
  bool flush() {
    if (!text_.empty() && std::fwrite(text_.data(), 1, text_.size(), out_) != text_.size()) {
      write_failed_ = true;
      write_errno_ = errno;
    }
    text_.clear();
    if (write_failed_)
      status_ = 2;
    return !write_failed_;
  }

  void begin() {
    text_ = "# tavrim-summary: km/s, U positive away from the galactic centre, V toward the "
            "galactic rotation, W toward the north galactic pole; ";
    if (o_.relative_to_lsr)
      text_ +=
          "relative to the LSR, the Sun's motion against it (U toward the centre) " + o_.solar_text;
    else
      text_ += "heliocentric";
    text_ += "; the median and the 15.87 % and 84.13 % percentiles of each star's draws\n";
    text_ += summary_header;
  }

  int finish(bool read_failed) {
    // After an error the star in hand may have only part of its draws, so it is not written; the
    // stars completed before it still are, by the flush below.
    if (status_ == 0 && !read_failed)
      close();
    flush();
    // fwrite may only have filled the stream's own buffer, so a full disk can first show here.
    if (!write_failed_ && std::fflush(out_) != 0) {
      write_failed_ = true;
      write_errno_ = errno;
    }
    // A write error outranks the rest, then a bad table or a failed read, and only then stars left
    // out.
    if (write_failed_) {
      std::fprintf(err_, "tavrim-summary: standard output: write error: %s\n",
                   std::strerror(write_errno_));
      return 2;
    }
    if (status_ != 0 || read_failed)
      return 2;
    if (left_out_ > 0) {
      std::fprintf(err_, "tavrim-summary: %s: %llu stars summarised, %llu left out\n",
                   path_.c_str(), static_cast<unsigned long long>(stars_),
                   static_cast<unsigned long long>(left_out_));
      return 1;
    }
    return 0;
  }

  std::uint64_t line() const { return line_; }

private:
  bool fail_line(const std::string &what) {
    std::fprintf(err_, "tavrim-summary: %s:%llu: %s: not a velocity table's line\n", path_.c_str(),
                 static_cast<unsigned long long>(line_), what.c_str());
    status_ = 2;
    return false;
  }
  bool fail_order(const std::string &name, std::uint64_t k) {
    std::fprintf(err_,
                 "tavrim-summary: %s:%llu: the draws of %s are not consecutive (#%llu after %s); "
                 "the summary ends here%s\n",
                 path_.c_str(), static_cast<unsigned long long>(line_), shown(name).c_str(),
                 static_cast<unsigned long long>(k),
                 open_ && name == name_ ? ("#" + std::to_string(last_)).c_str()
                                        : "a line of another star",
                 open_ && name == name_ ? "" : " (a line above may hold only a part of its draws)");
    status_ = 2;
    return false;
  }

  static std::string csv_field(const std::string &s) {
    if (s.find_first_of(",\"\n\r") == std::string::npos)
      return s;
    std::string q = "\"";
    for (char c : s) {
      if (c == '"')
        q += '"';
      q += c;
    }
    return q + '"';
  }

  // Adding 0.0 turns a negative zero into a plain one. The widest finite double takes 313
  // characters here (sign, 309 digits, point, two decimals), so the buffer is large enough and the
  // result's error code is not looked at.
  void append_fixed(double x) {
    char t[400];
    const std::to_chars_result r =
        std::to_chars(t, t + sizeof t, x + 0.0, std::chars_format::fixed, 2);
    text_.append(t, static_cast<std::size_t>(r.ptr - t));
  }

  // Held by reference: the options must outlive the summariser.
  const summary_options &o_;
  std::FILE *out_;
  std::FILE *err_;
  std::string path_;
  std::uint64_t line_ = 0;
  std::string name_;
  bool open_ = false, single_ = false, bad_ = false;
  std::uint64_t last_ = 0, bad_line_ = 0;
  std::vector<double> draws_[4];
  std::string text_;
  std::uint64_t stars_ = 0, left_out_ = 0;
  bool write_failed_ = false;
  int write_errno_ = 0;
  int status_ = 0;
};

} // namespace

// Linear interpolation between the order statistics. The values must be ascending and at least
// one, since n - 1 would wrap for none. Four values at p = 0.5 give h = 1.5, halfway between
// sorted[1] and sorted[2].
double quantile(const std::vector<double> &sorted, double p) {
  const std::size_t n = sorted.size();
  if (n == 1)
    return sorted[0];
  const double h = static_cast<double>(n - 1) * p;
  const std::size_t i = static_cast<std::size_t>(h); // h >= 0: its floor
  if (i + 1 >= n)
    return sorted[n - 1];
  const double f = h - static_cast<double>(i);
  return sorted[i] + f * (sorted[i + 1] - sorted[i]);
}

// Returns the draw's number, with base_length the length of the name before the last '#', or 0
// with the full length when the name is not a draw's. "a#b#7" gives 7 and the base "a#b"; "A#",
// "#3", "A#0" and "A#01" all give 0. Eighteen digits stay well inside 64 bits, so neither k nor
// the caller's last_ + 1 overflows.
std::uint64_t split_draw(const std::string &name, std::size_t &base_length) {
  base_length = name.size();
  const std::size_t hash = name.rfind('#');
  if (hash == std::string::npos || hash + 1 == name.size() || hash == 0)
    return 0;
  const char *b = name.data() + hash + 1, *e = name.data() + name.size();
  if (*b < '1' || *b > '9' || e - b > 18) // no leading zero; up to 18 digits
    return 0;
  std::uint64_t k = 0;
  for (const char *p = b; p < e; ++p) {
    if (*p < '0' || *p > '9')
      return 0;
    k = k * 10 + static_cast<std::uint64_t>(*p - '0');
  }
  base_length = hash;
  return k;
}

bool parse_summary_arguments(int argc, const char *const *argv, summary_options &o,
                             std::string &message) {
  bool solar_given = false, lsr_given = false, path_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--lsr") {
      lsr_given = true;
      o.relative_to_lsr = true;
      o.solar[0] = lsr_U;
      o.solar[1] = lsr_V;
      o.solar[2] = lsr_W;
      o.solar_text = "11.1,12.24,7.25 (Schoenrich, Binney & Dehnen 2010)";
    } else if (a == "--solar-motion") {
      if (i + 1 >= argc) {
        message = "--solar-motion needs U,V,W (km/s, U toward the galactic centre)";
        return false;
      }
      // Taken whatever it begins with, so a negative U such as -5,3,2 is not mistaken for an
      // option.
      const std::string v = argv[++i];
      const char *p = v.data(), *end = v.data() + v.size();
      for (int k = 0; k < 3; ++k) {
        // The third number runs to the end of the text, so in "1,2,3,4" it is "3,4", which
        // parse_double refuses. A null p marks any failure for the test after the loop.
        const char *q = k < 2 ? std::find(p, end, ',') : end;
        if (q == end && k < 2) {
          p = nullptr;
          break;
        }
        if (!parse_double(p, q, o.solar[k]) || !std::isfinite(o.solar[k])) {
          p = nullptr;
          break;
        }
        p = q + (k < 2 ? 1 : 0);
      }
      if (p == nullptr) {
        message = "--solar-motion needs three numbers U,V,W (km/s, U toward the galactic "
                  "centre), not '" +
                  v + "'";
        return false;
      }
      solar_given = true;
      o.relative_to_lsr = true;
      o.solar_text = v;
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" is too short to come here and is kept as the path.
      message = "unknown option '" + a + "'";
      return false;
    } else if (path_given) {
      message = "one table at a time ('" + o.path + "' and '" + a + "')";
      return false;
    } else {
      o.path = a;
      path_given = true;
    }
  }
  // Checked after the loop, so the order of the two options does not matter.
  if (solar_given && lsr_given) {
    message = "--lsr and --solar-motion both given: one solar motion at a time";
    return false;
  }
  return true;
}

int run_summary(const summary_options &o, std::FILE *in, std::FILE *out, std::FILE *err) {
  const std::string path = o.path.empty() || o.path == "-" ? "standard input" : o.path;
  summariser s(o, out, err, path);
  s.begin();
  std::vector<char> buf(1 << 16);
  std::string line;
  bool go = true;
  bool read_failed = false;
  while (go) {
    const std::size_t n = std::fread(buf.data(), 1, buf.size(), in);
    if (n == 0) {
      if (std::ferror(in)) {
        std::fprintf(err, "tavrim-summary: %s: read error: %s\n", path.c_str(),
                     std::strerror(errno));
        read_failed = true;
      }
      break;
    }
    const char *p = buf.data(), *end = buf.data() + n;
    while (go && p < end) {
      const char *nl =
          static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      const char *stop = nl ? nl : end;
      // A line that lies whole in the block is passed on without a copy; one cut by the block's
      // end is gathered in line across reads. Only gathered lines need the length test, since a
      // block holds no more than line_limit bytes, line feed included.
      if (line.empty() && nl) {
        go = s.take(p, nl);
      } else {
        line.append(p, stop);
        if (line.size() > line_limit) {
          // Plus one, because take has not yet counted this line.
          std::fprintf(err,
                       "tavrim-summary: %s:%llu: a line longer than %zu bytes: not a velocity "
                       "table\n",
                       path.c_str(), static_cast<unsigned long long>(s.line() + 1), line_limit);
          return s.finish(true);
        }
        if (nl) {
          go = s.take(line.data(), line.data() + line.size());
          line.clear();
        }
      }
      p = nl ? nl + 1 : end;
    }
  }
  // The last line may lack its line feed and is then still waiting here.
  if (go && !read_failed && !line.empty())
    go = s.take(line.data(), line.data() + line.size());
  return s.finish(read_failed);
}

} // namespace tavrim_summary
