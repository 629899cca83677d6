// Tuning constants of ticket numbering. Under LCG numbering the ticket
// creation warns when the tickets already issued reach this fraction of the
// generator's modulus (the product taken to the nearest whole number).
#pragma once

namespace tw::config {

inline constexpr double Ticket_Numbers_Warning_Fraction = 0.9;

}  // namespace tw::config
