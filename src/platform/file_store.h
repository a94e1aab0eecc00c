#pragma once
// File access for settings and state files. Writes are atomic: a reader (or a process that
// survives a crash of the writer) sees either the old or the new complete content.
#include "platform/property_list.h"

#include <optional>
#include <string>

namespace tn {

class FileStore {
public:
    virtual ~FileStore() = default;
    // The whole file, or none when it cannot be read.
    virtual std::optional<Bytes> read(const std::string& path) = 0;
    // Write-to-temporary, flush, rename over path. False on any error (the old file stays).
    virtual bool writeAtomically(const std::string& path, const Bytes& data) = 0;
    // Deletes path; false when it did not exist or could not be removed.
    virtual bool remove(const std::string& path) = 0;
    // Creates the folder and missing parents; false on error (also when it exists already).
    virtual bool createDirectories(const std::string& path) = 0;
};

// The real file system.
class PosixFileStore final : public FileStore {
public:
    std::optional<Bytes> read(const std::string& path) override;
    bool writeAtomically(const std::string& path, const Bytes& data) override;
    bool remove(const std::string& path) override;
    bool createDirectories(const std::string& path) override;
};

} // namespace tn
