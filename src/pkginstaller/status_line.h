#pragma once

#include "pkginstaller/problem.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalderis {

// How an elevated run tells the window its outcome: one line on standard output, "status", the
// kind of problem as its number (0 for none) and the values its sentence names, each
// percent-encoded so that a path with spaces or line breaks stays one word. The window words the
// sentence from its own catalogue; the detail stays on the child's standard error.
std::string statusLineOf(const PackageError& error);
// The same line for the outcome of another elevated program: its own code, 0 for none.
std::string statusLineOf(int code, const std::vector<std::string>& values);

// The outcome in `output`, when it holds exactly one well-formed status line.
std::optional<PackageError> parseStatusLine(std::string_view output);

} // namespace kalderis
