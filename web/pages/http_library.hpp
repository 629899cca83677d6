// The HTTP library (cpp-httplib), included through this header only. The
// library includes <resolv.h>, which defines STATUS as a macro; a ticket has
// a field of that name, so a file that saw the macro before the ticket
// records named the field differently from one that did not. Undefining it
// here keeps the name the same everywhere.
#pragma once

#include <httplib.h>

#undef STATUS
