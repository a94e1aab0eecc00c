#pragma once
// The instrument "sound" the torn-file test writes over and over: a generation number and a
// payload whose size and bytes follow from it, so a reader can tell a whole state from a torn or
// mixed one.
#include "platform/audio.h"
#include "platform/property_list.h"

#include <cstdint>
#include <optional>

namespace tn::reliability {

inline constexpr ComponentDescription kSoundInstrument{kMusicDeviceType, 7, 8, 0, 0};

inline uint8_t payloadByte(uint64_t generation, size_t i) {
    return static_cast<uint8_t>((generation * 131 + i * 31) & 0xFF);
}

// Between 1 byte and about 192 KiB, so some writes take many write() calls.
inline size_t payloadSize(uint64_t generation) {
    return 1 + (generation * 7919) % 196608;
}

inline PlistDict soundFor(uint64_t generation) {
    Bytes payload(payloadSize(generation));
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = payloadByte(generation, i);
    return PlistDict{{"generation", PlistValue(static_cast<int64_t>(generation))},
                     {"payload", PlistValue(std::move(payload))}};
}

// The generation of a whole sound; none when the dictionary is not one the loop wrote.
inline std::optional<uint64_t> wholeSound(const PlistDict& sound) {
    auto g = sound.find("generation");
    auto p = sound.find("payload");
    if (sound.size() != 2 || g == sound.end() || p == sound.end() || !g->second.is<int64_t>() ||
        !p->second.is<Bytes>())
        return std::nullopt;
    const auto generation = static_cast<uint64_t>(*g->second.as<int64_t>());
    const Bytes& payload = *p->second.as<Bytes>();
    if (payload.size() != payloadSize(generation))
        return std::nullopt;
    for (size_t i = 0; i < payload.size(); ++i)
        if (payload[i] != payloadByte(generation, i))
            return std::nullopt;
    return generation;
}

} // namespace tn::reliability
