#pragma once
// Preprocessor helpers for the declaration macros of describe.hpp: a
// for-each over up to 256 arguments and the "(macro, args...)" convention
// by which a declaration item asks for special treatment.

// HCM_PP_FOR_EACH(m, ctx, a, b, c) expands to m(ctx, a) m(ctx, b) m(ctx, c).
// The deferred self-reference is rescanned by HCM_PP_EXPAND, 4^4 times.
#define HCM_PP_PARENS ()
#define HCM_PP_EXPAND(...) HCM_PP_EXPAND3(HCM_PP_EXPAND3(HCM_PP_EXPAND3(HCM_PP_EXPAND3(__VA_ARGS__))))
#define HCM_PP_EXPAND3(...) HCM_PP_EXPAND2(HCM_PP_EXPAND2(HCM_PP_EXPAND2(HCM_PP_EXPAND2(__VA_ARGS__))))
#define HCM_PP_EXPAND2(...) HCM_PP_EXPAND1(HCM_PP_EXPAND1(HCM_PP_EXPAND1(HCM_PP_EXPAND1(__VA_ARGS__))))
#define HCM_PP_EXPAND1(...) HCM_PP_EXPAND0(HCM_PP_EXPAND0(HCM_PP_EXPAND0(HCM_PP_EXPAND0(__VA_ARGS__))))
#define HCM_PP_EXPAND0(...) __VA_ARGS__

#define HCM_PP_FOR_EACH(m, ctx, ...) __VA_OPT__(HCM_PP_EXPAND(HCM_PP_FOR_EACH_STEP(m, ctx, __VA_ARGS__)))
#define HCM_PP_FOR_EACH_STEP(m, ctx, a, ...) \
  m(ctx, a) __VA_OPT__(HCM_PP_FOR_EACH_AGAIN HCM_PP_PARENS(m, ctx, __VA_ARGS__))
#define HCM_PP_FOR_EACH_AGAIN() HCM_PP_FOR_EACH_STEP

// 1 when the argument starts with a parenthesis, 0 otherwise.
#define HCM_PP_IS_PAREN(x) HCM_PP_IS_PAREN_CHECK(HCM_PP_IS_PAREN_PROBE x)
#define HCM_PP_IS_PAREN_PROBE(...) ~, 1,
#define HCM_PP_IS_PAREN_CHECK(...) HCM_PP_IS_PAREN_PICK(__VA_ARGS__, 0, ~)
#define HCM_PP_IS_PAREN_PICK(a, n, ...) n

#define HCM_PP_CAT(a, b) HCM_PP_CAT_(a, b)
#define HCM_PP_CAT_(a, b) a##b
#define HCM_PP_UNPAREN(...) __VA_ARGS__

// A declaration item is either a plain identifier, handled by `plain`, or a
// parenthesized "(macro, args...)" produced by a marker such as
// HCM_REQUIRED(x), which expands to macro(ctx, args...).
#define HCM_PP_ITEM(plain, ctx, item) HCM_PP_CAT(HCM_PP_ITEM_, HCM_PP_IS_PAREN(item))(plain, ctx, item)
#define HCM_PP_ITEM_0(plain, ctx, item) plain(ctx, item)
#define HCM_PP_ITEM_1(plain, ctx, item) HCM_PP_ITEM_APPLY(ctx, HCM_PP_UNPAREN item)
#define HCM_PP_ITEM_APPLY(ctx, ...) HCM_PP_ITEM_APPLY_(ctx, __VA_ARGS__)
#define HCM_PP_ITEM_APPLY_(ctx, m, ...) m(ctx, __VA_ARGS__)
