#pragma once
// What the MIDI tests read back: the MIDI a simulated unit received and the diagnostic lines.
#include "support/host_fixture.h"

#include <cstdio>
#include <string>
#include <vector>

namespace tn::miditest {

using tn::testing::HostFixture;

// The MIDI a simulated unit received, in order: "90 3c 64" for three bytes, "c0 05" for two.
inline std::vector<std::string> received(const SimInstrumentUnit& unit) {
    std::vector<std::string> out;
    for (const auto& e : unit.midiEvents()) {
        std::string text;
        for (int i = 0; i < e.length && i < 3; ++i) {
            char byte[4];
            std::snprintf(byte, sizeof byte, i ? " %02x" : "%02x", e.bytes[i]);
            text += byte;
        }
        out.push_back(text);
    }
    return out;
}

// The diagnostic lines that start with `prefix`.
inline std::vector<std::string> linesStartingWith(const MemoryLog& log, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& line : log.lines())
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

} // namespace tn::miditest
