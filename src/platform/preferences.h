#pragma once
// The preferences store: typed values under string keys, read with the conversion rules of a
// standard user-defaults store. Main thread only.
#include "platform/file_store.h"
#include "platform/property_list.h"

#include <optional>
#include <string>

namespace tn {

class Preferences {
public:
    virtual ~Preferences() = default;

    virtual std::optional<PlistValue> object(const std::string& key) const = 0;
    virtual void set(const std::string& key, PlistValue value) = 0;
    virtual void remove(const std::string& key) = 0;
    // Writes everything to disk now. False when that failed.
    virtual bool flush() = 0;

    bool has(const std::string& key) const { return object(key).has_value(); }
    // 0 when absent; a real is truncated, a Boolean gives 0 or 1, a numeric string is parsed.
    int64_t integer(const std::string& key) const;
    // false when absent; numbers are true when non-zero; strings "YES"/"true"/"1" (any case) are true.
    bool boolean(const std::string& key) const;
    // 0 when absent; integers, Booleans and numeric strings convert.
    double real(const std::string& key) const;
    float floatValue(const std::string& key) const { return static_cast<float>(real(key)); }
    // A string, or a number as text; none otherwise.
    std::optional<std::string> string(const std::string& key) const;
    // A data value only; none otherwise.
    std::optional<Bytes> data(const std::string& key) const;
};

// Backed by one XML property list. Every assignment rewrites the file atomically at once, so a
// killed process loses no setting. An unreadable file means an empty store.
class PlistPreferences final : public Preferences {
public:
    PlistPreferences(std::string path, FileStore& files);

    std::optional<PlistValue> object(const std::string& key) const override;
    void set(const std::string& key, PlistValue value) override;
    void remove(const std::string& key) override;
    bool flush() override;

    const std::string& path() const { return path_; }

private:
    std::string path_;
    FileStore& files_;
    PlistDict values_;
};

} // namespace tn
