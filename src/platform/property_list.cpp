#include "platform/property_list.h"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace tn {
namespace {

constexpr double kEarliestDate = std::numeric_limits<int32_t>::min();
constexpr double kLatestDate = std::numeric_limits<int32_t>::max();

struct PlistHandle {
    plist_t node = nullptr;
    ~PlistHandle() {
        if (node)
            plist_free(node);
    }
};

plist_t toNode(const PlistValue& v) {
    return std::visit(
        [](const auto& x) -> plist_t {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, bool>) {
                return plist_new_bool(x ? 1 : 0);
            } else if constexpr (std::is_same_v<T, int64_t>) {
                // libplist 2.2 stores integers as unsigned 64-bit; negative values keep their
                // two's-complement bits and are written as signed 128-bit-style binary integers.
                return plist_new_uint(static_cast<uint64_t>(x));
            } else if constexpr (std::is_same_v<T, double>) {
                return plist_new_real(x);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return plist_new_string(x.c_str());
            } else if constexpr (std::is_same_v<T, Bytes>) {
                return plist_new_data(reinterpret_cast<const char*>(x.data()), x.size());
            } else if constexpr (std::is_same_v<T, PlistDate>) {
                // libplist 2.2 takes a date as 32-bit whole seconds and signed microseconds. A
                // date beyond that range is held at the limit, as it is when read; NaN, no date
                // at all, is written as the epoch.
                const double seconds =
                    std::isnan(x.seconds) ? 0.0 : std::clamp(x.seconds, kEarliestDate, kLatestDate);
                double whole = 0;
                const double frac = std::modf(seconds, &whole);
                const long usec = std::clamp(std::lround(frac * 1e6), -999999L, 999999L);
                return plist_new_date(static_cast<int32_t>(whole), static_cast<int32_t>(usec));
            } else if constexpr (std::is_same_v<T, PlistArray>) {
                plist_t a = plist_new_array();
                for (const auto& e : x)
                    plist_array_append_item(a, toNode(e));
                return a;
            } else {
                plist_t d = plist_new_dict();
                for (const auto& [k, e] : x)
                    plist_dict_set_item(d, k.c_str(), toNode(e));
                return d;
            }
        },
        v.value);
}

std::optional<PlistValue> fromNode(plist_t node, int depth = 0) {
    if (!node || depth > 512)
        return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return PlistValue(b != 0);
    }
    case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        return PlistValue(static_cast<int64_t>(u));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return PlistValue(d);
    }
    case PLIST_STRING: {
        char* s = nullptr;
        plist_get_string_val(node, &s);
        PlistValue v(std::string(s ? s : ""));
        std::free(s);
        return v;
    }
    case PLIST_DATA: {
        char* p = nullptr;
        uint64_t len = 0;
        plist_get_data_val(node, &p, &len);
        Bytes b(reinterpret_cast<uint8_t*>(p), reinterpret_cast<uint8_t*>(p) + (p ? len : 0));
        std::free(p);
        return PlistValue(std::move(b));
    }
    case PLIST_DATE: {
        // libplist 2.2 hands a date over as whole seconds truncated towards zero and the
        // magnitude of the fraction in microseconds, truncated too: a negative date's fraction
        // is negative. A date outside the 32-bit range (about 1933 to 2069) leaves the seconds
        // undefined (x86 gives the lowest value); what is read is held within the range, so
        // writing it back keeps it to the microsecond.
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        const double frac = std::clamp(usec, 0, 999999) / 1e6;
        return PlistValue(
            PlistDate{std::clamp(sec < 0 ? sec - frac : sec + frac, kEarliestDate, kLatestDate)});
    }
    case PLIST_ARRAY: {
        PlistArray a;
        uint32_t n = plist_array_get_size(node);
        a.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
            auto e = fromNode(plist_array_get_item(node, i), depth + 1);
            if (!e)
                return std::nullopt;
            a.push_back(std::move(*e));
        }
        return PlistValue(std::move(a));
    }
    case PLIST_DICT: {
        PlistDict d;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        bool ok = true;
        for (;;) {
            char* key = nullptr;
            plist_t val = nullptr;
            plist_dict_next_item(node, it, &key, &val);
            if (!val) {
                std::free(key);
                break;
            }
            auto e = fromNode(val, depth + 1);
            if (!e || !key)
                ok = false;
            else
                d.insert_or_assign(key, std::move(*e));
            std::free(key);
            if (!ok)
                break;
        }
        std::free(it);
        if (!ok)
            return std::nullopt;
        return PlistValue(std::move(d));
    }
    default:
        return std::nullopt;
    }
}

std::optional<Bytes> encode(const PlistValue& value, bool binary) {
    PlistHandle h{toNode(value)};
    if (!h.node)
        return std::nullopt;
    char* out = nullptr;
    uint32_t len = 0;
    if (binary)
        plist_to_bin(h.node, &out, &len);
    else
        plist_to_xml(h.node, &out, &len);
    if (!out)
        return std::nullopt;
    Bytes b(reinterpret_cast<uint8_t*>(out), reinterpret_cast<uint8_t*>(out) + len);
    std::free(out);
    return b;
}

uint64_t bigEndian(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

// libplist's getters assert that a text's length equals its strlen, so a key or string holding a
// NUL would end the process. XML forbids NUL outright; in a binary list every ASCII and UTF-16
// string object is looked at here before libplist builds the tree. A structure this walk cannot
// follow is refused as well (every list we write passes).
bool binaryTextsWithoutNul(const Bytes& data) {
    constexpr size_t kTrailer = 32;
    const size_t size = data.size();
    if (size < 8 + kTrailer)
        return false;
    const uint8_t* trailer = data.data() + size - kTrailer;
    const size_t offsetSize = trailer[6];
    const uint64_t objects = bigEndian(trailer + 8, 8);
    const uint64_t table = bigEndian(trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || table >= size || objects > (size - table) / offsetSize)
        return false;
    for (uint64_t i = 0; i < objects; ++i) {
        const uint64_t at = bigEndian(data.data() + table + i * offsetSize, offsetSize);
        if (at >= size)
            return false;
        const uint8_t kind = data[at] >> 4;
        if (kind != 0x5 && kind != 0x6)
            continue; // 5: ASCII string, 6: UTF-16 string
        uint64_t length = data[at] & 0x0F;
        uint64_t start = at + 1;
        if (length == 0x0F) { // the length follows as an integer object
            if (start >= size || (data[start] >> 4) != 0x1)
                return false;
            const size_t bytes = size_t{1} << (data[start] & 0x0F);
            if (bytes > 8 || start + 1 + bytes > size)
                return false;
            length = bigEndian(data.data() + start + 1, bytes);
            start += 1 + bytes;
        }
        const uint64_t unit = kind == 0x6 ? 2 : 1;
        if (length > (size - start) / unit)
            return false;
        for (uint64_t c = 0; c < length; ++c) {
            const uint8_t* u = data.data() + start + c * unit;
            if (u[0] == 0 && (unit == 1 || u[1] == 0))
                return false;
        }
    }
    return true;
}

// Nesting is measured here, without recursion, before libplist sees the data: its parsers, its
// free and our conversion recurse once per level, so a list of 100,000 nested arrays would
// overflow the stack. Containers (array, dict) count one level each; the root is level 1.
bool xmlWithinDepth(const char* p, size_t n) {
    auto startsWith = [&](size_t at, const char* s) {
        const size_t len = std::strlen(s);
        return at + len <= n && std::memcmp(p + at, s, len) == 0;
    };
    auto find = [&](size_t from, const char* s) {
        const size_t len = std::strlen(s);
        for (size_t i = from; i + len <= n; ++i)
            if (std::memcmp(p + i, s, len) == 0)
                return i + len;
        return n;
    };
    auto isContainer = [&](size_t at) {
        for (const char* name : {"array", "dict"}) {
            const size_t len = std::strlen(name);
            if (startsWith(at, name) && at + len < n) {
                const char next = p[at + len];
                if (next == '>' || next == '/' || next == ' ' || next == '\t' || next == '\r' || next == '\n')
                    return true;
            }
        }
        return false;
    };
    int depth = 0;
    for (size_t i = 0; i < n;) {
        if (p[i] != '<') {
            ++i;
            continue;
        }
        if (startsWith(i, "<!--")) {
            i = find(i + 4, "-->");
        } else if (startsWith(i, "<![CDATA[")) {
            i = find(i + 9, "]]>");
        } else if (startsWith(i, "<?")) {
            i = find(i + 2, "?>");
        } else if (startsWith(i, "<!")) {
            i = find(i + 2, ">");
        } else {
            const bool closing = startsWith(i, "</");
            const size_t name = i + (closing ? 2 : 1);
            // The end of the tag, past quoted attribute values.
            size_t end = name;
            char quote = 0;
            while (end < n && (quote || p[end] != '>')) {
                if (quote && p[end] == quote)
                    quote = 0;
                else if (!quote && (p[end] == '"' || p[end] == '\''))
                    quote = p[end];
                ++end;
            }
            if (end >= n)
                return true; // unterminated: the parser refuses it
            const bool selfClosing = p[end - 1] == '/';
            if (isContainer(name)) {
                if (closing)
                    --depth;
                else if (!selfClosing && ++depth > static_cast<int>(kMaxPlistDepth))
                    return false;
            }
            i = end + 1;
        }
    }
    return true;
}

// Reads a binary list's object references: the root's nesting must stay within the limit and
// the tree libplist builds (one node per reference, shared objects copied) within a node count a
// 16 MB file could hold without sharing. A reference cycle nests without end and is refused.
bool binaryWithinLimits(const Bytes& data) {
    constexpr size_t kTrailer = 32;
    constexpr uint64_t kMaxNodes = uint64_t{1} << 22;
    const size_t size = data.size();
    if (size < 8 + kTrailer)
        return false;
    const uint8_t* trailer = data.data() + size - kTrailer;
    const size_t offsetSize = trailer[6];
    const size_t refSize = trailer[7];
    const uint64_t objects = bigEndian(trailer + 8, 8);
    const uint64_t root = bigEndian(trailer + 16, 8);
    const uint64_t table = bigEndian(trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || table >= size ||
        objects > (size - table) / offsetSize || root >= objects)
        return false;

    // The references of a container object: where they start and how many there are.
    struct Refs {
        uint64_t start = 0, count = 0;
    };
    auto refsOf = [&](uint64_t object, Refs& refs) -> bool {
        const uint64_t at = bigEndian(data.data() + table + object * offsetSize, offsetSize);
        if (at >= size)
            return false;
        const uint8_t kind = data[at] >> 4;
        if (kind != 0xA && kind != 0xC && kind != 0xD)
            return true; // array, set, dict
        uint64_t count = data[at] & 0x0F;
        uint64_t start = at + 1;
        if (count == 0x0F) {
            if (start >= size || (data[start] >> 4) != 0x1)
                return false;
            const size_t bytes = size_t{1} << (data[start] & 0x0F);
            if (bytes > 8 || start + 1 + bytes > size)
                return false;
            count = bigEndian(data.data() + start + 1, bytes);
            start += 1 + bytes;
        }
        if (kind == 0xD) {
            if (count > UINT64_MAX / 2)
                return false;
            count *= 2; // keys, then values
        }
        if (count > (size - start) / refSize)
            return false;
        refs = {start, count};
        return true;
    };

    // Depth-first with an explicit stack no deeper than the limit; each object is finished once
    // and remembers its tree size.
    std::vector<uint32_t> nodes(objects, 0); // tree size, 0: not finished
    std::vector<uint8_t> open(objects, 0);
    struct Frame {
        uint64_t object;
        Refs refs;
        uint64_t next;
        uint64_t total;
    };
    std::vector<Frame> stack;
    Refs rootRefs;
    if (!refsOf(root, rootRefs))
        return false;
    stack.push_back({root, rootRefs, 0, 1});
    open[root] = 1;
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.refs.count) {
            const uint64_t done = top.total;
            nodes[top.object] = static_cast<uint32_t>(done);
            open[top.object] = 0;
            stack.pop_back();
            if (stack.empty())
                return done <= kMaxNodes;
            stack.back().total += done;
            if (stack.back().total > kMaxNodes)
                return false;
            continue;
        }
        const uint64_t child = bigEndian(data.data() + top.refs.start + top.next * refSize, refSize);
        ++top.next;
        if (child >= objects || open[child])
            return false;
        if (nodes[child]) {
            top.total += nodes[child];
            if (top.total > kMaxNodes)
                return false;
            continue;
        }
        Refs refs;
        if (!refsOf(child, refs))
            return false;
        if (refs.count == 0) {
            // A leaf, or an empty container (a level of its own).
            const uint64_t at = bigEndian(data.data() + table + child * offsetSize, offsetSize);
            const uint8_t kind = data[at] >> 4;
            const bool container = kind == 0xA || kind == 0xC || kind == 0xD;
            if (container && stack.size() + 1 > kMaxPlistDepth)
                return false;
            nodes[child] = 1;
            top.total += 1;
            continue;
        }
        if (stack.size() + 1 > kMaxPlistDepth)
            return false;
        open[child] = 1;
        stack.push_back({child, refs, 0, 1});
    }
    return true;
}

} // namespace

std::optional<Bytes> encodeBinaryPlist(const PlistValue& value) {
    return encode(value, true);
}
std::optional<Bytes> encodeXmlPlist(const PlistValue& value) {
    return encode(value, false);
}

std::optional<PlistValue> decodePlist(const Bytes& data) {
    if (data.size() < 8 || data.size() > UINT32_MAX)
        return std::nullopt;
    PlistHandle h;
    const char* p = reinterpret_cast<const char*>(data.data());
    auto n = static_cast<uint32_t>(data.size());
    if (std::memcmp(p, "bplist00", 8) == 0) {
        if (!binaryTextsWithoutNul(data) || !binaryWithinLimits(data))
            return std::nullopt;
        plist_from_bin(p, n, &h.node);
    } else {
        if (std::memchr(p, 0, n))
            return std::nullopt; // see binaryTextsWithoutNul
        // XML parser wants a terminated buffer.
        std::string text(p, n);
        if (text.find("<plist") == std::string::npos || !xmlWithinDepth(p, n))
            return std::nullopt;
        plist_from_xml(text.c_str(), n, &h.node);
    }
    if (!h.node)
        return std::nullopt;
    return fromNode(h.node);
}

} // namespace tn
