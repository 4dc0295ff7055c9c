#pragma once

// The single-instance guard of the Linux build: an flock'ed lock file and a
// Unix stream socket in a private folder of the user. No toolkit here: the
// launcher uses the claiming and forwarding side, the GUI backend the
// receiving endpoint. One header per concern, each with its rules at the top
// of its source:
//  - paths.h       where the lock and the endpoint live, the private folder
//  - protocol.h    the frames on the socket, the acknowledgement, the peer check
//  - rendezvous.h  the endpoint's socket (and its link in /tmp), listened to or reached
//  - claim.h       the lock: which launch is the first instance
//  - hand_over.h   a second launch's hand-over, and the whole rule for one launch
//  - endpoint.h    the first instance's receiving side

#include <uvo/instance/claim.h>
#include <uvo/instance/endpoint.h>
#include <uvo/instance/hand_over.h>
#include <uvo/instance/paths.h>
#include <uvo/instance/protocol.h>
#include <uvo/instance/rendezvous.h>
#include <uvo/instance/unique_fd.h>
