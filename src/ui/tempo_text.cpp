#include "ui/tempo_text.h"

#include "transport/transport_clock.h"

#include <QByteArray>

#include <algorithm>
#include <charconv>

namespace tn::ui {
namespace {

// Spaces and tabs only: a line break is not trimmed, so it makes the text invalid.
QString trimSpacesAndTabs(const QString& text) {
    qsizetype start = 0, end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(text[start]))
        ++start;
    while (end > start && blank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

} // namespace

std::optional<int64_t> parseWholeNumber(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    const char* begin = bytes.constData();
    const char* end = begin + bytes.size();
    const char* digits = begin;
    if (digits != end && (*digits == '+' || *digits == '-'))
        ++digits;
    if (digits == end)
        return std::nullopt;
    for (const char* c = digits; c != end; ++c)
        if (*c < '0' || *c > '9')
            return std::nullopt;
    // from_chars takes a minus sign but not a plus sign.
    const char* from = (*begin == '+') ? digits : begin;
    int64_t value = 0;
    auto [stop, error] = std::from_chars(from, end, value);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

std::optional<int> committedTempo(const QString& typed) {
    auto number = parseWholeNumber(trimSpacesAndTabs(typed));
    if (!number)
        return std::nullopt;
    return static_cast<int>(
        std::clamp<int64_t>(*number, TransportClock::kMinTempo, TransportClock::kMaxTempo));
}

} // namespace tn::ui
