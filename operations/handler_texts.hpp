// What several operation handlers write alike: number and flag images, the
// operation's name in their wrong-operation texts, and the refusal of a
// handler that needs a silo. No state; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/context.hpp"
#include "core/string_types.hpp"

namespace tw::operations {

// " " and the decimal digits of N: history and message texts put two blanks
// between "number" and the digits.
UBS Number_Image(std::int64_t n);

// "TRUE" or "FALSE", as debug texts show flags.
std::string_view Flag_Image(bool flag);

// The literal of the request's operation and interface, for the handlers'
// wrong-operation texts: "<OPERATION> and interface <CLI|WEB>".
UBS Operation_And_Interface(const Client_Context_R& ctx);

// The refusal of the handlers that need a silo: when Ctx has none, ERROR
// "Need an active silo! (<Code>)" (mode NONE) and true; otherwise false.
// Code is the handler's own, such as "ERR132".
bool No_Active_Silo(Client_Context_R& ctx, std::string_view code);

}  // namespace tw::operations
