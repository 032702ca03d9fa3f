/// @file
/// CORVEX_EXPORT, the mark of what the corvex library exports. The library is compiled with
/// hidden visibility, so a shared libcorvex exports the declarations of the public headers that
/// carry this mark and nothing else; in a static library the mark changes nothing.
#pragma once

/// Gives a public declaration default visibility: exported from a shared libcorvex.
#define CORVEX_EXPORT __attribute__((visibility("default")))
