#pragma once
// The tempo field's text rules: what a typed text commits. Pure functions (Qt Core only), so they
// are tested and fuzzed without any widget.
#include <QString>

#include <cstdint>
#include <optional>

namespace tn::ui {

// A whole decimal number: an optional "+" or "-" and ASCII digits only, within a signed 64-bit
// integer. Anything else (empty, letters, a decimal point, an overflow) is none.
std::optional<int64_t> parseWholeNumber(const QString& text);
// What the end of editing commits for `typed`: the number with spaces and tabs trimmed, clamped
// to 40…300; none when the text is not a whole number (the previous tempo comes back).
std::optional<int> committedTempo(const QString& typed);

} // namespace tn::ui
