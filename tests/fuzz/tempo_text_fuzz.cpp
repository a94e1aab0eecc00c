// The tempo field's text (committedTempo): any typed text either commits a tempo within
// 40...300 or commits nothing, and a committed value typed back commits itself.
#include "ui/tempo_text.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString typed =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    auto tempo = tn::ui::committedTempo(typed);
    if (!tempo)
        return 0;
    if (*tempo < 40 || *tempo > 300)
        std::abort();
    if (tn::ui::committedTempo(QString::number(*tempo)) != tempo)
        std::abort();
    // A whole number parses to itself: what was typed, without the blanks, is that number.
    auto number = tn::ui::parseWholeNumber(typed.trimmed());
    if (number && *number >= 40 && *number <= 300 && *number != *tempo)
        std::abort();
    return 0;
}
