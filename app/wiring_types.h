// Compile-time checks of the seams the composition root fills. A hook row, an adapter
// between a row and the function it stands for, and the function itself must agree on
// every parameter's type: an index handed through a narrower type on the way (a 32-bit
// status-device index through a 16-bit WORD) names another object, or none, at the far
// end, and nothing at run time can tell. Each wiring file states, beside its fills:
//
//   static_assert(wiring_types::row_is<&ROUTER_HOOKS::row, &function>);
//       the row holds exactly the function's type (the function fills it itself);
//   static_assert(wiring_types::forwards<&adapter, &callee, 0, 1, wiring_types::kOwn>());
//       adapter parameter i reaches callee parameter Map[i] in the callee's exact type
//       (kOwn: the adapter uses the parameter itself and hands it to no callee).
//
// A row whose adapter must convert between index widths does it through the one named
// helper of qmx_types.h (devidx_from_memidx, memidx_from_devidx), which says what
// happens to "none"; the adapter's parameter then carries the row's type and is kOwn.
// The test app.wiring_types (cmake/check_wiring_types.cmake) checks that every row filled
// in the wiring files and every adapter defined there has its assert.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace wiring_types {

template <typename F>
struct signature;
template <typename R, typename... A>
struct signature<R (*)(A...)> {
  using params = std::tuple<A...>;
};
template <typename R, typename... A>
struct signature<R (*)(A..., ...)> {
  using params = std::tuple<A...>;
};

// The parameter types of a function pointer's type, as a tuple.
template <auto F>
using params_of = typename signature<decltype(F)>::params;

template <typename M>
struct member;
template <typename Table, typename Row>
struct member<Row Table::*> {
  using type = Row;
};

// True when the row (&TABLE::row) has exactly the type of the function that fills it.
template <auto Row, auto Function>
inline constexpr bool row_is = std::is_same_v<typename member<decltype(Row)>::type, decltype(Function)>;

// An adapter parameter the adapter uses itself (it reaches no callee as it is).
inline constexpr std::size_t kOwn = static_cast<std::size_t>(-1);

namespace detail {
template <auto Adapter, auto Callee, std::size_t I, std::size_t M>
constexpr bool parameter_matches() {
  if constexpr (M == kOwn) {
    return true;
  } else if constexpr (M >= std::tuple_size_v<params_of<Callee>>) {
    return false;  // no such callee parameter
  } else {
    return std::is_same_v<std::tuple_element_t<I, params_of<Adapter>>, std::tuple_element_t<M, params_of<Callee>>>;
  }
}
}  // namespace detail

// True when every parameter of the adapter is mapped (one entry of Map per adapter
// parameter) and adapter parameter i has exactly the type of callee parameter Map[i].
template <auto Adapter, auto Callee, std::size_t... Map>
constexpr bool forwards() {
  if constexpr (sizeof...(Map) != std::tuple_size_v<params_of<Adapter>>) {
    return false;
  } else {
    constexpr std::size_t map[] = {Map..., 0};
    return []<std::size_t... I>(std::index_sequence<I...>) {
      return (detail::parameter_matches<Adapter, Callee, I, map[I]>() && ...);
    }(std::make_index_sequence<sizeof...(Map)>{});
  }
}

}  // namespace wiring_types
