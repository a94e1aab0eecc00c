// The stored "slots" JSON (decodeSlotConfigs). Oracle: whatever decodes encodes again, and the
// encoding decodes to the same records (the next start reads back what this one saved).
#include "persistence/slot_config.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto configs = tn::decodeSlotConfigs(text);
    if (!configs)
        return 0;
    const std::string again = tn::encodeSlotConfigs(*configs);
    auto back = tn::decodeSlotConfigs(again);
    if (!back || *back != *configs)
        std::abort();
    return 0;
}
