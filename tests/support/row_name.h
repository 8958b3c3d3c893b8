// row_name.h - the name of a value-parameterised test's row: its name field.
//
// Example: INSTANTIATE_TEST_SUITE_P(cases, scan, ValuesIn(rows), tavrim_test::row_name);
#pragma once

#include <string>

#include <gtest/gtest.h>

namespace tavrim_test {

struct row_name_of {
  template <class Row> std::string operator()(const testing::TestParamInfo<Row> &row) const {
    return std::string(row.param.name);
  }
};
inline constexpr row_name_of row_name{};

} // namespace tavrim_test
