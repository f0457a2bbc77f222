// The first statement of every request listener operation: outside the
// listener's gate (once the coordinator has closed it) the call does nothing.
#pragma once

#define ORVANE_ENTER_OR_RETURN \
    const Entry entry (*this); \
    if (! entry)               \
        return;
