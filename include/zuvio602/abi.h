/* Helpers for the binary interface shared by the engine and its hosts.
 *
 * Host records are plain structs whose byte offsets are fixed for the 32-bit
 * build; ZUV_ASSERT_OFFSET checks them at compile time there (Linux i386 and
 * Windows i386 alike).  The 64-bit build keeps the field order and widens the
 * reference fields, so its offsets are not asserted. */
#ifndef ZUVIO602_ABI_H
#define ZUVIO602_ABI_H

#include <stddef.h>
#include <stdint.h>

#if UINTPTR_MAX == 0xffffffffu
#define ZUV_ABI32 1
#else
#define ZUV_ABI32 0
#endif

#ifdef __cplusplus
#define ZUV_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ZUV_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#if ZUV_ABI32
#define ZUV_ASSERT_OFFSET(type, field, offset) \
  ZUV_STATIC_ASSERT(offsetof(type, field) == (offset), #type "." #field " offset")
#define ZUV_ASSERT_SIZE32(type, size) ZUV_STATIC_ASSERT(sizeof(type) == (size), #type " size")
#else
#define ZUV_ASSERT_OFFSET(type, field, offset) \
  ZUV_STATIC_ASSERT(1, #type "." #field " offset (32-bit only)")
#define ZUV_ASSERT_SIZE32(type, size) ZUV_STATIC_ASSERT(1, #type " size (32-bit only)")
#endif

/* Sizes that hold in every build: records without references. */
#define ZUV_ASSERT_SIZE(type, size) ZUV_STATIC_ASSERT(sizeof(type) == (size), #type " size")

#endif
