// SPDX-License-Identifier: MIT
// HUFF_API marks what the codec library exports. The library is built with
// hidden visibility, so only declarations marked here are reachable from a
// shared libhuff. A program using a shared build on Windows defines
// HUFF_SHARED; the library's own build defines HUFF_BUILDING.
#pragma once

#if defined(_WIN32) && defined(HUFF_SHARED)
#if defined(HUFF_BUILDING)
#define HUFF_API __declspec(dllexport)
#else
#define HUFF_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define HUFF_API __attribute__((visibility("default")))
#else
#define HUFF_API
#endif
