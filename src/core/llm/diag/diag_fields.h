#pragma once

#include <array>

namespace quorvo::llm {

// The answer fields a diagnostic record may name as the place of a schema
// failure; anything else is left out of the record.
inline constexpr std::array<const char*, 15> kDiagFieldPaths = {"verdict",
                                                                "errors",
                                                                "errors.original",
                                                                "errors.fixed",
                                                                "errors.category",
                                                                "errors.explanation",
                                                                "advice",
                                                                "advice.original",
                                                                "advice.fixed",
                                                                "advice.explanation",
                                                                "deviation",
                                                                "deviation.original",
                                                                "deviation.fixed",
                                                                "deviation.category",
                                                                "deviation.isNewPattern"};

}  // namespace quorvo::llm
