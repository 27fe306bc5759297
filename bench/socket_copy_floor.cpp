// The floor of recording a call: two threads that each accept one loopback
// connection and copy it into a file with plain reads and writes, nothing
// else. program_bench.py feeds it a call's two streams at real time beside
// the real program and reads its CPU time from /proc.
//
// Prints "<port> <port>" on one line once both listen; exits when both
// connections have ended. Usage: socket_copy_floor <folder>
#include <cstdio>
#include <string>
#include <thread>

#include "socket_copy.h"

int main(int argc, char** argv)
{
    const std::string folder = argc > 1 ? argv[1] : "/tmp";
    unsigned short ports[2];
    const int listeners[2] = {floorcopy::ListenOnLoopback(ports[0]), floorcopy::ListenOnLoopback(ports[1])};
    printf("%u %u\n", ports[0], ports[1]);
    fflush(stdout);
    std::thread a(floorcopy::CopyConnection, listeners[0], folder + "/floor-mic.raw");
    std::thread b(floorcopy::CopyConnection, listeners[1], folder + "/floor-speaker.raw");
    a.join();
    b.join();
    return 0;
}
