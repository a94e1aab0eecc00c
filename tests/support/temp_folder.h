#pragma once
// A fresh folder under /tmp for one test, removed with everything in it when the test ends.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace tn::testing {

struct TempFolder {
    std::string path;

    // The folder is /tmp/<prefix>-XXXXXX. Throws when it cannot be made, which fails the test
    // instead of letting it write somewhere shared.
    explicit TempFolder(const std::string& prefix = "tn-test") {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
};

} // namespace tn::testing
