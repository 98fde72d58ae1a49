#include "any_codec.hpp"

#include <cmath>
#include <string_view>
#include <unordered_map>

namespace tarvel::crdt::detail {

void write_any(Encoder& e, const Any& a) {
  switch (a.kind()) {
    case Any::Kind::Undefined: e.u8(127); break;
    case Any::Kind::Null: e.u8(126); break;
    case Any::Kind::Bool: e.u8(*a.as_bool() ? 120 : 121); break;
    case Any::Kind::Number: {
      double d = *a.as_number();
      if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) <= 2147483647.0) {
        e.u8(125);
        e.var_int(static_cast<std::uint64_t>(std::fabs(d)), std::signbit(d));
      } else if (std::isnan(d) ? false : static_cast<double>(static_cast<float>(d)) == d) {
        e.u8(124);
        e.f32(static_cast<float>(d));
      } else {
        e.u8(123);
        e.f64(d);
      }
      break;
    }
    case Any::Kind::BigInt:
      e.u8(122);
      e.i64(a.as_bigint()->value);
      break;
    case Any::Kind::String:
      e.u8(119);
      e.var_string(*a.as_string());
      break;
    case Any::Kind::Binary:
      e.u8(116);
      e.var_bytes(a.as_binary()->data(), a.as_binary()->size());
      break;
    case Any::Kind::Array:
      e.u8(117);
      e.var_uint(a.as_array()->size());
      for (const auto& x : *a.as_array()) write_any(e, x);
      break;
    case Any::Kind::Map: {
      e.u8(118);
      auto order = js_key_order(*a.as_map());
      e.var_uint(order.size());
      for (const auto* kv : order) {
        e.var_string(kv->first);
        write_any(e, kv->second);
      }
      break;
    }
  }
}

std::optional<Any> read_any(Decoder& d, int depth) {
  if (depth > kMaxAnyDepth) {
    d.failed = true;
    return std::nullopt;
  }
  std::uint8_t tag = d.u8();
  if (d.failed) return std::nullopt;
  switch (tag) {
    case 127: return Any(Undefined{});
    case 126: return Any(nullptr);
    case 125: {
      double v = d.var_int();
      if (d.failed) return std::nullopt;
      return Any(v);
    }
    case 124: {
      float f = d.f32();
      if (d.failed) return std::nullopt;
      return Any(static_cast<double>(f));
    }
    case 123: {
      double f = d.f64();
      if (d.failed) return std::nullopt;
      return Any(f);
    }
    case 122: {
      auto v = d.i64();
      if (d.failed) return std::nullopt;
      return Any(BigInt{v});
    }
    case 121: return Any(false);
    case 120: return Any(true);
    case 119: {
      auto s = d.var_string();
      if (d.failed) return std::nullopt;
      return Any(std::string(s));
    }
    case 118: {
      std::uint64_t n = d.var_uint();
      // every entry takes at least two bytes
      if (d.failed || n > d.remaining() / 2) {
        d.failed = true;
        return std::nullopt;
      }
      AnyMap m;
      m.reserve(n);
      std::unordered_map<std::string, std::size_t> seen;
      for (std::uint64_t i = 0; i < n; ++i) {
        std::string key(d.var_string());
        if (d.failed) return std::nullopt;
        auto v = read_any(d, depth + 1);
        if (!v) return std::nullopt;
        auto [it, fresh] = seen.try_emplace(key, m.size());
        if (fresh) m.emplace_back(std::move(key), std::move(*v));
        else m[it->second].second = std::move(*v);
      }
      return Any(std::move(m));
    }
    case 117: {
      std::uint64_t n = d.var_uint();
      if (d.failed || n > d.remaining()) {
        d.failed = true;
        return std::nullopt;
      }
      AnyArray arr;
      arr.reserve(n);
      for (std::uint64_t i = 0; i < n; ++i) {
        auto v = read_any(d, depth + 1);
        if (!v) return std::nullopt;
        arr.push_back(std::move(*v));
      }
      return Any(std::move(arr));
    }
    case 116: {
      auto s = d.var_string();
      if (d.failed) return std::nullopt;
      return Any(Binary(s.begin(), s.end()));
    }
    default: d.failed = true; return std::nullopt;
  }
}

void put_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

std::string utf16_to_utf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::uint32_t c = s[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    if (c >= 0xd800 && c < 0xdc00 && i + 1 < s.size() && s[i + 1] >= 0xdc00 && s[i + 1] < 0xe000) {
      c = 0x10000 + ((c - 0xd800) << 10) + (static_cast<std::uint32_t>(s[i + 1]) - 0xdc00);
      ++i;
    } else if (c >= 0xd800 && c < 0xe000) {
      c = 0xfffd;
    }
    put_utf8(out, c);
  }
  return out;
}

// Malformed UTF-8 sequences become U+FFFD, as TextDecoder does.
std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  while (i < s.size()) {
    unsigned char b = p[i];
    if (b < 0x80) {
      out += static_cast<char16_t>(b);
      ++i;
      continue;
    }
    int need = 0;
    std::uint32_t cp = 0, min = 0;
    if ((b & 0xe0) == 0xc0) need = 1, cp = b & 0x1f, min = 0x80;
    else if ((b & 0xf0) == 0xe0) need = 2, cp = b & 0x0f, min = 0x800;
    else if ((b & 0xf8) == 0xf0) need = 3, cp = b & 0x07, min = 0x10000;
    else {
      out += u'\xfffd';
      ++i;
      continue;
    }
    std::size_t j = 1;
    for (; j <= static_cast<std::size_t>(need) && i + j < s.size() && (p[i + j] & 0xc0) == 0x80; ++j)
      cp = (cp << 6) | (p[i + j] & 0x3f);
    if (j != static_cast<std::size_t>(need) + 1 || cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp < 0xe000)) {
      out += u'\xfffd';
      i += j;
      continue;
    }
    i += j;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xd800 + (cp >> 10));
      out += static_cast<char16_t>(0xdc00 + (cp & 0x3ff));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::size_t utf16_length(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xc0) != 0x80) n += (c >= 0xf0) ? 2 : 1;
  }
  return n;
}

}  // namespace tarvel::crdt::detail
