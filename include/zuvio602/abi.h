/* Helpers for the binary interface shared by the engine and its hosts.
 *
 * Host records are plain structs with fixed byte offsets.  The 32-bit build
 * (Linux i386 and Windows i386 alike) is the interface of record; the 64-bit
 * build keeps the field order and widens the references, which moves the
 * fields after them.  Both layouts are checked at compile time, in every
 * build, and listed in docs/records.md:
 *   ZUV_ASSERT_OFFSET / ZUV_ASSERT_SIZE    the same in 32 and 64 bits;
 *   ZUV_ASSERT_OFFSETS / ZUV_ASSERT_SIZES  the 32-bit and the 64-bit value. */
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
#define ZUV_ABI_VALUE(value32, value64) (value32)
#else
#define ZUV_ABI_VALUE(value32, value64) (value64)
#endif

#define ZUV_ASSERT_OFFSET(type, field, offset) \
  ZUV_STATIC_ASSERT(offsetof(type, field) == (offset), #type "." #field " offset")
#define ZUV_ASSERT_SIZE(type, size) ZUV_STATIC_ASSERT(sizeof(type) == (size), #type " size")

#define ZUV_ASSERT_OFFSETS(type, field, offset32, offset64)                     \
  ZUV_STATIC_ASSERT(offsetof(type, field) == ZUV_ABI_VALUE(offset32, offset64), \
                    #type "." #field " offset")
#define ZUV_ASSERT_SIZES(type, size32, size64) \
  ZUV_STATIC_ASSERT(sizeof(type) == ZUV_ABI_VALUE(size32, size64), #type " size")

#endif
