// tavrim_module.cpp - the extension module tavrim._tavrim: the program's reading, computing and
// writing on flat float32 arrays (the package tavrim, __init__.py, broadcasts and checks dtypes).
//
// Every value is computed on the software extended type, whose flags and traps belong to the
// calling thread: the process's x87 control word, which Python, numpy and other extensions share,
// is never touched, and the results are the x87 program's bit for bit on every machine.
//
// The fault: the program stops at the first operation that raises invalid, division by zero or
// overflow. Here the type's trap records the first such kind of the current star and returns;
// the star's remaining operations run on (their results are thrown away) and the star is marked
// with that kind. Nothing unwinds through the computing code. The trap names the kind of the
// first faulting operation, as the program's stop does; the flags read after the star would name
// the first kind in table order instead (a zero parallax's division by zero, followed by an
// invalid operation on its infinity, would read "Domain").
//
// The GIL is released around every loop over stars.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "datafiles/star_reader.h"
#include "datafiles/text_stream.h"
#include "datafiles/velocity_writer.h"
#include "driver/console.h"
#include "driver/float_environment.h"
#include "kinematics/extended.h"
#include "kinematics/transform.h"

#if defined(TAVRIM_PYTHON_PREP)
#include "prep/fk4.h"
#include "prep/prep.h"
#endif

#if !defined(TAVRIM_EXTENDED_SOFTWARE)
#error "the module computes on the software extended type"
#endif

namespace py = pybind11;

namespace {

using tavrim::software_extended;
namespace flag = tavrim::extended_flag;

// Fault codes as the module hands them out: 0 none, then the program's reasons.
enum fault_code : std::uint8_t { no_fault = 0, domain = 1, divide_by_zero = 2, overflow = 3 };

constexpr unsigned trapped = flag::invalid | flag::divide_by_zero | flag::overflow;

// The first trapped flags of the current star on this thread.
thread_local unsigned first_trap = 0;

void record_trap(unsigned raised) noexcept {
  if (first_trap == 0)
    first_trap = raised;
}

// The kind of the first trapped operation, named as the program's fault stop names it; one
// operation raises at most one of the three.
fault_code code_of(unsigned raised) noexcept {
  if ((raised & trapped) == 0)
    return no_fault;
  switch (tavrim::fault_from_flags(raised & trapped)) {
  case tavrim::float_fault::divide_by_zero:
    return divide_by_zero;
  case tavrim::float_fault::overflow:
    return overflow;
  default:
    return domain;
  }
}

// The traps of this thread for the lifetime of the object; every thread that computes has one.
struct trap_scope {
  trap_scope() noexcept {
    software_extended::clear_flags();
    software_extended::set_traps(trapped, record_trap);
    first_trap = 0;
  }
  ~trap_scope() {
    software_extended::set_traps(0, nullptr);
    software_extended::clear_flags();
    first_trap = 0;
  }
  trap_scope(const trap_scope &) = delete;
  trap_scope &operator=(const trap_scope &) = delete;
};

using float_array = py::array_t<float, py::array::c_style | py::array::forcecast>;

struct star_columns {
  const float *alpha, *delta, *par, *miua, *miud, *vel;
};

struct velocity_columns {
  float *U, *V, *W;
  std::uint8_t *fault;
};

// Computes stars [begin, end); with stop set, ends at the first faulting one. Returns the index
// of the first faulting star, or end.
std::size_t compute_range(const star_columns &in, const velocity_columns &out, std::size_t begin,
                          std::size_t end, bool stop) noexcept {
  const trap_scope traps;
  const tavrim::transform_constants constants = tavrim::fixed_constants;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::size_t first = end;
  tavrim::star_record star;
  tavrim::space_velocity v;
  for (std::size_t i = begin; i < end; ++i) {
    star.alpha = in.alpha[i];
    star.delta = in.delta[i];
    star.par = in.par[i];
    star.miua = in.miua[i];
    star.miud = in.miud[i];
    star.vel = in.vel[i];
    first_trap = 0;
    tavrim::compute_space_velocity(star, constants, v);
    const fault_code code = first_trap != 0 ? code_of(first_trap) : no_fault;
    out.fault[i] = code;
    if (code != no_fault) {
      out.U[i] = out.V[i] = out.W[i] = nan;
      if (first == end)
        first = i;
      if (stop)
        return i;
      continue;
    }
    out.U[i] = v.U;
    out.V[i] = v.V;
    out.W[i] = v.W;
  }
  return first;
}

// uvw on equal-length flat arrays: (U, V, W, fault codes, index of the first fault or -1). With
// stop set, the stars after the first fault in input order are not computed (their values are
// NaN, their codes 0).
py::tuple uvw(const float_array &alpha, const float_array &delta, const float_array &par,
              const float_array &miua, const float_array &miud, const float_array &vel, bool stop,
              unsigned threads) {
  const std::size_t n = static_cast<std::size_t>(alpha.size());
  for (const float_array *a : {&delta, &par, &miua, &miud, &vel})
    if (static_cast<std::size_t>(a->size()) != n)
      throw py::value_error("the six arrays must have one length");
  const auto length = static_cast<py::ssize_t>(n);
  float_array U(length), V(length), W(length);
  py::array_t<std::uint8_t> fault(length);
  const star_columns in{alpha.data(), delta.data(), par.data(),
                        miua.data(),  miud.data(),  vel.data()};
  const velocity_columns out{U.mutable_data(), V.mutable_data(), W.mutable_data(),
                             fault.mutable_data()};
  py::ssize_t first = -1;
  {
    py::gil_scoped_release release;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::fill(out.U, out.U + n, nan);
    std::fill(out.V, out.V + n, nan);
    std::fill(out.W, out.W + n, nan);
    std::fill(out.fault, out.fault + n, std::uint8_t{0});
    // Below this many stars a thread costs more than it saves.
    constexpr std::size_t per_thread = 65536;
    std::size_t parts = std::max<std::size_t>(1, std::min<std::size_t>(threads, n / per_thread));
    std::vector<std::size_t> firsts(parts, 0);
    const std::size_t chunk = (n + parts - 1) / parts;
    auto work = [&](std::size_t p) {
      const std::size_t b = std::min(n, p * chunk), e = std::min(n, b + chunk);
      firsts[p] = compute_range(in, out, b, e, stop);
      if (firsts[p] == e)
        firsts[p] = n; // no fault in this part
    };
    std::vector<std::thread> pool;
    pool.reserve(parts);
    for (std::size_t p = 1; p < parts; ++p) {
      try {
        pool.emplace_back(work, p);
      } catch (const std::exception &) {
        work(p); // no thread to be had: this one computes that part too
      }
    }
    work(0);
    for (std::thread &t : pool)
      t.join();
    // Each part stopped at its own first fault: the first in input order is the least.
    const std::size_t least = *std::min_element(firsts.begin(), firsts.end());
    if (least < n) {
      first = static_cast<py::ssize_t>(least);
      if (stop) {
        // The program stops there: nothing after it is computed.
        std::fill(out.U + least + 1, out.U + n, nan);
        std::fill(out.V + least + 1, out.V + n, nan);
        std::fill(out.W + least + 1, out.W + n, nan);
        std::fill(out.fault + least + 1, out.fault + n, std::uint8_t{0});
      }
    }
  }
  return py::make_tuple(U, V, W, fault, first);
}

// The bytes of a star file as the reader's source.
struct memory_source {
  const unsigned char *data;
  std::size_t size;
  std::size_t at;
};

long memory_read(void *context, unsigned char *buffer, std::size_t n, int *) {
  memory_source &s = *static_cast<memory_source *>(context);
  const std::size_t k = std::min(n, s.size - s.at);
  std::memcpy(buffer, s.data + s.at, k);
  s.at += k;
  return static_cast<long>(k);
}

// read_in on a file's bytes: (names, alpha, delta, par, miua, miud, vel, problems, fault) where
// fault is None or (index, line, code) for the read-time stop; the stars before it are returned.
py::tuple read_in(const py::bytes &data, const std::string &file_name) {
  std::string_view text = data;
  memory_source source{reinterpret_cast<const unsigned char *>(text.data()), text.size(), 0};
  std::vector<std::string> names;
  std::vector<float> columns[6];
  std::vector<std::string> problems;
  std::uint64_t unusable = 0;
  bool faulted = false;
  std::uint64_t fault_line = 0;
  fault_code fault = no_fault;
  bool memory = true;
  {
    py::gil_scoped_release release;
    tavrim::input_stream f(memory_read, &source);
    memory = f.ready();
    const trap_scope traps;
    tavrim::star_record star;
    while (memory && !f.eof()) {
      first_trap = 0;
      const std::uint64_t line_before = f.line;
      const tavrim::read_outcome r = tavrim::read_star_record(f, star);
      if (first_trap != 0) {
        // The run stops inside this record, at the number beyond the extended range.
        faulted = true;
        fault = code_of(first_trap);
        fault_line = r.fields == tavrim::end_of_input ? line_before : r.line;
        break;
      }
      const bool complete = r.fields == tavrim::record_fields && !r.name_cut;
      if (!complete) {
        if (r.fields != tavrim::end_of_input) {
          ++unusable;
          problems.push_back(tavrim::record_problem(file_name.c_str(), r, star));
        }
        continue;
      }
      names.emplace_back(star.namestar, star.name_length);
      const float v[6] = {star.alpha, star.delta, star.par, star.miua, star.miud, star.vel};
      for (int k = 0; k < 6; ++k)
        columns[k].push_back(v[k]);
    }
  }
  if (!memory)
    throw std::bad_alloc();
  py::list py_names;
  for (const std::string &s : names)
    py_names.append(py::bytes(s));
  py::list arrays;
  for (const std::vector<float> &c : columns) {
    float_array a(static_cast<py::ssize_t>(c.size()));
    std::copy(c.begin(), c.end(), a.mutable_data());
    arrays.append(a);
  }
  py::object fault_info = py::none();
  if (faulted)
    fault_info = py::make_tuple(names.size(), fault_line, static_cast<int>(fault));
  return py::make_tuple(py_names, arrays, problems, fault_info);
}

// The table's lines for equal-length names and U, V, W.
py::bytes format_table(const py::list &name_list, const float_array &U, const float_array &V,
                       const float_array &W) {
  // Views of the names' bytes: the list (the caller's own) keeps them alive while the GIL is
  // released.
  std::vector<std::string_view> names;
  names.reserve(name_list.size());
  for (const py::handle item : name_list) {
    char *data = nullptr;
    Py_ssize_t size = 0;
    if (!PyBytes_Check(item.ptr()) || PyBytes_AsStringAndSize(item.ptr(), &data, &size) != 0)
      throw py::type_error("a name is bytes");
    names.emplace_back(data, static_cast<std::size_t>(size));
  }
  const std::size_t n = names.size();
  if (static_cast<std::size_t>(U.size()) != n || static_cast<std::size_t>(V.size()) != n ||
      static_cast<std::size_t>(W.size()) != n)
    throw py::value_error("names, U, V and W must have one length");
  for (const std::string_view s : names)
    if (s.size() > tavrim::name_capacity)
      throw py::value_error("a name is longer than " + std::to_string(tavrim::name_capacity) +
                            " bytes");
  std::string out;
  {
    py::gil_scoped_release release;
    const float *u = U.data(), *v = V.data(), *w = W.data();
    out.reserve(n * 46);
    char line[tavrim::velocity_line_capacity];
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t k =
          tavrim::format_velocity_line(names[i].data(), names[i].size(), u[i], v[i], w[i], line);
      // The program's file has CR LF line ends: its output stream writes every line feed so
      // (the line's last byte; one in a name given here, which the reader never gives, too).
      const char *p = line, *end = line + k;
      while (const void *lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
        const char *at = static_cast<const char *>(lf);
        out.append(p, static_cast<std::size_t>(at - p));
        out += "\r\n";
        p = at + 1;
      }
      out.append(p, static_cast<std::size_t>(end - p));
    }
  }
  return py::bytes(out);
}

#if defined(TAVRIM_PYTHON_PREP)
// from_icrs on equal-length flat double arrays: the six float32 columns that the program reads
// from tavrim-prep's records, and a uint8 code per star: 0 kept, else 1 + the reason for which
// tavrim-prep leaves the row out (tavrim_prep::left_out_reason), its values then NaN.
using double_array = py::array_t<double, py::array::c_style | py::array::forcecast>;

py::tuple from_icrs(const double_array &ra, const double_array &dec, const double_array &parallax,
                    const double_array &pmra, const double_array &pmdec, const double_array &rv,
                    const double_array &epoch, bool keep_nonpositive_parallax) {
  const std::size_t n = static_cast<std::size_t>(ra.size());
  for (const double_array *a : {&dec, &parallax, &pmra, &pmdec, &rv, &epoch})
    if (static_cast<std::size_t>(a->size()) != n)
      throw py::value_error("the arrays must have one length");
  const auto length = static_cast<py::ssize_t>(n);
  float_array out[6] = {float_array(length), float_array(length), float_array(length),
                        float_array(length), float_array(length), float_array(length)};
  py::array_t<std::uint8_t> reason(length);
  float *o[6];
  for (int k = 0; k < 6; ++k)
    o[k] = out[k].mutable_data();
  std::uint8_t *why = reason.mutable_data();
  const double *in[7] = {ra.data(),    dec.data(), parallax.data(), pmra.data(),
                         pmdec.data(), rv.data(),  epoch.data()};
  {
    py::gil_scoped_release release;
    const trap_scope traps; // the reading of the records raises nothing trapped: all finite
    std::string record;
    for (std::size_t i = 0; i < n; ++i) {
      double value[tavrim_prep::field_count] = {};
      for (int k = 0; k <= tavrim_prep::f_epoch; ++k)
        value[k] = in[k][i];
      int column = -1;
      tavrim_prep::fk4_star s;
      int r = tavrim_prep::value_fault(value, true, keep_nonpositive_parallax, column);
      if (r < 0)
        r = tavrim_prep::convert_star(value, value[tavrim_prep::f_epoch], s);
      const auto code = static_cast<std::uint8_t>(r + 1);
      why[i] = code;
      if (code != 0) {
        for (int k = 0; k < 6; ++k)
          o[k][i] = std::numeric_limits<float>::quiet_NaN();
        continue;
      }
      // The record as tavrim-prep writes it, read back as the program reads it.
      record.clear();
      tavrim_prep::format_record("S", s, record);
      memory_source source{reinterpret_cast<const unsigned char *>(record.data()), record.size(),
                           0};
      tavrim::input_stream f(memory_read, &source, 4096);
      tavrim::star_record star;
      (void)tavrim::read_star_record(f, star);
      const float v[6] = {star.alpha, star.delta, star.par, star.miua, star.miud, star.vel};
      for (int k = 0; k < 6; ++k)
        o[k][i] = v[k];
    }
  }
  return py::make_tuple(out[0], out[1], out[2], out[3], out[4], out[5], reason);
}
#endif

} // namespace

PYBIND11_MODULE(_tavrim, m) {
  m.doc() = "The tavrim core on flat float32 arrays; use the package tavrim.";
  m.def("uvw", &uvw, py::arg("alpha"), py::arg("delta"), py::arg("par"), py::arg("miua"),
        py::arg("miud"), py::arg("vel"), py::arg("stop"), py::arg("threads"));
  m.def("read_in", &read_in, py::arg("data"), py::arg("file_name"));
  m.def("format_table", &format_table, py::arg("names"), py::arg("U"), py::arg("V"), py::arg("W"));
#if defined(TAVRIM_PYTHON_PREP)
  m.def("from_icrs", &from_icrs, py::arg("ra"), py::arg("dec"), py::arg("parallax"),
        py::arg("pmra"), py::arg("pmdec"), py::arg("rv"), py::arg("epoch"),
        py::arg("keep_nonpositive_parallax"));
  m.attr("has_from_icrs") = true;
  py::list left_out_texts;
  left_out_texts.append("");
  for (const char *text : tavrim_prep::reason_text)
    left_out_texts.append(text);
  m.attr("left_out_texts") = py::tuple(left_out_texts);
#else
  m.attr("has_from_icrs") = false;
#endif
  m.attr("name_capacity") = tavrim::name_capacity;
  m.attr("reason_texts") = py::make_tuple("", tavrim::fault_reason(tavrim::float_fault::invalid),
                                          tavrim::fault_reason(tavrim::float_fault::divide_by_zero),
                                          tavrim::fault_reason(tavrim::float_fault::overflow));
}
