#pragma once
// The one propagation idiom for results (any std::expected), used in every layer.

#include <expected>
#include <utility>

#define ORVANE_CONCAT_INNER_(a, b) a##b
#define ORVANE_CONCAT_(a, b) ORVANE_CONCAT_INNER_(a, b)

// Returns the error of `expr` (any std::expected) from the enclosing function.
#define ORVANE_TRY(expr)                                                                    \
  do {                                                                                      \
    auto&& orvane_try_result_ = (expr);                                                     \
    if (!orvane_try_result_) return std::unexpected(std::move(orvane_try_result_).error()); \
  } while (0)

// `lhs = *expr`, or returns the error of `expr` from the enclosing function.
#define ORVANE_ASSIGN_OR_RETURN(lhs, expr) \
  ORVANE_ASSIGN_OR_RETURN_IMPL_(ORVANE_CONCAT_(orvane_aor_, __LINE__), lhs, expr)
#define ORVANE_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr)       \
  auto tmp = (expr);                                        \
  if (!tmp) return std::unexpected(std::move(tmp).error()); \
  lhs = std::move(*tmp)
