// Host stand-ins for the console device and the halt loop, so that tests can watch a halt happen.
#ifndef TOVRA_DECOMPRESSOR_HALT_HOST_H
#define TOVRA_DECOMPRESSOR_HALT_HOST_H

#include <string>

// Thrown where the image would spin in halt_forever, with the message the halt was given.
struct HostHaltReached {
    const char *message;
};

// Everything console_put_char received since the last clear.
std::string &host_console_text();

#endif
