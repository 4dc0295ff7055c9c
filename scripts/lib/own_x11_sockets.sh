#!/bin/sh
# Runs the command with a /tmp/.X11-unix of its own, where it may (as root,
# in a mount namespace of its own), else as it is.
#
# Xvfb takes the first free display number and listens on two sockets: an
# abstract one, private to the network namespace, and /tmp/.X11-unix/X<n>,
# which every namespace shares. The UI process reaches its server through the
# first; the web process, in WebKit's sandbox with a network namespace of its
# own, through the second alone. Two suites run at once in two network
# namespaces (as the e2e tests are run beside others', or scripts/run's
# virtual desktop beside another) both get display :0, and the later one's
# Xvfb takes the file socket over: a web process of the earlier would draw
# on the other's server, or find none. A private folder keeps each one's
# socket its own. The end-to-end files, scripts/run without a display and
# the desktop benchmark run through it.
set -eu
if [ "$(id -u)" = 0 ] && unshare --mount --propagation private true 2>/dev/null; then
  exec unshare --mount --propagation private sh -c '
    mkdir -p /tmp/.X11-unix
    mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
    exec "$@"' sh "$@"
fi
exec "$@"
