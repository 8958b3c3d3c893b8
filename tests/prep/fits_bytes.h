// fits_bytes.h - FITS files written byte by byte for the tests: cards, headers, big-endian values,
// and a table in the Gaia archive's manner whose cards a test can change one by one.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tavrim_test {

// One 80-byte card: "KEY     = VALUE / COMMENT", blank-filled; raw text when value is null.
inline std::string card(const std::string &key, const std::string &value,
                        const std::string &comment = "") {
  std::string c = key;
  c.resize(8, ' ');
  c += "= " + value;
  if (!comment.empty())
    c += " / " + comment;
  c.resize(80, ' ');
  return c;
}
inline std::string text_card(const std::string &text) {
  std::string c = text;
  c.resize(80, ' ');
  return c;
}
inline std::string quoted(const std::string &s) {
  std::string q = "'";
  for (char c : s)
    q += c == '\'' ? std::string("''") : std::string(1, c);
  while (q.size() < 9)
    q += ' ';
  return q + "'";
}
inline std::string number(long long n) {
  std::string s = std::to_string(n);
  return std::string(s.size() < 20 ? 20 - s.size() : 0, ' ') + s;
}

// The cards, END, blanks to a whole block.
inline std::string header(const std::vector<std::string> &cards) {
  std::string h;
  for (const std::string &c : cards)
    h += c;
  h += text_card("END");
  h.resize((h.size() + 2879) / 2880 * 2880, ' ');
  return h;
}
inline std::string padded(std::string data, char fill = '\0') {
  data.resize((data.size() + 2879) / 2880 * 2880, fill);
  return data;
}

inline void put_be(std::string &out, std::uint64_t bits, int bytes) {
  for (int i = bytes - 1; i >= 0; --i)
    out += static_cast<char>((bits >> (8 * i)) & 0xff);
}
inline void put_double(std::string &out, double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, 8);
  put_be(out, b, 8);
}
inline void put_float(std::string &out, float x) {
  std::uint32_t b;
  std::memcpy(&b, &x, 4);
  put_be(out, b, 4);
}

inline std::vector<std::string> primary_cards() {
  return {card("SIMPLE", number(0).replace(19, 1, "T"), "conforms to FITS standard"),
          card("BITPIX", number(8)), card("NAXIS", number(0)),
          card("EXTEND", number(0).replace(19, 1, "T"))};
}

// A column of a table written here: its name, TFORM, bytes a row and the row's value bytes.
struct column_bytes {
  std::string name, form;
  std::vector<std::string> cells; // one a row, already big-endian
  std::vector<std::string> extra; // more cards of the column (TUNIT, TNULL, ...), without index
};

// A binary table: the mandatory cards, then per column TTYPE, TFORM and the extra cards
// (their key gets the column's number), then more; the rows; padded.
struct table_bytes {
  std::vector<column_bytes> columns;
  std::vector<std::string> more; // cards after the columns' cards
  std::size_t rows() const { return columns.empty() ? 0 : columns[0].cells.size(); }
  std::vector<std::string> cards() const {
    std::size_t width = 0;
    for (const column_bytes &c : columns)
      width += c.cells.empty() ? 0 : c.cells[0].size();
    std::vector<std::string> v{card("XTENSION", quoted("BINTABLE"), "binary table extension"),
                               card("BITPIX", number(8)),
                               card("NAXIS", number(2)),
                               card("NAXIS1", number(static_cast<long long>(width))),
                               card("NAXIS2", number(static_cast<long long>(rows()))),
                               card("PCOUNT", number(0)),
                               card("GCOUNT", number(1)),
                               card("TFIELDS", number(static_cast<long long>(columns.size())))};
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const std::string n = std::to_string(i + 1);
      v.push_back(card("TTYPE" + n, quoted(columns[i].name)));
      v.push_back(card("TFORM" + n, quoted(columns[i].form)));
      for (const std::string &e : columns[i].extra) {
        const std::size_t blank = e.find(' ');
        v.push_back(text_card(e.substr(0, blank) + n + e.substr(blank + n.size())));
      }
    }
    v.insert(v.end(), more.begin(), more.end());
    return v;
  }
  std::string data() const {
    std::string d;
    for (std::size_t r = 0; r < rows(); ++r)
      for (const column_bytes &c : columns)
        d += c.cells[r];
    return d;
  }
  std::string bytes(const std::vector<std::string> &table_cards) const {
    return header(table_cards) + padded(data());
  }
  std::string bytes() const { return bytes(cards()); }
};

} // namespace tavrim_test
