#pragma once
// Fixed texts of the passed and passed/waiting lists (statistics names and Bug messages).

namespace list_texts {
inline constexpr const char* group = "Passed/Waiting set";
inline constexpr const char* size = "Size";
inline constexpr const char* load = "Load";
inline constexpr const char* states = "states";
inline constexpr const char* unknownStatistic = "Unknown statistics ID";
inline constexpr const char* unknownOrder = "Unknown waiting order";
inline constexpr const char* notReady = "Passed/waiting list used without store or waiting order";
inline constexpr const char* noStore = "Passed/waiting list given no state store";
inline constexpr const char* noSystem = "Passed/waiting list prunes without a system";
} // namespace list_texts
