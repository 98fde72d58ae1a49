#pragma once
// Every Lottie record's fields once: key, position, whether it is required, has a default (the
// record's member initialiser) or is optional without one, and how its value is read. Both
// reading stages walk these tables through the same field-reader calls (`Src`), so keys,
// defaults, positions and texts cannot drift apart.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "tarvel/plugins/animation/lottie/model.hpp"

namespace tarvel::plugin_animation::lottie::detail {

using Status = std::expected<void, std::string>;

enum class Need : std::uint8_t { required, defaulted, optional };

template <class Rec, class Src>
struct Field {
  std::string_view key;
  Need need;
  Status (*read)(Src&, Rec&);
};

template <class Rec>
struct Record;

// One table entry: `call` is a field-reader call on `s` for the member of `v`.
#define LOTTIE_FIELD(key, need, call) \
  Field<Rec, Src> { key, Need::need, [](Src& s, Rec& v) -> Status { return s.call; } }
#define LOTTIE_RECORD(Type, name_text, array_text)                   \
  template <>                                                        \
  struct Record<Type> {                                              \
    using Rec = Type;                                                \
    static constexpr std::string_view name = name_text;              \
    static constexpr std::string_view array = array_text;            \
    template <class Src>                                             \
    static constexpr auto fields()

LOTTIE_RECORD(AnimatedProperty, "struct AnimatedProperty", "struct AnimatedProperty with 4 elements") {
  return std::array{LOTTIE_FIELD("a", defaulted, i32(v.a)), LOTTIE_FIELD("k", required, any(v.k)),
                    LOTTIE_FIELD("x", optional, opt_text(v.x)), LOTTIE_FIELD("ix", optional, opt_i32(v.ix))};
}
};

LOTTIE_RECORD(LottieTransform, "struct LottieTransform", "struct LottieTransform with 7 elements") {
  return std::array{LOTTIE_FIELD("a", optional, opt_property(v.a)),   LOTTIE_FIELD("p", optional, opt_property(v.p)),
                    LOTTIE_FIELD("s", optional, opt_property(v.s)),   LOTTIE_FIELD("r", optional, opt_property(v.r)),
                    LOTTIE_FIELD("o", optional, opt_property(v.o)),   LOTTIE_FIELD("sk", optional, opt_property(v.sk)),
                    LOTTIE_FIELD("sa", optional, opt_property(v.sa))};
}
};

LOTTIE_RECORD(LottieLayer, "struct LottieLayer", "struct LottieLayer with 21 elements") {
  return std::array{LOTTIE_FIELD("ddd", defaulted, i32(v.ddd)),      LOTTIE_FIELD("ind", defaulted, u32(v.ind)),
                    LOTTIE_FIELD("ty", required, i32(v.ty)),         LOTTIE_FIELD("nm", defaulted, text(v.nm)),
                    LOTTIE_FIELD("hd", optional, opt_bool(v.hd)),    LOTTIE_FIELD("parent", optional, opt_u32(v.parent)),
                    LOTTIE_FIELD("sr", defaulted, f32(v.sr)),        LOTTIE_FIELD("ks", required, record(v.ks)),
                    LOTTIE_FIELD("ao", defaulted, i32(v.ao)),        LOTTIE_FIELD("ip", defaulted, f32(v.ip)),
                    LOTTIE_FIELD("op", defaulted, f32(v.op)),        LOTTIE_FIELD("st", defaulted, f32(v.st)),
                    LOTTIE_FIELD("bm", defaulted, i32(v.bm)),        LOTTIE_FIELD("tt", optional, opt_i32(v.tt)),
                    LOTTIE_FIELD("td", optional, opt_i32(v.td)),     LOTTIE_FIELD("tp", optional, opt_u32(v.tp)),
                    LOTTIE_FIELD("shapes", defaulted, shapes(v.shapes)), LOTTIE_FIELD("refId", optional, opt_text(v.refId)),
                    LOTTIE_FIELD("sc", optional, opt_text(v.sc)),    LOTTIE_FIELD("sw", optional, opt_f32(v.sw)),
                    LOTTIE_FIELD("sh", optional, opt_f32(v.sh))};
}
};

LOTTIE_RECORD(LottieAsset, "struct LottieAsset", "struct LottieAsset with 2 elements") {
  return std::array{LOTTIE_FIELD("id", required, text(v.id)), LOTTIE_FIELD("layers", defaulted, layers(v.layers))};
}
};

LOTTIE_RECORD(LottieAnimation, "struct LottieAnimation", "struct LottieAnimation with 10 elements") {
  return std::array{LOTTIE_FIELD("v", required, text(v.v)),         LOTTIE_FIELD("fr", required, f32(v.fr)),
                    LOTTIE_FIELD("ip", required, f32(v.ip)),        LOTTIE_FIELD("op", required, f32(v.op)),
                    LOTTIE_FIELD("w", required, f32(v.w)),          LOTTIE_FIELD("h", required, f32(v.h)),
                    LOTTIE_FIELD("nm", defaulted, text(v.nm)),      LOTTIE_FIELD("ddd", defaulted, i32(v.ddd)),
                    LOTTIE_FIELD("assets", defaulted, assets(v.assets)), LOTTIE_FIELD("layers", defaulted, layers(v.layers))};
}
};

// ---- shape records, read from buffered trees -------------------------------------------------

LOTTIE_RECORD(ShapeGroup, "struct ShapeGroup", "struct ShapeGroup with 3 elements") {
  return std::array{LOTTIE_FIELD("nm", defaulted, text(v.nm)), LOTTIE_FIELD("it", defaulted, shapes(v.it)),
                    LOTTIE_FIELD("bm", defaulted, i32(v.bm))};
}
};

LOTTIE_RECORD(ShapePath, "struct ShapePath", "struct ShapePath with 3 elements") {
  return std::array{LOTTIE_FIELD("nm", defaulted, text(v.nm)), LOTTIE_FIELD("ks", required, record(v.ks)),
                    LOTTIE_FIELD("d", defaulted, i32(v.d))};
}
};

LOTTIE_RECORD(ShapeRect, "struct ShapeRect", "struct ShapeRect with 4 elements") {
  return std::array{LOTTIE_FIELD("nm", defaulted, text(v.nm)), LOTTIE_FIELD("p", required, record(v.p)),
                    LOTTIE_FIELD("s", required, record(v.s)), LOTTIE_FIELD("r", optional, opt_property(v.r))};
}
};

LOTTIE_RECORD(ShapeEllipse, "struct ShapeEllipse", "struct ShapeEllipse with 3 elements") {
  return std::array{LOTTIE_FIELD("nm", defaulted, text(v.nm)), LOTTIE_FIELD("p", required, record(v.p)),
                    LOTTIE_FIELD("s", required, record(v.s))};
}
};

LOTTIE_RECORD(ShapePolystar, "struct ShapePolystar", "struct ShapePolystar with 9 elements") {
  return std::array{LOTTIE_FIELD("nm", defaulted, text(v.nm)),      LOTTIE_FIELD("sy", defaulted, i32(v.sy)),
                    LOTTIE_FIELD("p", required, record(v.p)),       LOTTIE_FIELD("pt", required, record(v.pt)),
                    LOTTIE_FIELD("or", required, record(v.or_)),    LOTTIE_FIELD("os", optional, opt_property(v.os)),
                    LOTTIE_FIELD("ir", optional, opt_property(v.ir)), LOTTIE_FIELD("is", optional, opt_property(v.is)),
                    LOTTIE_FIELD("r", optional, opt_property(v.r))};
}
};

LOTTIE_RECORD(ShapeFill, "struct ShapeFill", "struct ShapeFill with 4 elements") {
  return std::array{LOTTIE_FIELD("nm", defaulted, text(v.nm)), LOTTIE_FIELD("c", required, record(v.c)),
                    LOTTIE_FIELD("o", required, record(v.o)), LOTTIE_FIELD("r", defaulted, i32(v.r))};
}
};

LOTTIE_RECORD(DashItem, "struct DashItem", "struct DashItem with 2 elements") {
  return std::array{LOTTIE_FIELD("n", required, text(v.n)), LOTTIE_FIELD("v", required, record(v.v))};
}
};

LOTTIE_RECORD(ShapeStroke, "struct ShapeStroke", "struct ShapeStroke with 8 elements") {
  return std::array{LOTTIE_FIELD("nm", defaulted, text(v.nm)), LOTTIE_FIELD("c", required, record(v.c)),
                    LOTTIE_FIELD("o", required, record(v.o)),  LOTTIE_FIELD("w", required, record(v.w)),
                    LOTTIE_FIELD("lc", defaulted, i32(v.lc)),  LOTTIE_FIELD("lj", defaulted, i32(v.lj)),
                    LOTTIE_FIELD("ml", defaulted, f32(v.ml)),  LOTTIE_FIELD("d", optional, dashes(v.d))};
}
};

LOTTIE_RECORD(GradientColors, "struct GradientColors", "struct GradientColors with 2 elements") {
  return std::array{LOTTIE_FIELD("p", required, i32(v.p)), LOTTIE_FIELD("k", required, record(v.k))};
}
};

LOTTIE_RECORD(ShapeGradientFill, "struct ShapeGradientFill", "struct ShapeGradientFill with 7 elements") {
  return std::array{LOTTIE_FIELD("nm", defaulted, text(v.nm)), LOTTIE_FIELD("t", defaulted, i32(v.t)),
                    LOTTIE_FIELD("s", required, record(v.s)),  LOTTIE_FIELD("e", required, record(v.e)),
                    LOTTIE_FIELD("g", required, record(v.g)),  LOTTIE_FIELD("o", required, record(v.o)),
                    LOTTIE_FIELD("r", defaulted, i32(v.r))};
}
};

LOTTIE_RECORD(ShapeGradientStroke, "struct ShapeGradientStroke", "struct ShapeGradientStroke with 10 elements") {
  return std::array{LOTTIE_FIELD("nm", defaulted, text(v.nm)), LOTTIE_FIELD("t", defaulted, i32(v.t)),
                    LOTTIE_FIELD("s", required, record(v.s)),  LOTTIE_FIELD("e", required, record(v.e)),
                    LOTTIE_FIELD("g", required, record(v.g)),  LOTTIE_FIELD("o", required, record(v.o)),
                    LOTTIE_FIELD("w", required, record(v.w)),  LOTTIE_FIELD("lc", defaulted, i32(v.lc)),
                    LOTTIE_FIELD("lj", defaulted, i32(v.lj)),  LOTTIE_FIELD("ml", defaulted, f32(v.ml))};
}
};

LOTTIE_RECORD(ShapeTransform, "struct ShapeTransform", "struct ShapeTransform with 8 elements") {
  return std::array{LOTTIE_FIELD("nm", defaulted, text(v.nm)),        LOTTIE_FIELD("a", optional, opt_property(v.a)),
                    LOTTIE_FIELD("p", optional, opt_property(v.p)),   LOTTIE_FIELD("s", optional, opt_property(v.s)),
                    LOTTIE_FIELD("r", optional, opt_property(v.r)),   LOTTIE_FIELD("o", optional, opt_property(v.o)),
                    LOTTIE_FIELD("sk", optional, opt_property(v.sk)), LOTTIE_FIELD("sa", optional, opt_property(v.sa))};
}
};

LOTTIE_RECORD(ShapeTrim, "struct ShapeTrim", "struct ShapeTrim with 5 elements") {
  return std::array{LOTTIE_FIELD("nm", defaulted, text(v.nm)), LOTTIE_FIELD("s", required, record(v.s)),
                    LOTTIE_FIELD("e", required, record(v.e)),  LOTTIE_FIELD("o", required, record(v.o)),
                    LOTTIE_FIELD("m", defaulted, i32(v.m))};
}
};

LOTTIE_RECORD(ShapeRepeater, "struct ShapeRepeater", "struct ShapeRepeater with 4 elements") {
  return std::array{LOTTIE_FIELD("nm", defaulted, text(v.nm)), LOTTIE_FIELD("c", required, record(v.c)),
                    LOTTIE_FIELD("o", required, record(v.o)),  LOTTIE_FIELD("tr", required, record(v.tr))};
}
};

LOTTIE_RECORD(ShapeMerge, "struct ShapeMerge", "struct ShapeMerge with 2 elements") {
  return std::array{LOTTIE_FIELD("nm", defaulted, text(v.nm)), LOTTIE_FIELD("mm", defaulted, i32(v.mm))};
}
};

LOTTIE_RECORD(ShapeRoundCorners, "struct ShapeRoundCorners", "struct ShapeRoundCorners with 2 elements") {
  return std::array{LOTTIE_FIELD("nm", defaulted, text(v.nm)), LOTTIE_FIELD("r", required, record(v.r))};
}
};

#undef LOTTIE_RECORD
#undef LOTTIE_FIELD

// Where a record's field of that key stands, or -1.
template <class Fields>
int field_index(const Fields& fields, std::string_view key) {
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].key == key) return static_cast<int>(i);
  return -1;
}

// The first field from `from` on that has no default, or -1: an array form ending at `from`
// must still have supplied it.
template <class Fields>
int first_without_default(const Fields& fields, std::size_t from) {
  for (std::size_t i = from; i < fields.size(); ++i)
    if (fields[i].need != Need::defaulted) return static_cast<int>(i);
  return -1;
}

inline Status fail(std::string message) { return std::unexpected(std::move(message)); }

inline std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

}  // namespace tarvel::plugin_animation::lottie::detail
