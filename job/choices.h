// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Named choices: each enumeration of a job (job.h, stack_mode.h) has one table, a row per
// enumerator in declaration order, holding everything the program says about that choice. The
// command-line parser, the menus, the save dialog, the metadata and the suggested file name all
// read the rows; output/export.cpp pairs each output format's row with its encoder. A new output
// format is a row in job.h and an encoder there.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Choices {

// Whether the rows list the enumerators in declaration order, as `at` expects.
template <class Row, std::size_t n>
constexpr bool inDeclarationOrder(const std::array<Row, n>& table) {
    for (std::size_t i = 0; i < n; ++i)
        if (std::size_t(table[i].value) != i) return false;
    return true;
}

// The row of value.
template <class Row, std::size_t n, class Value>
constexpr const Row& at(const std::array<Row, n>& table, Value value) {
    return table[std::size_t(value)];
}

// The value of the row whose field equals key, exactly (case-sensitive), or nothing.
template <class Row, std::size_t n>
constexpr auto find(const std::array<Row, n>& table, std::string_view Row::*field,
                    std::string_view key) -> std::optional<decltype(Row::value)> {
    for (const Row& row : table)
        if (row.*field == key) return row.value;
    return std::nullopt;
}

// The values of a table, in order.
template <class Row, std::size_t n>
constexpr auto values(const std::array<Row, n>& table) {
    std::array<decltype(Row::value), n> result{};
    for (std::size_t i = 0; i < n; ++i) result[i] = table[i].value;
    return result;
}

// The command-line names of a table as "a, b or c" (separator "|": "a|b|c").
template <class Row, std::size_t n>
std::string commandLineNames(const std::array<Row, n>& table, std::string_view separator = ", ") {
    std::string names;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) names += separator == ", " && i + 1 == n ? " or " : separator;
        names += table[i].commandLineName;
    }
    return names;
}

}  // namespace Choices
