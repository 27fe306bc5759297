#pragma once
// Unix-domain stream sockets between this user's own processes (the program
// and its window's runtime). The socket lives in the user's private runtime
// folder, and each end also asks the kernel who the other end is: a peer
// that runs as another user is refused before anything is sent or read.
#include <string>

namespace platform {

// A socket listening at path; a socket file left there by an earlier run is
// replaced. -1 with errno set.
int ListenLocal(const std::string& path);

// A socket connected to the listener at path. -1 with errno set.
int ConnectLocal(const std::string& path);

// True when the process at the other end of the connected socket fd runs
// as this user.
bool PeerIsThisUser(int fd);

}  // namespace platform
