/*
 * Fixes the server's name and version at compile time; being inline, each constant is one object
 * across all including sources.
 */
#pragma once

namespace kavro {

inline constexpr const char* kServerName = "kavro-simulator-mcp";
inline constexpr const char* kVersion = "1.2.0";

}  // namespace kavro
