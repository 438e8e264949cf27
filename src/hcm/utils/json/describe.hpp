#pragma once
// Declarations that drive the JSON reader and writer: each record lists its
// fields once, each enumeration its names once, each variant its
// alternatives once, right after the type, in the type's own namespace:
//
//   struct WorkZone { uint32_t total_lanes = 3; uint32_t open_lanes = 2; bool soft_barrier = false; };
//   HCM_FIELDS(WorkZone, total_lanes, open_lanes, soft_barrier)
//
//   enum class Terrain : uint8_t { Level, Rolling, Mountainous };
//   HCM_ENUM(Terrain, Level, Rolling, Mountainous)
//
// Keys come from the member names and appear in the document in the listed
// order; a default-constructed record supplies every default. A field that
// needs more says so in its one entry:
//
//   HCM_REQUIRED(x)            the document must give it (in an object; in the
//                              array form too when it is optional)
//   HCM_RESULT(x)              a result float (or container of floats) whose
//                              non-finite values are written as null: null
//                              reads back as NaN there
//   HCM_REQUIRED_RESULT(x)     both
//   HCM_RENAMED(x, "key")      the document names it differently
//   HCM_FIELD(x, opts...)      any combination of json::required,
//                              json::result, json::key("k"), json::with<Codec>
//
// A Codec given with json::with<Codec> has
//   static bool read(json::Reader&, M&);  static void write(json::Writer&, const M&);
// and may have
//   static bool omit(const M&);   true: the writer leaves the field out (a key
//                                 added to a document whose stored texts must
//                                 not change, written only off its default)
//
// Variants are std::variant types whose alternatives are distinct types:
// an empty type without fields is a unit alternative, a type with
// HCM_FIELDS a struct alternative.
//
//   using MajorLeftLaneConfig = std::variant<Exclusive, Shared, SharedShortPocket>;
//   HCM_VARIANT(MajorLeftLaneConfig, Exclusive, Shared, SharedShortPocket)
//       "Exclusive", {"SharedShortPocket":{"storage_veh":2}} (externally tagged)
//   HCM_VARIANT(LaneGroupControl, Signalized, HCM_NEWTYPE(YieldControlled, YieldTurnInput), FreeFlow)
//       {"YieldControlled":{...}} where the payload is a record of its own
//   HCM_TAGGED_VARIANT(JunctionStep, "type", HCM_ALT("provided", Provided), HCM_ALT("stop", Stop))
//       {"type":"stop", ...members of Stop} (internally tagged)
//
// The name of the type in the first argument is the name that reader
// messages quote ("struct WorkZone"), so give it unqualified.
#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>

#include "hcm/utils/json/pp.hpp"

namespace hcm::utils::json {

class Reader;
class Writer;

// Carries a type to the declaration hooks, which are found by
// argument-dependent lookup in the type's namespace.
template <class T>
struct tag {};

// ---- field options ----------------------------------------------------------

struct RequiredOpt {};
struct ResultOpt {};
struct KeyOpt {
  std::string_view key;
};
template <class Codec>
struct WithOpt {};

inline constexpr RequiredOpt required{};
inline constexpr ResultOpt result{};
constexpr KeyOpt key(std::string_view k) { return KeyOpt{k}; }
template <class Codec>
inline constexpr WithOpt<Codec> with{};

// One field of a record: its key, its member and how it is read.
template <class R, class M, class Codec = void>
struct Field {
  using record_type = R;
  using member_type = M;
  using codec = Codec;
  std::string_view key;
  M R::*member;
  bool required = false;
  bool result = false;
};

// What a record declares: its name (for messages) and its fields in order.
template <class R, class Tuple>
struct RecordInfo {
  using record_type = R;
  std::string_view name;
  Tuple fields;
  static constexpr std::size_t size = std::tuple_size_v<Tuple>;
};

namespace detail {

template <class... Opts>
struct codec_of {
  using type = void;
};
template <class C, class... Rest>
struct codec_of<WithOpt<C>, Rest...> {
  using type = C;
};
template <class First, class... Rest>
struct codec_of<First, Rest...> : codec_of<Rest...> {};

template <class F>
constexpr void apply_option(F& f, RequiredOpt) { f.required = true; }
template <class F>
constexpr void apply_option(F& f, ResultOpt) { f.result = true; }
template <class F>
constexpr void apply_option(F& f, KeyOpt k) { f.key = k.key; }
template <class F, class C>
constexpr void apply_option(F&, WithOpt<C>) {}

template <class R, class M, class... Opts>
constexpr auto field(std::string_view name, M R::*member, Opts... opts) {
  Field<R, M, typename codec_of<Opts...>::type> f{name, member};
  (apply_option(f, opts), ...);
  return f;
}

template <class R, class... F>
constexpr auto record(std::string_view name, F... fields) {
  return RecordInfo<R, std::tuple<F...>>{name, std::tuple<F...>(fields...)};
}

}  // namespace detail

// ---- enumerations -------------------------------------------------------------

template <class E>
struct EnumEntry {
  E value;
  std::string_view name;
};

template <class E, std::size_t N>
struct EnumInfo {
  std::string_view name;
  std::array<EnumEntry<E>, N> entries;
};

namespace detail {
template <class E, std::size_t N>
constexpr EnumInfo<E, N> enumeration(std::string_view name, const EnumEntry<E> (&entries)[N]) {
  EnumInfo<E, N> info{name, {}};
  for (std::size_t i = 0; i < N; ++i) info.entries[i] = entries[i];
  return info;
}
}  // namespace detail

// ---- variants -------------------------------------------------------------------

enum class AltKind : unsigned char {
  Auto,     // unit when the type is empty and has no fields, struct otherwise
  Newtype,  // the payload is a value of its own type ({"Name": value})
};

// One alternative of a variant: the name in the document, the name of its
// type (for "struct variant V::Type") and the index in the std::variant.
struct Alternative {
  std::string_view name;
  std::string_view type_name;
  std::size_t index;
  AltKind kind;
};

template <class V, std::size_t N>
struct VariantInfo {
  std::string_view name;
  std::string_view tag;  // empty: externally tagged; else the member naming the variant
  std::array<Alternative, N> alts;
};

namespace detail {

template <class V, class A, std::size_t I = 0>
constexpr std::size_t alternative_index() {
  static_assert(I < std::variant_size_v<V>, "type is not an alternative of the variant");
  if constexpr (std::is_same_v<std::variant_alternative_t<I, V>, A>) {
    return I;
  } else {
    return alternative_index<V, A, I + 1>();
  }
}

template <class V, class A>
constexpr Alternative alternative(std::string_view name, std::string_view type_name, AltKind kind) {
  return Alternative{name, type_name, alternative_index<V, A>(), kind};
}

template <class V, std::size_t N>
constexpr VariantInfo<V, N> variant(std::string_view name, std::string_view tag,
                                    const Alternative (&alts)[N]) {
  static_assert(N == std::variant_size_v<V>, "every alternative of the variant must be named");
  VariantInfo<V, N> info{name, tag, {}};
  for (std::size_t i = 0; i < N; ++i) info.alts[i] = alts[i];
  return info;
}

}  // namespace detail
}  // namespace hcm::utils::json

// ---- declaration macros -------------------------------------------------------------

#define HCM_FIELDS(Record, ...)                                                      \
  [[maybe_unused]] constexpr auto hcm_json_fields(::hcm::utils::json::tag<Record>) { \
    return ::hcm::utils::json::detail::record<Record>(                               \
        #Record HCM_PP_FOR_EACH(HCM_JSON_FIELD_ITEM_, Record, __VA_ARGS__));          \
  }

#define HCM_FIELD(member, ...) (HCM_JSON_FIELD_WITH_, member, __VA_ARGS__)
#define HCM_REQUIRED(member) HCM_FIELD(member, ::hcm::utils::json::required)
#define HCM_RESULT(member) HCM_FIELD(member, ::hcm::utils::json::result)
#define HCM_REQUIRED_RESULT(member) HCM_FIELD(member, ::hcm::utils::json::required, ::hcm::utils::json::result)
#define HCM_RENAMED(member, key_text) HCM_FIELD(member, ::hcm::utils::json::key(key_text))

#define HCM_JSON_FIELD_ITEM_(R, item) HCM_PP_ITEM(HCM_JSON_FIELD_PLAIN_, R, item)
#define HCM_JSON_FIELD_PLAIN_(R, member) , ::hcm::utils::json::detail::field(#member, &R::member)
#define HCM_JSON_FIELD_WITH_(R, member, ...) \
  , ::hcm::utils::json::detail::field(#member, &R::member, __VA_ARGS__)

#define HCM_ENUM(Enum, ...)                                                                 \
  [[maybe_unused]] constexpr auto hcm_json_enum(::hcm::utils::json::tag<Enum>) {            \
    return ::hcm::utils::json::detail::enumeration<Enum>(                                   \
        #Enum, {HCM_PP_FOR_EACH(HCM_JSON_ENUM_ITEM_, Enum, __VA_ARGS__)});                  \
  }
#define HCM_JSON_ENUM_ITEM_(E, name) {E::name, #name},

#define HCM_VARIANT(Variant, ...) HCM_JSON_VARIANT_(Variant, "", __VA_ARGS__)
#define HCM_TAGGED_VARIANT(Variant, tag_key, ...) HCM_JSON_VARIANT_(Variant, tag_key, __VA_ARGS__)
#define HCM_ALT(name_text, Type) (HCM_JSON_ALT_NAMED_, name_text, Type)
#define HCM_NEWTYPE(Name, Type) (HCM_JSON_ALT_NEWTYPE_, Name, Type)

#define HCM_JSON_VARIANT_(Variant, tag_key, ...)                                             \
  [[maybe_unused]] constexpr auto hcm_json_variant(::hcm::utils::json::tag<Variant>) {      \
    return ::hcm::utils::json::detail::variant<Variant>(                                    \
        #Variant, tag_key, {HCM_PP_FOR_EACH(HCM_JSON_ALT_ITEM_, Variant, __VA_ARGS__)});    \
  }
#define HCM_JSON_ALT_ITEM_(V, item) HCM_PP_ITEM(HCM_JSON_ALT_PLAIN_, V, item)
#define HCM_JSON_ALT_PLAIN_(V, Type) \
  ::hcm::utils::json::detail::alternative<V, Type>(#Type, #Type, ::hcm::utils::json::AltKind::Auto),
#define HCM_JSON_ALT_NAMED_(V, name_text, Type) \
  ::hcm::utils::json::detail::alternative<V, Type>(name_text, #Type, ::hcm::utils::json::AltKind::Auto),
#define HCM_JSON_ALT_NEWTYPE_(V, Name, Type) \
  ::hcm::utils::json::detail::alternative<V, Type>(#Name, #Type, ::hcm::utils::json::AltKind::Newtype),
