// Message codes of our own, for failures that the design gives no code for.
// Every such code is listed here once, from 600 upward, so that no code is
// used twice. Use the constant's text inside the message, as in
// "Ticket number is too long for the cache (" TW_ERR600 ")".
#pragma once

// (none yet)
