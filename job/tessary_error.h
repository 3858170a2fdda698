// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's one error type: a failure that Tessary itself detects, carrying exactly the
// user-facing sentence that is shown or printed for it, and nothing else.

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

class TessaryError : public std::runtime_error {
  public:
    explicit TessaryError(const std::string& message)
        : std::runtime_error(message), errorDescription(message) {}

    // Always present for errors made by the program.
    std::optional<std::string> errorDescription;
};

// The text shown or printed for any exception: a TessaryError's message, a system error's
// description, or whatever a library put into what().
std::string describe(const std::exception& error);

// describe() of what failure holds; a thrown value that is no std::exception gets a sentence of
// its own, so that no failure reaches the user without words.
std::string describe(std::exception_ptr failure);
