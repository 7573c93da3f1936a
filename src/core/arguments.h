#pragma once

#include "core/app_state.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kalderis {

inline const std::string selfCheckOption = "--self-check";
inline const std::string previewStepOption = "--preview-step";
inline const std::string renderPreviewOption = "--render-preview";
inline const std::string helpOption = "--help";
inline const std::string versionOption = "--version";

bool hasSelfCheck(const std::vector<std::string>& arguments);
// Whether `option` stands anywhere among the arguments after the program's name.
bool hasOption(const std::vector<std::string>& arguments, const std::string& option);

// What --help prints: every option and what it does.
std::string helpText(const Identity& identity);

// The argument right after the first occurrence of `option`; nothing when the option is absent
// or last.
std::optional<std::string> optionValue(const std::vector<std::string>& arguments,
                                       const std::string& option);

// Whether `option` stands among the arguments after the program's name as their last, so that the
// value it needs is missing.
bool lacksValue(const std::vector<std::string>& arguments, const std::string& option);

// A whole base-10 signed 64-bit integer: an optional sign, then digits only.
std::optional<std::int64_t> parseWholeNumber(const std::string& text);

// The installer step that --preview-step asks for, when it names step 0, 1 or 2.
std::optional<Step> previewStep(const std::vector<std::string>& arguments);

} // namespace kalderis
