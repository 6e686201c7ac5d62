#pragma once
// libusbmuxd reports a failed socket the same as other failures, so the
// plug-in asks the socket itself whether anything listens where libusbmuxd
// looks: USBMUXD_SOCKET_ADDRESS ("UNIX:path" or "host:port"), else the
// platform's own place (a UNIX socket, or Apple's service on Windows).
bool usbmux_reachable();
