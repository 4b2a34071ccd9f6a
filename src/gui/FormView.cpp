#include "gui/FormView.h"

#include <cstdint>

int ScaledToDpi(int n, int dpi) {
  const std::int64_t product = static_cast<std::int64_t>(n) * dpi;
  const std::int64_t half = kLayoutDpi / 2;
  return static_cast<int>(product >= 0 ? (product + half) / kLayoutDpi
                                       : -((-product + half) / kLayoutDpi));
}

FormLayout LayoutAt(int dpi) {
  const auto s = [dpi](int n) { return ScaledToDpi(n, dpi); };
  return FormLayout{s(198), s(134), s(440), s(640), s(29), s(2),  s(22),
                    s(65),  s(176), s(56),  s(63),  s(19), s(100)};
}
