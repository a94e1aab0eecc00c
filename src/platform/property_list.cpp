#include "platform/property_list.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tn {
namespace {

struct PlistHandle {
    plist_t node = nullptr;
    ~PlistHandle() {
        if (node) plist_free(node);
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
                double whole = 0;
                double frac = std::modf(x.seconds, &whole);
                return plist_new_date(static_cast<int32_t>(whole), static_cast<int32_t>(frac * 1e6));
            } else if constexpr (std::is_same_v<T, PlistArray>) {
                plist_t a = plist_new_array();
                for (const auto& e : x) plist_array_append_item(a, toNode(e));
                return a;
            } else {
                plist_t d = plist_new_dict();
                for (const auto& [k, e] : x) plist_dict_set_item(d, k.c_str(), toNode(e));
                return d;
            }
        },
        v.value);
}

std::optional<PlistValue> fromNode(plist_t node, int depth = 0) {
    if (!node || depth > 512) return std::nullopt;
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
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        return PlistValue(PlistDate{sec + usec / 1e6});
    }
    case PLIST_ARRAY: {
        PlistArray a;
        uint32_t n = plist_array_get_size(node);
        a.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
            auto e = fromNode(plist_array_get_item(node, i), depth + 1);
            if (!e) return std::nullopt;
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
            if (!e || !key) ok = false;
            else d.insert_or_assign(key, std::move(*e));
            std::free(key);
            if (!ok) break;
        }
        std::free(it);
        if (!ok) return std::nullopt;
        return PlistValue(std::move(d));
    }
    default:
        return std::nullopt;
    }
}

std::optional<Bytes> encode(const PlistValue& value, bool binary) {
    PlistHandle h{toNode(value)};
    if (!h.node) return std::nullopt;
    char* out = nullptr;
    uint32_t len = 0;
    if (binary) plist_to_bin(h.node, &out, &len);
    else plist_to_xml(h.node, &out, &len);
    if (!out) return std::nullopt;
    Bytes b(reinterpret_cast<uint8_t*>(out), reinterpret_cast<uint8_t*>(out) + len);
    std::free(out);
    return b;
}

} // namespace

std::optional<Bytes> encodeBinaryPlist(const PlistValue& value) { return encode(value, true); }
std::optional<Bytes> encodeXmlPlist(const PlistValue& value) { return encode(value, false); }

std::optional<PlistValue> decodePlist(const Bytes& data) {
    if (data.size() < 8 || data.size() > UINT32_MAX) return std::nullopt;
    PlistHandle h;
    const char* p = reinterpret_cast<const char*>(data.data());
    auto n = static_cast<uint32_t>(data.size());
    if (std::memcmp(p, "bplist00", 8) == 0) {
        plist_from_bin(p, n, &h.node);
    } else {
        // XML parser wants a terminated buffer.
        std::string text(p, n);
        if (text.find("<plist") == std::string::npos) return std::nullopt;
        plist_from_xml(text.c_str(), n, &h.node);
    }
    if (!h.node) return std::nullopt;
    return fromNode(h.node);
}

} // namespace tn
