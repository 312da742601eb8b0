// Fixed-width integers, truth values and limits shared by every module of the firmware.
// The same header also compiles natively (host tests of the pure logic), so the widths are
// pinned with static_assert rather than assumed.
#pragma once

typedef unsigned char uint8;
typedef signed char int8;
typedef unsigned short uint16;
typedef signed short int16;
typedef unsigned int uint32;
typedef signed int int32;
typedef unsigned long long uint64;
typedef signed long long int64;

static_assert(sizeof(uint8) == 1 && sizeof(int8) == 1, "8-bit types");
static_assert(sizeof(uint16) == 2 && sizeof(int16) == 2, "16-bit types");
static_assert(sizeof(uint32) == 4 && sizeof(int32) == 4, "32-bit types");
static_assert(sizeof(uint64) == 8 && sizeof(int64) == 8, "64-bit types");

typedef uint8 boolean;

inline constexpr boolean TRUE = 1;
inline constexpr boolean FALSE = 0;

// Device states, as returned by every driver's ..._status().
inline constexpr uint8 ON = 1;
inline constexpr uint8 OFF = 0;

#ifndef NULL
#define NULL nullptr
#endif

inline constexpr uint8 MAX_UINT8 = 0xFF;
inline constexpr uint8 MIN_UINT8 = 0;
inline constexpr int8 MAX_INT8 = 127;
inline constexpr int8 MIN_INT8 = -128;
inline constexpr uint16 MAX_UINT16 = 0xFFFF;
inline constexpr uint16 MIN_UINT16 = 0;
inline constexpr int16 MAX_INT16 = 32767;
inline constexpr int16 MIN_INT16 = -32768;
inline constexpr uint32 MAX_UINT32 = 0xFFFFFFFFu;
inline constexpr uint32 MIN_UINT32 = 0;
inline constexpr int32 MAX_INT32 = 2147483647;
inline constexpr int32 MIN_INT32 = -2147483647 - 1;
inline constexpr uint64 MAX_UINT64 = 0xFFFFFFFFFFFFFFFFull;
inline constexpr uint64 MIN_UINT64 = 0;
inline constexpr int64 MAX_INT64 = 9223372036854775807ll;
inline constexpr int64 MIN_INT64 = -9223372036854775807ll - 1;
