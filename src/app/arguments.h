#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kalderis {

inline const std::string selfCheckOption = "--self-check";
inline const std::string previewStepOption = "--preview-step";
inline const std::string renderPreviewOption = "--render-preview";

bool hasSelfCheck(const std::vector<std::string>& arguments);

// The argument right after the first occurrence of `option`; nothing when the option is absent
// or last.
std::optional<std::string> optionValue(const std::vector<std::string>& arguments,
                                       const std::string& option);

// A whole base-10 signed 64-bit integer: an optional sign, then digits only.
std::optional<std::int64_t> parseWholeNumber(const std::string& text);

// The installer step that --preview-step asks for, when it names step 0, 1 or 2.
std::optional<std::int64_t> previewStep(const std::vector<std::string>& arguments);

} // namespace kalderis
