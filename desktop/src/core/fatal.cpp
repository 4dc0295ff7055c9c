#include <uvo/core/fatal.h>

#include <uvo/system/stderr.h>

#include <cstdlib>
#include <string>

namespace uvo::core {

void fatal_stop(std::string_view message, std::string_view cause, int status)
{
    std::string line;
    line.reserve(message.size() + cause.size() + 3);
    line.append(message).append(": ").append(cause).append("\n");
    (void)system::write_stderr_line(line); // the process ends whether or not anyone reads it
    std::_Exit(status); // no atexit handlers: other threads of the toolkit may still run
}

}  // namespace uvo::core
