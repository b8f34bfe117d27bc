// On the host the console records its text and the halt loop becomes an exception.
#include "halt.h"
#include "halt_host.h"

std::string &host_console_text()
{
    static std::string text;
    return text;
}

extern "C" void console_put_char(char character)
{
    host_console_text() += character;
}

extern "C" void halt_forever(const char *message)
{
    throw HostHaltReached{message};
}
