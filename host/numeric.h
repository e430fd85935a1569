// Conversions from floating point to integers: truncation toward zero, with
// values outside the target range (and NaN) saturated instead of undefined.
#ifndef ZUVIO602_HOST_NUMERIC_H
#define ZUVIO602_HOST_NUMERIC_H

#include <stdint.h>

namespace zuv {

inline int32_t truncate_to_int32(double value) {
  if (!(value == value)) return 0;  // NaN
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

inline int64_t truncate_to_int64(double value) {
  if (!(value == value)) return 0;
  if (value >= 9223372036854775807.0) return INT64_MAX;
  if (value <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(value);
}

}  // namespace zuv

#endif
