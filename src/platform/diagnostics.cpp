#include "platform/diagnostics.h"

#include <cstdio>

namespace tn {

void StdoutLog::line(const std::string& text) {
    std::lock_guard g(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void StdoutLog::flush() {
    std::lock_guard g(mutex_);
    std::fflush(stdout);
}

} // namespace tn
